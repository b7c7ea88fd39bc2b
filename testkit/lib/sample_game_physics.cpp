// The sample game's dangle physics files: the body deformation rigs of female and male V (the
// player skeleton with helper bones between its joints, some bones turned, so that only the
// composed transforms put the joints where the bodies are skinned), female V's breast rig (the
// breast bones and their ancestors) and her breast dangle graph, with the untidy parts of the
// game's own: a node reached only through a float link, a second Dangle node below the stack
// extender, handles defined where the document first meets them.
#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>

#include "testkit/lib/sample_game_builder.h"

namespace tvl::testkit {

namespace {

// The bones the breast graph simulates, one per breast.
constexpr std::string_view kBreastBones[] = {"l_chest_front_A_bot_out_JNT", "r_chest_front_A_bot_out_JNT"};

// The deformation rig's joints: after each skeleton joint one or two helper bones below it
// (about a hundred bones in all); every second joint and every second helper is turned
// relative to its parent.
std::vector<RigJoint> deformation_joints(std::span<const HumanoidJoint> skeleton) {
  std::vector<RigJoint> joints;
  std::vector<int> placed(skeleton.size(), -1);
  int helpers = 0;
  for (std::size_t i = 0; i < skeleton.size(); ++i) {
    const HumanoidJoint& joint = skeleton[i];
    const int parent = joint.parent >= 0 ? placed[static_cast<std::size_t>(joint.parent)] : -1;
    const float turn = static_cast<float>(i % 2) * (0.15f + 0.01f * static_cast<float>(i));
    const glm::vec3 axis = glm::normalize(glm::vec3(1.0f, 0.5f * static_cast<float>(i % 3), 0.3f));
    placed[i] = static_cast<int>(joints.size());
    joints.push_back({joint.name, parent, joint.position, glm::angleAxis(turn, axis)});
    const int count = i % 5 == 0 ? 1 : 2;
    for (int k = 0; k < count; ++k) {
      ++helpers;
      const glm::vec3 offset{0.01f * static_cast<float>(k + 1), 0.004f, -0.012f};
      const float helper_turn = k == 1 ? 0.3f : 0.0f;
      joints.push_back({fmt::format("helper_{:03}_JNT", helpers), placed[i], joint.position + offset,
                        glm::angleAxis(helper_turn, glm::vec3(0.0f, 0.0f, 1.0f))});
    }
  }
  return joints;
}

// The bones named in `wanted` and their ancestors, in rig order, parents renumbered.
std::vector<RigBone> bones_leading_to(std::span<const RigBone> bones, std::span<const std::string_view> wanted) {
  std::vector<bool> keep(bones.size(), false);
  for (std::string_view name : wanted)
    for (std::size_t i = 0; i < bones.size(); ++i)
      if (bones[i].name == name)
        for (int at = static_cast<int>(i); at >= 0; at = bones[static_cast<std::size_t>(at)].parent)
          keep[static_cast<std::size_t>(at)] = true;
  std::vector<RigBone> kept;
  std::vector<int> renumbered(bones.size(), -1);
  for (std::size_t i = 0; i < bones.size(); ++i) {
    if (!keep[i]) continue;
    renumbered[i] = static_cast<int>(kept.size());
    RigBone bone = bones[i];
    bone.parent = bone.parent >= 0 ? renumbered[static_cast<std::size_t>(bone.parent)] : -1;
    kept.push_back(std::move(bone));
  }
  return kept;
}

Json bone_transform_index(std::string_view bone) { return {{"$type", "animTransformIndex"}, {"name", cname(bone)}}; }

Json translation_transform(glm::vec3 translation) {
  return {{"$type", "QsTransform"},
          {"Translation", vector4(translation, 1.0f)},
          {"Rotation", {{"$type", "Quaternion"}, {"i", 0.0}, {"j", 0.0}, {"k", 0.0}, {"r", 1.0}}},
          {"Scale", vector4(glm::vec3(1.0f), 1.0f)}};
}

// The breast simulation: a particle per breast bone (integer masses, as the game stores them),
// inner constraints with an ellipsoid limit per breast and a cone limit, rounded collision shapes.
Json breast_simulation() {
  Json particles = Json::array(), limits = Json::array();
  int handle = 21;
  for (std::size_t side = 0; side < std::size(kBreastBones); ++side) {
    const std::string_view bone = kBreastBones[side];
    particles.push_back({{"$type", "animDyngParticle"},
                         {"bone", bone_transform_index(bone)},
                         {"parentBone", bone_transform_index("Spine3")},
                         {"mass", 2},
                         {"damping", json_f32(3.5f)},
                         {"pullForceFactor", json_f32(0.6f)},
                         {"isFree", 1},
                         {"collisionCapsuleRadius", json_f32(0.05f)}});
    const float sx = side == 0 ? 1.0f : -1.0f;
    limits.push_back({{"HandleId", std::to_string(++handle)},
                      {"Data",
                       {{"$type", "animDyngConstraintEllipsoid"},
                        {"bone", bone_transform_index(bone)},
                        {"constraintRadius", json_f32(0.035f)},
                        {"constraintScale1", json_f32(1.2f)},
                        {"constraintScale2", json_f32(0.9f)},
                        {"ellipsoidTransformLS", translation_transform({0.004f * sx, -0.012f, 0.006f})}}}});
  }
  limits.push_back(
      {{"HandleId", std::to_string(++handle)},
       {"Data", {{"$type", "animDyngConstraintCone"}, {"bone", bone_transform_index("Spine3")}, {"coneAngleDegrees", 35}}}});
  Json shapes = Json::array();
  for (std::string_view shape : {"chest", "upper_arm_l", "upper_arm_r"})
    shapes.push_back({{"HandleId", std::to_string(++handle)},
                      {"Data",
                       {{"$type", "animCollisionRoundedShape"},
                        {"shapeName", cname(shape)},
                        {"roundedCornerRadius", json_f32(0.04f)}}}});
  return {{"$type", "animDangleConstraint_SimulationDyng"},
          {"particlesContainer",
           {{"$type", "animDyngParticlesContainer"}, {"gravityWS", json_f32(9.8f)}, {"particles", particles}}},
          {"dyngConstraint",
           {{"HandleId", "21"}, {"Data", {{"$type", "animDyngConstraintMulti"}, {"innerConstraints", limits}}}}},
          {"collisionRoundedShapes", shapes},
          {"solverIterations", 4},
          {"simulationFps", json_f32(60.0f)}};
}

// The breast dangle graph: root -> output -> PoseMsToLs -> shrinker -> look-at (whose weight
// comes from a float constant) -> Dangle -> extender -> a second Dangle -> reference pose.
Json breast_graph() {
  auto pose = [](std::string_view id) { return anim_link("animPoseLink", id); };
  const std::vector<std::string> order = {"2", "3", "4", "5", "6", "7", "8", "9", "11"};
  Json nodes_list = Json::array();
  for (const std::string& id : order) nodes_list.push_back(handle_ref(id));
  const Json second_simulation = {
      {"$type", "animDangleConstraint_SimulationDyng"},
      {"particlesContainer",
       {{"$type", "animDyngParticlesContainer"}, {"gravityWS", json_f32(9.8f)}, {"particles", Json::array()}}}};
  const std::vector<GraphNode> nodes = {
      {"1", "animAnimNode_Root", {{"id", 1}, {"nodes", nodes_list}}},
      {"2", "animAnimNode_Output", {{"id", 2}, {"node", pose("3")}}},
      {"3", "animAnimNode_PoseMsToLs", {{"id", 3}, {"inputLink", pose("4")}}},
      {"4", "animAnimNode_StackTransformsShrinker", {{"id", 4}, {"inputLink", pose("5")}, {"extenderNodeId", 6}}},
      {"5",
       "animAnimNode_LookAt",
       {{"id", 5}, {"weightLink", anim_link("animFloatLink", "11")}, {"inputLink", pose("6")}}},
      {"6",
       "animAnimNode_Dangle",
       {{"id", 6},
        {"inputLink", pose("7")},
        {"dangleConstraint", {{"HandleId", "20"}, {"Data", breast_simulation()}}}}},
      {"7", "animAnimNode_StackTransformsExtender", {{"id", 7}, {"inputLink", pose("8")}}},
      {"8",
       "animAnimNode_Dangle",
       {{"id", 8}, {"inputLink", pose("9")}, {"dangleConstraint", {{"HandleId", "40"}, {"Data", second_simulation}}}}},
      {"9", "animAnimNode_ReferencePoseTerminator", {{"id", 9}}},
      {"11", "animAnimNode_FloatConstant", {{"id", 11}, {"value", json_f32(1.0f)}}}};
  std::vector<std::string> to_init = {"1"};
  to_init.insert(to_init.end(), order.begin(), order.end());
  return anim_graph_document("1", nodes, to_init, {{"parameters", Json::array()}, {"version", 2}});
}

}  // namespace

SampleResult add_sample_physics(SampleGameBuilder& builder) {
  const std::string archive(kSampleAnimationArchive);
  std::vector<RigBone> female;
  for (bool feminine : {true, false}) {
    const std::vector<HumanoidJoint> skeleton = humanoid_skeleton(sample_player_shape(builder, feminine));
    const std::vector<RigJoint> joints = deformation_joints(skeleton);
    std::vector<RigBone> bones = rig_bones(joints);
    builder.add_resource(archive, feminine ? kSampleFemaleDeformationRig : kSampleMaleDeformationRig,
                         rig_document(bones, true));
    if (feminine) female = std::move(bones);
  }
  // the breast rig: what the glute rig takes from it besides the bones is its other members
  Json breast_rig = rig_document(bones_leading_to(female, kBreastBones));
  Json& root = breast_rig["Data"]["RootChunk"];
  root["distanceCategoryToLodMap"] = Json::array({-1, -1, -1, -1});
  root["ragdollNames"] = Json::array();
  builder.add_resource(archive, kSampleBreastRig, breast_rig);
  builder.add_resource(archive, kSampleBreastGraph, breast_graph());
  return {};
}

}  // namespace tvl::testkit
