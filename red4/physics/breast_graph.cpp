// The breast dangle graph rewrite. Nodes are the "Data" of handles whose "$type" begins
// "animAnimNode_"; every lookup of a node goes through the table of the template's handles, so
// a node is found the same way whether the document defines it here or refers to it.
#include "red4/physics/breast_graph.h"

#include <algorithm>

#include <fmt/format.h>

#include "red4/morphtarget/json.h"

namespace tvl::red4 {

namespace {

constexpr std::string_view kNodeTypePrefix = "animAnimNode_";
constexpr std::string_view kPoseLinkType = "animPoseLink";
constexpr std::string_view kEllipsoidType = "animDyngConstraintEllipsoid";

Red4Error breast_graph_error(std::string_view reason) { return Red4Error::format(fmt::format("breast graph: {}", reason)); }
Red4Error dangle_error(std::string_view reason) { return Red4Error::format(fmt::format("Dangle node: {}", reason)); }

// The view points into the string held by `value`, so it is valid only while that value is alive
// and unchanged. Anything without a text "$type" gives an empty view, which matches none of the
// type tests here.
std::string_view type_text(const Json& value) {
  if (!value.is_object()) return {};
  const auto it = value.find("$type");
  return it != value.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                              : std::string_view();
}

bool is_node_data(const Json& value) { return type_text(value).starts_with(kNodeTypePrefix); }

// Matches by the two ends of the name, so "animPoseLink" and "animFloatLink" are both links; only
// the exact pose type is marked as pose later.
bool is_link_type(std::string_view type) {
  return type.size() >= 4 && type.starts_with("anim") && type.ends_with("Link");
}

// The node's links in member order ("nodes" skipped), pose links first when asked.
std::vector<NodeLink> links_of(const HandleTable& nodes, std::string_view id, WalkOrder order) {
  std::vector<NodeLink> links;
  // An id missing from the table has no links, so a walk lists it and goes no further instead of
  // failing.
  const auto entry = nodes.find(id);
  if (entry == nodes.end() || !entry->second.is_object()) return links;
  for (auto it = entry->second.begin(); it != entry->second.end(); ++it) {
    // Nodes named only in such a list are not reached through it; the walk follows the other
    // members.
    if (it.key() == "nodes") continue;
    std::vector<NodeLink> found = node_links(it.value(), nodes);
    links.insert(links.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  // The partition is stable, so member order survives inside each group: links float, pose A, int,
  // pose B become pose A, pose B, float, int.
  if (order == WalkOrder::PoseFirst)
    std::stable_partition(links.begin(), links.end(), [](const NodeLink& link) { return link.pose; });
  return links;
}

Json references(std::span<const std::string> ids) {
  Json list = Json::array();
  for (const std::string& id : ids) list.push_back(handle_reference(id));
  return list;
}

// Writes through member names; a value in the way is the reason of `error`.
template <typename MakeError>
Red4Result<void> set_graph_member(Json& object, std::span<const std::string_view> names, Json value, MakeError error) {
  if (auto written = set_json_member(object, names, std::move(value)); !written)
    return std::unexpected(error(written.error()));
  return {};
}

// Takes the braced name lists written at the call sites, such as {"inputLink", "node"}, beside the
// span form that serves the member tables.
template <typename MakeError>
Red4Result<void> set_graph_member(Json& object, std::initializer_list<std::string_view> names, Json value, MakeError error) {
  if (auto written = set_json_member(object, names, std::move(value)); !written)
    return std::unexpected(error(written.error()));
  return {};
}

}  // namespace

Json handle_reference(std::string_view id) { return Json{{"HandleRefId", id}}; }

// The visitor returns true to search inside a value and false to stop there. A nested node
// therefore counts as one link and its own links are left to its own visit, which keeps the result
// to direct neighbours.
std::vector<NodeLink> node_links(const Json& value, const HandleTable& nodes) {
  std::vector<NodeLink> links;
  walk_json_values(value, [&](const Json& item) {
    if (!item.is_object()) return true;
    const std::string_view type = type_text(item);
    if (is_link_type(type)) {
      // nothing inside a link object is searched, whatever it holds
      const auto target = item.find("node");
      // A link whose "node" is absent or yields no id adds nothing.
      if (target != item.end())
        if (auto id = handle_id_of(*target)) links.push_back({std::move(*id), type == kPoseLinkType});
      return false;
    }
    // A handle outside a link object may be a reference, whose data is looked up in the table, or
    // a definition, which carries its data along. Both must lead to the same answer about being a
    // node.
    if (auto id = handle_id_of(item)) {
      const Json* data = nullptr;
      if (const auto ref = item.find("HandleRefId"); ref != item.end() && ref->is_string()) {
        const auto entry = nodes.find(ref->get_ref<const std::string&>());
        data = entry != nodes.end() ? &entry->second : nullptr;
      } else if (const auto own = item.find("Data"); own != item.end()) {
        data = &*own;
      }
      // A handle to something other than a node, such as a constraint, is not a link. If it is
      // defined here its contents are searched, so nodes held inside it count as links of the node
      // that owns it.
      if (data && is_node_data(*data)) {
        links.push_back({std::move(*id), false});
        return false;
      }
    }
    return true;
  });
  return links;
}

// The root is listed first without following its links; the walk begins at `start`. If `start`
// links to A and B, and A links to C, the result is root, start, A, C, B.
std::vector<std::string> reachable_nodes(const HandleTable& nodes, std::string_view root, std::string_view start,
                                         WalkOrder order) {
  std::vector<std::string> list{std::string(root), std::string(start)};
  // Ids are marked when first met, so a cycle ends and a node with several parents is listed once,
  // at its earliest place in the order.
  std::set<std::string, std::less<>> seen(list.begin(), list.end());
  // depth-first pre-order: a frame per node being visited, with the next link to follow
  struct Frame {
    std::vector<NodeLink> links;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({links_of(nodes, start, order)});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.links.size()) {
      stack.pop_back();
      continue;
    }
    // The id is copied and `next` advanced before the push below, which may reallocate the stack
    // and leave `frame` dangling.
    std::string id = frame.links[frame.next++].id;
    if (!seen.insert(id).second) continue;
    list.push_back(id);
    stack.push_back({links_of(nodes, id, order)});
  }
  return list;
}

// Follows one named member a single step, without looking at the link's type. Each missing piece
// gives nothing, so the caller can name the link that was absent.
std::optional<std::string> linked_node_id(const HandleTable& nodes, std::string_view id, std::string_view member) {
  const auto entry = nodes.find(id);
  if (entry == nodes.end() || !entry->second.is_object()) return std::nullopt;
  const auto link = entry->second.find(member);
  if (link == entry->second.end() || !link->is_object()) return std::nullopt;
  const auto target = link->find("node");
  if (target == link->end() || !target->is_object()) return std::nullopt;
  return handle_id_of(*target);
}

// An unknown id gives an empty type, so comparing it with a type name fails without a separate
// check.
std::string node_type(const HandleTable& nodes, std::string_view id) {
  const auto entry = nodes.find(id);
  return entry == nodes.end() ? std::string() : std::string(type_text(entry->second));
}

// Discards the data of each definition, including definitions nested in it, so the caller must
// already hold that data in a handle table.
void strip_handle_definitions(Json& tree) {
  walk_json_values(tree, [](Json& value) {
    if (!value.is_object()) return true;
    const auto id = value.find("HandleId");
    if (id == value.end() || !id->is_string() || !value.contains("Data")) return true;
    // The reference is built with its own copy of the id before the assignment destroys the string
    // being read.
    value = handle_reference(id->get_ref<const std::string&>());
    return false;
  });
}

Red4Result<Json> particle_for_bone(const Json& template_particle, std::string_view bone) {
  if (!template_particle.is_object() && !template_particle.is_null())
    return std::unexpected(dangle_error("particle is not an object"));
  // Members not listed below keep the template's values, so the new particle differs from it only
  // in these five.
  Json particle = template_particle;
  const std::pair<std::vector<std::string_view>, Json> members[] = {{{"bone", "name", "$value"}, Json(bone)},
                                                                    {{"pullForceFactor"}, Json(16.0)},
                                                                    {{"damping"}, Json(16.0)},
                                                                    {{"mass"}, Json(1.0)},
                                                                    {{"isFree"}, Json(1)}};
  for (const auto& [names, value] : members)
    if (auto set = set_graph_member(particle, names, value, dangle_error); !set) return std::unexpected(set.error());
  return particle;
}

// Each call takes the next handle id and leaves the counter on it, so limits made in a row get
// distinct ids: a counter of 1057 gives "1058", then "1059". The id is stored as text, like the
// other handle ids.
Red4Result<Json> ellipsoid_for_bone(const Json& template_limit, std::string_view bone, std::uint64_t& handle_counter) {
  if (!template_limit.is_object() && !template_limit.is_null())
    return std::unexpected(dangle_error("ellipsoid limit is not an object"));
  Json limit = template_limit;
  const std::pair<std::vector<std::string_view>, Json> members[] = {
      {{"HandleId"}, Json(std::to_string(++handle_counter))},
      {{"Data", "bone", "name", "$value"}, Json(bone)},
      // the game keeps the radius as f32
      {{"Data", "constraintRadius"}, json_f32(0.02f)},
      {{"Data", "constraintScale1"}, Json(1.0)},
      {{"Data", "constraintScale2"}, Json(1.0)},
      {{"Data", "ellipsoidTransformLS", "Translation", "X"}, Json(0.0)},
      {{"Data", "ellipsoidTransformLS", "Translation", "Y"}, Json(0.0)},
      {{"Data", "ellipsoidTransformLS", "Translation", "Z"}, Json(0.0)}};
  for (const auto& [names, value] : members)
    if (auto set = set_graph_member(limit, names, value, dangle_error); !set) return std::unexpected(set.error());
  return limit;
}

// Edits the node in place, and a failure over the constraints comes after the particles were
// replaced. Call it on a copy that can be dropped on error, as rewrite_breast_graph does.
Red4Result<void> rewrite_dangle_simulation(Json& dangle_node, std::span<const std::string_view> bones,
                                           std::uint64_t& handle_counter) {
  // The path goes through "Data", so the simulation must be defined inside this node; a mere
  // reference to it does not resolve.
  Json* simulation = find_json_pointer(dangle_node, "/dangleConstraint/Data");
  if (!simulation) return std::unexpected(dangle_error("no inline simulation"));

  Json* particles = find_json_pointer(*simulation, "/particlesContainer/particles");
  if (!particles || !particles->is_array() || particles->empty()) return std::unexpected(dangle_error("no particles"));
  // A copy, because the array that holds it is replaced below. The first particle serves as the
  // pattern for each bone, and the others are dropped.
  const Json template_particle = (*particles)[0];
  Json new_particles = Json::array();
  for (std::string_view bone : bones) {
    auto particle = particle_for_bone(template_particle, bone);
    if (!particle) return std::unexpected(particle.error());
    new_particles.push_back(std::move(*particle));
  }
  *particles = std::move(new_particles);

  Json* constraints = find_json_pointer(*simulation, "/dyngConstraint/Data/innerConstraints");
  if (!constraints || !constraints->is_array()) return std::unexpected(dangle_error("no inline constraints"));
  // The first ellipsoid in array order becomes the pattern. An entry that is only a reference has
  // no "Data" and cannot match.
  const auto ellipsoid = std::find_if(constraints->begin(), constraints->end(), [](const Json& entry) {
    const Json* type = find_json_pointer(entry, "/Data/$type");
    return type && type->is_string() && type->get_ref<const std::string&>() == kEllipsoidType;
  });
  if (ellipsoid == constraints->end()) return std::unexpected(dangle_error("no ellipsoid limit"));
  const Json template_limit = *ellipsoid;
  Json limits = Json::array();
  // Same bone order as the particles above, so particle i and limit i belong to the same bone.
  // With no bones both arrays end up empty.
  for (std::string_view bone : bones) {
    auto limit = ellipsoid_for_bone(template_limit, bone, handle_counter);
    if (!limit) return std::unexpected(limit.error());
    limits.push_back(std::move(*limit));
  }
  *constraints = std::move(limits);

  return set_graph_member(*simulation, {"collisionRoundedShapes"}, Json::array(), dangle_error);
}

// Works on copies and returns a new document; the template is not changed, and an error yields no
// partial graph.
Red4Result<Json> rewrite_breast_graph(const Json& template_graph, std::span<const std::string_view> bones) {
  // the chain below the output, checked on the template's node table
  HandleTable table;
  collect_handles(template_graph, table);
  const Json* root_chunk = find_json_pointer(template_graph, "/Data/RootChunk");
  if (!root_chunk) return std::unexpected(breast_graph_error("no root chunk"));
  const Json* root_handle = root_chunk->is_object() ? find_json_pointer(*root_chunk, "/rootNode") : nullptr;
  const std::optional<std::string> root = root_handle ? handle_id_of(*root_handle) : std::nullopt;
  if (!root) return std::unexpected(breast_graph_error("no root node"));
  // The lookup just below dereferences the table entry without a test and relies on this check.
  if (!table.contains(*root)) return std::unexpected(breast_graph_error("root node undefined"));
  const Json* root_nodes = find_json_pointer(table.find(*root)->second, "/nodes");
  const std::optional<std::string> output =
      root_nodes && root_nodes->is_array() && !root_nodes->empty() ? handle_id_of((*root_nodes)[0]) : std::nullopt;
  if (!output) return std::unexpected(breast_graph_error("root has no nodes"));
  // The expected chain runs from the output through "node" to the pose conversion and through
  // "inputLink" to the shrinker. The output is taken to be the first entry of the root's list.
  const std::optional<std::string> to_ls = linked_node_id(table, *output, "node");
  if (!to_ls) return std::unexpected(breast_graph_error("output has no input"));
  const std::optional<std::string> shrinker = linked_node_id(table, *to_ls, "inputLink");
  if (!shrinker) return std::unexpected(breast_graph_error("no shrinker"));
  if (node_type(table, *to_ls) != "animAnimNode_PoseMsToLs" ||
      node_type(table, *shrinker) != "animAnimNode_StackTransformsShrinker")
    return std::unexpected(breast_graph_error("unexpected nodes under the output"));
  // Several Dangle nodes may exist; pose links are followed first, so the one chosen is the first
  // in that order.
  const std::vector<std::string> template_walk = reachable_nodes(table, *root, *output, WalkOrder::PoseFirst);
  const auto dangle_at = std::find_if(template_walk.begin(), template_walk.end(), [&](const std::string& id) {
    return node_type(table, id) == "animAnimNode_Dangle";
  });
  if (dangle_at == template_walk.end()) return std::unexpected(breast_graph_error("no Dangle node"));
  const std::string dangle = *dangle_at;
  const std::optional<std::string> extender = linked_node_id(table, dangle, "inputLink");
  if (!extender) return std::unexpected(breast_graph_error("Dangle has no input"));
  if (node_type(table, *extender) != "animAnimNode_StackTransformsExtender")
    return std::unexpected(breast_graph_error("the Dangle's input is not a stack extender"));

  // Starts above the template's highest id so that new limits cannot take an id in use: a highest
  // id of 57 gives 1057, and the first limit becomes "1058".
  std::uint64_t handle_counter = max_handle_id(template_graph) + 1000;
  Json output_graph = template_graph;

  // the chain's nodes, edited apart: the shrinker reads the Dangle node directly
  HandleTable chain;
  // The four ids are known to be in the table: a link was read from the output, and the others had
  // their types matched, which an unknown id would fail.
  for (const std::string& id : {*output, *to_ls, *shrinker, dangle}) chain.insert_or_assign(id, table.find(id)->second);
  // Nodes that stood between the shrinker and the Dangle are bypassed, and drop out of the walks
  // below unless another link still leads to them.
  if (auto set = set_graph_member(chain[*shrinker], {"inputLink", "node"}, handle_reference(dangle), breast_graph_error); !set)
    return std::unexpected(set.error());
  if (auto rebuilt = rewrite_dangle_simulation(chain[dangle], bones, handle_counter); !rebuilt)
    return std::unexpected(rebuilt.error());

  // the new node table: the template's, the simulation's handles, then the chain
  HandleTable rewritten = table;
  HandleTable simulation_handles;
  collect_handles(chain[dangle], simulation_handles);
  // Order matters: the chain is written last, so its edited data wins over a table or simulation
  // entry with the same id. The values are moved out, so neither `chain` nor `simulation_handles`
  // may be read afterwards.
  for (auto& [id, data] : simulation_handles) rewritten.insert_or_assign(id, std::move(data));
  for (auto& [id, data] : chain) rewritten.insert_or_assign(id, std::move(data));

  // Both walks need the finished links, since bypassing nodes shifts the positions behind them.
  // Natural order supplies the extender's index and pose-first order supplies the node lists.
  const std::vector<std::string> natural = reachable_nodes(rewritten, *root, *output, WalkOrder::Natural);
  const std::vector<std::string> pose_first = reachable_nodes(rewritten, *root, *output, WalkOrder::PoseFirst);
  const auto extender_at = std::find(natural.begin(), natural.end(), *extender);
  if (extender_at == natural.end()) return std::unexpected(breast_graph_error("extender not reached"));
  // Counted with the root as 0 and the output as 1. If the walk runs straight through root,
  // output, conversion, shrinker, Dangle and extender, the value is 5.
  const auto extender_position = static_cast<std::int64_t>(extender_at - natural.begin());
  if (auto set = set_graph_member(rewritten[*shrinker], {"extenderNodeId"}, Json(extender_position), breast_graph_error); !set)
    return std::unexpected(set.error());
  // Dropping the first entry keeps the root out of its own list and leaves the output in front,
  // where this function looks for it. The init list below does include the root.
  if (auto set = set_graph_member(rewritten[*root], {"nodes"}, references(std::span(pose_first).subspan(1)), breast_graph_error);
      !set)
    return std::unexpected(set.error());

  // Cannot be null: the output graph is a copy of the template, where this same path resolved
  // above.
  Json& new_root_chunk = *find_json_pointer(output_graph, "/Data/RootChunk");
  if (auto set = set_graph_member(new_root_chunk, {"nodesToInit"}, references(pose_first), breast_graph_error); !set)
    return std::unexpected(set.error());
  if (auto set = set_graph_member(new_root_chunk, {"rootNode"}, handle_reference(*root), breast_graph_error); !set)
    return std::unexpected(set.error());

  // every handle written once, where the document first meets it, with the rewritten data
  strip_handle_definitions(output_graph);
  normalize_handles(output_graph, rewritten);
  return output_graph;
}

}  // namespace tvl::red4
