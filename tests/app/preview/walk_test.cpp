// The walk: the built-in cycle against hand-computed rotations, the crossfade, the game walk's
// sampling, the walk step's fades, clamps and period, and the outcome of a walk load.
#include "app/preview/walk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "red4/anim/anim.h"
#include "testkit/lib/log_capture.h"

namespace tvl::app::preview::walk_test {

constexpr float kPi = std::numbers::pi_v<float>;

// Compares component by component with w last. A quaternion and its negation are the same rotation
// but would not match here, so the sign counts too.
void expect_rotation(const RigPose& pose, size_t bone_index, const glm::vec4& want, float tolerance = 2e-6f) {
  SCOPED_TRACE(kRigBones[bone_index].name);
  const glm::vec4& got = pose.rotations[bone_index];
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
  EXPECT_NEAR(got.w, want.w, tolerance);
}

void expect_vec(const glm::vec3& got, const glm::vec3& want, float tolerance = 2e-6f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

// A walk of `duration` seconds whose LeftUpLeg holds `left_up_leg` (glTF axes) and whose Hips
// rises by `hips_rise` halfway; the other named nodes have no tracks.
GameWalk game_walk(float duration, glm::quat left_up_leg = glm::quat(1, 0, 0, 0), float hips_rise = 0.0f) {
  std::vector<red4::RigNode> nodes(3);
  nodes[0].name = "Hips";
  nodes[0].translation = {0.0f, 1.0f, 0.0f};
  nodes[1].name = "LeftUpLeg";
  nodes[1].parent = 0;
  nodes[1].translation = {0.1f, -0.05f, 0.0f};
  nodes[2].name = "LeftLeg";
  nodes[2].parent = 1;
  nodes[2].translation = {0.0f, -0.45f, 0.0f};
  std::vector<red4::AnimTrack> tracks;
  // A duration of zero leaves the animation without tracks, which is how the tests get a walk that
  // has no length.
  if (duration > 0.0f) {
    red4::AnimTrack rotation;
    rotation.kind = red4::TrackKind::Rotation;
    rotation.node = 1;
    rotation.times = {0.0f, duration};
    // Both keys hold the same rotation, so the thigh keeps it at every moment of the loop.
    rotation.rotations = {left_up_leg, left_up_leg};
    tracks.push_back(rotation);
    red4::AnimTrack rise;
    rise.kind = red4::TrackKind::Translation;
    rise.node = 0;
    // The rise peaks at half the duration and ends where it began, so the loop closes without a
    // jump and phase π lands on the peak.
    rise.times = {0.0f, duration / 2.0f, duration};
    rise.translations = {{0.0f, 1.0f, 0.0f}, {0.0f, 1.0f + hips_rise, 0.0f}, {0.0f, 1.0f, 0.0f}};
    tracks.push_back(rise);
  }
  auto animation = red4::assemble_animation("walk_0", std::move(nodes), std::move(tracks));
  // ASSERT_TRUE can't be used in a function that returns a value, so a failure is only recorded
  // here and the next line falls back to an empty animation.
  EXPECT_TRUE(animation.has_value());
  red4::WalkAnimation walk{animation ? std::move(*animation) : red4::GltfAnimation{}, {"a\\walk.anims", "walk_0"}};
  return map_rig_to_tracks(std::move(walk), "walk_0 from walk.anims");
}

// Opposite phases mirror each other: the knee bent on the left at 0 is bent on the right at π, and
// the hips' turn and sideways shift change sign. Each case lists only some of the bones.
TEST(BuiltinWalkPose, MatchesTheCycleAtItsFourQuarters) {
  struct Case {
    float phase;
    std::vector<std::pair<uint8_t, glm::vec4>> rotations;
    glm::vec3 root;
  };
  // The root drops only at π/2 and 3π/2, when the thighs are 22° out to either side. At 0 and π
  // the expected drop is zero.
  const float drop = -0.0524276f;  // -0.8 × 0.9 × (1 − cos 22°)
  // Quaternions hold the sine of half the angle: 0.1908090 is sin 11°, a thigh swing of 22°, and
  // 0.3583679 is sin 21°, a knee bend of 42°.
  const std::vector<Case> cases = {
      {0.0f,
       {{bone::kHips, {0, -0.0261769f, 0, 0.9996573f}},
        {bone::kLeftLeg, {-0.3583679f, 0, 0, 0.9335804f}},
        {bone::kLeftFoot, {0.2890318f, 0, 0, 0.9573195f}},
        {bone::kRightFoot, {0.0488498f, 0, 0, 0.9988061f}},
        {bone::kSpine2, {0, 0.0065449f, 0, 0.9999786f}},
        {bone::kLeftUpLeg, {0, 0, 0, 1}},
        {bone::kHead, {0, 0, 0, 1}}},
       {0.015f, 0.0f, 0.0f}},
      {kPi / 2.0f,
       {{bone::kHips, {0, 0, -0.0436194f, 0.9990482f}},
        {bone::kLeftUpLeg, {0.1908090f, 0, 0, 0.9816272f}},
        {bone::kRightUpLeg, {-0.1908090f, 0, 0, 0.9816272f}},
        {bone::kLeftFoot, {-0.1529858f, 0, 0, 0.9882284f}},
        {bone::kRightFoot, {0.0662739f, 0, 0, 0.9978015f}},
        {bone::kLeftForeArm, {-0.1305262f, 0, 0, 0.9914449f}},
        {bone::kRightForeArm, {-0.0261769f, 0, 0, 0.9996573f}},
        {bone::kLeftArm, {-0.1285432f, -0.1721626f, -0.0226656f, 0.9763826f}}},
       {0.0f, 0.0f, drop}},
      {kPi,
       {{bone::kHips, {0, 0.0261769f, 0, 0.9996573f}},
        {bone::kRightLeg, {-0.3583679f, 0, 0, 0.9335804f}},
        {bone::kRightFoot, {0.2890318f, 0, 0, 0.9573195f}},
        {bone::kLeftFoot, {0.0488498f, 0, 0, 0.9988061f}},
        {bone::kNeck, {0, 0, 0, 1}}},
       {-0.015f, 0.0f, 0.0f}},
      {3.0f * kPi / 2.0f,
       {{bone::kHips, {0, 0, 0.0436194f, 0.9990482f}},
        {bone::kLeftUpLeg, {-0.1908090f, 0, 0, 0.9816272f}},
        {bone::kLeftFoot, {0.0662739f, 0, 0, 0.9978015f}},
        {bone::kRightFoot, {-0.1529858f, 0, 0, 0.9882284f}},
        {bone::kLeftForeArm, {-0.0261769f, 0, 0, 0.9996573f}},
        {bone::kLeftArm, {0.1285432f, -0.1721626f, 0.0226656f, 0.9763826f}}},
       {0.0f, 0.0f, drop}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    const RigPose pose = builtin_walk_pose(c.phase, 1.0f, 0.9f);
    for (const auto& [b, want] : c.rotations) expect_rotation(pose, b, want, 2e-5f);
    expect_vec(pose.root_translation, c.root, 2e-6f);
  }
  // Zero weight must give the exact identity, even at a phase where the cycle would turn the
  // bones.
  EXPECT_EQ(builtin_walk_pose(1.0f, 0.0f, 0.9f), RigPose::identity());
}

TEST(BlendRigPoses, TakesTheShorterArcFromAntipodalInputs) {
  RigPose a = RigPose::identity();
  a.root_translation = {0.0f, 0.0f, 0.0f};
  RigPose b = RigPose::identity();
  // Its dot product with the identity is negative, so the blend has to flip one input first.
  // Without that the leg would turn the long way round, 270° instead of 90°.
  b.rotations[bone::kLeftLeg] = {-std::sqrt(0.5f), 0.0f, 0.0f, -std::sqrt(0.5f)};  // −X(90°)
  b.root_translation = {1.0f, -2.0f, 0.5f};
  struct Case {
    float t;
    glm::vec4 left_leg;
    glm::vec3 root;
  };
  // Halfway is 45°, so x is sin 22.5° = 0.3826834. At t = 1 the result is the flipped, positive
  // form of b, and t = 2 is clamped to the same pose.
  const std::vector<Case> cases = {
      {0.0f, {0, 0, 0, 1}, {0, 0, 0}},
      {0.5f, {0.3826834f, 0, 0, 0.9238795f}, {0.5f, -1.0f, 0.25f}},
      {1.0f, {0.7071068f, 0, 0, 0.7071068f}, {1.0f, -2.0f, 0.5f}},
      {2.0f, {0.7071068f, 0, 0, 0.7071068f}, {1.0f, -2.0f, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const RigPose blended = blend_rig_poses(a, b, c.t);
    expect_rotation(blended, bone::kLeftLeg, c.left_leg);
    expect_rotation(blended, bone::kHips, {0, 0, 0, 1});
    expect_vec(blended.root_translation, c.root);
  }
}

TEST(SampleGameWalk, FollowsTheTracksAndEasesFromTheIdentity) {
  // a rotation about x keeps its axis in game axes
  const glm::quat thirty = glm::angleAxis(glm::radians(30.0f), glm::vec3(1.0f, 0.0f, 0.0f));
  const GameWalk game = game_walk(1.0f, thirty, 0.1f);
  // The mapping goes by node name to node index, so LeftLeg is found although it has no track,
  // while Spine has no node at all.
  EXPECT_EQ(game.tracks[bone::kHips], std::optional<uint32_t>(0));
  EXPECT_EQ(game.tracks[bone::kLeftLeg], std::optional<uint32_t>(2));
  EXPECT_FALSE(game.tracks[bone::kSpine].has_value());

  // Phase runs from 0 to 2π over the loop, so π is 0.5 s into this 1 s walk.
  const RigPose full = sample_game_walk(game, kPi, 1.0f);  // halfway: the hips at their highest
  expect_rotation(full, bone::kLeftUpLeg, {std::sin(glm::radians(15.0f)), 0, 0, std::cos(glm::radians(15.0f))}, 1e-5f);
  expect_rotation(full, bone::kLeftLeg, {0, 0, 0, 1}, 1e-5f);  // no track: turns with its parent
  expect_rotation(full, bone::kSpine, {0, 0, 0, 1}, 1e-5f);
  // The rise along glTF's y axis arrives on z, and it is measured from the rest height: 0.1, not
  // 1.1.
  EXPECT_NEAR(full.root_translation.z, 0.1f, 1e-5f);

  // Half weight halves the turn from the identity, 30° to 15°, hence the half angle of 7.5°, and
  // halves the rise to 0.05.
  const RigPose half = sample_game_walk(game, kPi, 0.5f);
  expect_rotation(half, bone::kLeftUpLeg, {std::sin(glm::radians(7.5f)), 0, 0, std::cos(glm::radians(7.5f))}, 1e-5f);
  EXPECT_NEAR(half.root_translation.z, 0.05f, 1e-5f);

  // Zero weight, and on the next line a walk without duration at full weight, both give the exact
  // identity.
  EXPECT_EQ(sample_game_walk(game, kPi, 0.0f), RigPose::identity());
  EXPECT_EQ(sample_game_walk(game_walk(0.0f), kPi, 1.0f), RigPose::identity());
}

TEST(AdvanceWalk, ClampsTheStepFadesAndKeepsUsablePeriods) {
  // a dt of 0.25 acts as 0.1
  WalkState clamped;
  clamped.game = game_walk(1.4f);
  clamped.weight = 0.3f;
  // Copied before either state advances, so the two differ only in the step they are given. Once
  // the step is clamped they run the same arithmetic and can be compared exactly.
  WalkState tenth = clamped;
  advance_walk(clamped, 0.25f, true);
  advance_walk(tenth, 0.1f, true);
  EXPECT_EQ(clamped.weight, tenth.weight);
  EXPECT_EQ(clamped.blend, tenth.blend);
  EXPECT_EQ(clamped.phase, tenth.phase);
  // Fading in takes 0.8 s, so 0.1 s adds 0.125 and the weight reaches 0.425. The crossfade takes
  // 0.6 s, so the blend reaches about 0.167.
  EXPECT_NEAR(tenth.weight, 0.3f + 0.1f / 0.8f, 1e-6f);
  EXPECT_NEAR(tenth.blend, 0.1f / 0.6f, 1e-6f);

  // at blend 0.5 the period is already the game walk's; below it the built-in one
  struct PeriodCase {
    const char* rule;
    float duration;
    float blend;
    float previous;
    float want;
  };
  const std::vector<PeriodCase> periods = {
      {"blend exactly 0.5", 1.4f, 0.5f, 1.15f, 1.4f},
      {"blend below 0.5", 1.4f, 0.49f, 1.3f, 1.15f},
      {"a walk without duration keeps the last period", 0.0f, 1.0f, 1.3f, 1.3f},
      {"a NaN blend takes the built-in period", 1.4f, std::numeric_limits<float>::quiet_NaN(), 1.3f, 1.15f},
  };
  for (const PeriodCase& c : periods) {
    SCOPED_TRACE(c.rule);
    WalkState walk;
    walk.game = game_walk(c.duration);
    walk.weight = 0.5f;
    walk.blend = c.blend;
    walk.period = c.previous;
    // A zero step leaves the blend at the value under test while the period is chosen. The weight
    // of 0.5 matters too: at zero the body would count as standing and the blend would jump.
    advance_walk(walk, 0.0f, true);
    EXPECT_FLOAT_EQ(walk.period, c.want);
  }

  // the blend jumps while the body stands, crossfades while it walks
  WalkState standing;
  standing.game = game_walk(1.0f);
  // A crossfade would only reach about 0.083 in this step. With the body standing there is no
  // visible pose to blend from, so the blend goes straight to 1.
  advance_walk(standing, 0.05f, true);
  EXPECT_EQ(standing.blend, 1.0f);

  // the phase runs at 40 % speed at the start of a fade-in
  WalkState starting;
  advance_walk(starting, 0.0f, true);
  EXPECT_EQ(starting.phase, 0.0f);
  WalkState at_weight;
  at_weight.weight = 1.0f;
  advance_walk(at_weight, 0.1f, true);
  // At full weight the phase runs at full speed. With no game walk the period is the built-in 1.15
  // s, so 0.1 s advances it by about 0.546 radians.
  EXPECT_NEAR(at_weight.phase, 2.0f * kPi / 1.15f * 0.1f, 1e-6f);
}

// advance_walk returns true only on the step that brings the weight to zero, which tells the
// caller to put the body back at rest once.
TEST(AdvanceWalk, FadingOutReturnsThePosedBodyToRestOnce) {
  WalkState walk;
  walk.weight = 0.1f;
  walk.phase = 2.0f;
  // An empty list is enough, since the test only checks that the pointer is dropped when the fade
  // ends.
  walk.posed = std::make_shared<const red4::MorphedPositions>();
  // Fading out takes 0.6 s, so 0.03 s takes off 0.05 and half the weight is left. The next 0.1 s
  // would take off about 0.167, which ends the fade at zero.
  EXPECT_FALSE(advance_walk(walk, 0.03f, false));
  EXPECT_GT(walk.weight, 0.0f);
  EXPECT_TRUE(advance_walk(walk, 0.1f, false));
  EXPECT_EQ(walk.weight, 0.0f);
  EXPECT_EQ(walk.phase, 0.0f);
  EXPECT_EQ(walk.posed, nullptr);
  // The body already stands, so a further step must not report the return to rest again.
  EXPECT_FALSE(advance_walk(walk, 0.1f, false));
}

TEST(SampleWalkPose, EasesTheWeightAndCrossfadesByTheBlend) {
  WalkState walk;
  // Smoothstep maps 0.5 to itself, 0.5² × (3 − 2 × 0.5) = 0.5, so the expected poses below can be
  // built with a weight of 0.5.
  walk.weight = 0.5f;  // smoothstep 0.5
  walk.phase = kPi / 2.0f;
  EXPECT_EQ(sample_walk_pose(walk, 0.9f), builtin_walk_pose(kPi / 2.0f, 0.5f, 0.9f));
  walk.game = game_walk(1.0f, glm::angleAxis(0.5f, glm::vec3(1.0f, 0.0f, 0.0f)));
  walk.blend = 0.0f;
  EXPECT_EQ(sample_walk_pose(walk, 0.9f), builtin_walk_pose(kPi / 2.0f, 0.5f, 0.9f));
  walk.blend = 1.0f;
  EXPECT_EQ(sample_walk_pose(walk, 0.9f), sample_game_walk(*walk.game, kPi / 2.0f, 0.5f));
  // The built-in pose is the first input and the game's the second, so the blend is the game
  // walk's share, here a quarter.
  walk.blend = 0.25f;
  EXPECT_EQ(sample_walk_pose(walk, 0.9f), blend_rig_poses(builtin_walk_pose(kPi / 2.0f, 0.5f, 0.9f),
                                                          sample_game_walk(*walk.game, kPi / 2.0f, 0.5f), 0.25f));
}

TEST(ApplyWalkAnimation, StoresTheWalkOrTheNoteAndLogsIt) {
  testkit::LogCapture capture;
  WalkState walk;
  // With neither a walk nor a note stored, the load counts as still under way. A note alone means
  // the built-in walk plays.
  EXPECT_EQ(walk_source(walk), "loading");
  apply_walk_animation(walk, std::unexpected(std::string("not found: the game has no walk for x")));
  EXPECT_EQ(walk_source(walk), "built-in");
  EXPECT_EQ(walk.note, "not found: the game has no walk for x");
  // A walk that arrives after a failure replaces it: the source changes to the game's and the old
  // note is cleared.
  apply_walk_animation(walk, game_walk(1.25f));
  EXPECT_EQ(walk_source(walk), "game");
  EXPECT_FALSE(walk.note.has_value());
  // The 3 drivers are the nodes game_walk names: Hips, LeftUpLeg and LeftLeg. They count by name,
  // although LeftLeg has no track.
  EXPECT_EQ(capture.messages(kPhysicsLogTarget),
            (std::vector<std::string>{"walk: not found: the game has no walk for x; the built-in walk plays instead",
                                      "walk: the game's walk_0 from walk.anims (1.25 s loop, 3 of 23 drivers)"}));
  const auto lines = capture.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
}

}  // namespace tvl::app::preview::walk_test
