// The breast dangle graph rewritten for other bones: the game's breast graph (output ->
// PoseMsToLs -> stack shrinker -> ... -> Dangle -> stack extender) with what lies between the
// shrinker and the Dangle node cut out, and the Dangle node's simulation holding one particle
// and one ellipsoid limit per bone. The template document is never changed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "red4/error.h"
#include "red4/physics/resource_json.h"

namespace tvl::red4 {

// One reference from a node to another: the target's handle id, and whether it is a pose link
// ("$type" exactly "animPoseLink").
struct NodeLink {
  std::string id;
  bool pose = false;

  bool operator==(const NodeLink&) const = default;
};

// How reachable_nodes orders a node's links: as found, or pose links first.
enum class WalkOrder { Natural, PoseFirst };

// The graph for `bones` made from the breast graph `template_graph`; Format "breast graph: {}"
// or "Dangle node: {}" when the template lacks the expected chain or simulation.
Red4Result<Json> rewrite_breast_graph(const Json& template_graph, std::span<const std::string_view> bones);

// Gives the Dangle node data's inline simulation one particle and one ellipsoid limit per bone
// (new limit ids from `handle_counter`) and no rounded collision shapes; Format "Dangle node: {}".
Red4Result<void> rewrite_dangle_simulation(Json& dangle_node, std::span<const std::string_view> bones,
                                           std::uint64_t& handle_counter);

// A copy of the template particle on `bone`: pull force 16, damping 16, mass 1, free.
Red4Result<Json> particle_for_bone(const Json& template_particle, std::string_view bone);

// A copy of the template ellipsoid limit handle on `bone` with the next id of `handle_counter`:
// radius 0.02 (f32), scales 1, centred on the bone.
Red4Result<Json> ellipsoid_for_bone(const Json& template_limit, std::string_view bone, std::uint64_t& handle_counter);

// The node ids reached from `start`: root, start, then depth-first pre-order over each node's
// links (in member order, or pose links first), each id once.
std::vector<std::string> reachable_nodes(const HandleTable& nodes, std::string_view root, std::string_view start,
                                         WalkOrder order);

// The links found in a value: link objects ("anim...Link") with a "node", and handles of nodes.
std::vector<NodeLink> node_links(const Json& value, const HandleTable& nodes);

// The id of the node that the link in `member` of node `id` points at.
std::optional<std::string> linked_node_id(const HandleTable& nodes, std::string_view id, std::string_view member);

// The node's "$type" text; empty when the table lacks it or it has none.
std::string node_type(const HandleTable& nodes, std::string_view id);

// {"HandleRefId": id}.
Json handle_reference(std::string_view id);

// Replaces every handle definition ({"HandleId" text, "Data"}) by a reference to it, in place;
// nothing inside a definition is kept.
void strip_handle_definitions(Json& tree);

}  // namespace tvl::red4
