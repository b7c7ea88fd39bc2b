// The preview rig: binding by name and nearest segment, pivots of unmapped bones, posing about
// pivots, skinning with unnormalised weights, grounding, the leg length, and a binding that
// refuses joints a u16 cannot index.
#include "app/render/rig.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "testkit/lib/log_capture.h"

namespace tvl::app::preview::rig_test {

using red4::SkinJoint;

// A skeleton with only the left leg under the hips, in metres with z up. Tests rely on its order
// (Hips 0, LeftUpLeg 1, LeftLeg 2, LeftFoot 3) and on its heights: hip to foot is 0.95 - 0.08 =
// 0.87. Changing an entry changes expected values in several tests.
const std::vector<SkinJoint> kLeftLegOnly = {
    {"Hips", {0.0f, 0.0f, 1.0f}},
    {"LeftUpLeg", {0.1f, 0.0f, 0.95f}},
    {"LeftLeg", {0.1f, 0.0f, 0.5f}},
    {"LeftFoot", {0.1f, 0.0f, 0.08f}},
};

// Takes no label, so loops over cases set a SCOPED_TRACE to show which case failed.
void expect_vec(const glm::vec3& got, const glm::vec3& want, float tolerance = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

// Looks a joint up by name and returns the name of the bone it follows. An absent joint gives a
// text that matches no expected bone, so the comparison fails instead of reading out of range.
std::string_view bone_name_of(const RigBinding& binding, std::string_view joint) {
  for (const RigJoint& j : binding.joints) {
    if (j.name == joint) return kRigBones[j.bone].name;
  }
  return "<missing>";
}

// A parent's index must be lower than its child's, so that one forward pass over the bones can
// finish each parent before its children. A bone has an extension exactly when it has no children,
// since a leaf has no child joint to mark where its segment ends.
TEST(RigBones, ParentsComeFirstAndLeavesCarryTheirExtensions) {
  for (size_t b = 0; b < kRigBoneCount; ++b) {
    if (kRigBones[b].parent) {
      EXPECT_LT(*kRigBones[b].parent, b) << kRigBones[b].name;
    }
    const bool leaf = rig_bone_children(static_cast<uint8_t>(b)).empty();
    EXPECT_EQ(leaf, kRigBones[b].extension > 0.0f) << kRigBones[b].name;
  }
  EXPECT_FLOAT_EQ(kRigBones[bone::kHead].extension, 0.25f);
  EXPECT_FLOAT_EQ(kRigBones[bone::kRightHand].extension, 0.2f);
  EXPECT_FLOAT_EQ(kRigBones[bone::kLeftToeBase].extension, 0.1f);
  EXPECT_EQ(rig_bone_children(bone::kSpine3), (std::vector<uint8_t>{bone::kNeck, bone::kLeftShoulder, bone::kRightShoulder}));
}

// Each case binds one skeleton to an empty binding, then checks which bones selected joints
// follow, where selected bones pivot, and whether the result can walk. Joints named after a bone
// go to that bone; the others are placed by distance to the bone segments.
TEST(BindMeshToRig, UnnamedJointsGoToTheNearestSegmentAndUnmappedBonesPivotOnTheirAncestor) {
  struct Case {
    const char* rule;
    std::vector<SkinJoint> skeleton;
    std::vector<std::pair<std::string, std::string>> joint_bones;   // marked joint -> bone
    std::vector<std::pair<uint8_t, glm::vec3>> pivots;              // bone -> rig_bone_joint
    bool walks;
  };
  // The Neck to Head direction is +z and the Head's extension is 0.25, so its segment runs from z
  // = 1.6 to 1.85. The dangle at 1.8 lies only 0.01 from it.
  std::vector<SkinJoint> with_head = kLeftLegOnly;
  with_head.insert(with_head.end(), {{"Spine3", {0.0f, 0.0f, 1.3f}},
                                     {"Neck", {0.0f, 0.0f, 1.5f}},
                                     {"Head", {0.0f, 0.0f, 1.6f}},
                                     {"hair_dangle", {0.0f, 0.01f, 1.8f}}});
  // Position decides, not the name: l_toe_finger sits at z = 0.3, between LeftLeg at 0.5 and
  // LeftFoot at 0.08, so it follows LeftLeg. The thigh dangle is 0.02 from the LeftUpLeg segment,
  // and the belly dangle is closer to Hips than to the leg.
  std::vector<SkinJoint> legs_with_dangles = kLeftLegOnly;
  legs_with_dangles.insert(legs_with_dangles.end(), {{"l_thigh_dangle", {0.12f, 0.0f, 0.7f}},
                                                     {"l_toe_finger", {0.1f, -0.02f, 0.3f}},
                                                     {"belly_dangle", {0.0f, 0.0f, 1.2f}}});
  const std::vector<Case> cases = {
      {"a left leg alone walks; the rest pivots on the nearest mapped ancestor",
       kLeftLegOnly,
       {},
       {{bone::kSpine3, {0.0f, 0.0f, 1.0f}}, {bone::kHead, {0.0f, 0.0f, 1.0f}}, {bone::kRightFoot, {0.0f, 0.0f, 1.0f}},
        {bone::kLeftToeBase, {0.1f, 0.0f, 0.08f}}, {bone::kLeftLeg, {0.1f, 0.0f, 0.5f}}},
       true},
      {"dangles and fingers go to the nearest segment",
       legs_with_dangles,
       {{"l_thigh_dangle", "LeftUpLeg"}, {"l_toe_finger", "LeftLeg"}, {"belly_dangle", "Hips"}},
       {},
       true},
      {"a leaf reaches past its joint along its parent's direction",
       with_head,
       {{"hair_dangle", "Head"}},
       {{bone::kHead, {0.0f, 0.0f, 1.6f}}},
       true},
      {"without Hips every pivot without a mapped ancestor is the origin",
       {{"LeftUpLeg", {0.1f, 0.0f, 0.95f}}, {"tail", {0.0f, 0.3f, 0.9f}}},
       {{"tail", "LeftUpLeg"}},
       {{bone::kHips, {0.0f, 0.0f, 0.0f}}, {bone::kSpine, {0.0f, 0.0f, 0.0f}}, {bone::kLeftLeg, {0.1f, 0.0f, 0.95f}}},
       false},
      {"no segments leave a marked joint on Hips",
       {{"tail", {0.0f, 0.3f, 0.9f}}},
       {{"tail", "Hips"}},
       {{bone::kHips, {0.0f, 0.0f, 0.0f}}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // A fresh binding per case. With nothing bound before and no repeated names, joints are
    // appended in skeleton order, which is why the remap must be the identity.
    RigBinding binding;
    const RigRemap remap = bind_mesh_to_rig(binding, c.skeleton, "test mesh");
    ASSERT_EQ(remap.size(), c.skeleton.size());
    for (size_t i = 0; i < remap.size(); ++i) EXPECT_EQ(remap[i], std::optional<uint16_t>(static_cast<uint16_t>(i)));
    for (const auto& [joint, bone_name] : c.joint_bones) EXPECT_EQ(bone_name_of(binding, joint), bone_name) << joint;
    for (const auto& [b, pivot] : c.pivots) expect_vec(rig_bone_joint(binding, b), pivot);
    EXPECT_EQ(can_walk(binding), c.walks);
  }
}

// Binds a body and then a garment into the same binding. The remap translates each mesh's own
// joint numbers into the shared list, and a name already in that list keeps its first position and
// bone.
TEST(BindMeshToRig, MergesByNameAndNeverRebindsAJointAlreadyBound) {
  RigBinding binding;
  std::vector<SkinJoint> body = kLeftLegOnly;
  body.push_back({"LeftLeg", {5.0f, 5.0f, 5.0f}});         // a duplicate name
  body.push_back({"l_thigh_dangle", {0.12f, 0.0f, 0.7f}});  // follows LeftUpLeg
  const RigRemap body_remap = bind_mesh_to_rig(binding, body, "body");
  // Six entries give five joints: the second LeftLeg maps to index 2, so l_thigh_dangle becomes
  // index 4.
  EXPECT_EQ(binding.joints.size(), 5u);
  EXPECT_EQ(body_remap[4], body_remap[2]);
  expect_vec(binding.joints[2].rest, {0.1f, 0.0f, 0.5f});

  // a garment's joints of the same names land on the body's joints, whatever their positions
  const std::vector<SkinJoint> garment = {{"l_thigh_dangle", {0.1f, 0.0f, 0.1f}},
                                          {"LeftLeg", {9.0f, 9.0f, 9.0f}},
                                          {"skirt_front", {0.0f, -0.2f, 0.99f}}};
  // A copy taken before the second bind, to show that the garment only appends and changes no
  // existing joint.
  const RigBinding before = binding;
  const RigRemap garment_remap = bind_mesh_to_rig(binding, garment, "garment");
  // Only skirt_front is new and gets index 5. The garment's l_thigh_dangle sits at z = 0.1, far
  // down the leg, yet stays on the body's joint 4 instead of being placed again by distance.
  EXPECT_EQ(garment_remap, (RigRemap{uint16_t{4}, uint16_t{2}, uint16_t{5}}));
  ASSERT_EQ(binding.joints.size(), 6u);
  for (size_t j = 0; j < before.joints.size(); ++j) EXPECT_EQ(binding.joints[j], before.joints[j]);
  EXPECT_EQ(binding.joints[5].bone, bone::kHips);

  // a garment vertex on the body's joint moves exactly as the body's vertex does
  RigPose pose = RigPose::identity();
  set_rig_rotation(pose, bone::kLeftUpLeg, glm::angleAxis(0.4f, glm::vec3(1.0f, 0.0f, 0.0f)));
  pose.root_translation = {0.01f, 0.02f, -0.03f};
  // The order is fixed: the pose gives bone matrices, and the binding then turns those into one
  // matrix per joint.
  const JointMatrices joints = rig_joint_matrices(binding, pose_rig_bones(binding, pose));
  // The body skin is written with binding indices, while the garment skin starts from the
  // garment's own numbers 1 and 0, which the remap turns into 2 and 4. The influences end up in
  // the same order with the same weights.
  PrimitiveSkin body_skin{{0, 2}, {{2, 0.7f}, {4, 0.3f}}};
  PrimitiveSkin garment_skin = primitive_skin(red4::InfluenceLists{{{1, 0.7f}, {0, 0.3f}}}, garment_remap);
  const glm::vec3 p(0.11f, 0.02f, 0.4f);
  const glm::vec3 body_posed = skin_vertex(body_skin, 0, joints, p);
  const glm::vec3 garment_posed = skin_vertex(garment_skin, 0, joints, p);
  // Compared bit for bit, since the same joints, weights and order must give the same rounding.
  // Even a tiny difference would let a garment drift from the body under it.
  EXPECT_EQ(std::memcmp(&body_posed, &garment_posed, sizeof(glm::vec3)), 0);
}

// Turns the lower leg by 90 degrees about z and lifts the root by 0.5, then follows single points
// through the bone matrices.
TEST(PoseRigBones, RotatesAboutTheBonePivotAfterItsParents) {
  RigBinding binding;
  bind_mesh_to_rig(binding, kLeftLegOnly, "legs");
  RigPose pose = RigPose::identity();
  // a non-symmetric rotation through the record's (x, y, z, w) order
  const glm::quat turn = glm::angleAxis(std::numbers::pi_v<float> / 2.0f, glm::normalize(glm::vec3(0.0f, 0.0f, 1.0f)));
  set_rig_rotation(pose, bone::kLeftLeg, turn);
  // A 90 degree turn about z has z = sin 45 and w = cos 45, both sqrt(0.5). These two are equal,
  // so the zero x is what reveals a w stored first.
  EXPECT_NEAR(pose.rotations[bone::kLeftLeg].z, std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(pose.rotations[bone::kLeftLeg].w, std::sqrt(0.5f), 1e-6f);
  EXPECT_EQ(pose.rotations[bone::kLeftLeg].x, 0.0f);
  pose.root_translation = {0.0f, 0.0f, 0.5f};

  const BoneMatrices bones = pose_rig_bones(binding, pose);
  // LeftLeg pivots at (0.1, 0, 0.5): a point 0.1 m along +x turns to +y, then the root lifts it
  expect_vec(glm::vec3(bones[bone::kLeftLeg] * glm::vec4(0.2f, 0.0f, 0.5f, 1.0f)), {0.1f, 0.1f, 1.0f});
  // the foot and toes follow the leg; the hips only the root
  expect_vec(glm::vec3(bones[bone::kLeftToeBase] * glm::vec4(0.1f, 0.0f, 0.4f, 1.0f)), {0.1f, 0.0f, 0.9f});
  // The hips are above the turned bone in the chain, so they get the root lift alone: z goes from
  // 3 to 3.5.
  expect_vec(glm::vec3(bones[bone::kHips] * glm::vec4(1.0f, 2.0f, 3.0f, 1.0f)), {1.0f, 2.0f, 3.5f});
}

TEST(SkinVertex, WeightsAreNotNormalisedAndUnknownJointsAreIgnored) {
  // Joint 0 moves by 1 along x and joint 1 by 2 along y, so the share of each joint can be read
  // from a separate axis of the result.
  const JointMatrices joints = {glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, 0.0f)),
                                glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 2.0f, 0.0f))};
  struct Case {
    const char* rule;
    red4::InfluenceLists influences;
    glm::vec3 want;
  };
  const std::vector<Case> cases = {
      {"weights summing to 0.6 move 60 % of the way", {{{0, 0.6f}}}, {0.6f, 0.0f, 0.0f}},
      {"two joints add", {{{0, 0.5f}, {1, 0.5f}}}, {0.5f, 1.0f, 0.0f}},
      {"a vertex without influences stays", red4::InfluenceLists(std::vector<uint32_t>{0, 0}, {}), {0.0f, 0.0f, 0.0f}},
      {"a joint beyond the matrices is ignored, its weight not counted", {{{7, 0.5f}, {0, 0.5f}}}, {0.5f, 0.0f, 0.0f}},
  };
  // Index 7 is mapped to itself although there are only two matrices. Its influence therefore
  // survives primitive_skin, and skin_vertex is the one that has to ignore it.
  const RigRemap identity_remap = {uint16_t{0}, uint16_t{1}, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt, uint16_t{7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const PrimitiveSkin skin = primitive_skin(c.influences, identity_remap);
    // The vertex rests at the origin, so the result is its displacement. For weight 0.6 on joint 0
    // that is 0.6 * (1, 0, 0); dividing by the weight sum would give 1 instead.
    expect_vec(skin_vertex(skin, 0, joints, glm::vec3(0.0f)), c.want);
  }
}

// The remap has two entries, so joint 3 of the first vertex has no target and is dropped, while 0
// becomes 4 and 1 becomes 9. The remaining weight stays 0.5 and is not scaled up.
TEST(PrimitiveSkin, DropsInfluencesBeyondTheRemapAndLeavesUnskinnedPrimitivesEmpty) {
  const red4::InfluenceLists lists{{{0, 0.5f}, {3, 0.5f}}, {{1, 1.0f}}};
  const PrimitiveSkin skin = primitive_skin(lists, RigRemap{uint16_t{4}, uint16_t{9}});
  // Vertex v owns the influences from offsets[v] up to offsets[v + 1]. The offsets count what is
  // left after dropping, so they are 0, 1, 2 and not 0, 2, 3.
  EXPECT_EQ(skin.offsets, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(skin.influences, (std::vector<red4::Influence>{{4, 0.5f}, {9, 1.0f}}));
  EXPECT_EQ(primitive_skin(std::nullopt, RigRemap{}), PrimitiveSkin{});
  // An empty skin still holds the leading 0, so the offsets have one entry more than the vertices
  // they cover.
  EXPECT_EQ(PrimitiveSkin{}.offsets, std::vector<uint32_t>{0});
}

TEST(SkinSubmeshes, ASubmeshWithoutLongEnoughSkinStaysAtRest) {
  const std::vector<std::vector<glm::vec3>> rest = {{{0, 0, 0}, {1, 0, 0}}, {{0, 0, 1}}, {{2, 2, 2}}};
  const JointMatrices joints = {glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 1.0f))};
  // The first skin covers both vertices of its submesh. The second has offsets {0}, which covers
  // no vertex although its submesh has one, and the third submesh has no skin at all. The last two
  // must come back unchanged.
  const std::vector<PrimitiveSkin> skins = {{{0, 1, 2}, {{0, 1.0f}, {0, 1.0f}}}, {{0}, {}}};
  const red4::MorphedPositions posed = skin_submeshes(rest, skins, joints);
  ASSERT_EQ(posed.size(), 3u);
  expect_vec(posed[0][1], {1, 0, 1});
  EXPECT_EQ(posed[1], rest[1]);
  EXPECT_EQ(posed[2], rest[2]);
}

TEST(GroundPosed, TheLowestPosedVertexStaysAtTheLowestRestHeight) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The second submesh is left out of the measurement, so its -5 and -9 do not count, and neither
  // do the NaN heights. The lowest rest height is 0.02 and the lowest posed height is -0.03,
  // giving a shift of 0.05.
  const std::vector<std::vector<glm::vec3>> rest = {{{0, 0, 0.02f}, {0, 0, 1.0f}, {0, 0, nan}}, {{0, 0, -5.0f}}};
  red4::MorphedPositions posed = {{{0, 0, -0.03f}, {0, 0, 0.9f}, {0, 0, nan}}, {{0, 0, -9.0f}}};
  JointMatrices joints = {glm::mat4(1.0f)};
  const float shift = ground_posed(rest, {true, false}, posed, joints);
  EXPECT_NEAR(shift, 0.05f, 1e-6f);
  EXPECT_NEAR(posed[0][0].z, 0.02f, 1e-6f);
  EXPECT_NEAR(posed[1][0].z, -8.95f, 1e-5f);  // every submesh moves, measured or not
  // The shift is also added to the z translation of the joint matrices (column 3, row 2), so
  // points skinned with them afterwards land at the same height as the vertices already moved.
  EXPECT_NEAR(joints[0][3][2], 0.05f, 1e-6f);

