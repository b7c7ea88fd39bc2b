// The reference head's rules: which head a body gets, the open borders (welded on the 0.1 mm
// grid), which loops are neck candidates, the neck heights' scale and the neck flare, and the
// sample game's heads fitted onto a sample body.
#include "app/preview/head.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "testkit/lib/humanoid_mesh.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/sample_game_builder.h"

namespace tvl::app::preview::head_test {

// [SECTION] Builders

// The point at column j of a ring of `columns` around (cx, cy) at height z.
glm::vec3 ring_point(float cx, float cy, float z, float radius, uint32_t j, uint32_t columns) {
  const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(j) / static_cast<float>(columns);
  return {cx + radius * std::cos(a), cy + radius * std::sin(a), z};
}

// An open tube: rings at the heights `zs` (bottom first), `columns` vertices each.
morph::Submesh tube(float cx, float cy, std::vector<float> zs, float radius, uint32_t columns) {
  morph::Submesh m{"tube", {}, {}};
  for (float z : zs)
    for (uint32_t j = 0; j < columns; ++j) m.positions.push_back(ring_point(cx, cy, z, radius, j, columns));
  for (uint32_t r = 0; r + 1 < zs.size(); ++r) {
    for (uint32_t j = 0; j < columns; ++j) {
      const uint32_t a = r * columns + j, b = r * columns + (j + 1) % columns;
      const uint32_t c = a + columns, d = b + columns;
      m.indices.insert(m.indices.end(), {a, b, d, a, d, c});
    }
  }
  return m;
}

// The loops' sizes, ascending.
std::vector<size_t> loop_sizes(const std::vector<OpenLoop>& loops) {
  std::vector<size_t> sizes;
  for (const OpenLoop& loop : loops) sizes.push_back(loop.size());
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

float mean_z(const OpenLoop& loop) {
  double sum = 0.0;
  for (const glm::vec3& p : loop) sum += p.z;
  return static_cast<float>(sum / static_cast<double>(loop.size()));
}

// [SECTION] Choosing the head

TEST(HeadMeshForBody, ByTheThirdFieldOfTheFileName) {
  const std::optional<std::string_view> feminine = kFeminineHeadMesh, masculine = kMasculineHeadMesh, none;
  const struct {
    std::string_view path;
    std::optional<std::string_view> head;
  } cases[] = {
      {"base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh", feminine},
      {"base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full_breast_big.mesh", feminine},
      {"base\\characters\\common\\player_base_bodies\\player_man_average\\t0_000_pma_base__full.mesh", masculine},
      {"base\\characters\\common\\base_bodies\\woman_average\\t0_000_wa_base__full.mesh", feminine},
      {"base\\characters\\common\\base_bodies\\woman_big\\t0_000_wba_base__full.mesh", feminine},
      {"base\\characters\\common\\base_bodies\\woman_average\\t0_002_wa_prostitute__full.mesh", feminine},
      {"base\\characters\\common\\base_bodies\\man_average\\t0_002_ma_muscular__full.mesh", masculine},
      {"base\\characters\\common\\base_bodies\\man_fat\\t0_000_mf_base__full.mesh", masculine},
      {"base\\characters\\common\\base_bodies\\man_big\\t0_000_mba_base__full.mesh", masculine},
      {"base\\characters\\common\\base_bodies\\man_massive\\t0_000_mm_base__full_head.mesh", none},
      // the same choice for a path written with "/" and in capitals
      {"BASE/Characters/Common/Player_Base_Bodies/Player_Man_Average/T0_000_PMA_BASE__FULL.MESH", masculine},
      {"Base/Characters/T0_000_WA_Base__Full.mesh", feminine},
      {"t0_000_wa_base__full.mesh", feminine},  // no folder at all
      {"base\\t0_000_px_base__full.mesh", none},  // another player kind
      {"base\\t0_000_xa_base__full.mesh", none},
      {"base\\t0_000__base.mesh", none},  // an empty third field
      {"base\\t0_000.mesh", none},        // no second "_"
      {"base\\t0_wa", none},
      {"base\\head_pack\\t0_000_wa_base.mesh", feminine},  // "_head" in a folder does not count
      {"", none},
  };
  for (const auto& c : cases) EXPECT_EQ(head_mesh_for_body(c.path), c.head) << c.path;
}

// [SECTION] Open borders

TEST(FindOpenLoops, ATubeHasItsTwoEndsAndAClosedSeamIsNoBorder) {
  // one tube: two loops of 12, at its ends
  const std::vector<OpenLoop> one = find_open_loops(std::vector{tube(0.0f, 0.0f, {1.0f, 1.1f, 1.2f}, 0.05f, 12)});
  ASSERT_EQ(loop_sizes(one), (std::vector<size_t>{12, 12}));
  std::vector<float> heights{mean_z(one[0]), mean_z(one[1])};
  std::sort(heights.begin(), heights.end());
  EXPECT_FLOAT_EQ(heights[0], 1.0f);
  EXPECT_FLOAT_EQ(heights[1], 1.2f);

  // the same tube in two submeshes whose shared ring differs by less than the grid rounds away:
  // the seam closes
  morph::Submesh lower = tube(0.0f, 0.0f, {1.0f, 1.1f}, 0.05f, 12);
  morph::Submesh upper = tube(0.0f, 0.0f, {1.1f, 1.2f}, 0.05f, 12);
  for (morph::Submesh* part : {&lower, &upper})
    for (glm::vec3& p : part->positions) p = glm::round(p * 10000.0f) / 10000.0f;  // onto the grid
  for (uint32_t j = 0; j < 12; ++j) upper.positions[j] += glm::vec3(0.00002f, -0.00002f, 0.00002f);
  EXPECT_EQ(loop_sizes(find_open_loops(std::vector{lower, upper})), (std::vector<size_t>{12, 12}));

  // alone, a submesh's border with no neighbour is reported
  EXPECT_EQ(loop_sizes(find_open_loops(std::vector{lower})), (std::vector<size_t>{12, 12}));
  const std::vector<OpenLoop> alone = find_open_loops(std::vector{upper});
  ASSERT_EQ(alone.size(), 2u);
  EXPECT_NEAR(std::min(mean_z(alone[0]), mean_z(alone[1])), 1.1f, 1e-4f);

  // two rings more than 0.1 mm apart are two borders
  morph::Submesh apart = upper;
  for (uint32_t j = 0; j < 12; ++j) apart.positions[j].z += 0.0003f;
  EXPECT_EQ(loop_sizes(find_open_loops(std::vector{lower, apart})), (std::vector<size_t>{12, 12, 12, 12}));
}

TEST(FindOpenLoops, DuplicatedVerticesAndEdgesOfMoreThanTwoTrianglesAreNoBorder) {
  // a quad of two triangles whose shared corners are separate vertices at equal positions
  morph::Submesh split{"split", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 3, 4, 5}};
  const std::vector<OpenLoop> loops = find_open_loops(std::vector{split});
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].size(), 4u) << "the diagonal is inner";

  // a fin: three triangles on one edge; that edge is never open
  morph::Submesh fin{"fin", {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {0, 1, 2, 0, 1, 3, 0, 1, 4}};
  const std::vector<OpenLoop> fins = find_open_loops(std::vector{fin});
  ASSERT_EQ(fins.size(), 1u);
  EXPECT_EQ(fins[0].size(), 5u);  // every corner lies on an open edge
}

