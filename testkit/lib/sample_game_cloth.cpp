// The sample game's cloth material: the hair hh_029_wa__misty (its dangle skeleton, its dangle
// graph with an inline Dyng simulation and a second Dangle node that only references it, and
// its entity with the compiled component "hair_dangle"), and female V's loose skirts with the
// garment entities that draw them (see sample_game_cloth.h).
#include "testkit/lib/sample_game_cloth.h"

#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>

#include "core/base/text.h"
#include "red4/cloth/cloth_build.h"
#include "testkit/lib/sample_game_builder.h"

namespace tvl::testkit {

namespace {

// Builds the cloth resources as JSON documents and hands them to a SampleGameBuilder.
// add_sample_cloth is the entry point: it adds the hair's rig, graph and entity, then cuts the
// skirts to fit a sample wearer, and last adds the entities that refer to those skirts by path.
// The rig and the graph are both derived from the one bone list, so their names and parents agree.
// Inside a document, shared objects are defined under a handle number and referred to by it
// elsewhere, so these numbers must not clash.
Json bone_index(std::string_view bone) { return {{"$type", "animTransformIndex"}, {"name", cname(bone)}}; }

// Only the translation varies: the rotation is the identity quaternion (r is 1, the rest 0) and
// the scale is 1 on each axis.
Json qs_transform(glm::vec3 translation) {
  return {{"$type", "QsTransform"},
          {"Translation", vector4(translation, 1.0f)},
          {"Rotation", {{"$type", "Quaternion"}, {"i", 0.0}, {"j", 0.0}, {"k", 0.0}, {"r", 1.0}}},
          {"Scale", vector4(glm::vec3(1.0f), 1.0f)}};
}

// The order is the hierarchy: each bone's parent is the entry before it. The strand starts at
// index 2, which hair_graph relies on, so a bone inserted before it would shift the simulated
// part.
constexpr std::string_view kHairBones[] = {"Root", "Head", "dyng_hair_01", "dyng_hair_02", "dyng_hair_03"};

// The hair's dangle skeleton: Root, Head and a strand of three hair bones below it.
Json hair_rig() {
  std::vector<RigJoint> joints;
  for (std::size_t i = 0; i < std::size(kHairBones); ++i) {
    // Root sits at the origin and Head at height 1.62. Each further bone moves by -0.05 in y and
    // -0.06 in z, so dyng_hair_03 (i = 4) ends at (0, -0.15, 1.44). Index 0 needs its own case,
    // because i - 1 would wrap around for an unsigned 0.
    const glm::vec3 position = i == 0 ? glm::vec3(0.0f) : glm::vec3(0.0f, -0.05f * static_cast<float>(i - 1), 1.62f - 0.06f * static_cast<float>(i - 1));
    // The parent index is i - 1, which gives Root -1, meaning no parent. The rotation grows by 0.1
    // radians per bone about the y axis, so the bones below Root do not have identity rotations.
    joints.push_back({std::string(kHairBones[i]), static_cast<int>(i) - 1, position,
                      glm::angleAxis(0.1f * static_cast<float>(i), glm::vec3(0.0f, 1.0f, 0.0f))});
  }
  return rig_document(rig_bones(joints));
}

// The hair's dangle graph: root -> output -> Dangle (inline simulation) -> a second Dangle
// referencing the same simulation -> reference pose.
Json hair_graph() {
  Json particles = Json::array(), constraints = Json::array();
  // Counted up before each use, so the constraints get 31 to 34. Numbers 1 to 5 belong to the
  // graph nodes, 28 to the simulation and 29 to its constraint list.
  int handle = 30;
  for (std::size_t i = 2; i < std::size(kHairBones); ++i) {
    // One particle per hair bone, each naming the bone before it as parent; for the first that is
    // Head. The first has isFree 0 and the others 1, so the strand has a fixed start.
    particles.push_back({{"$type", "animDyngParticle"},
                         {"bone", bone_index(kHairBones[i])},
                         {"parentBone", bone_index(kHairBones[i - 1])},
                         {"mass", json_f32(0.5f)},
                         {"damping", json_f32(2.0f)},
                         {"pullForceFactor", json_f32(12.0f)},
                         {"isFree", i == 2 ? 0 : 1},
                         {"collisionCapsuleRadius", json_f32(0.01f)},
                         {"projectionType", "DPT_Plane"}});
    // The first hair bone gets no constraints. The three particles therefore yield two pairs, 01
    // to 02 and 02 to 03, each of a link and a cone.
    if (i == 2) continue;
    constraints.push_back({{"HandleId", std::to_string(++handle)},
                           {"Data",
                            {{"$type", "animDyngConstraintLink"},
                             {"bone1", bone_index(kHairBones[i - 1])},
                             {"bone2", bone_index(kHairBones[i])},
                             {"linkType", "KeepFixedDistance"},
                             {"lengthMultiplier", json_f32(1.0f)}}}});
    // The cone is attached to the previous bone and constrains the current one, with a half angle
    // of 35 degrees and its transform shifted by -0.02 in z.
    constraints.push_back({{"HandleId", std::to_string(++handle)},
                           {"Data",
                            {{"$type", "animDyngConstraintCone"},
                             {"coneAttachmentBone", bone_index(kHairBones[i - 1])},
                             {"constrainedBone", bone_index(kHairBones[i])},
                             {"constraintType", "Cone"},
                             {"halfOfMaxApertureAngle", json_f32(35.0f)},
                             {"coneTransformLS", qs_transform({0.0f, 0.0f, -0.02f})}}}});
  }
  // The constraints are wrapped in a single multi constraint under handle 29. The collision shapes
  // are an empty list, so the strand collides with no rounded shape.
  const Json simulation = {
      {"$type", "animDangleConstraint_SimulationDyng"},
      {"particlesContainer",
       {{"$type", "animDyngParticlesContainer"}, {"gravityWS", json_f32(9.8f)}, {"particles", particles}}},
      {"dyngConstraint",
       {{"HandleId", "29"}, {"Data", {{"$type", "animDyngConstraintMulti"}, {"innerConstraints", constraints}}}}},
      {"collisionRoundedShapes", Json::array()},
      {"solverIterations", 3},
      {"simulationFps", json_f32(30.0f)}};
  auto pose = [](std::string_view id) { return anim_link("animPoseLink", id); };
  // The ids of all nodes but the root. The same list fills the root's node list and, further down,
  // the initialization list, so a new node has to be added here as well as to the nodes.
  const std::vector<std::string> order = {"2", "3", "4", "5"};
  Json nodes_list = Json::array();
  for (const std::string& id : order) nodes_list.push_back(handle_ref(id));
  // Node 3 holds the simulation itself under handle 28, while node 4 has just a reference to that
  // handle. A reader must resolve the handle to find the simulation of node 4.
  const std::vector<GraphNode> nodes = {
      {"1", "animAnimNode_Root", {{"id", 1}, {"nodes", nodes_list}}},
      {"2", "animAnimNode_Output", {{"id", 2}, {"node", pose("3")}}},
      {"3",
       "animAnimNode_Dangle",
       {{"id", 3}, {"inputLink", pose("4")}, {"dangleConstraint", {{"HandleId", "28"}, {"Data", simulation}}}}},
      {"4", "animAnimNode_Dangle", {{"id", 4}, {"inputLink", pose("5")}, {"dangleConstraint", handle_ref("28")}}},
      {"5", "animAnimNode_ReferencePoseTerminator", {{"id", 5}}}};
  // The root goes first, followed by the others in their order: 1, 2, 3, 4, 5.
  std::vector<std::string> to_init = {"1"};
  to_init.insert(to_init.end(), order.begin(), order.end());
  return anim_graph_document("1", nodes, to_init, {{"parameters", Json::array()}, {"version", 2}});
}

// The hair's entity: its skinned mesh bound to the compiled "hair_dangle" component, which
// names the dangle graph and rig and carries a binding handle of its own.
Json hair_entity() {
  const std::string mesh = "base\\characters\\common\\hair\\hh_029_wa__misty\\hh_029_wa__misty.mesh";
  // The components below carry only references to these three handles. Handle 1 ties the mesh to
  // the animated component by name, so its text must equal kHairDangleComponent. Handle 3 differs
  // from handle 2 by the Head slot, which attaches the dangle component to the head rather than to
  // the root alone.
  std::map<std::string, Json, std::less<>> handles = {
      {"1", {{"$type", "entSkinningBinding"}, {"bindName", cname("hair_dangle")}}},
      {"2", {{"$type", "entHardTransformBinding"}, {"bindName", cname("root")}}},
      {"3", {{"$type", "entHardTransformBinding"}, {"bindName", cname("root")}, {"slotName", cname("Head")}}}};
  const Json hair_mesh = {{"$type", "entSkinnedMeshComponent"},
                          {"name", cname("hh_029_wa__misty")},
                          {"id", "7301122210441188001"},
                          {"mesh", resource_reference(mesh)},
                          {"skinning", handle_ref("1")},
                          {"parentTransform", handle_ref("2")}};
  const Json dangle = {{"$type", "entAnimatedComponent"},
                       {"name", cname(red4::kHairDangleComponent)},
                       {"id", "7301122210441188002"},
                       {"graph", resource_reference(red4::kHairDangleGraphPath)},
                       {"rig", resource_reference(red4::kHairDangleRigPath)},
                       {"parentTransform", handle_ref("3")},
                       {"animations", {{"gameplay", Json::array()}}}};
  // The last argument maps the position of a component in the array to its id: 0 is the mesh, 1
  // the dangle component. Reordering the array means changing this map too.
  Json document = entity_document(Json::array(), Json::array({hair_mesh, dangle}), {{"0", hair_mesh["id"]}, {"1", dangle["id"]}});
  // Runs on the assembled document, since which reference to a handle comes first is known only
  // then.
  define_handles_at_first_use(document, handles);
  return document;
}

}  // namespace

// Returns an error at the first skirt whose mesh document cannot be made. Resources added before
// that point stay in the builder.
SampleResult add_sample_cloth(SampleGameBuilder& builder) {
  const std::string gamedata(kSampleGamedataArchive), animation(kSampleAnimationArchive), cloth(kSampleClothArchive);
  builder.add_resource(animation, red4::kHairDangleRigPath, hair_rig());
  builder.add_resource(animation, red4::kHairDangleGraphPath, hair_graph());
  builder.add_resource(gamedata, red4::kHairEntityPath, hair_entity());

  // female V's loose skirts, each of its own cut
  const SampleWearer wearer = sample_wearer(builder, true);
  // The three numbers go to sample_skirt in this order. Each skirt has a hem of its own, so no two
  // are cut alike, not even the twins that share a file name.
  struct Skirt {
    std::string_view depot_path;
    float hem, flare, offset;
  };
  const Skirt skirts[] = {{kSamplePleatedSkirt, 0.58f, 0.5f, 0.009f},   {kSampleWrapSkirt, 0.6f, 0.45f, 0.01f},
                          {kSampleLongSkirt, 0.52f, 0.6f, 0.008f},      {kSampleUndrawnSkirt, 0.62f, 0.5f, 0.009f},
                          {kSampleTwinSkirts[0], 0.57f, 0.55f, 0.008f}, {kSampleTwinSkirts[1], 0.55f, 0.65f, 0.009f}};
  for (const Skirt& skirt : skirts) {
    const std::vector<MeshPart> parts = sample_skirt(wearer, skirt.hem, skirt.flare, skirt.offset);
    auto document = parts_mesh_document(parts, wearer.body.skeleton, std::nullopt);
    // The depot path is put before the reason, because the inner error comes from one of six
    // skirts handled by the same loop.
    if (!document) return std::unexpected(fmt::format("{}: {}", skirt.depot_path, document.error()));
    builder.add_resource(cloth, skirt.depot_path, *document);
  }

  // the entities
  const auto add_entity = [&](std::string_view depot_path, std::vector<EntityMeshComponent> meshes) {
    builder.add_resource(cloth, depot_path, garment_entity_document(meshes));
  };
  // Two components in a single entity, so both skirts are drawn together.
  add_entity(kSampleOutfitEntity, {{std::string(kSamplePleatedSkirt)}, {std::string(kSampleWrapSkirt)}});
  add_entity(kSampleLongSkirtEntities[0], {{std::string(kSampleLongSkirt)}});
  add_entity(kSampleLongSkirtEntities[1], {{std::string(kSampleLongSkirt)}});
  std::string shouted(kSampleLongSkirt);
  // Turns "base\characters" into "BASE/CHARACTERS". The third entity thus names the same mesh in
  // another spelling, and finding it takes a comparison that ignores case and the kind of slash.
  for (char& c : shouted) c = c == '\\' ? '/' : ascii_upper(c);
  add_entity(kSampleLongSkirtEntities[2], {{shouted}});
  // The only component here that sets the two flags after the path; the other entities keep their
  // defaults.
  add_entity(kSampleChunksOnlyEntity, {{std::string(kSampleUndrawnSkirt), true, false}});
  for (std::string_view twin : kSampleTwinSkirts) {
    std::string entity(twin);
    // Swaps the five characters of ".mesh" for ".ent", so the path must end in ".mesh". The folder
    // is kept, which gives two entities of one file name in two folders, each naming the mesh
    // beside it.
    entity.replace(entity.size() - 5, 5, ".ent");
    add_entity(entity, {{std::string(twin)}});
  }
  return {};
}

}  // namespace tvl::testkit
