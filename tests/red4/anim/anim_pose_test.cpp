#include "red4/anim/pose.h"

#include <cmath>
#include <limits>
#include <numeric>

#include <gtest/gtest.h>

#include "tests/red4/anim/anim_test_support.h"

namespace tvl::red4 {
namespace {

using namespace anim_test;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Hips' translation x (glTF) at `time` in a raw world pose.
float hips_x(const GltfAnimation& animation, float time) { return sample_world_pose(animation, time)[1].translation.x; }

TEST(AnimPose, TimeWrapsIntoTheLoop) {
  // Hips' x runs from 0 to 1 over the one-second loop; the delta's game x is the glTF x
  const GltfAnimation animation = read_back(two_nodes({translation(1, {0, 1}, {{0, 1, 0}, {1, 1, 0}})}));
  ASSERT_EQ(animation.duration, 1.0f);
  struct Case {
    float time;
    float sampled;
  } cases[] = {{-0.25f, 0.75f}, {2.5f, 0.5f}, {1.0f, 0.0f}, {0.0f, 0.0f}, {kNaN, 0.0f}, {kInf, 0.0f}, {-kInf, 0.0f}, {7.25f, 0.25f}};
  for (const Case& c : cases) {
    const std::vector<JointPoseDelta> deltas = sample_animation_at(animation, c.time);
    ASSERT_EQ(deltas.size(), 2u);
    EXPECT_NEAR(deltas[1].translation.x, c.sampled, 1e-6f) << c.time;
  }

  // without a duration every time samples at 0
  const GltfAnimation still = read_back(two_nodes({translation(1, {0}, {{3, 1, 0}})}));
  ASSERT_EQ(still.duration, 0.0f);
  for (float time : {0.0f, 0.5f, -3.0f, kNaN}) EXPECT_EQ(sample_animation_at(still, time)[1].translation.x, 3.0f);
}

TEST(AnimPose, KeySelectionAndTheClosingLoop) {
  // the x track keys 0.2 -> 1 and 0.8 -> 3; a second track makes the duration 1
  const GltfAnimation animation = read_back(two_nodes(
      {translation(1, {0.2f, 0.8f}, {{1, 1, 0}, {3, 1, 0}}), translation(0, {0, 1}, {{0, 0, 0}, {0, 0, 0}})}));
  struct Case {
    const char* rule;
    float time;
    float x;
  } cases[] = {
      {"before the first key", 0.1f, 1.0f},
      {"at the first key", 0.2f, 1.0f},
      {"between keys", 0.5f, 2.0f},
      {"at the last key", 0.8f, 3.0f},
      {"halfway from the last key back to the first", 0.9f, 2.0f},
      {"at the duration", 1.0f, 3.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(hips_x(animation, c.time), c.x, 1e-6f) << c.rule;

  // a last key within 1e-6 of the duration holds there
  const GltfAnimation held = read_back(two_nodes(
      {translation(1, {0.2f, 1.0f - 5e-7f}, {{1, 1, 0}, {3, 1, 0}}), translation(0, {0, 1}, {{0, 0, 0}, {0, 0, 0}})}));
  EXPECT_EQ(hips_x(held, 1.0f - 2e-7f), 3.0f);
}

TEST(AnimPose, EqualKeyTimesAndSteps) {
  const GltfAnimation equal = read_back(two_nodes({translation(1, {0, 0.5f, 0.5f, 1}, {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {4, 1, 0}})}));
  EXPECT_EQ(hips_x(equal, 0.5f), 2.0f);  // the later of the two keys at 0.5
  EXPECT_NEAR(hips_x(equal, 0.75f), 3.0f, 1e-6f);

  const GltfAnimation step = read_back(two_nodes({translation(1, {0, 0.5f, 1}, {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}}, "STEP")}));
  for (float time : {0.0f, 0.25f, 0.49f}) EXPECT_EQ(hips_x(step, time), 0.0f) << time;
  for (float time : {0.5f, 0.75f, 0.99f}) EXPECT_EQ(hips_x(step, time), 1.0f) << time;
  EXPECT_EQ(hips_x(step, 1.0f), 2.0f);
}

TEST(AnimPose, RotationKeys) {
  const glm::quat q = glm::angleAxis(0.6f, glm::normalize(glm::vec3(1, 2, 3)));
  // q then -q: the same rotation throughout, not a turn between them (the last key itself
  // is held as stored, -q)
  const GltfAnimation flipped = read_back(two_nodes({rotation(1, {0, 1}, {q, -q})}));
  for (float time : {0.0f, 0.25f, 0.5f, 0.75f, 0.999f})
    expect_quat_near(sample_world_pose(flipped, time)[1].rotation, q, 1e-6f, std::to_string(time));
  expect_quat_near(sample_world_pose(flipped, 1.0f)[1].rotation, -q, 1e-6f);

  // halfway between the identity and a right angle about x is 45 degrees, also from unnormalised keys
  const glm::quat right_angle = glm::angleAxis(glm::radians(90.0f), glm::vec3(1, 0, 0));
  const GltfAnimation turn = read_back(two_nodes({rotation(1, {0, 1}, {kIdentity * 2.0f, right_angle * 0.5f})}));
  expect_quat_near(sample_world_pose(turn, 0.5f)[1].rotation, glm::angleAxis(glm::radians(45.0f), glm::vec3(1, 0, 0)), 1e-6f);
  expect_quat_near(sample_world_pose(turn, 0.25f)[1].rotation, glm::angleAxis(glm::radians(22.5f), glm::vec3(1, 0, 0)), 1e-6f);

  // nearly equal keys blend linearly and stay unit
  const glm::quat tiny = glm::angleAxis(1e-4f, glm::vec3(0, 1, 0));
  const GltfAnimation close = read_back(two_nodes({rotation(1, {0, 1}, {kIdentity, tiny})}));
  const glm::quat mid = sample_world_pose(close, 0.5f)[1].rotation;
  EXPECT_NEAR(glm::length(mid), 1.0f, 1e-6f);
  EXPECT_NEAR(mid.y, std::sin(0.25e-4f), 1e-7f);

  // a zero-length key counts as the identity instead of spreading NaN
  const GltfAnimation zero = read_back(two_nodes({rotation(1, {0, 1}, {glm::quat(0, 0, 0, 0), right_angle})}));
  for (const JointPoseDelta& delta : sample_animation_at(zero, 0.5f)) {
    EXPECT_FALSE(std::isnan(delta.rotation.w)) << delta.name;
    EXPECT_FALSE(std::isnan(delta.translation.x)) << delta.name;
  }
  expect_quat_near(sample_world_pose(zero, 0.5f)[1].rotation, glm::angleAxis(glm::radians(45.0f), glm::vec3(1, 0, 0)), 1e-6f);
}

TEST(AnimPose, NodesWithoutTracksKeepTheirRest) {
  WalkBuildScene scene = two_nodes({translation(0, {0, 1}, {{0, 0, 0}, {0, 0, 2}})});
  scene.nodes[1].rotation = glm::angleAxis(0.3f, glm::vec3(0, 0, 1));
  const GltfAnimation animation = read_back(scene);
  const std::vector<JointTransform> pose = sample_world_pose(animation, 0.5f);
  expect_vec3_near(pose[0].translation, {0, 0, 1}, 1e-6f);
  expect_vec3_near(pose[1].translation, {0, 1, 1}, 1e-6f);  // moved with its parent
  expect_quat_near(pose[1].rotation, scene.nodes[1].rotation, 1e-6f);
}

TEST(AnimPose, DeltasInGameAxes) {
  // Hips turns a quarter about glTF y (up) and rises by 0.5 along glTF y
  WalkBuildScene scene = two_nodes({rotation(1, {0, 1}, {kIdentity, glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0))}),
                                    translation(1, {0, 1}, {{0, 1, 0}, {0, 1.5f, 0}})});
  scene.nodes.push_back({"Tail", 1, {0, 0, 1}, kIdentity});  // glTF +z: game -y
  const GltfAnimation animation = read_back(scene);
  const std::vector<JointPoseDelta> deltas = sample_animation_at(animation, 0.9999f);
  ASSERT_EQ(deltas.size(), 3u);
  EXPECT_EQ(deltas[0].name, "Root");
  EXPECT_EQ(deltas[1].name, "Hips");
  EXPECT_EQ(deltas[2].name, "Tail");
  // a turn about the up axis: game z
  expect_quat_near(deltas[1].rotation, glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1)), 1e-3f);
  expect_vec3_near(deltas[1].translation, {0, 0, 0.5f}, 1e-3f);
  // the tail swings from glTF (0, 1, 1) to (1, 1.5, 0): game (0, -1, 1) to (1, 0, 1.5)
  expect_vec3_near(deltas[2].translation, {1.0f, 1.0f, 0.5f}, 1e-3f);
  for (float time : {0.0f, 0.3f, 0.6f, 0.9f})
    for (const JointPoseDelta& delta : sample_animation_at(animation, time)) {
      EXPECT_GE(delta.rotation.w, 0.0f) << delta.name << " at " << time;
      EXPECT_NEAR(glm::length(delta.rotation), 1.0f, 1e-6f);
    }

  // a negative-w result is flipped: a turn of 270 degrees comes out as -90
  const GltfAnimation far = read_back(two_nodes({rotation(1, {0}, {glm::angleAxis(glm::radians(270.0f), glm::vec3(1, 0, 0))})}));
  expect_quat_near(sample_animation_at(far, 0.0f)[1].rotation, glm::angleAxis(glm::radians(-90.0f), glm::vec3(1, 0, 0)), 1e-6f);
}

