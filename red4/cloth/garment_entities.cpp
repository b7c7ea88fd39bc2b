// Garment entities for cloth. A component listed both in the compiled chunks and in
// "components" (same "id") gets one new handle per binding, shared by both copies, so that the
// final layout defines it in the first and references it from the second.
#include "red4/cloth/garment_entities.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include <fmt/format.h>

#include "red4/game/depot_path.h"
#include "red4/morphtarget/json.h"
#include "red4/physics/entity.h"
#include "red4/physics/resource_json.h"

namespace tvl::red4 {

namespace {

constexpr std::string_view kMeshComponentEnding = "SkinnedMeshComponent";

Red4Error garment_entity_error(std::string_view reason) { return Red4Error::format(fmt::format("entity: {}", reason)); }

// The normalised depot path a mesh component shows, or nothing.
std::optional<std::string> shown_mesh(const Json& component) {
  if (!is_skinned_mesh_component(component)) return std::nullopt;
  const Json* path = find_json_pointer(component, "/mesh/DepotPath/$value");
  if (!path || !path->is_string()) return std::nullopt;
  return normalize_depot_path(path->get_ref<const std::string&>());
}

}  // namespace

bool is_skinned_mesh_component(const Json& component) {
  if (!component.is_object()) return false;
  const auto type = component.find("$type");
  return type != component.end() && type->is_string() &&
         type->get_ref<const std::string&>().ends_with(kMeshComponentEnding);
}

bool entity_draws_mesh(const Json& entity, std::string_view mesh_depot_path) {
  const std::string wanted = normalize_depot_path(mesh_depot_path);
  const Json* components = find_json_pointer(entity, "/Data/RootChunk/components");
  if (!components || !components->is_array()) return false;
  return std::any_of(components->begin(), components->end(),
                     [&](const Json& component) { return shown_mesh(component) == wanted; });
}

std::vector<const GarmentEntity*> entities_drawing_mesh(std::span<const GarmentEntity> entities,
                                                        std::string_view mesh_depot_path) {
  std::vector<const GarmentEntity*> drawing;
  for (const GarmentEntity& entity : entities)
    if (entity_draws_mesh(entity.json, mesh_depot_path)) drawing.push_back(&entity);
  return drawing;
}

Red4Result<void> add_cloth_to_entity(Json& entity, const Json& template_component, std::string_view mesh_depot_path,
                                     std::string_view component_name, std::string_view graph, std::string_view rig) {
  if (!entity_draws_mesh(entity, mesh_depot_path)) return std::unexpected(garment_entity_error("the entity does not draw the mesh"));
  const std::string mesh = normalize_depot_path(mesh_depot_path);
  // by reference: an entity from another mod may nest its handles deeply
  HandleTable table;
  collect_handles_shallow(entity, table);
  std::uint64_t handle_counter = std::max(max_handle_id(entity), max_handle_id(template_component)) + 1000;
  Json* root = find_json_pointer(entity, "/Data/RootChunk");
  if (!root) return std::unexpected(garment_entity_error("no root chunk"));

  // "{id}:{binding}" -> its new handle id, shared by the component's copies
  std::map<std::string, std::string, std::less<>> rebound;
  for (std::string_view list_path : {"/compiledData/Data/Chunks", "/components"}) {
    Json* list = find_json_pointer(*root, list_path);
    if (!list || !list->is_array()) continue;
    for (Json& component : *list) {
      if (shown_mesh(component) != mesh) continue;
      const auto id = component.find("id");
      const std::string id_text = id == component.end() ? "null" : dump_compact(*id);
      for (const char* key : {"skinning", "parentTransform"}) {
        const auto binding = component.find(key);
        if (binding == component.end()) continue;
        const std::optional<std::string> handle = handle_id_of(*binding);
        const Json* data = nullptr;
        if (handle)
          if (const auto entry = table.find(*handle); entry != table.end()) data = &entry->second;
        if (!data && binding->is_object())
          if (const auto own = binding->find("Data"); own != binding->end()) data = &*own;
        if (!data) return std::unexpected(garment_entity_error("a mesh component's binding has no data"));
        Json bound = *data;
        if (!bound.is_object() && !bound.is_null())
          return std::unexpected(garment_entity_error(fmt::format("{} is not an object", key)));
        bound["bindName"] = string_value("CName", component_name);
        const std::string rebinding_key = fmt::format("{}:{}", id_text, key);
        auto [slot, added] = rebound.try_emplace(rebinding_key);
        if (added) slot->second = std::to_string(++handle_counter);
        Json replacement = Json::object();
        replacement["HandleId"] = slot->second;
        replacement["Data"] = std::move(bound);
        *binding = std::move(replacement);
      }
    }
  }
  if (auto added = add_entity_component(entity, template_component, component_name, graph, rig, handle_counter); !added)
    return added;
  // the table from before the edit keeps the data of a replaced definition that another
  // component still references; every id it holds means the same in the edited document
  normalize_handles(entity, table);
  return {};
}

}  // namespace tvl::red4