TEST(FindOpenLoops, KeepsTheFirstPositionSeenForAGridPoint) {
  // a second triangle on the first one's edge (1,0,0)-(0,1,0), its corners there a little off
  // but on the same grid points: the first triangle's positions stand for them
  morph::Submesh a{"a", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}};
  morph::Submesh b{"b", {{1.00001f, 0, 0}, {0, 1.00001f, 0}, {1, 1, 0}}, {1, 0, 2}};
  const std::vector<OpenLoop> loops = find_open_loops(std::vector{a, b});
  ASSERT_EQ(loops.size(), 1u) << "both triangles share one border";
  const OpenLoop& seen = loops[0];
  ASSERT_EQ(seen.size(), 4u);
  for (const glm::vec3& p : a.positions) EXPECT_NE(std::find(seen.begin(), seen.end(), p), seen.end());
  EXPECT_EQ(std::find(seen.begin(), seen.end(), b.positions[0]), seen.end());
}

TEST(FindOpenLoops, SkipsOutOfRangeTrianglesAndTrailingIndices) {
  const morph::Submesh clean = tube(0.0f, 0.0f, {1.0f, 1.1f}, 0.05f, 8);
  morph::Submesh hostile = clean;
  // a triangle naming a vertex past the positions would otherwise join two corners of the tube
  hostile.indices.insert(hostile.indices.end(), {0, 4, 999});
  hostile.indices.insert(hostile.indices.end(), {1, 5});  // a trailing incomplete triple
  EXPECT_EQ(loop_sizes(find_open_loops(std::vector{hostile})), loop_sizes(find_open_loops(std::vector{clean})));
  EXPECT_EQ(loop_sizes(find_open_loops(std::vector{hostile})), (std::vector<size_t>{8, 8}));

  const morph::Submesh nothing{"empty", {{0, 0, 0}}, {0, 7, 9}};
  EXPECT_TRUE(find_open_loops(std::vector{nothing}).empty());
  EXPECT_TRUE(find_open_loops({}).empty());
}

