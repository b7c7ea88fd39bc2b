// The springs: soft points from slider-set regions or the skeleton, their step with multipliers
// and caps, the garment following the points, and the garment's sway with its limits.
#include "app/render/jiggle.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

namespace tvl::app::preview::jiggle_test {

// Builds small bodies, rigs and garments by hand and checks the preview springs with numbers that
// can be worked out on paper. Points are built first, then stepped with the bone matrices. The
// step keeps spring state in each point and adds the point's offset to the posed body, and
// garments bound to the points take a share of the same offsets. The garment sway is a separate
// chain with its own state: weights are built once, the first frame only starts it, and later
// frames lag behind the moving garment. The last test compares results under different thread
// limits byte for byte.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each weight belongs to the index at the same position, so both lists must have the same length.
config::Region index_region(std::string id, uint32_t submesh, std::vector<uint32_t> indices, std::vector<float> weights) {
  config::Region region;
  region.id = std::move(id);
  region.submesh = submesh;
  region.select.kind = config::SelectIndices{std::move(indices), std::move(weights)};
  return region;
}

// Two parts: a first-LOD grid of five vertices along x and a second-LOD copy.
std::vector<morph::Submesh> two_lod_body() {
  // The vertices lie 10 cm apart and differ only in x, so a weighted centre can be checked from x
  // alone. Both parts hold the same positions, which leaves the first-LOD flags as the only way to
  // tell them apart.
  const std::vector<glm::vec3> row = {{0, 0, 1}, {0.1f, 0, 1}, {0.2f, 0, 1}, {0.3f, 0, 1}, {0.4f, 0, 1}};
  return {{"body_LOD_1", row, {}}, {"body_LOD_2", row, {}}};
}

RigBinding binding_with(std::vector<red4::SkinJoint> joints) {
  RigBinding binding;
  bind_mesh_to_rig(binding, joints, "body");
  return binding;
}

// Returns the first match. A positive x_sign accepts x >= 0 and a negative one x <= 0, so a point
// at exactly x = 0 matches both sides, and 0 accepts either side. The pointer goes into the
// caller's vector and is valid only while that vector is alive and unchanged.
const JigglePoint* point_near(const std::vector<JigglePoint>& points, JiggleRegion region, float x_sign) {
  for (const JigglePoint& p : points) {
    if (p.region == region && (x_sign == 0.0f || p.rest.x * x_sign >= 0.0f)) return &p;
  }
  return nullptr;
}

// The three chest_l regions end in one point. Vertex 1 is in two of them with 1.0 and 0.8 and
// keeps 1.0; vertex 0 keeps 0.5 although another region gives it NaN. The belly region makes no
// point.
TEST(BuildJigglePoints, RegionsMergeByTheLargerWeightAndNeverByANaN) {
  const auto parts = two_lod_body();
  config::Profile profile;
  profile.region = {index_region("chest_l_upper", 0, {0, 1}, {0.5f, 1.0f}),
                    index_region("chest_l_lower", 0, {1, 2}, {0.8f, 0.4f}),
                    index_region("chest_l_nan", 0, {0}, {kNaN}),
                    index_region("belly", 0, {3}, {1.0f})};
  // The flags leave the second part out, and the empty binding offers no joints, so the regions
  // are the only source of points.
  const auto points = build_jiggle_points(parts, {true, false}, &profile, RigBinding{});
  ASSERT_EQ(points.size(), 1u);
  const JigglePoint& chest = points[0];
  EXPECT_EQ(chest.region, JiggleRegion::Chest);
  EXPECT_EQ(chest.weights, (std::vector<PointWeight>{{0, 0, 0.5f}, {0, 1, 1.0f}, {0, 2, 0.4f}}));
  // The rest position is the weighted mean of the vertices: (0 + 0.1 + 0.08) / 1.9, about 0.095.
  EXPECT_NEAR(chest.rest.x, (0.5f * 0.0f + 1.0f * 0.1f + 0.4f * 0.2f) / 1.9f, 1e-6f);
  EXPECT_FLOAT_EQ(chest.omega, 20.106194f);
  EXPECT_FLOAT_EQ(chest.zeta, 0.22f);
  // A new point has no spring position yet; the first step sets it.
  EXPECT_FALSE(chest.spring.has_value());
}

// The choice between region and joints is made for each side of each region. A left chest region
// that is too weak suppresses the left point, while the right chest and the glute still come from
// their joints.
TEST(BuildJigglePoints, FallsBackToTheSkeletonOnlyWithoutRegionWeights) {
  // body vertices around the skeleton's joints: the right chest joints' mean lies at x = -0.1
  std::vector<morph::Submesh> parts = {{"body_LOD_1", {}, {}}, {"body_LOD_2", {{-0.1f, 0.05f, 1.15f}}, {}}};
  const glm::vec3 right_center(-0.1f, 0.05f, 1.15f);  // mean (-0.1, 0, 1.2) moved forward and down
  const glm::vec3 left_center(0.1f, 0.05f, 1.15f);
  const glm::vec3 glute(0.1f, -0.1f, 0.9f);
  // Vertex 0 sits exactly on the expected right centre, vertex 1 is 10 cm beside it, and vertices
  // 2 and 3 serve the left chest and the glute. Only the first part is filled this way because
  // only it is flagged as first LOD.
  parts[0].positions = {right_center, right_center + glm::vec3(0.1f, 0.0f, 0.0f), left_center, glute};
  const RigBinding binding = binding_with({{"Hips", {0, 0, 1}},
                                          {"r_chest_front_A_bot_out_JNT", {-0.12f, 0.0f, 1.2f}},
                                          {"r_chest_front_C_top_out_JNT", {-0.08f, 0.0f, 1.2f}},
                                          {"l_chest_front_B_top_out_JNT", {0.1f, 0.0f, 1.2f}},
                                          {"l_leg_buttock_mscl_JNT", glute}});
  struct Case {
    const char* rule;
    std::vector<config::Region> regions;
    bool chest_l, chest_r, glute_l;
  };
  const std::vector<Case> cases = {
      {"no profile regions: every joint makes its sphere", {}, true, true, true},
      {"a chest_r region outside the first LOD is ignored and the joints used",
       {index_region("chest_r", 1, {0}, {1.0f})}, true, true, true},
      {"region weights below 0.001 give no point even with joints",
       {index_region("chest_l", 0, {2}, {0.0005f})}, false, true, true},
      {"a region beyond the parts is ignored", {index_region("glute_l", 7, {0}, {1.0f})}, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    config::Profile profile;
    profile.region = c.regions;
    const auto points = build_jiggle_points(parts, {true, false}, &profile, binding);
    EXPECT_EQ(point_near(points, JiggleRegion::Chest, 1.0f) != nullptr, c.chest_l);
    EXPECT_EQ(point_near(points, JiggleRegion::Chest, -1.0f) != nullptr, c.chest_r);
    EXPECT_EQ(point_near(points, JiggleRegion::Glute, 0.0f) != nullptr, c.glute_l);
    // The total also catches surplus points, such as a second one on the same side, which the
    // lookups above would miss.
    EXPECT_EQ(points.size(), size_t{c.chest_l} + c.chest_r + c.glute_l);  // no joint for glute_r
    if (const JigglePoint* right = point_near(points, JiggleRegion::Chest, -1.0f)) {
      // the mean of the two joints present; the vertex 10 cm away is outside the sphere
      EXPECT_EQ(right->weights, (std::vector<PointWeight>{{0, 0, 1.0f}}));
      EXPECT_NEAR(glm::length(right->rest - right_center), 0.0f, 1e-6f);
    }
  }
  // With neither a profile nor joints there is nothing to build from, and the result is an empty
  // list, not an error.
  EXPECT_TRUE(build_jiggle_points(parts, {true, false}, nullptr, RigBinding{}).empty());
}

// One glute point at (0, 0, 1) moving vertex 0 of a one-vertex body, after its first step.
std::vector<JigglePoint> started_glute(red4::MorphedPositions& posed) {
  JigglePoint point;
  point.weights = {{0, 0, 1.0f}, {3, 0, 1.0f}, {0, 9, 1.0f}};  // out-of-range entries are skipped
  point.rest = {0.0f, 0.0f, 1.0f};
  point.omega = kGluteSpring.omega;
  point.zeta = kGluteSpring.zeta;
  point.region = JiggleRegion::Glute;
  std::vector<JigglePoint> points = {point};
  // Identity matrices keep the point's target at its rest position, so the spring starts at (0, 0,
  // 1) with nothing to lag behind.
  BoneMatrices rest;
  rest.fill(glm::mat4(1.0f));
  posed = {{{0.0f, 0.0f, 1.0f}}};
  // This step only places the spring. Without it the tests' first hip movement would be taken as
  // the starting position and no lag would show.
  step_preview_jiggle(points, rest, 0.1f, JiggleAmounts{.enabled = true}, posed);
  EXPECT_EQ(points[0].spring, std::optional<glm::vec3>(glm::vec3(0.0f, 0.0f, 1.0f)));
  EXPECT_EQ(points[0].offset, glm::vec3(0.0f));
  return points;
}

// Only the hips differ from identity, so whatever a glute point does in these tests comes from
// that one bone.
BoneMatrices hips_moved(glm::vec3 by) {
  BoneMatrices bones;
  bones.fill(glm::mat4(1.0f));
  bones[bone::kHips] = glm::translate(glm::mat4(1.0f), by);
  return bones;
}

TEST(StepPreviewJiggle, MultiplierScalesOffsetAndCapAndOnlyAPositiveOneMoves) {
  struct Case {
    const char* rule;
    float glutes;
    glm::vec3 move;  // the hips' step this frame
    float want_length;
  };
  // a 2 mm step: the spring lags by its uncapped offset
  red4::MorphedPositions probe;
  auto reference = started_glute(probe);
  step_preview_jiggle(reference, hips_moved({0.0f, 0.002f, 0.0f}), 0.1f, {.enabled = true, .glutes = 1.0f}, probe);
  // The uncapped lag is measured with multiplier 1 and must lie strictly between 0 and the 2.5 cm
  // cap. Twice that value then also stays below the doubled cap, so the first two rows compare the
  // scaling alone.
  const float small = glm::length(reference[0].offset);
  ASSERT_GT(small, 0.0f);
  ASSERT_LT(small, 0.025f);
  // The 1 m jumps are far beyond the caps, so the result is the cap times the multiplier: 0.025
  // for 1 and 0.05 for 2. NaN belongs with 0 and negative values because it doesn't compare
  // greater than 0.
  const std::vector<Case> cases = {
      {"glute × 1", 1.0f, {0.0f, 0.002f, 0.0f}, small},
      {"glute × 2 doubles the offset", 2.0f, {0.0f, 0.002f, 0.0f}, 2.0f * small},
      {"glute × 1 caps at 2.5 cm", 1.0f, {0.0f, 1.0f, 0.0f}, 0.025f},
      {"glute × 2 doubles the cap", 2.0f, {0.0f, 1.0f, 0.0f}, 0.05f},
      {"0 shows nothing", 0.0f, {0.0f, 1.0f, 0.0f}, 0.0f},
      {"a negative multiplier shows nothing", -1.0f, {0.0f, 1.0f, 0.0f}, 0.0f},
      {"NaN shows nothing", kNaN, {0.0f, 1.0f, 0.0f}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    red4::MorphedPositions posed;
    // Spring position and velocity carry over from step to step, so each row needs a freshly
    // started point.
    auto points = started_glute(posed);
    step_preview_jiggle(points, hips_moved(c.move), 0.1f, {.enabled = true, .glutes = c.glutes}, posed);
    EXPECT_NEAR(glm::length(points[0].offset), c.want_length, 1e-6f);
    // The vertex has weight 1, so it takes the whole offset, and the comparison can be exact.
    EXPECT_EQ(posed[0][0], glm::vec3(0.0f, 0.0f, 1.0f) + points[0].offset);
  }
}

// Switching physics off hides the offset but doesn't freeze the spring: position and velocity go
// on exactly as with physics on. Switching it on again thus continues from a current state.
TEST(StepPreviewJiggle, SpringsRunWithPhysicsOffAndAZeroStepChangesNothing) {
  red4::MorphedPositions on_posed, off_posed;
  auto on = started_glute(on_posed);
  auto off = started_glute(off_posed);
  step_preview_jiggle(on, hips_moved({0.0f, 0.01f, 0.0f}), 0.05f, {.enabled = true}, on_posed);
  step_preview_jiggle(off, hips_moved({0.0f, 0.01f, 0.0f}), 0.05f, {.enabled = false}, off_posed);
  EXPECT_EQ(off[0].spring, on[0].spring);
  EXPECT_EQ(off[0].velocity, on[0].velocity);
  EXPECT_EQ(off[0].offset, glm::vec3(0.0f));
  EXPECT_EQ(off_posed[0][0], glm::vec3(0.0f, 0.0f, 1.0f));

  const JigglePoint before = off[0];
  // The hips jump half a metre, but with no time passed neither the spring nor its velocity may
  // react.
  step_preview_jiggle(off, hips_moved({0.0f, 0.5f, 0.0f}), 0.0f, {.enabled = false}, off_posed);
  EXPECT_EQ(off[0].spring, before.spring);
  EXPECT_EQ(off[0].velocity, before.velocity);
}

TEST(BindGarmentsToJiggle, EachGarmentVertexFollowsItsNearestBodyVertexPoints) {
  std::vector<JigglePoint> points(2);
  // Body vertex 0 is moved by both points, with 0.5 and 0.25. The zero weight on vertex 1 must not
  // produce an influence, and the entry for part 1 lies outside the first LOD.
  points[0].weights = {{0, 0, 0.5f}, {0, 1, 0.0f}};
  points[1].weights = {{0, 0, 0.25f}, {1, 0, 1.0f}};
  points[0].offset = {0.0f, 0.0f, 0.02f};
  points[1].offset = {0.04f, 0.0f, 0.0f};
  const std::vector<std::vector<glm::vec3>> body = {{{0, 0, 0}, {1, 0, 0}}, {{5, 0, 0}}};
  const std::vector<std::vector<glm::vec3>> garment = {{{0.01f, 0, 0}, {0.9f, 0, 0}}, {{5, 0.1f, 0}}};
  // the second body part is not in the first LOD, so the garment vertex near it takes part 0's
  const GarmentInfluences influences = bind_garments_to_jiggle(points, body, {true, false}, garment);
  // Garment vertices are numbered across parts, and vertex i owns the items from offsets[i] up to
  // offsets[i + 1], hence one entry more than vertices. The first vertex has two items; the other
  // two are nearest to body vertex 1 and have none.
  EXPECT_EQ(influences.offsets, (std::vector<uint32_t>{0, 2, 2, 2}));
  EXPECT_EQ(influences.items, (std::vector<PointInfluence>{{0, 0.5f}, {1, 0.25f}}));

  red4::MorphedPositions moved = garment;
  apply_jiggle_to_garments(points, influences, moved);
  // Each point adds its offset times its weight: 0.5 × 0.02 gives 0.01 in z, and 0.25 × 0.04 gives
  // 0.01 in x.
  EXPECT_EQ(moved[0][0], glm::vec3(0.01f + 0.01f, 0.0f, 0.01f));
  EXPECT_EQ(moved[0][1], garment[0][1]);

  const GarmentInfluences empty = bind_garments_to_jiggle(points, {}, {}, garment);
  EXPECT_EQ(empty.offsets, (std::vector<uint32_t>{0, 0, 0, 0}));
  // entries past the influences or naming a missing point are skipped
  red4::MorphedPositions extra = {{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}};
  // The span holds only point 0, so the item naming point 1 is dropped and only the z share
  // remains. The garment has four vertices but the influences cover three, so the fourth stays in
  // place.
  apply_jiggle_to_garments(std::span<const JigglePoint>(points).first(1), influences, extra);
  EXPECT_EQ(extra[0][0], glm::vec3(0.0f, 0.0f, 0.01f));
  EXPECT_EQ(extra[0][3], glm::vec3(3.0f));
}

// A garment of two vertices above a one-vertex body: one 10 mm away, one 12 cm away.
struct SwayFixture {
  // Each garment vertex is straight above its own body vertex, so its distance is its z value and
  // its direction away from the skin is +z.
  std::vector<glm::vec3> body = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
  std::vector<std::vector<glm::vec3>> garment = {{{0.0f, 0.0f, 0.01f}}, {{1.0f, 0.0f, 0.12f}}};
};

// The arrays run over all parts in one sequence, so index 1 is the vertex of the second part. At
// 10 mm the looseness is exactly 0, and at 12 cm it reaches 1.
TEST(BuildJiggleWeights, LoosenessGrowsFrom15MmTo12Cm) {
  const SwayFixture f;
  const GarmentSway sway = build_jiggle_weights(f.garment, f.body);
  EXPECT_EQ(sway.counts, (std::vector<size_t>{1, 1}));
  EXPECT_EQ(sway.looseness[0], 0.0f);
  EXPECT_NEAR(sway.looseness[1], 1.0f, 1e-6f);
  EXPECT_NEAR(sway.distance[1], 0.12f, 1e-6f);
  EXPECT_NEAR(sway.direction[1].z, 1.0f, 1e-6f);
  EXPECT_FALSE(sway.started);

  // Without a body there is no nearest vertex; looseness 0 then keeps every vertex from swaying.
  const GarmentSway bodiless = build_jiggle_weights(f.garment, {});
  EXPECT_EQ(bodiless.looseness, (std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ(bodiless.distance, (std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ(bodiless.direction, (std::vector<glm::vec3>{glm::vec3(0.0f), glm::vec3(0.0f)}));
}

TEST(DeformWithJiggle, TightVerticesStayAndLooseOnesSwayWithinTheirLimits) {
  struct Case {
    const char* rule;
    glm::vec3 move;  // how far the garment jumps after the first frame
    float intensity;
  };
  const std::vector<Case> cases = {
      {"a sideways jump at intensity 1", {0.3f, 0.0f, 0.0f}, 1.0f},
      {"a jump away from the body at intensity 10", {0.0f, 0.0f, 0.5f}, 10.0f},
      {"a jump toward the body at intensity 3", {0.0f, 0.0f, -0.5f}, 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const SwayFixture f;
    GarmentSway sway = build_jiggle_weights(f.garment, f.body);
    const red4::MorphedPositions first = deform_with_jiggle(sway, f.garment, 0.1f, c.intensity);
    EXPECT_EQ(first, f.garment);  // the first frame starts at the garment
    EXPECT_TRUE(sway.started);
    std::vector<std::vector<glm::vec3>> moved = f.garment;
    for (auto& part : moved) part[0] += c.move;
    // The garment stays where it jumped to while the spring catches up, so the limits are checked
    // during the swing as well as right after the jump.
    for (int frame = 0; frame < 5; ++frame) {
      const red4::MorphedPositions swayed = deform_with_jiggle(sway, moved, 0.1f, c.intensity);
      EXPECT_EQ(swayed[0][0], moved[0][0]);  // within 15 mm of the skin: never sways
      const glm::vec3 offset = swayed[1][0] - moved[1][0];
      // The cap grows with the intensity: 4 cm at 1, 12 cm at 3 and 40 cm at 10.
      EXPECT_LE(glm::length(offset), 0.04f * c.intensity + 1e-6f);
      EXPECT_GE(offset.z, -0.5f * 0.12f - 1e-6f);  // never inward by more than half the distance
      // After a 0.5 m jump outward the lag points back at the body. The 40 cm cap would allow far
      // more, so the inward limit decides: half of 0.12 is 0.06. Only the first frame is sure to
      // sit on that limit.
      if (frame == 0 && c.intensity == 10.0f) {
        EXPECT_NEAR(offset.z, -0.06f, 1e-6f);
      }
    }
  }
}

// The sway was built for one vertex per part, and the grown garment has two in its first. It comes
// back as given and the sway remains unstarted, so the next matching garment still begins with a
// clean first frame.
TEST(DeformWithJiggle, ACountMismatchLeavesTheGarmentUnchanged) {
  const SwayFixture f;
  GarmentSway sway = build_jiggle_weights(f.garment, f.body);
  const std::vector<std::vector<glm::vec3>> grown = {{{0, 0, 0.01f}, {0, 0, 0.5f}}, {{1, 0, 0.12f}}};
  EXPECT_EQ(deform_with_jiggle(sway, grown, 0.1f, 1.0f), grown);
  EXPECT_FALSE(sway.started);
  EXPECT_EQ(split_by_counts(std::vector<glm::vec3>{{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, std::vector<size_t>{2, 1}),
            (red4::MorphedPositions{{{1, 1, 1}, {2, 2, 2}}, {{3, 3, 3}}}));
}

// Sways a 20,000-vertex garment for three frames with the pool limited to `threads`.
red4::MorphedPositions sway_with_threads(int threads) {
  std::vector<glm::vec3> body;
  std::vector<std::vector<glm::vec3>> garment(2);
  // The body is a spiral and the garment a wider copy of it, roughly 5 to 8 cm off the skin. That
  // lies between the tight and the fully loose distance, so the vertices do sway. Even and odd
  // ones go to different parts, 10,000 each.
  for (int i = 0; i < 20'000; ++i) {
    const float t = static_cast<float>(i) * 0.0007f;
    body.push_back({std::sin(t), std::cos(t), t * 0.1f});
    garment[i % 2].push_back({1.05f * std::sin(t), 1.08f * std::cos(t), t * 0.1f + 0.01f});
  }
  // The limit holds only while this object lives, so it must stay in scope until the arena has
  // finished.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  tbb::task_arena arena(threads);
  red4::MorphedPositions swayed;
  arena.execute([&] {
    GarmentSway sway = build_jiggle_weights(garment, body);
    for (int frame = 0; frame < 3; ++frame) {
      for (auto& part : garment) {
        // The garment moves 1 cm before each frame. The first frame only starts the sway, so the
        // lag appears in the second and third.
        for (glm::vec3& p : part) p.x += 0.01f;
      }
      swayed = deform_with_jiggle(sway, garment, 1.0f / 60.0f, 1.0f);
    }
  });
  return swayed;
}

TEST(DeformWithJiggle, SameBytesWithOneAndWithEightThreads) {
  const red4::MorphedPositions one = sway_with_threads(1);
  const red4::MorphedPositions eight = sway_with_threads(8);
  ASSERT_EQ(one.size(), eight.size());
  for (size_t s = 0; s < one.size(); ++s) {
    ASSERT_EQ(one[s].size(), eight[s].size());
    // Comparing bytes is stricter than comparing floats, since it also tells 0.0 from -0.0. The
    // size checks before it keep memcmp from reading past the shorter buffer.
    EXPECT_EQ(std::memcmp(one[s].data(), eight[s].data(), one[s].size() * sizeof(glm::vec3)), 0);
  }
}

}  // namespace tvl::app::preview::jiggle_test
