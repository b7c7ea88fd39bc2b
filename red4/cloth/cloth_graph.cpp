// Cloth dangle graph writing. The template's first Dyng simulation, link and cone (document
// order) serve as patterns; new handles are numbered from the template's largest id plus 1001,
// so they never meet the template's own, and the Multi constraint takes the last number.
#include "red4/cloth/cloth_graph.h"

#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "red4/morphtarget/json.h"
#include "red4/physics/resource_json.h"

namespace tvl::red4 {

namespace {

constexpr std::string_view kSimulationType = "animDangleConstraint_SimulationDyng";
constexpr std::string_view kLinkType = "animDyngConstraintLink";
constexpr std::string_view kConeType = "animDyngConstraintCone";
constexpr std::string_view kDangleNodeType = "animAnimNode_Dangle";

Red4Error cloth_graph_error(std::string_view reason) { return Red4Error::format(fmt::format("cloth graph: {}", reason)); }

// A value that is no object, or has no string "$type", counts as not matching instead of throwing.
// The comparison is exact, so a related type does not match.
bool has_type(const Json& value, std::string_view type) {
  if (!value.is_object()) return false;
  const auto it = value.find("$type");
  return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

// The data of the first definition of each handle id, in document order.
std::vector<const Json*> handle_data_in_document_order(const Json& document) {
  // These pointers borrow from the document, which has to stay alive and unchanged while they are
  // used. write_cloth_graph therefore edits a separate copy of the template.
  std::vector<const Json*> data;
  HandleTable seen;
  walk_json_values(document, [&](const Json& value) {
    if (!value.is_object() || !value.contains("Data")) return true;
    const auto id = value.find("HandleId");
    if (id == value.end() || !id->is_string()) return true;
    // The table serves only as a set of ids already met. The emplace succeeds for the first
    // definition of an id, and a later definition with the same id is passed over.
    if (seen.emplace(id->get<std::string>(), Json()).second) data.push_back(&value["Data"]);
    return true;
  });
  return data;
}

// Returns the earliest match, or null when there is none, which the caller has to test before
// using the pattern.
const Json* first_of_type(const std::vector<const Json*>& data, std::string_view type) {
  for (const Json* value : data)
    if (has_type(*value, type)) return value;
  return nullptr;
}

// Sets members of a copy of a pattern; a pattern that is neither object nor null is named.
std::expected<void, std::string> set_on(Json& object, std::string_view what,
                                        std::initializer_list<std::string_view> names, Json value) {
  // Null is let through because write_cloth_graph passes a null transform pattern when the
  // template's cone has no coneTransformLS.
  if (!object.is_object() && !object.is_null()) return std::unexpected(fmt::format("{} is not an object", what));
  return set_json_member(object, names, std::move(value));
}

// Lets member writes be chained on one borrowed object. The first failure is kept and turns the
// rest of the chain into no-ops, so a single look at `error` after the chain covers all of it.
// Writes made before the failure stay in the object, which the callers then discard.
struct Sets {
  std::string_view what;
  Json& object;
  std::optional<std::string> error;
  Sets& operator()(std::initializer_list<std::string_view> names, Json value) {
    if (error) return *this;
    if (auto set = set_on(object, what, names, std::move(value)); !set) error = set.error();
    return *this;
  }
};

// The visitor that puts the cloth into every Dangle node holding an inline simulation.
struct DangleNodeRewrite {
  // The members are references, so whatever is passed to dangle_node_rewrite must outlive the
  // visit. It is also how the const call operator reports back: found and error are the caller's
  // own variables, and they still are if the visitor gets copied.
  const Json& particles;
  float gravity;
  const Json& multi;
  const Json& shapes;
  bool& found;
  std::optional<std::string>& error;

  void operator()(Json& object) const {
    // After one node has failed, the remaining visits do nothing and the first reason is the one
    // reported.
    if (error || !has_type(object, kDangleNodeType)) return;
    const auto constraint = object.find("dangleConstraint");
    // A constraint without "Data" has no simulation written out at this place, so there is nothing
    // to edit and the node does not count as found.
    if (constraint == object.end() || !constraint->is_object() || !constraint->contains("Data")) return;
    Json& data = (*constraint)["Data"];
    Sets set{"dangleConstraint/Data", data, std::nullopt};
    set({"particlesContainer", "particles"}, particles)({"particlesContainer", "gravityWS"}, json_f32(gravity))(
        {"dyngConstraint"}, multi)({"collisionRoundedShapes"}, shapes);
    if (set.error) {
      error = set.error;
      return;
    }
    // Reached only when all four members were written.
    found = true;
  }
};

JsonObjectVisitor dangle_node_rewrite(const Json& particles, float gravity, const Json& multi, const Json& shapes,
                                      bool& found, std::optional<std::string>& error) {
  return DangleNodeRewrite{particles, gravity, multi, shapes, found, error};
}

// {"$type": "animTransformIndex", "name": CName bone}: how a graph names a bone.
Json transform_index_value(std::string_view bone) {
  Json value = Json::object();
  value["$type"] = "animTransformIndex";
  value["name"] = string_value("CName", bone);
  return value;
}

// {"HandleId": the next id of `handle_counter` (incremented first), "Data": object}.
Json wrap_in_new_handle(std::uint64_t& handle_counter, Json object) {
  // The counter holds the last id given out, so it is raised before use. Ids are stored as
  // strings, the form handle_data_in_document_order expects.
  Json handle = Json::object();
  handle["HandleId"] = std::to_string(++handle_counter);
  handle["Data"] = std::move(object);
  return handle;
}

}  // namespace

// Starts from a copy of the pattern, so members not set here, such as a type name, keep the
// pattern's value. The rotation is given as x, y, z, w and lands in i, j, k, r, which makes {0, 0,
// 0, 1} the identity. Scale is fixed at 1.
std::expected<Json, std::string> set_transform(const Json& pattern, const std::array<float, 3>& translation,
                                               const std::array<float, 4>& rotation) {
  Json transform = pattern;
  Sets set{"the transform pattern", transform, std::nullopt};
  set({"Translation", "X"}, json_f32(translation[0]))({"Translation", "Y"}, json_f32(translation[1]))(
      {"Translation", "Z"}, json_f32(translation[2]))({"Translation", "W"}, Json(1.0));
  set({"Rotation", "i"}, json_f32(rotation[0]))({"Rotation", "j"}, json_f32(rotation[1]))(
      {"Rotation", "k"}, json_f32(rotation[2]))({"Rotation", "r"}, json_f32(rotation[3]));
  set({"Scale", "X"}, Json(1.0))({"Scale", "Y"}, Json(1.0))({"Scale", "Z"}, Json(1.0))({"Scale", "W"}, Json(1.0));
  if (set.error) return std::unexpected(*set.error);
  return transform;
}

// Builds one shape per capsule, in the capsules' order and without any rotation relative to the
// bone. No capsules give an empty array, and since the node rewrite sets that array as a whole,
// the template's own shapes do not survive. One failing transform fails the whole list.
std::expected<Json, std::string> collision_shape_values(std::span<const ClothCollisionCapsule> capsules,
                                                        const Json& pattern) {
  Json shapes = Json::array();
  for (const ClothCollisionCapsule& capsule : capsules) {
    auto transform = set_transform(pattern, capsule.translation, {0.0f, 0.0f, 0.0f, 1.0f});
    if (!transform) return std::unexpected(transform.error());
    Json shape = Json::object();
    shape["$type"] = "animCollisionRoundedShape";
    shape["bone"] = transform_index_value(capsule.bone);
    shape["drawAxis"] = 1;
    shape["roundedCornerRadius"] = json_f32(capsule.radius);
    shape["transformLS"] = std::move(*transform);
    shape["xBoxExtent"] = json_f32(capsule.extents[0]);
    shape["yBoxExtent"] = json_f32(capsule.extents[1]);
    shape["zBoxExtent"] = json_f32(capsule.extents[2]);
    shapes.push_back(std::move(shape));
  }
  return shapes;
}

// Checks that all patterns exist, builds the particles and constraints from the layout, and only
// then copies the template and places them in its Dangle nodes. The template itself is not
// changed, so the same document can serve the next garment.
Red4Result<Json> write_cloth_graph(const Json& template_graph, const ClothLayout& layout, const ClothTuning& tuning) {
  // patterns: the first of each kind among the template's handles, in document order
  const std::vector<const Json*> handles = handle_data_in_document_order(template_graph);
  const Json* simulation = first_of_type(handles, kSimulationType);
  if (!simulation) return std::unexpected(cloth_graph_error("no Dyng simulation"));
  // The particle pattern is the first particle of that first simulation. The particles built from
  // it keep the members that are not set below.
  const Json* particle_pattern = find_json_pointer(*simulation, "/particlesContainer/particles/0");
  if (!particle_pattern) return std::unexpected(cloth_graph_error("no particle"));
  const Json* link_pattern = first_of_type(handles, kLinkType);
  const Json* cone_pattern = first_of_type(handles, kConeType);
  if (!link_pattern) return std::unexpected(cloth_graph_error("no link constraint"));
  if (!cone_pattern) return std::unexpected(cloth_graph_error("no cone constraint"));
  const auto cone_transform = cone_pattern->find("coneTransformLS");
  // Falls back to null when the cone has no transform; set_transform then has no members to carry
  // over.
  const Json transform_pattern = cone_transform != cone_pattern->end() ? *cone_transform : Json();

  // With a largest template id of 57 the counter starts at 1057. A root with two particles below
  // it then uses 1058 to 1063 for the two sets of link, cone and ellipsoid, and 1064 for the Multi
  // constraint.
  std::uint64_t handle_counter = max_handle_id(template_graph) + 1000;
  const std::vector<ParticleParent> parents = particle_parents(layout);
  // The loop below indexes parents by particle, so the sizes must agree. A mismatch is a
  // programming error rather than bad input, hence an exception and not a Red4Error.
  if (parents.size() != layout.particles.size()) throw std::logic_error("every particle has a slot");

  // particles and, below each chain root, its link, cone and ellipsoid
  Json particles = Json::array(), constraints = Json::array();
  for (std::size_t i = 0; i < layout.particles.size(); ++i) {
    const Json bone = transform_index_value(layout.particles[i].name);
    // Null when the parent is anything other than another particle, which is what makes this
    // particle the root of a chain.
    const auto* above = std::get_if<ParticleIndex>(&parents[i]);
    const bool root = above == nullptr;
    Json particle = *particle_pattern;
    // A root gets isFree 0 and constants that the tuning does not influence; a particle below
    // another gets isFree 1 and the tuning's values.
    Sets set{"the particle pattern", particle, std::nullopt};
    set({"bone"}, bone)({"isFree"}, root ? 0 : 1)({"mass"}, root ? Json(1.0) : json_f32(tuning.mass))(
        {"damping"}, root ? Json(1.0) : json_f32(tuning.damping))(
        {"pullForceFactor"}, root ? Json(0.0) : json_f32(tuning.pull_force_factor))(
        {"collisionCapsuleRadius"}, root ? Json(0.0) : json_f32(tuning.collision_capsule_radius));
    if (set.error) return std::unexpected(cloth_graph_error(*set.error));
    particles.push_back(std::move(particle));
    // There is no particle above a root to tie it to, so it adds no constraints. Five particles
    // with two roots give three times three, nine constraints.
    if (root) continue;

    // The index refers to layout.particles, so the names used in the constraints are the same ones
    // the particles carry as their bones.
    const Json parent = transform_index_value(layout.particles[above->particle].name);
    Json link = *link_pattern;
    // The link runs from the parent as bone1 to this particle as bone2, and the cone below uses
    // the same pair.
    Sets set_link{"the link pattern", link, std::nullopt};
    set_link({"bone1"}, parent)({"bone2"}, bone)({"linkType"}, "KeepFixedDistance");
    if (set_link.error) return std::unexpected(cloth_graph_error(*set_link.error));
    Json cone = *cone_pattern;
    Sets set_cone{"the cone pattern", cone, std::nullopt};
    set_cone({"coneAttachmentBone"}, parent)({"constrainedBone"}, bone)({"constraintType"}, "Cone")(
        {"halfOfMaxApertureAngle"}, json_f32(tuning.cone_half_angle));
    if (set_cone.error) return std::unexpected(cloth_graph_error(*set_cone.error));
    auto ellipsoid_transform = set_transform(transform_pattern, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f});
    if (!ellipsoid_transform) return std::unexpected(cloth_graph_error(ellipsoid_transform.error()));
    // Unlike the link and the cone, the ellipsoid is built from nothing and needs no pattern in
    // the template. Just its transform borrows the cone's, set to no offset and no rotation.
    Json ellipsoid = Json::object();
    ellipsoid["$type"] = "animDyngConstraintEllipsoid";
    ellipsoid["bone"] = bone;
    ellipsoid["constraintRadius"] = json_f32(tuning.ellipsoid_radius);
    ellipsoid["constraintScale1"] = 1.0;
    ellipsoid["constraintScale2"] = 1.0;
    ellipsoid["ellipsoidTransformLS"] = std::move(*ellipsoid_transform);
    // Handles are given out once all three objects are complete, in the order link, cone,
    // ellipsoid.
    constraints.push_back(wrap_in_new_handle(handle_counter, std::move(link)));
    constraints.push_back(wrap_in_new_handle(handle_counter, std::move(cone)));
    constraints.push_back(wrap_in_new_handle(handle_counter, std::move(ellipsoid)));
  }
  auto shapes = collision_shape_values(layout.collision_capsules, transform_pattern);
  if (!shapes) return std::unexpected(cloth_graph_error(shapes.error()));
  Json multi_constraint = Json::object();
  multi_constraint["$type"] = "animDyngConstraintMulti";
  multi_constraint["innerConstraints"] = std::move(constraints);
  const Json multi = wrap_in_new_handle(handle_counter, std::move(multi_constraint));

  // every Dangle node with an inline simulation gets the cloth
  Json graph = template_graph;
  bool found = false;
  std::optional<std::string> error;
  visit_json_objects(graph, dangle_node_rewrite(particles, tuning.gravity, multi, *shapes, found, error));
  // Tested before `found`, because a node that failed leaves it false and the message about a
  // missing node would hide the real reason.
  if (error) return std::unexpected(cloth_graph_error(*error));
  if (!found) return std::unexpected(cloth_graph_error("no Dangle node with an inline simulation"));
  // several such nodes got the same handles: one definition, references after it
  normalize_handles(graph, HandleTable{});
  return graph;
}

}  // namespace tvl::red4