// [SECTION] Neck candidates

TEST(NeckCandidate, MeasuresAndRefusesLoopsThatAreNoNeck) {
  // six points on a circle of 5 cm around (0.01, -0.02) at 1.5 m
  OpenLoop neck;
  for (uint32_t j = 0; j < 6; ++j) neck.push_back(ring_point(0.01f, -0.02f, 1.5f, 0.05f, j, 6));
  const std::optional<NeckRing> ring = neck_candidate(neck);
  ASSERT_TRUE(ring);
  EXPECT_NEAR(ring->center_x, 0.01f, 1e-6f);
  EXPECT_NEAR(ring->center_y, -0.02f, 1e-6f);
  EXPECT_FLOAT_EQ(ring->center_z, 1.5f);
  EXPECT_NEAR(ring->radius, 0.05f, 1e-6f);

  // the radius is horizontal: heights do not count
  OpenLoop tilted = neck;
  for (size_t i = 0; i < tilted.size(); ++i) tilted[i].z += 0.01f * static_cast<float>(i);
  ASSERT_TRUE(neck_candidate(tilted));
  EXPECT_NEAR(neck_candidate(tilted)->radius, 0.05f, 1e-6f);

  // five vertices are too few
  EXPECT_FALSE(neck_candidate(std::span(neck).first(5)));

  // a centre 4 cm or more off x = 0 (an arm hole) is no neck; just inside is
  const auto at_x = [](float x) {
    return OpenLoop{{x, 0.01f, 1}, {x, -0.01f, 1}, {x, 0.02f, 1}, {x, -0.02f, 1}, {x, 0.03f, 1}, {x, -0.03f, 1}};
  };
  EXPECT_FALSE(neck_candidate(at_x(0.04f)));
  EXPECT_FALSE(neck_candidate(at_x(-0.04f)));
  EXPECT_FALSE(neck_candidate(at_x(0.2f)));
  EXPECT_TRUE(neck_candidate(at_x(0.039f)));
  EXPECT_TRUE(neck_candidate(at_x(-0.039f)));

  // a radius of 1 mm or less is no neck
  const OpenLoop tiny{{0.001f, 0, 1}, {-0.001f, 0, 1}, {0, 0.001f, 1}, {0, -0.001f, 1}, {0.001f, 0, 1}, {-0.001f, 0, 1}};
  EXPECT_FALSE(neck_candidate(tiny));
  OpenLoop wider = tiny;
  for (glm::vec3& p : wider) p *= glm::vec3(1.5f, 1.5f, 1.0f);
  EXPECT_TRUE(neck_candidate(wider));

  // a position that is not a number spoils the loop
  OpenLoop spoiled = neck;
  spoiled[0].x = std::nanf("");
  EXPECT_FALSE(neck_candidate(spoiled));
}

TEST(FindNeckRing, TakesTheHighestCandidate) {
  // a torso: a neck tube on top, a tube in the middle, two arm holes beside the neck height
  const std::vector<morph::Submesh> parts{
      tube(0.0f, 0.0f, {1.0f, 1.2f}, 0.15f, 16),        // the torso: openings at 1.0 and 1.2
      tube(0.0f, 0.01f, {1.35f, 1.45f}, 0.05f, 12),     // the neck: openings at 1.35 and 1.45
      tube(0.18f, 0.0f, {1.5f, 1.4f}, 0.04f, 10),       // an arm hole, higher but off centre
      tube(-0.18f, 0.0f, {1.5f, 1.4f}, 0.04f, 10),
      tube(0.0f, 0.0f, {1.6f, 1.7f}, 0.0005f, 8),       // a pinhole above everything
  };
  const std::optional<NeckRing> neck = find_neck_ring(parts);
  ASSERT_TRUE(neck);
  EXPECT_FLOAT_EQ(neck->center_z, 1.45f);
  EXPECT_NEAR(neck->center_y, 0.01f, 1e-6f);
  EXPECT_NEAR(neck->radius, 0.05f, 1e-5f);

  EXPECT_FALSE(find_neck_ring(std::vector{tube(0.3f, 0.0f, {1.0f, 1.2f}, 0.05f, 12)}));
  EXPECT_FALSE(find_neck_ring({}));
}

