// Entity components: reading a compiled component of an entity, adding a copy of a template
// component under a new name, and pointing V's player entities at the built dangle graphs and
// rigs ("breasts" and "glutes" components).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "red4/error.h"

namespace tvl::red4 {

// What one component of a player entity should run: no graph leaves the component alone.
struct ComponentRequest {
  std::optional<std::string> graph;  // depot path of the dangle graph
  std::string rig;                   // depot path of the rig
};

// A copy of the first compiled chunk ("/Data/RootChunk/compiledData/Data/Chunks") whose
// "/name/$value" is `name` (exact); none when there is no such chunk.
std::optional<Json> find_entity_component(const Json& entity, std::string_view name);

// The id of an added component: FNV-1a 64 of "tavrel:{name}:{graph}" with bit 62 set, decimal.
std::string added_component_id(std::string_view name, std::string_view graph);

// Points the "breasts" and "glutes" components (in the compiled chunks and in "components") at
// their requests' graph and rig, adding a copy of `template_component` where the entity has no
// component of that name, then lays the handles out once. Format "entity: {}".
Red4Result<void> patch_player_entity(Json& entity, const Json& template_component, const ComponentRequest& breasts,
                                     const ComponentRequest& glutes);

// Appends a copy of `template_component` (fresh handle ids from `handle_counter`) named `name`,
// with its id, graph and rig, to the compiled chunks (with its "CruidDict" entry) and to
// "components". The caller normalises the handles afterwards. Format "entity: {}" with
// "no root chunk", "no compiled chunks" or "no component list".
Red4Result<void> add_entity_component(Json& entity, const Json& template_component, std::string_view name,
                                      std::string_view graph, std::string_view rig, std::uint64_t& handle_counter);

}  // namespace tvl::red4