TEST(AnimPose, RootMotionMovesOnlyTheJointsWorldPosition) {
  // Root is turned a quarter about y, so the joint's local frame differs from the world's
  WalkBuildScene scene = two_nodes({translation(1, {0, 1}, {{0, 1, 0}, {0, 1, -2}}),
                                    rotation(0, {0, 1}, {glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0)),
                                                         glm::angleAxis(glm::radians(100.0f), glm::vec3(0, 1, 0))})});
  scene.nodes.push_back({"Leg", 1, {0.1f, -0.5f, 0}, kIdentity});
  GltfAnimation animation = read_back(scene);
  const float time = 0.4f;
  const std::vector<JointTransform> raw = sample_world_pose(animation, time);
  animation.root_motion = RootMotion{1, {0.5f, 0.0f, -1.0f}, {0.1f, 0.0f, 0.2f}};
  const std::vector<JointTransform> anchored = sample_world_pose(animation, time);
  const glm::vec3 drift = glm::vec3(0.5f, 0.0f, -1.0f) * time + glm::vec3(0.1f, 0.0f, 0.2f);
  expect_vec3_near(anchored[1].translation, raw[1].translation - drift, 1e-5f);
  expect_quat_near(anchored[1].rotation, raw[1].rotation, 1e-6f);
  expect_vec3_near(anchored[2].translation, raw[2].translation - drift, 1e-5f);  // the leg goes along
  expect_vec3_near(anchored[0].translation, raw[0].translation, 0.0f);
}