// [SECTION] Fitting

// A head tube whose lowest opening is at height hz with radius hr, and one above it.
std::vector<morph::Submesh> head_tube(float hz, float hr) { return {tube(0.0f, -0.01f, {hz, hz + 0.3f}, hr, 24)}; }

TEST(FitHeadToBody, ScalesByTheNeckHeightsWithinLimits) {
  const struct {
    float hz, bz, scale;
  } cases[] = {
      {1.6f, 1.44f, 0.9f},   // the ratio
      {1.6f, 1.2f, 0.85f},   // stops at 0.85
      {1.6f, 2.5f, 1.2f},    // stops at 1.2
      {0.05f, 1.44f, 1.0f},  // an opening at 0.1 m or lower is not scaled
      {0.1f, 0.2f, 1.0f},
  };
  for (const auto& c : cases) {
    std::vector<morph::Submesh> head = head_tube(c.hz, 0.06f);
    const std::optional<HeadFit> fit = fit_head_to_body(head, {0.0f, 0.0f, c.bz, 0.05f});
    ASSERT_TRUE(fit) << c.hz << " " << c.bz;
    EXPECT_FLOAT_EQ(fit->scale, c.scale) << c.hz << " " << c.bz;
    EXPECT_FLOAT_EQ(fit->head.center_z, c.hz) << "the lowest opening is the head's neck";
  }
}

TEST(FitHeadToBody, FlaresTheNeckToTheBodyAndFadesOutOverEightCentimetres) {
  testkit::LogCapture log("debug");
  const NeckRing body{0.01f, 0.02f, 1.5f, 0.05f};
  std::vector<morph::Submesh> head = head_tube(1.5f, 0.06f);
  const std::vector<glm::vec3> before = head[0].positions;
  const std::optional<HeadFit> fit = fit_head_to_body(head, body);
  ASSERT_TRUE(fit);
  EXPECT_FLOAT_EQ(fit->scale, 1.0f);
  EXPECT_NEAR(fit->flare(), 5.0f / 6.0f, 1e-6f);
  EXPECT_EQ(fit->body, body);
  EXPECT_NEAR(fit->head.center_y, -0.01f, 1e-6f);
  EXPECT_NEAR(fit->head.radius, 0.06f, 1e-6f);

  // the moved opening is the body's: same centre, same radius
  const std::optional<NeckRing> moved = neck_candidate(std::span(head[0].positions).first(24));
  ASSERT_TRUE(moved);
  EXPECT_NEAR(moved->center_x, body.center_x, 1e-6f);
  EXPECT_NEAR(moved->center_y, body.center_y, 1e-6f);
  EXPECT_FLOAT_EQ(moved->center_z, body.center_z);
  EXPECT_NEAR(moved->radius, body.radius, 1e-6f);
  EXPECT_EQ(head[0].positions[24], fit_head_point(*fit, before[24], true)) << "every vertex moves by the rule";

  // a point 3 cm from the axis: 5/6 of it at the opening, 11/12 at 4 cm up, all of it from 8 cm
  const glm::vec3 axis{0.0f, -0.01f, 0.0f};
  const struct {
    float height, share;
  } heights[] = {{-0.02f, 5.0f / 6.0f}, {0.0f, 5.0f / 6.0f}, {0.04f, 11.0f / 12.0f}, {0.08f, 1.0f}, {0.2f, 1.0f}};
  for (const auto& h : heights) {
    const glm::vec3 point = axis + glm::vec3(0.03f, 0.0f, 1.5f + h.height);
    const glm::vec3 moved_point = fit_head_point(*fit, point, true);
    EXPECT_NEAR(moved_point.x - body.center_x, 0.03f * h.share, 1e-6f) << h.height;
    EXPECT_NEAR(moved_point.y, body.center_y, 1e-6f) << h.height;
    EXPECT_NEAR(moved_point.z, 1.5f + h.height, 1e-6f) << h.height;
    // the skin joints are fitted without the flare
    const glm::vec3 joint = fit_head_point(*fit, point, false);
    EXPECT_NEAR(joint.x - body.center_x, 0.03f, 1e-6f) << h.height;
    EXPECT_NEAR(joint.y, body.center_y, 1e-6f) << h.height;
  }

  const std::vector<std::string> lines = log.messages(kHeadLogTarget);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "head stand-in: neck at (0.01, 0.02, 1.5) r 0.050, head base r 0.060: scale 1.00, neck flare 0.83");
}