  // The lowest posed vertex is already at 0.02, so the shift is exactly zero and the matrices keep
  // their values.
  red4::MorphedPositions level = {{{0, 0, 0.02f}}};
  JointMatrices untouched = {glm::mat4(1.0f)};
  EXPECT_EQ(ground_posed(rest, {true}, level, untouched), 0.0f);
  EXPECT_EQ(untouched[0], glm::mat4(1.0f));
}

TEST(LegLength, FallsBackToNinetyCentimetres) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* rule;
    std::vector<SkinJoint> joints;
    float want;
  };
  // The length is the distance from hip to foot: 0.87 for the fixture. The third case gives 0.3 -
  // 0.15 = 0.15, which is too short to use, and a NaN height must also end in the default instead
  // of spreading into the result.
  const std::vector<Case> cases = {
      {"hip to foot", kLeftLegOnly, 0.87f},
      {"no legs", {{"Hips", {0, 0, 1}}}, kDefaultLegLength},
      {"legs of 0.2 m or less", {{"LeftUpLeg", {0, 0, 0.3f}}, {"LeftFoot", {0, 0, 0.15f}}}, kDefaultLegLength},
      {"not a number", {{"LeftUpLeg", {0, 0, nan}}, {"LeftFoot", {0, 0, 0.1f}}}, kDefaultLegLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    RigBinding binding;
    bind_mesh_to_rig(binding, c.joints, "legs");
    EXPECT_NEAR(leg_length(binding), c.want, 1e-6f);
  }
}

