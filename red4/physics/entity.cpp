// Entity components. An entity lists each component twice: in "components" and, compiled, in
// "compiledData"/"Data"/"Chunks" with its "CruidDict" entry keyed by the chunk's index. Both
// places are patched, and an added component goes to both.
#include "red4/physics/entity.h"

#include <algorithm>

#include <fmt/format.h>

#include "red4/game/depot_path.h"
#include "red4/morphtarget/json.h"
#include "red4/physics/resource_json.h"

namespace tvl::red4 {

namespace {

// Bit 62 keeps the ids of added components apart from the game's own.
constexpr std::uint64_t kAddedComponentBit = 0x4000000000000000ull;

Red4Error physics_entity_error(std::string_view reason) { return Red4Error::format(fmt::format("entity: {}", reason)); }

// A component whose name is missing or not text matches nothing, so it is passed over instead of
// raising an error.
bool named(const Json& component, std::string_view name) {
  const Json* text = find_json_pointer(component, "/name/$value");
  return text && text->is_string() && text->get_ref<const std::string&>() == name;
}

Red4Result<void> set_member(Json& object, std::initializer_list<std::string_view> names, Json value) {
  if (auto written = set_json_member(object, names, std::move(value)); !written)
    return std::unexpected(physics_entity_error(written.error()));
  return {};
}

// The graph is written before the rig, so a failure on the rig leaves the component half changed
// and the document must be dropped.
Red4Result<void> point_at(Json& component, std::string_view graph, std::string_view rig) {
  if (auto set = set_member(component, {"graph", "DepotPath"}, resource_path_value(graph)); !set) return set;
  return set_member(component, {"rig", "DepotPath"}, resource_path_value(rig));
}

}  // namespace

std::optional<Json> find_entity_component(const Json& entity, std::string_view name) {
  const Json* chunks = find_json_pointer(entity, "/Data/RootChunk/compiledData/Data/Chunks");
  if (!chunks || !chunks->is_array()) return std::nullopt;
  const auto found =
      std::find_if(chunks->begin(), chunks->end(), [&](const Json& chunk) { return named(chunk, name); });
  if (found == chunks->end()) return std::nullopt;
  // Returned as a copy, so the component stays usable after the entity it came from is edited or
  // freed.
  return *found;
}

// The id depends on name and graph alone, so repeated builds give the same id, and the same
// component added to several entities shares it. The rig has no part in it.
std::string added_component_id(std::string_view name, std::string_view graph) {
  return std::to_string(fnv1a64(fmt::format("tavrel:{}:{}", name, graph)) | kAddedComponentBit);
}

Red4Result<void> patch_player_entity(Json& entity, const Json& template_component, const ComponentRequest& breasts,
                                     const ComponentRequest& glutes) {
  // the entity's definitions win over the template's for an id both define
  HandleTable table;
  collect_handles_shallow(entity, table);
  collect_handles_shallow(template_component, table);
  // Starting above the highest id of both documents keeps new ids from meeting existing ones: with
  // highest ids 412 and 87 the counter starts at 1412. Both requests share the counter.
  std::uint64_t handle_counter = std::max(max_handle_id(entity), max_handle_id(template_component)) + 1000;

  const std::pair<std::string_view, const ComponentRequest*> requests[] = {{"breasts", &breasts}, {"glutes", &glutes}};
  for (const auto& [name, request] : requests) {
    if (!request->graph) continue;
    Json* root = find_json_pointer(entity, "/Data/RootChunk");
    if (!root) return std::unexpected(physics_entity_error("no root chunk"));
    // One flag serves both lists: a component found in only one of them is patched there, and no
    // copy is added to the other.
    bool matched = false;
    for (std::string_view list_path : {"/compiledData/Data/Chunks", "/components"}) {
      Json* list = find_json_pointer(*root, list_path);
      // A missing list is passed over here; it becomes an error only when add_entity_component has
      // to append to it.
      if (!list || !list->is_array()) continue;
      for (Json& component : *list) {
        // The loop does not stop at the first match, so duplicates of the name are all pointed at
        // the new graph.
        if (!named(component, name)) continue;
        matched = true;
        if (auto pointed = point_at(component, *request->graph, request->rig); !pointed) return pointed;
      }
    }
    if (!matched)
      if (auto added =
              add_entity_component(entity, template_component, name, *request->graph, request->rig, handle_counter);
          !added)
        return added;
  }
  // Comes after both requests because add_entity_component leaves its copies' handles to be laid
  // out by the caller. It also runs when neither request has a graph.
  normalize_handles(entity, table);
  return {};
}

Red4Result<void> add_entity_component(Json& entity, const Json& template_component, std::string_view name,
                                      std::string_view graph, std::string_view rig, std::uint64_t& handle_counter) {
  Json* root = find_json_pointer(entity, "/Data/RootChunk");
  if (!root) return std::unexpected(physics_entity_error("no root chunk"));

  // Working on a copy keeps the template as it was, ready for the next request or entity.
  Json component = template_component;
  HandleRenumbering renumbering;
  // The order matters: the renumbering is filled here and applied to the copy by the next call.
  assign_new_handle_ids(component, renumbering, handle_counter);
  renumber_handles(component, renumbering);
  // Computed once and used for both the component and its "CruidDict" entry, so the two agree.
  const std::string id = added_component_id(name, graph);
  if (auto set = set_member(component, {"name", "$value"}, Json(name)); !set) return set;
  if (auto set = set_member(component, {"id"}, Json(id)); !set) return set;
  if (auto pointed = point_at(component, graph, rig); !pointed) return pointed;

  Json* chunks = find_json_pointer(*root, "/compiledData/Data/Chunks");
  if (!chunks || !chunks->is_array()) return std::unexpected(physics_entity_error("no compiled chunks"));
  // Taken before the append, so it is the new chunk's own index: with 12 chunks present the new
  // one is 12 and its dictionary key is "12".
  const std::size_t index = chunks->size();
  // Appended by copy, since the same component is still needed for "components", where it is
  // moved. The id, graph and rig must be set before this point or the two entries would differ.
  chunks->push_back(component);
  // An entity without this dictionary still gets its component; only the entry is left out.
  if (Json* cruids = find_json_pointer(*root, "/compiledData/Data/CruidDict"); cruids && cruids->is_object())
    (*cruids)[std::to_string(index)] = id;

  // a missing list is left behind as null, the document being dropped after this failure
  Json& components = (*root)["components"];
  // By now the compiled chunks already hold the new component, so the entity is inconsistent after
  // this error and must not be written out.
  if (!components.is_array()) return std::unexpected(physics_entity_error("no component list"));
  components.push_back(std::move(component));
  return {};
}

}  // namespace tvl::red4