TEST(AnimPose, AnchoredWalkingHipsOscillateAboutRest) {
  testkit::SyntheticWalkParams params;
  const WalkBuildScene scene = testkit::synthetic_walk(params);
  GltfAnimation walk = read_back(scene);
  const std::size_t hips = 1;
  ASSERT_EQ(walk.nodes[hips].name, "Hips");
  const glm::vec3 rest = walk.rest_world[hips].translation;
  const float cycle = walk.duration;

  // raw: the hips travel a stride's length forward over the cycle
  EXPECT_NEAR(sample_world_pose(walk, cycle)[hips].translation.z - sample_world_pose(walk, 0)[hips].translation.z,
              -params.speed * cycle, 1e-4f);

  ASSERT_TRUE(anchor_root_motion(walk, "Hips"));
  ASSERT_TRUE(walk.root_motion.has_value());
  EXPECT_EQ(walk.root_motion->joint, hips);
  EXPECT_NEAR(walk.root_motion->velocity.z, -params.speed, 1e-4f);
  EXPECT_EQ(walk.root_motion->velocity.y, 0.0f);
  EXPECT_EQ(walk.root_motion->offset.y, 0.0f);

  // anchored: the hips stay within the sway of rest, average out at rest, and keep their bob
  GltfAnimation raw = walk;
  raw.root_motion.reset();
  double sum_x = 0, sum_z = 0;
  const int samples = 240;
  for (int i = 0; i < samples; ++i) {
    const float t = cycle * static_cast<float>(i) / samples;
    const glm::vec3 p = sample_world_pose(walk, t)[hips].translation;
    EXPECT_LE(std::abs(p.x - rest.x), params.sway + 1e-4f) << t;
    EXPECT_LE(std::abs(p.z - rest.z), 1e-3f) << t;
    EXPECT_FLOAT_EQ(p.y, sample_world_pose(raw, t)[hips].translation.y) << t;
    sum_x += p.x - rest.x;
    sum_z += p.z - rest.z;
  }
  EXPECT_NEAR(sum_x / samples, 0.0, 1e-3);
  EXPECT_NEAR(sum_z / samples, 0.0, 1e-4);

  // over many loops the previewed hips never wander off
  for (float time : {0.3f, 5.1f, 60.7f, 600.2f}) {
    const JointPoseDelta hips_delta = sample_animation_at(walk, time)[hips];
    EXPECT_LE(std::hypot(hips_delta.translation.x, hips_delta.translation.y), params.sway + 1e-3f) << time;
  }
}

TEST(AnimPose, AnchoringEdges) {
  GltfAnimation plain = read_back(two_nodes({translation(1, {0, 1}, {{0, 1, 0}, {0, 1, 1}})}));
  EXPECT_FALSE(anchor_root_motion(plain, "hips"));  // names compare exactly
  EXPECT_FALSE(plain.root_motion.has_value());

  // a hips track spanning no time: no velocity, the offset still measured
  GltfAnimation flat = read_back(two_nodes({translation(1, {0.5f, 0.5f + 5e-7f}, {{0.2f, 1, 0.4f}, {0.2f, 1, 0.4f}}),
                                            translation(0, {0, 1}, {{0, 0, 0}, {0, 0, 0}})}));
  ASSERT_TRUE(anchor_root_motion(flat, "Hips"));
  EXPECT_EQ(flat.root_motion->velocity, glm::vec3(0.0f));
  expect_vec3_near(flat.root_motion->offset, {0.2f, 0.0f, 0.4f}, 1e-6f);
  expect_vec3_near(sample_world_pose(flat, 0.7f)[1].translation, {0.0f, 1.0f, 0.0f}, 1e-6f);

  // anchoring again measures the raw motion, not the anchored one
  GltfAnimation walk = read_back(testkit::synthetic_walk());
  ASSERT_TRUE(anchor_root_motion(walk, "Hips"));
  const RootMotion first = *walk.root_motion;
  ASSERT_TRUE(anchor_root_motion(walk, "Hips"));
  EXPECT_EQ(walk.root_motion->velocity, first.velocity);
  EXPECT_EQ(walk.root_motion->offset, first.offset);
}

}  // namespace
}  // namespace tvl::red4