TEST(BindMeshToRig, AppendsNoJointPastTheLastU16IndexAndSaysSo) {
  // a body's four joints, then a garment whose skin holds 65,540 joints
  RigBinding binding;
  // The body takes indices 0 to 3, so joint_i of the garment lands on i + 4. The last index a u16
  // can hold, 65,535, goes to joint_65531, and the eight joints after it are refused.
  bind_mesh_to_rig(binding, kLeftLegOnly, "body");
  std::vector<SkinJoint> joints;
  joints.reserve(65'541);
  for (size_t i = 0; i < 65'540; ++i) joints.push_back({fmt::format("joint_{}", i), {0.0f, 0.0f, 1.0f}});
  joints.push_back({"LeftLeg", {0.0f, 0.0f, 2.0f}});  // a bound name still maps

  // Has to exist before the bind below, or the message logged there would be missed.
  testkit::LogCapture capture;
  const RigRemap remap = bind_mesh_to_rig(binding, joints, "mods\\huge_garment.mesh");
  EXPECT_EQ(binding.joints.size(), kMaxRigJoints);
  EXPECT_EQ(remap[65'531], std::optional<uint16_t>(65'535));
  // Refused joints have no value in the remap. A plain cast would have wrapped joint_65532, at
  // 65,536, to index 0, the body's Hips.
  for (size_t i = 65'532; i < 65'540; ++i) EXPECT_FALSE(remap[i].has_value()) << i;
  EXPECT_EQ(remap[65'540], std::optional<uint16_t>(2));

  // a refused joint's influences are dropped, never wrapped onto the body's joints
  const red4::InfluenceLists lists{{{65'531, 0.5f}, {65'532, 0.5f}}};
  const PrimitiveSkin skin = primitive_skin(lists, remap);
  EXPECT_EQ(skin.influences, (std::vector<red4::Influence>{{65'535, 0.5f}}));

  const auto lines = capture.messages(kPhysicsLogTarget);
  // One message covers the whole mesh, not one per refused joint. The check is fatal because the
  // next lines read lines[0].
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("mods\\huge_garment.mesh"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("8 skin joints"), std::string::npos) << lines[0];
}

// Skins a deterministic submesh of `count` vertices with the pool limited to `threads`.
red4::MorphedPositions skin_with_threads(int threads, size_t count) {
  std::vector<std::vector<glm::vec3>> rest(1);
  PrimitiveSkin skin;
  for (size_t v = 0; v < count; ++v) {
    const float t = static_cast<float>(v) * 0.001f;
    rest[0].push_back({std::sin(t), std::cos(t * 3.0f), t});
    // Four influences per vertex on neighbouring joints, with slightly different weights, so that
    // adding them in another order could change the rounding.
    for (uint16_t k = 0; k < 4; ++k) skin.influences.push_back({static_cast<uint16_t>((v + k) % 23), 0.25f + 0.01f * k});
    // Pushed after the vertex's influences, as the end of its range. The leading 0 is already
    // there from the default PrimitiveSkin.
    skin.offsets.push_back(static_cast<uint32_t>(skin.influences.size()));
  }
  RigBinding binding;
  std::vector<SkinJoint> joints;
  // One joint per rig bone under the bone's own name, so binding goes by name. Each is placed 0.01
  // further along x than the one before, which gives the bones separate pivots.
  for (const RigBone& b : kRigBones) joints.push_back({std::string(b.name), {0.01f * joints.size(), 0.0f, 1.0f}});
  bind_mesh_to_rig(binding, joints, "threads");
  RigPose pose = RigPose::identity();
  for (size_t b = 0; b < kRigBoneCount; ++b)
    set_rig_rotation(pose, b, glm::angleAxis(0.05f * static_cast<float>(b), glm::normalize(glm::vec3(1.0f, 0.3f, 0.2f))));
  const JointMatrices matrices = rig_joint_matrices(binding, pose_rig_bones(binding, pose));
  const std::vector<PrimitiveSkin> skins = {skin};

  // The limit holds only while this object lives, so it is declared ahead of the work and stays in
  // scope until the function returns.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  tbb::task_arena arena(threads);
  red4::MorphedPositions posed;
  // execute returns once the work is done, so posed is complete before it is returned and
  // capturing it by reference is fine.
  arena.execute([&] { posed = skin_submeshes(rest, skins, matrices); });
  return posed;
}

// The result must not depend on how the vertices are split among threads. Comparing bytes rather
// than using a tolerance catches a difference in the last bit.
TEST(SkinSubmeshes, SameBytesWithOneAndWithEightThreads) {
  const red4::MorphedPositions one = skin_with_threads(1, 50'000);
  const red4::MorphedPositions eight = skin_with_threads(8, 50'000);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(eight[0].size(), one[0].size());
  EXPECT_EQ(std::memcmp(one[0].data(), eight[0].data(), one[0].size() * sizeof(glm::vec3)), 0);
}

}  // namespace tvl::app::preview::rig_test
