#include "core/refit/push_out.h"

#include "testkit/lib/body_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tvl::refit {
namespace {

// A flat skin at z = 0 facing +z, 10 cm square, base and shaped alike.
RefitTarget flat_target(std::vector<NippleBump> bumps = {}) {
  const testkit::JoinedMesh plane = testkit::make_plane_fixture(10, 0.01f);
  auto target = build_refit_target(plane.positions, plane.positions, plane.indices);
  EXPECT_TRUE(target);
  return attach_nipple_bumps(std::move(*target), std::move(bumps));
}

void expect_vec_near(const Vec3& got, const Vec3& want, const char* name) {
  EXPECT_NEAR(got.x, want.x, 1e-7f) << name;
  EXPECT_NEAR(got.y, want.y, 1e-7f) << name;
  EXPECT_NEAR(got.z, want.z, 1e-7f) << name;
}

TEST(VertexPush, GapAndClearanceRules) {
  const RefitTarget target = flat_target();
  struct Case {
    const char* name;
    float gap, z, clearance;
    Vec3 normal_part;
  };
  const std::vector<Case> cases = {
      {"1 mm outside, 2 mm gap: 1 mm out", 0.002f, 0.001f, 0.001f, {0, 0, 0.001f}},
      {"3 mm outside: nothing", 0.002f, 0.003f, 0.003f, {0, 0, 0}},
      {"on the skin at the gap floor", 0.0005f, 0.0f, 0.0f, {0, 0, 0.0005f}},
      {"1 cm inside, worn 3 mm inside: stays", 0.002f, -0.01f, -0.003f, {0, 0, 0}},
      {"1 cm inside, worn 1 mm inside: out to the gap", 0.002f, -0.01f, -0.001f, {0, 0, 0.012f}},
  };
  for (const Case& c : cases) {
    const Push push = vertex_push(target, c.gap, {0.002f, 0.003f, c.z}, c.clearance);
    expect_vec_near(push.normal_part, c.normal_part, c.name);
    EXPECT_EQ(push.bump_part, Vec3(0.0f)) << c.name;
  }
}

TEST(VertexPush, ClearsABumpAlongItsAxis) {
  // 3 mm above the skin, where a bump lifts it 4 mm along the normal; worn 2 mm out.
  const RefitTarget target = flat_target({{{0, 0, 0}, {0, 0, 1}, 0.004f, 0.01f, 0.02f}});
  const Push push = vertex_push(target, 0.002f, {0, 0, 0.003f}, 0.002f);
  EXPECT_EQ(push.normal_part, Vec3(0.0f));
  // t0 = 0.003; t = 0.0002 + 0.004 + 0.00075 = 0.00495
  expect_vec_near(push.bump_part, {0, 0, 0.00195f}, "bump part");
}

TEST(PushFromHit, SlantedAxisLengthensTheMoveAtMostTwice) {
  SurfaceHit hit;
  hit.normal = {0, 0, 1};
  hit.lift = 0.004f;
  hit.signed_distance = -0.004f;  // on the skin without the bump
  hit.direction = normalize_or_zero(Vec3(1, 0, 1));
  const Push slanted = push_from_hit(hit, 0.002f, 0.0f);
  // t0 = 0.002, t = 0.00475: 0.00275 along the axis, over cos 45°
  EXPECT_NEAR(std::sqrt(length_sq(slanted.bump_part)), 0.00275f / std::sqrt(0.5f), 1e-7f);
  hit.direction = {1, 0, 0};  // at right angles: the cosine floor 0.5 applies
  EXPECT_NEAR(push_from_hit(hit, 0.002f, 0.0f).bump_part.x, 0.0055f, 1e-7f);
  // an unknown clearance keeps no share of itself
  hit.direction = {0, 0, 1};
  EXPECT_NEAR(push_from_hit(hit, 0.002f, kFarDistance).bump_part.z, 0.00275f, 1e-7f);
}

TEST(TrianglePush, SkinBulgingBetweenCornersPushesAllCorners) {
  // A flat skin whose middle vertex is raised 5 mm, under a triangle whose corners sit 3 mm
  // above the flat part and whose centre lies 2 mm inside the bulge.
  testkit::JoinedMesh plane = testkit::make_plane_fixture(10, 0.01f);
  const size_t middle = 5 * 11 + 5;
  ASSERT_EQ(plane.positions[middle], Vec3(0, 0, 0));
  plane.positions[middle].z = 0.005f;
  auto target = build_refit_target(plane.positions, plane.positions, plane.indices);
  ASSERT_TRUE(target);

  const std::vector<Vec3> garment = {{-0.03f, -0.03f, 0.003f}, {0.04f, -0.01f, 0.003f}, {-0.01f, 0.04f, 0.003f}};
  const std::vector<float> clearances = {0.003f, 0.003f, 0.003f};
  for (const Vec3& corner : garment) EXPECT_TRUE(is_zero_push(vertex_push(*target, 0.002f, corner, 0.003f)));
  const auto corners = triangle_push(*target, 0.002f, {0, 1, 2}, garment, clearances, {false, false, false, false});
  ASSERT_TRUE(corners);
  const Vec3 full = (*corners)[0].normal_part;
  EXPECT_GT(length_sq(full), 0.003f * 0.003f);  // the centre, ~2 mm inside, goes out to the gap
  for (uint32_t j = 0; j < 3; ++j) {
    EXPECT_EQ((*corners)[j].vertex, j);
    EXPECT_EQ((*corners)[j].normal_part, full);
    EXPECT_EQ((*corners)[j].bump_part, Vec3(0.0f));
  }
  // the same triangle with its centre flagged as sunken: the bulge goes unseen
  EXPECT_FALSE(triangle_push(*target, 0.002f, {0, 1, 2}, garment, clearances, {true, false, false, false}));
  // worn more than 2 mm inside at one corner: never pushed
  EXPECT_FALSE(triangle_push(*target, 0.002f, {0, 1, 2}, garment, {0.003f, -0.0021f, NAN}, {false, false, false, false}));
}

TEST(SunkenSampleFlags, MarksSamplesDeepInsideTheBase) {
  const RefitTarget target = flat_target();
  // centre 2 cm deep; edge midpoints 1 cm (not below -1 cm), 1 cm and 4 cm deep
  const auto flags = sunken_sample_flags(target, {0, 0, -0.04f}, {0.01f, 0, 0.02f}, {0, 0.01f, -0.04f});
  EXPECT_EQ(flags, (std::array<bool, 4>{true, false, false, true}));
}

// A base vertex within 9.9 mm of a sample settles it as not sunken at once, as the whole query
// would, but only while every base vertex has a triangle: a stray vertex beside a sample deep
// inside is its nearest, with no triangle of its own to bound the query's answer.
TEST(SunkenSampleFlags, ASeedWithinReachSettlesItOnlyWhenEveryVertexHasATriangle) {
  const RefitTarget flat = flat_target();
  ASSERT_TRUE(flat.base.every_vertex_on_a_triangle);
  testkit::JoinedMesh stray = testkit::make_plane_fixture(10, 0.01f);
  stray.positions.push_back({0.05f, 0.05f, -0.02f});  // 2 cm under the middle, on no triangle
  const auto stray_target = build_refit_target(stray.positions, stray.positions, stray.indices);
  ASSERT_TRUE(stray_target);
  ASSERT_FALSE(stray_target->base.every_vertex_on_a_triangle);
  const auto stray_seed = static_cast<uint32_t>(stray.positions.size() - 1);
  const auto nearest_seed = [](const RefitTarget& target, const Vec3& p) {
    return std::vector<uint32_t>{kd_nearest(target.base.tree, p, 1)[0].index};
  };
  struct Case {
    const RefitTarget& target;
    Vec3 sample;
    std::vector<uint32_t> seeds;
    bool sunken;
  };
  const Vec3 shallow(0.052f, 0.047f, -0.005f), deep(0.0505f, 0.05f, -0.0205f);
  const Case cases[] = {
      {flat, shallow, nearest_seed(flat, shallow), false},    // a seed 5 mm off: settled at once
      {flat, deep, nearest_seed(flat, deep), true},           // every vertex 2 cm off: the whole query
      {*stray_target, deep, {stray_seed}, true},              // the stray vertex 0.5 mm off proves nothing
      {*stray_target, shallow, nearest_seed(flat, shallow), false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(is_sunken_sample(c.target, c.sample), c.sunken);
    for (const float corner_clearance : {0.0f, 0.05f}) {
      EXPECT_EQ(is_sunken_sample_close(c.target, c.sample, corner_clearance, c.seeds), c.sunken)
          << c.sample.z << " " << corner_clearance;
    }
  }
}

TEST(BumpTrianglePush, PiercedTriangles) {
  const std::vector<Vec3> tri = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const auto at = [&](Vec3 center, Vec3 axis) {
    return bump_triangle_push({center, axis, 0.01f, 0.005f, 0.02f}, tri[0], tri[1], tri[2]);
  };
  const auto pierced = at({0.2f, 0.1f, -0.001f}, {0, 0, 1});
  ASSERT_TRUE(pierced);
  EXPECT_NEAR(pierced->push.bump_part.z, 0.00975f, 1e-8f);
  EXPECT_EQ(pierced->push.normal_part, Vec3(0.0f));
  EXPECT_NEAR(pierced->weights[0], 0.7f / 0.54f, 1e-5f);
  EXPECT_NEAR(pierced->weights[1], 0.2f / 0.54f, 1e-5f);
  EXPECT_NEAR(pierced->weights[2], 0.1f / 0.54f, 1e-5f);

  EXPECT_FALSE(at({0.2f, 0.1f, 0.021f}, {0, 0, 1}));  // centre too far above the plane
  EXPECT_TRUE(at({0.2f, 0.1f, 0.02f}, {0, 0, 1}));
  EXPECT_FALSE(at({0.2f, 0.1f, -0.011f}, {0, 0, 1}));  // top below the plane
  EXPECT_FALSE(at({0.2f, 0.1f, 0}, {1, 0, 0}));        // axis in the plane
  EXPECT_FALSE(at({0.8f, 0.8f, -0.001f}, {0, 0, 1}));  // axis misses the triangle
}

TEST(TrianglePush, BumpPiercingTheInteriorMovesThePiercedPointByItsDepth) {
  // 5 mm above a flat skin; a narrow bump under the triangle, away from its four samples.
  const std::vector<Vec3> garment = {{-0.04f, -0.04f, 0.005f}, {0.04f, -0.04f, 0.005f}, {-0.04f, 0.04f, 0.005f}};
  const RefitTarget target = flat_target({{{-0.025f, -0.025f, 0}, {0, 0, 1}, 0.01f, 0.002f, 0.004f}});
  const auto corners = triangle_push(target, 0.002f, {0, 1, 2}, garment, {0.005f, 0.005f, 0.005f}, {});
  ASSERT_TRUE(corners);
  // barycentrics of the pierced point (-0.025, -0.025)
  const float b[3] = {0.625f, 0.1875f, 0.1875f};
  float pierced = 0.0f;
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ((*corners)[j].normal_part, Vec3(0.0f));
    pierced += (*corners)[j].bump_part.z * b[j];
  }
  EXPECT_NEAR(pierced, 0.01f + 0.00075f - 0.005f, 1e-6f);
  EXPECT_GT((*corners)[0].bump_part.z, (*corners)[1].bump_part.z);
}


// [SECTION] Moves that would turn a triangle over

// Two triangles of the unit square in z = 0 facing +z, sharing the edge 1-2; vertex 3 the far corner.
const std::vector<Vec3> kSquare = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
const std::vector<uint32_t> kSquareTriangles = {0, 1, 2, 1, 3, 2};

std::vector<Vec3> moved_by(const std::vector<Vec3>& positions, const std::vector<Vec3>& moves) {
  std::vector<Vec3> out = positions;
  for (size_t i = 0; i < out.size(); ++i) out[i] += moves[i];
  return out;
}

TEST(LimitTurningMoves, ScalesBackOnlyWhatTurnsATriangleOver) {
  const std::vector<uint32_t> own_ids = {0, 1, 2, 3};
  struct Case {
    const char* rule;
    std::vector<Vec3> moves;
    size_t limited;           // weld ids scaled back
    std::vector<bool> kept;   // per vertex: the move keeps every bit
  };
  const std::vector<Case> cases = {
      {"a push along the normal turns nothing", {{0, 0, 0.002f}, {0, 0, 0.002f}, {0, 0, 0.001f}, {0, 0, 0}}, 0,
       {true, true, true, true}},
      {"a corner pushed past the opposite edge is scaled back", {{1.5f, 1.5f, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1,
       {false, true, true, true}},
      {"the far corner pushed across the shared edge", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {-1.5f, -1.5f, 0.1f}}, 1,
       {true, true, true, false}},
  };
  for (const Case& c : cases) {
    std::vector<Vec3> moves = c.moves;
    EXPECT_EQ(limit_turning_moves(kSquare, kSquareTriangles, kSquare, own_ids, 4, moves), c.limited) << c.rule;
    EXPECT_EQ(count_turned_triangles(kSquare, moved_by(kSquare, moves), kSquareTriangles), 0u) << c.rule;
    for (size_t i = 0; i < moves.size(); ++i)
      EXPECT_EQ(std::memcmp(&moves[i], &c.moves[i], sizeof(Vec3)) == 0, c.kept[i]) << c.rule << " vertex " << i;
    // without the limit the same moves turn a triangle over exactly when something was limited
    EXPECT_EQ(count_turned_triangles(kSquare, moved_by(kSquare, c.moves), kSquareTriangles) != 0, c.limited != 0) << c.rule;
  }
}

TEST(LimitTurningMoves, WeldedCornersMoveAlikeAndTrianglesAlreadyTurnedAreLeftAlone) {
  // vertex 4 is vertex 0 again (a seam), in a third triangle of its own
  std::vector<Vec3> original = kSquare;
  original.push_back(kSquare[0]);
  original.push_back({-1, 0, 0});
  original.push_back({0, -1, 0});
  std::vector<uint32_t> triangles = kSquareTriangles;
  triangles.insert(triangles.end(), {4, 5, 6});
  // before this pass the third triangle was already turned over (its far corners swapped)
  std::vector<Vec3> current = original;
  std::swap(current[5], current[6]);
  const std::vector<uint32_t> third = {4, 5, 6};
  ASSERT_EQ(count_turned_triangles(original, current, third), 1u);

  const std::vector<uint32_t> ids = {0, 1, 2, 3, 0, 4, 5};
  std::vector<Vec3> moves(original.size(), Vec3(0.0f));
  moves[0] = moves[4] = {1.5f, 1.5f, 0};
  EXPECT_EQ(limit_turning_moves(original, triangles, current, ids, 6, moves), 1u) << "only the seam's weld id";
  EXPECT_EQ(std::memcmp(&moves[0], &moves[4], sizeof(Vec3)), 0) << "the seam stays closed";
  EXPECT_NE(moves[0], Vec3(0.0f)) << "halved, not dropped";
  const std::vector<Vec3> after = moved_by(current, moves);
  EXPECT_EQ(count_turned_triangles(original, after, kSquareTriangles), 0u);
}

}  // namespace
}  // namespace tvl::refit