TEST(FitHeadToBody, ScaleAppliesToHeightsAndWidthsWithoutTheFlare) {
  std::vector<morph::Submesh> head = head_tube(1.6f, 0.06f);
  const std::optional<HeadFit> fit = fit_head_to_body(head, {0.0f, 0.0f, 1.44f, 0.054f});
  ASSERT_TRUE(fit);
  EXPECT_FLOAT_EQ(fit->scale, 0.9f);
  const glm::vec3 joint = fit_head_point(*fit, {0.05f, -0.01f, 1.7f}, false);
  EXPECT_NEAR(joint.x, 0.045f, 1e-6f);
  EXPECT_NEAR(joint.y, 0.0f, 1e-6f);
  EXPECT_NEAR(joint.z, 1.44f + 0.09f, 1e-6f);
}

TEST(FitHeadToBody, NoOpeningOnTheHeadLeavesItUnmoved) {
  // a closed tetrahedron, and a tube whose only loops are off centre
  std::vector<morph::Submesh> closed{{"tetra", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {0, 0, 2}}, {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2}}};
  const std::vector<morph::Submesh> original = closed;
  EXPECT_FALSE(fit_head_to_body(closed, {0, 0, 1.5f, 0.05f}));
  EXPECT_EQ(closed, original);
  std::vector<morph::Submesh> aside{tube(0.1f, 0.0f, {1.5f, 1.6f}, 0.05f, 12)};
  EXPECT_FALSE(fit_head_to_body(aside, {0, 0, 1.5f, 0.05f}));
  std::vector<morph::Submesh> none;
  EXPECT_FALSE(fit_head_to_body(none, {0, 0, 1.5f, 0.05f}));
}

// [SECTION] The sample game's heads on its bodies

std::vector<morph::Submesh> first_lod_submeshes(const std::vector<testkit::MeshPart>& parts) {
  std::vector<morph::Submesh> submeshes;
  for (const testkit::MeshPart& part : parts)
    if (part.name.ends_with("_LOD_1")) submeshes.push_back({part.name, part.positions, part.indices});
  return submeshes;
}

TEST(SampleHeads, SitOnTheSampleBodiesNecks) {
  testkit::HumanoidDetail detail;
  detail.columns = 48;
  detail.torso_rows = 48;
  detail.leg_rows = 64;
  detail.foot_rows = 16;
  detail.lods = 2;
  for (const bool feminine : {true, false}) {
    SCOPED_TRACE(feminine ? "feminine" : "masculine");
    testkit::HumanoidShape shape = feminine ? testkit::feminine_humanoid() : testkit::masculine_humanoid();
    shape.height *= 1.01f;  // a body a little taller than the head was made for
    const testkit::HumanoidBody body = testkit::humanoid_body(shape, detail);
    const std::optional<NeckRing> neck = find_neck_ring(first_lod_submeshes(body.parts));
    ASSERT_TRUE(neck);
    EXPECT_NEAR(neck->center_x, 0.0f, 1e-4f);
    EXPECT_NEAR(neck->center_z, testkit::HumanoidSurface(shape).neck_z(), 0.01f);

    const testkit::SampleHead sample = testkit::sample_base_head(feminine);
    ASSERT_EQ(sample.parts.size(), 3u);
    std::vector<morph::Submesh> head = first_lod_submeshes(sample.parts);
    ASSERT_EQ(head.size(), 2u);
    EXPECT_EQ(find_open_loops(head).size(), 1u) << "face and scalp share their ring; only the neck is open";
    const std::optional<HeadFit> fit = fit_head_to_body(head, *neck);
    ASSERT_TRUE(fit);
    EXPECT_GT(fit->head.radius, neck->radius) << "the head's neck is wider than the body's";
    EXPECT_NEAR(fit->scale, 1.01f, 0.005f);
    float lowest = 1e9f, highest = -1e9f;
    for (const morph::Submesh& m : head)
      for (const glm::vec3& p : m.positions) lowest = std::min(lowest, p.z), highest = std::max(highest, p.z);
    EXPECT_NEAR(lowest, neck->center_z, 1e-5f);
    EXPECT_GT(highest - lowest, 0.2f);
    EXPECT_LT(highest - lowest, 0.35f);
  }
}

}  // namespace tvl::app::preview::head_test
