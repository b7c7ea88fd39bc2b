#include "core/refit/refit_target.h"
#include "core/refit/weld.h"

#include "testkit/lib/body_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace tvl::refit {
namespace {

BodySurface triangle_surface(Vec3 a, Vec3 b, Vec3 c) { return build_body_surface({a, b, c}, {0, 1, 2}); }

TEST(BuildRefitTarget, RefusesBadBodiesInOrder) {
  const std::vector<Vec3> four(4, Vec3(0.0f));
  struct Case {
    const char* name;
    std::vector<Vec3> base, morphed;
    std::vector<uint32_t> indices;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"counts differ, even with bad indices", std::vector<Vec3>(10), std::vector<Vec3>(9), {0, 1, 99}, "base has 10 vertices, morphed has 9"},
      {"no vertices", {}, {}, {0, 1, 2}, "body mesh is empty"},
      {"fewer than 3 indices", std::vector<Vec3>(3), std::vector<Vec3>(3), {0, 1}, "body mesh is empty"},
      {"ignored remainder still checked", four, four, {0, 1, 2, 4}, "body index out of range"},
      {"index equal to the count", four, four, {0, 1, 4}, "body index out of range"},
  };
  for (const Case& c : cases) {
    const auto target = build_refit_target(c.base, c.morphed, c.indices);
    ASSERT_FALSE(target) << c.name;
    EXPECT_EQ(target.error(), c.error) << c.name;
  }
}

TEST(BuildRefitTarget, KeepsDisplacementAndBothSurfaces) {
  const testkit::JoinedMesh plane = testkit::make_plane_fixture(4, 0.1f);
  std::vector<Vec3> morphed = plane.positions;
  for (Vec3& p : morphed) p.z += 0.25f;
  const auto target = build_refit_target(plane.positions, morphed, plane.indices);
  ASSERT_TRUE(target) << target.error();
  ASSERT_EQ(target->displacement.size(), plane.positions.size());
  for (const Vec3& d : target->displacement) EXPECT_EQ(d, Vec3(0, 0, 0.25f));
  EXPECT_EQ(target->base.positions, plane.positions);
  EXPECT_EQ(target->morphed.positions, morphed);
  EXPECT_EQ(target->morphed.indices, plane.indices);
  EXPECT_TRUE(target->nipple_bumps.empty());
  EXPECT_FLOAT_EQ(body_surface_distance(*target, {0, 0, 0.3f}), 0.05f);
}

TEST(WeldVertices, WeldsOnTheHundredthMillimetreGrid) {
  const Welding welding =
      weld_vertices({{0.000001f, 0, 0}, {0.000004f, 0, 0}, {0.000006f, 0, 0}, {0.000026f, 0, 0}, {0.000001f, 0, 0}});
  EXPECT_EQ(welding.ids, (std::vector<uint32_t>{0, 0, 1, 2, 0}));
  EXPECT_EQ(welding.count, 3u);
  // NaN becomes 0, huge values saturate
  const Welding odd = weld_vertices({{NAN, 0, 0}, {0, 0, 0}, {1e30f, 0, 0}, {3e30f, 0, 0}});
  EXPECT_EQ(odd.ids, (std::vector<uint32_t>{0, 0, 1, 1}));
}

TEST(SaturatingConversions, RoundFloorAndCeilSaturateAndTakeNanAsZero) {
  struct Case {
    float value;
    std::int64_t round, floor, ceil;
    std::uint64_t unsigned_floor;
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max(), kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {2.5f, 3, 2, 3, 2},
      {-2.5f, -3, -3, -2, 0},
      {7.0f, 7, 7, 7, 7},
      {0.2f, 0, 0, 1, 0},
      {NAN, 0, 0, 0, 0},
      {INFINITY, kMax, kMax, kMax, kUMax},
      {-INFINITY, kMin, kMin, kMin, 0},
      {1e30f, kMax, kMax, kMax, kUMax},
      {-1e30f, kMin, kMin, kMin, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saturating_round<std::int64_t>(c.value), c.round) << c.value;
    EXPECT_EQ(saturating_floor<std::int64_t>(c.value), c.floor) << c.value;
    EXPECT_EQ(saturating_ceil<std::int64_t>(c.value), c.ceil) << c.value;
    EXPECT_EQ(saturating_floor<std::uint64_t>(c.value), c.unsigned_floor) << c.value;
  }
  EXPECT_EQ(saturating_round<std::int32_t>(3e9f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturating_ceil<std::uint64_t>(-0.5f), 0u);
}

TEST(BuildBodySurface, NormalsAreSharedAcrossWeldedVertices) {
  // Two triangles of a 90-degree fold whose shared edge is split into separate vertices
  // 0.003 mm apart: the welded corners get the same, averaged normal.
  const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.000003f, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  const BodySurface surface = build_body_surface(positions, {0, 1, 2, 3, 5, 4});
  EXPECT_EQ(surface.normals[0], surface.normals[3]);
  EXPECT_EQ(surface.normals[1], surface.normals[4]);
  EXPECT_NEAR(surface.normals[0].y, std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(surface.normals[0].z, std::sqrt(0.5f), 1e-5f);
  EXPECT_EQ(surface.normals[2], Vec3(0, 0, 1));
  EXPECT_EQ(surface.triangle_offsets, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(surface.vertex_triangles, (std::vector<uint32_t>{0, 0, 0, 1, 1, 1}));
}

TEST(BuildBodySurface, TriangleCornersAreThePositionsTheIndicesName) {
  // the second triangle names a vertex that does not exist: zero corners, in no vertex's list
  const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const BodySurface surface = build_body_surface(positions, {3, 1, 2, 0, 9, 1, 2});
  ASSERT_EQ(surface.triangle_corners.size(), 2u);
  EXPECT_EQ(surface.triangle_corners[0], (std::array<Vec3, 3>{positions[3], positions[1], positions[2]}));
  EXPECT_EQ(surface.triangle_corners[1], (std::array<Vec3, 3>{Vec3(0.0f), Vec3(0.0f), Vec3(0.0f)}));
  EXPECT_EQ(surface.vertex_triangles, (std::vector<uint32_t>{0, 0, 0}));
}

TEST(ClosestSurfacePoint, RegionsOfATriangle) {
  const BodySurface flat = triangle_surface({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  struct Case {
    const char* name;
    Vec3 query, point;
    float signed_distance;
  };
  const std::vector<Case> cases = {
      {"above the interior", {0.25f, 0.25f, 0.5f}, {0.25f, 0.25f, 0}, 0.5f},
      {"below the interior", {0.25f, 0.25f, -0.5f}, {0.25f, 0.25f, 0}, -0.5f},
      {"beyond corner a", {-1, -1, 0.5f}, {0, 0, 0}, 0.5f},
      {"beyond corner b", {2, -0.5f, 0}, {1, 0, 0}, 0.0f},
      {"beyond corner c", {-0.5f, 2, 0}, {0, 1, 0}, 0.0f},
      {"beside edge ab", {0.5f, -1, 0.25f}, {0.5f, 0, 0}, 0.25f},
      {"beside edge ac", {-1, 0.5f, 0}, {0, 0.5f, 0}, 0.0f},
      {"beside edge bc", {1, 1, 0}, {0.5f, 0.5f, 0}, 0.0f},
  };
  for (const Case& c : cases) {
    const auto hit = closest_surface_point(flat, c.query);
    ASSERT_TRUE(hit) << c.name;
    EXPECT_NEAR(hit->point.x, c.point.x, 1e-6f) << c.name;
    EXPECT_NEAR(hit->point.y, c.point.y, 1e-6f) << c.name;
    EXPECT_NEAR(hit->point.z, c.point.z, 1e-6f) << c.name;
    EXPECT_NEAR(hit->signed_distance, c.signed_distance, 1e-6f) << c.name;
    EXPECT_EQ(hit->normal, Vec3(0, 0, 1)) << c.name;
    EXPECT_EQ(hit->direction, hit->normal) << c.name;
    EXPECT_EQ(hit->lift, 0.0f) << c.name;
  }
}

TEST(ClosestSurfacePoint, DegenerateAndMissingTriangles) {
  // three coincident corners: that corner, zero normal, signed distance 0
  const BodySurface point = triangle_surface({1, 1, 1}, {1, 1, 1}, {1, 1, 1});
  const auto hit = closest_surface_point(point, {2, 3, 4});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->point, Vec3(1, 1, 1));
  EXPECT_EQ(hit->normal, Vec3(0, 0, 0));
  EXPECT_EQ(hit->signed_distance, 0.0f);

  // the 6 nearest vertices are loose: no answer, and the far distance from the target
  std::vector<Vec3> positions = {{10, 0, 0}, {11, 0, 0}, {10, 1, 0}};
  for (int i = 0; i < 6; ++i) positions.push_back({0.01f * i, 0, 0});
  const auto target = build_refit_target(positions, positions, {0, 1, 2});
  ASSERT_TRUE(target);
  EXPECT_FALSE(closest_surface_point(target->base, {0, 0, 0}));
  EXPECT_EQ(body_surface_distance(*target, {0, 0, 0}), kFarDistance);
  EXPECT_FALSE(closest_surface_point(target->base, {NAN, 0, 0}));
}

TEST(ClosestSurfacePoint, AloneWhenNoOtherTriangleIsAsNear) {
  // a square cut along its diagonal, the diagonal's corners doubled as on a seam: two vertices
  // at one place, so the nearest-vertex order between them is the search's to choose
  const BodySurface seam = build_body_surface({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                              {0, 1, 2, 3, 4, 5});
  const auto answer = [&](const Vec3& p, bool reversed, bool& alone) {
    std::vector<Neighbor> nearest = kd_nearest(seam.tree, p, kClosestPointVertices);
    if (reversed) std::reverse(nearest.begin(), nearest.end());
    return closest_surface_point_near(seam, p, nearest, &alone);
  };
  struct Case {
    const char* name;
    Vec3 query;
    bool alone;
  };
  const Case cases[] = {
      // both triangles as near: the first tested is kept, so the order matters
      {"above the diagonal", {0.5f, 0.5f, 0.25f}, false},
      // the other triangle strictly farther: one answer whatever the order
      {"above one triangle's inside", {0.2f, 0.3f, 0.25f}, true},
  };
  bool alone = false, alone_reversed = false;
  for (const Case& c : cases) {
    alone = alone_reversed = !c.alone;  // the call must say
    const auto forward = answer(c.query, false, alone);
    const auto backward = answer(c.query, true, alone_reversed);
    ASSERT_TRUE(forward && backward) << c.name;
    EXPECT_EQ(alone, c.alone) << c.name;
    EXPECT_EQ(alone_reversed, c.alone) << c.name;
    if (c.alone) {
      EXPECT_EQ(forward->point, backward->point) << c.name;
      EXPECT_EQ(forward->normal, backward->normal) << c.name;
    }
  }
  const Vec3 inside = cases[1].query;
  // nothing found is never alone
  EXPECT_FALSE(closest_surface_point_near(seam, inside, {}, &alone));
  EXPECT_FALSE(alone);
}

TEST(SanitizeNippleBumps, KeepsUsableBumpsInOrder) {
  const auto bump = [](Vec3 normal, float height, float inner, float outer) {
    return NippleBump{{0, 0, 0}, normal, height, inner, outer};
  };
  const std::vector<NippleBump> kept = sanitize_nipple_bumps({
      bump({0, 0, 0.8f}, 0.004f, 0.01f, 0.02f),                     // squared length 0.64: kept, unit
      bump({0.5f, 0.5f, 0}, 0.004f, 0.01f, 0.02f),                  // exactly 0.5: dropped
      bump({0, 0, 1}, 0.0f, 0.01f, 0.02f),                           // height 0: dropped
      bump({0, 0, 1}, 0.004f, -0.0f, 0.001f),                        // -0 inner passes; outer < inner passes
      bump({0, 0, 1}, 0.004f, -0.001f, 0.02f),                       // negative inner: dropped
      bump({0, NAN, 1}, 0.004f, 0.01f, 0.02f),                       // non-finite normal: dropped
      bump({0, 0, 1}, 0.004f, 0.01f, INFINITY),                      // non-finite outer: dropped
      NippleBump{{INFINITY, 0, 0}, {0, 0, 1}, 0.004f, 0.01f, 0.02f},  // non-finite centre: dropped
  });
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].normal, Vec3(0, 0, 1));
  EXPECT_EQ(kept[1].outer_radius, 0.001f);
}

TEST(ClosestBodyPoint, BumpsLiftTheSkin) {
  const testkit::JoinedMesh plane = testkit::make_plane_fixture(10, 0.01f);
  auto target = build_refit_target(plane.positions, plane.positions, plane.indices);
  ASSERT_TRUE(target);
  RefitTarget bumped = attach_nipple_bumps(*target, {{{0, 0, 0}, {0, 0, 2}, 0.004f, 0.01f, 0.02f}});
  ASSERT_EQ(bumped.nipple_bumps.size(), 1u);

  // on the skin at the bump's axis: the full height
  const auto top = closest_body_point(bumped, {0, 0, 0});
  ASSERT_TRUE(top);
  EXPECT_FLOAT_EQ(top->lift, 0.004f);
  EXPECT_FLOAT_EQ(top->signed_distance, -0.004f);
  EXPECT_EQ(top->direction, Vec3(0, 0, 1));

  // inside the soft band, halfway: half the height
  const auto band = closest_body_point(bumped, {0.015f, 0, 0.001f});
  ASSERT_TRUE(band);
  EXPECT_NEAR(band->lift, 0.002f, 1e-6f);

  // far from it: no lift, the surface normal as direction
  const auto far = closest_body_point(bumped, {0.045f, 0.045f, 0.003f});
  ASSERT_TRUE(far);
  EXPECT_EQ(far->lift, 0.0f);
  EXPECT_FLOAT_EQ(far->signed_distance, 0.003f);
  EXPECT_EQ(far->direction, far->normal);

  // attaching again replaces the bumps
  EXPECT_TRUE(attach_nipple_bumps(bumped, {}).nipple_bumps.empty());
}

// helpers of this file only
namespace refit_target_test {

// The closest point found by testing every triangle around the 6 nearest vertices, each once,
// in the order they come up: what closest_surface_point must give bit for bit, however it
// skips work. `alone`: no other triangle tested lay exactly as near.
struct ReferenceHit {
  float d = 0.0f;
  uint32_t triangle = 0;
  std::array<float, 3> weights{};
  Vec3 point{0.0f};
  bool alone = true;
};

std::optional<ReferenceHit> reference_closest(const BodySurface& surface, const Vec3& p) {
  std::optional<ReferenceHit> best;
  std::vector<uint32_t> tested;
  std::vector<float> distances;
  for (const Neighbor& near : kd_nearest(surface.tree, p, 6)) {
    for (uint32_t at = surface.triangle_offsets[near.index]; at < surface.triangle_offsets[near.index + 1]; ++at) {
      const uint32_t t = surface.vertex_triangles[at];
      if (std::find(tested.begin(), tested.end(), t) != tested.end()) continue;
      tested.push_back(t);
      const Vec3& a = surface.positions[surface.indices[3 * t]];
      const Vec3& b = surface.positions[surface.indices[3 * t + 1]];
      const Vec3& c = surface.positions[surface.indices[3 * t + 2]];
      const Barycentric bary = closest_on_triangle(p, a, b, c);
      const std::array<float, 3> w{bary.a, bary.b, bary.c};
      const Vec3 q = (a * w[0] + b * w[1]) + c * w[2];
      const float d = length_sq(p - q);
      if (!std::isfinite(d)) continue;
      distances.push_back(d);
      if (!best || d < best->d) best = ReferenceHit{d, t, w, q};
    }
  }
  if (best) best->alone = std::count(distances.begin(), distances.end(), best->d) == 1;
  return best;
}

}  // namespace refit_target_test

using refit_target_test::ReferenceHit;
using refit_target_test::reference_closest;

// Runs `check` with candidates taken eight at a time (where the processor allows) and four at a
// time, and leaves eight allowed.
template <class Check>
void in_both_lane_widths(Check&& check) {
  struct Restore {
    ~Restore() { allow_eight_lanes(true); }
  } restore;
  for (const bool eight : {true, false}) {
    SCOPED_TRACE(eight ? "eight lanes" : "four lanes");
    allow_eight_lanes(eight);
    check();
    if (::testing::Test::HasFailure()) return;
  }
}

// closest_surface_point at p against the reference: the point's bits, and the normal of the
// triangle that won (its face normal where its corners' normals cancel), which tells the
// triangle apart too. Returns the reference's answer.
std::optional<ReferenceHit> expect_as_reference(const BodySurface& surface, const Vec3& p) {
  const std::optional<ReferenceHit> want = reference_closest(surface, p);
  const std::optional<SurfaceHit> got = closest_surface_point(surface, p);
  EXPECT_EQ(got.has_value(), want.has_value()) << p.x << " " << p.y << " " << p.z;
  if (!want || !got) return want;
  EXPECT_EQ(std::memcmp(&got->point, &want->point, sizeof(Vec3)), 0) << p.x << " " << p.y << " " << p.z;
  const uint32_t ia = surface.indices[3 * want->triangle], ib = surface.indices[3 * want->triangle + 1],
                 ic = surface.indices[3 * want->triangle + 2];
  Vec3 n = normalize_or_zero((surface.normals[ia] * want->weights[0] + surface.normals[ib] * want->weights[1]) +
                             surface.normals[ic] * want->weights[2]);
  if (n == Vec3(0.0f)) {
    n = normalize_or_zero(cross(surface.positions[ib] - surface.positions[ia], surface.positions[ic] - surface.positions[ia]));
  }
  EXPECT_EQ(std::memcmp(&got->normal, &n, sizeof(Vec3)), 0) << p.x << " " << p.y << " " << p.z;
  return want;
}

TEST(ClosestSurfacePoint, SameBitsAsTestingEveryTriangleAroundTheNearestVertices) {
  const testkit::JoinedMesh body = testkit::join_submeshes(testkit::make_body_fixture(testkit::FixtureDetail::small));
  const BodySurface surface = build_body_surface(body.positions, body.indices);
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> jitter(-0.02f, 0.02f);
  std::vector<Vec3> queries;
  for (size_t i = 0; i < body.positions.size(); i += 3) {
    const Vec3& v = body.positions[i];
    queries.push_back(v);  // on a vertex
    queries.push_back(v + Vec3(jitter(rng), jitter(rng), jitter(rng)));
    queries.push_back((v + body.positions[(i + 1) % body.positions.size()]) * 0.5f);  // mostly on an edge
  }
  for (float scale : {0.0f, 1e-3f, 1e3f}) queries.push_back(Vec3(0.1f, -0.2f, 1.2f) * scale);
  size_t ties = 0;
  in_both_lane_widths([&] {
    for (const Vec3& p : queries) {
      const std::optional<ReferenceHit> want = expect_as_reference(surface, p);
      if (::testing::Test::HasFailure()) return;
      if (!want) continue;
      bool alone = false;
      closest_surface_point_near(surface, p, kd_nearest(surface.tree, p, 6), &alone);
      ASSERT_EQ(alone, want->alone) << p.x << " " << p.y << " " << p.z;
      ties += !alone;
    }
  });
  EXPECT_GT(ties, 20u);  // seam vertices and shared edges did tie (both widths)
}

// Slivers (a corner a hair off the line of the other two, or on it), zero-area and repeated-corner
// triangles and well-shaped ones mixed at two scales, queried near their planes and lines as well
// as anywhere around: every answer the same bits as the one-at-a-time loop.
TEST(ClosestSurfacePoint, SameBitsOnThinAndDegenerateTriangles) {
  std::mt19937 rng(59);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> kind(0, 5);
  for (const float scale : {0.02f, 0.5f}) {
    const Vec3 origin(0.9f, 1.3f, -0.4f);  // coordinates near 1, as on a body
    const auto around = [&](float spread) { return origin + Vec3(unit(rng), unit(rng), unit(rng)) * spread; };
    std::vector<Vec3> positions;
    std::vector<uint32_t> indices;
    std::vector<Vec3> queries;
    for (size_t t = 0; t < 400; ++t) {
      const auto base = static_cast<uint32_t>(positions.size());
      const Vec3 a = around(scale);
      const Vec3 b = a + Vec3(unit(rng), unit(rng), unit(rng)) * (scale * 0.2f);
      const Vec3 off = Vec3(unit(rng), unit(rng), unit(rng));
      const float along = unit(rng) * 1.5f;
      Vec3 c;
      switch (kind(rng)) {
        case 0: c = a + (b - a) * along + off * (scale * 1e-6f); break;  // sliver
        case 1: c = a + (b - a) * along; break;                           // on the line (rounded)
        case 2: c = a; break;                                             // a corner repeated
        case 3: c = a + off * (scale * 1e-7f); break;                     // two corners a hair apart
        default: c = a + off * (scale * 0.2f); break;                     // well shaped
      }
      positions.insert(positions.end(), {a, b, c});
      indices.insert(indices.end(), {base, base + 1, t % 7 == 0 ? base : base + 2});
      // near the plane and on the line's extension beyond the corners, where a sliver's interior
      // weights are least certain, and a point lifted off its middle
      const Vec3 beyond = a + (b - a) * (1.0f + std::abs(unit(rng)) * 4.0f);
      queries.push_back(beyond + off * (scale * 1e-4f));
      queries.push_back(a - (b - a) * std::abs(unit(rng) * 4.0f) + off * (scale * 1e-3f));
      queries.push_back((a + b + c) / 3.0f + off * (scale * 0.05f));
    }
    for (size_t i = 0; i < 1500; ++i) queries.push_back(around(scale * 1.5f));
    const BodySurface surface = build_body_surface(positions, indices);
    in_both_lane_widths([&] {
      for (const Vec3& p : queries) {
        expect_as_reference(surface, p);
        if (::testing::Test::HasFailure()) return;
      }
    });
    if (HasFailure()) return;
  }
}

// A vertex with many triangles around it (a fan of 12 and one of 40, each with a spike, a triangle
// naming the centre twice, listed side by side across the eighth entry of the centre's ring): the
// rings are read eight entries at a time, or one at a time where they hold too many together.
TEST(ClosestSurfacePoint, SameBitsAroundVerticesOfManyTriangles) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (const uint32_t fan : {12u, 40u}) {
    std::vector<Vec3> positions{Vec3(0.9f, 1.3f, -0.4f)};
    for (uint32_t i = 0; i < fan; ++i) {
      const float angle = 6.2831853f * float(i) / float(fan);
      positions.push_back(positions[0] + Vec3(std::cos(angle), std::sin(angle), unit(rng) * 0.2f) * 0.01f);
    }
    const uint32_t spike = fan + 1;
    positions.push_back(positions[0] + Vec3(0.0f, 0.0f, 0.01f));
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < fan; ++i) {
      if (i == 7) indices.insert(indices.end(), {0, 0, spike});
      indices.insert(indices.end(), {0, 1 + i, 1 + (i + 1) % fan});
    }
    const BodySurface surface = build_body_surface(positions, indices);
    std::vector<Vec3> queries;
    for (int i = 0; i < 2000; ++i) queries.push_back(positions[0] + Vec3(unit(rng), unit(rng), unit(rng) * 0.3f) * 0.015f);
    for (int i = 0; i < 500; ++i) queries.push_back(positions[0] + Vec3(unit(rng) * 0.002f, unit(rng) * 0.002f, 0.006f + unit(rng) * 0.003f));
    for (const Vec3& corner : positions) queries.push_back(corner);
    in_both_lane_widths([&] {
      for (const Vec3& p : queries) {
        const std::optional<ReferenceHit> want = expect_as_reference(surface, p);
        if (::testing::Test::HasFailure() || !want) return;
        // a triangle tested twice would tie with itself
        bool alone = false;
        closest_surface_point_near(surface, p, kd_nearest(surface.tree, p, 6), &alone);
        ASSERT_EQ(alone, want->alone) << p.x << " " << p.y << " " << p.z;
      }
    });
    if (HasFailure()) return;
  }
}

// closest_body_point_within_gap at p against closest_body_point: a hit is the same bits, and none
// only where closest_body_point answers none or a hit without lift at least `gap` outside.
// Returns whether it answered none while closest_body_point found a hit.
bool expect_within_gap(const RefitTarget& target, const Vec3& p, float gap, std::span<const uint32_t> seeds) {
  const std::optional<SurfaceHit> want = closest_body_point(target, p);
  const std::optional<SurfaceHit> got = closest_body_point_within_gap(target, p, gap, seeds);
  if (got) {
    EXPECT_TRUE(want) << p.x << " " << p.y << " " << p.z;
    if (want) {
      EXPECT_EQ(std::memcmp(&*got, &*want, sizeof(SurfaceHit)), 0) << p.x << " " << p.y << " " << p.z;
    }
    return false;
  }
  if (!want) return false;
  EXPECT_EQ(want->lift, 0.0f) << p.x << " " << p.y << " " << p.z;
  EXPECT_GE(want->signed_distance, gap) << p.x << " " << p.y << " " << p.z << " gap " << gap;
  return true;
}

// Seeds as a refit passes them: the nearest vertices of a point a few millimetres away.
std::vector<uint32_t> seeds_near(const BodySurface& surface, const Vec3& p, size_t k = 8) {
  std::vector<uint32_t> seeds;
  for (const Neighbor& near : kd_nearest(surface.tree, p + Vec3(0.003f, -0.002f, 0.001f), k)) seeds.push_back(near.index);
  return seeds;
}

// A sheet z = f(x, y) of n x n vertices `spacing` apart around `origin`, as triangles.
testkit::JoinedMesh height_field(uint32_t n, float spacing, const Vec3& origin, float (*f)(float, float)) {
  testkit::JoinedMesh mesh;
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      const float u = (float(x) - float(n) / 2) * spacing, v = (float(y) - float(n) / 2) * spacing;
      mesh.positions.push_back(origin + Vec3(u, v, f(u, v)));
    }
  }
  for (uint32_t y = 0; y + 1 < n; ++y) {
    for (uint32_t x = 0; x + 1 < n; ++x) {
      const uint32_t a = y * n + x;
      mesh.indices.insert(mesh.indices.end(), {a, a + 1, a + n, a + 1, a + n + 1, a + n});
    }
  }
  return mesh;
}

// The fixture body shaped as a refit sees it (chest out, waist in, hips out).
std::expected<RefitTarget, std::string> shaped_fixture_target() {
  const testkit::JoinedMesh base = testkit::join_submeshes(testkit::make_body_fixture(testkit::FixtureDetail::full));
  const testkit::JoinedMesh shaped = testkit::join_submeshes(
      testkit::make_body_fixture(testkit::FixtureDetail::full, {.chest = 0.03f, .waist = -0.01f, .hips = 0.02f}));
  return build_refit_target(base.positions, shaped.positions, base.indices);
}

TEST(ClosestBodyPointWithinGap, SameHitOrNoneOnlyWhereThePointClearsTheGap) {
  // the fixture body shaped as a refit sees it, queried along its normals from inside the skin to
  // well outside, at three gaps
  auto built = shaped_fixture_target();
  ASSERT_TRUE(built);
  const RefitTarget& target = *built;
  ASSERT_FALSE(target.morphed.clearance.normal_turn.empty());
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> height(-0.006f, 0.02f), jitter(-0.004f, 0.004f);
  size_t cleared = 0, asked = 0;
  in_both_lane_widths([&] {
    for (size_t i = 0; i < target.morphed.positions.size(); i += 8) {
      const Vec3 p = target.morphed.positions[i] + target.morphed.normals[i] * height(rng) +
                     Vec3(jitter(rng), jitter(rng), jitter(rng));
      const std::vector<uint32_t> seeds = seeds_near(target.morphed, p);
      for (const float gap : {0.0005f, 0.002f, 0.01f}) {
        cleared += expect_within_gap(target, p, gap, seeds);
        ++asked;
        if (::testing::Test::HasFailure()) return;
      }
    }
  });
  EXPECT_GT(cleared, asked / 5);  // the shortcut served points well outside
  EXPECT_LT(cleared, asked / 2);  // and not those near or under the skin
}

// Points asked side by side, in groups of every size up to eleven, with the seeds' points laid
// out for some of them: each answer is the one-at-a-time one, bit for bit. Some points have six
// seeds or a repeated one, and some lie far off the body.
TEST(ClosestBodyPointWithinGap, SideBySideAnswersAsOneAtATime) {
  auto built = shaped_fixture_target();
  ASSERT_TRUE(built);
  const RefitTarget& target = *built;
  const std::vector<Vec3>& shaped_points = target.morphed.tree.points;
  std::mt19937 rng(43);
  std::uniform_real_distribution<float> height(-0.006f, 0.02f), jitter(-0.004f, 0.004f);
  std::vector<Vec3> points;
  std::vector<std::vector<uint32_t>> seed_lists;
  std::vector<std::vector<float>> laid;
  for (size_t i = 0; i < target.morphed.positions.size(); i += 7) {
    const float up = i % 9 == 0 ? 0.3f : height(rng);
    points.push_back(target.morphed.positions[i] + target.morphed.normals[i] * up +
                     Vec3(jitter(rng), jitter(rng), jitter(rng)));
    std::vector<uint32_t> seeds = seeds_near(target.morphed, points.back(), i % 5 == 1 ? 6 : 8);
    if (i % 11 == 2) seeds[4] = seeds[1];
    std::vector<float> at;
    if (seeds.size() == 8 && i % 3 != 0) {
      at.resize(24);
      for (size_t j = 0; j < 8; ++j) {
        const Vec3& seed = shaped_points[seeds[j]];
        at[j] = seed.x, at[8 + j] = seed.y, at[16 + j] = seed.z;
      }
    }
    seed_lists.push_back(std::move(seeds));
    laid.push_back(std::move(at));
  }
  size_t cleared = 0;
  in_both_lane_widths([&] {
    for (const float gap : {0.002f, 0.01f}) {
      for (size_t start = 0, size = 1; start < points.size(); start += size, size = size % 11 + 1) {
        const size_t count = std::min(size, points.size() - start);
        std::vector<std::span<const uint32_t>> seeds;
        std::vector<const float*> at;
        for (size_t i = start; i < start + count; ++i) {
          seeds.emplace_back(seed_lists[i]);
          at.push_back(laid[i].empty() ? nullptr : laid[i].data());
        }
        std::vector<std::optional<SurfaceHit>> hits(count);
        closest_body_points_within_gap(target, std::span(points).subspan(start, count), gap, seeds, at, hits);
        for (size_t i = 0; i < count; ++i) {
          const std::optional<SurfaceHit> want =
              closest_body_point_within_gap(target, points[start + i], gap, seed_lists[start + i]);
          ASSERT_EQ(hits[i].has_value(), want.has_value()) << "point " << start + i;
          if (want) {
            ASSERT_EQ(std::memcmp(&*hits[i], &*want, sizeof(SurfaceHit)), 0) << "point " << start + i;
          } else {
            ++cleared;
          }
        }
      }
    }
  });
  EXPECT_GT(cleared, 0u);  // some points cleared the gap without a closest point
}

// Flat, domed, hollow, saddle-shaped and rippled sheets, at a body's coordinates and 300 m away,
// queried above and below at heights around the gap: where the skin curves towards the point, a
// corner of a neighbouring triangle rises over the nearest vertex's tangent plane.
TEST(ClosestBodyPointWithinGap, HoldsOnCurvedSheetsFarFromTheOrigin) {
  using Surface = float (*)(float, float);
  const std::pair<const char*, Surface> shapes[] = {
      {"flat", [](float, float) { return 0.0f; }},
      {"dome", [](float u, float v) { return -(u * u + v * v) * 4.0f; }},
      {"hollow", [](float u, float v) { return (u * u + v * v) * 4.0f; }},
      {"saddle", [](float u, float v) { return (u * u - v * v) * 6.0f; }},
      {"ripples", [](float u, float v) { return 0.004f * std::sin(u * 300.0f) * std::cos(v * 200.0f); }},
  };
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (const auto& [what, f] : shapes) {
    for (const Vec3 origin : {Vec3(0.2f, 1.1f, -0.3f), Vec3(300.0f, -250.0f, 120.0f)}) {
      SCOPED_TRACE(::testing::Message() << what << " at " << origin.x);
      const testkit::JoinedMesh sheet = height_field(30, 0.006f, origin, f);
      auto built = build_refit_target(sheet.positions, sheet.positions, sheet.indices);
      ASSERT_TRUE(built);
      const RefitTarget& target = *built;
      size_t cleared = 0;
      for (int i = 0; i < 1500; ++i) {
        const Vec3 over = origin + Vec3(unit(rng), unit(rng), 0.0f) * 0.06f;
        const Vec3 p = over + Vec3(0.0f, 0.0f, f(over.x - origin.x, over.y - origin.y) + 0.004f + unit(rng) * 0.006f);
        cleared += expect_within_gap(target, p, 0.002f, seeds_near(target.morphed, p));
        if (HasFailure()) return;
      }
      // over the flat sheet near the origin most points from 2 mm up clear it
      if (f == shapes[0].second && origin.x < 1.0f) {
        EXPECT_GT(cleared, 500u);
      }
    }
  }
}

TEST(ClosestBodyPointWithinGap, AsksTheClosestPointNearBumpsWithoutBoundsOrUsableSeeds) {
  const testkit::JoinedMesh plane = testkit::make_plane_fixture(20, 0.01f);
  auto built = build_refit_target(plane.positions, plane.positions, plane.indices);
  ASSERT_TRUE(built);
  const std::vector<uint32_t> seeds = seeds_near(built->morphed, {0.1f, 0.1f, 0.01f});
  // well clear of a plane, far from any bump: none
  EXPECT_FALSE(closest_body_point_within_gap(*built, {0.1f, 0.1f, 0.01f}, 0.002f, seeds));
  // a bump under the point lifts the skin: the hit, lifted, whatever the height
  const RefitTarget bumped = attach_nipple_bumps(*built, {{{0.1f, 0.1f, 0.0f}, {0, 0, 1}, 0.004f, 0.01f, 0.02f}});
  const auto lifted = closest_body_point_within_gap(bumped, {0.1f, 0.1f, 0.01f}, 0.002f, seeds);
  ASSERT_TRUE(lifted);
  EXPECT_GT(lifted->lift, 0.0f);
  expect_within_gap(bumped, {0.1f, 0.1f, 0.01f}, 0.002f, seeds);
  // too few or repeated seeds, and a shaped surface without clearance bounds: always the hit
  for (const std::vector<uint32_t>& bad : {std::vector<uint32_t>(seeds.begin(), seeds.begin() + 3),
                                           std::vector<uint32_t>(8, seeds[0])}) {
    EXPECT_TRUE(closest_body_point_within_gap(*built, {0.1f, 0.1f, 0.01f}, 0.002f, bad));
  }
  RefitTarget unbounded = *built;
  unbounded.morphed.clearance = {};
  EXPECT_TRUE(closest_body_point_within_gap(unbounded, {0.1f, 0.1f, 0.01f}, 0.002f, seeds));
}

TEST(ClosestBodyPointWithinGap, ARebuiltTargetHasTheSameBounds) {
  const testkit::JoinedMesh base = testkit::join_submeshes(testkit::make_body_fixture(testkit::FixtureDetail::small));
  const testkit::JoinedMesh shaped =
      testkit::join_submeshes(testkit::make_body_fixture(testkit::FixtureDetail::small, {.chest = 0.02f}));
  auto first = build_refit_target(base.positions, base.positions, base.indices);
  ASSERT_TRUE(first);
  auto built = build_refit_target(base.positions, shaped.positions, base.indices);
  auto rebuilt = rebuild_refit_target(*first, shaped.positions);
  ASSERT_TRUE(built && rebuilt);
  const ClearanceBounds& a = built->morphed.clearance;
  const ClearanceBounds& b = rebuilt->morphed.clearance;
  EXPECT_TRUE(same_bits(a.normal_turn, b.normal_turn));
  EXPECT_TRUE(same_bits(a.rise, b.rise));
  EXPECT_EQ(a.margin, b.margin);
  // the base keeps its bounds
  EXPECT_TRUE(same_bits(rebuilt->base.clearance.rise, first->base.clearance.rise));
  EXPECT_FALSE(built->base.clearance.rise.empty());
}

TEST(HeightFloor, ALowerBoundOfTheSignedDistanceAboveZeroOrNone) {
  const testkit::JoinedMesh body = testkit::join_submeshes(testkit::make_body_fixture(testkit::FixtureDetail::full));
  auto built = build_refit_target(body.positions, body.positions, body.indices);
  ASSERT_TRUE(built);
  const BodySurface& surface = built->base;
  std::mt19937 rng(43);
  std::uniform_real_distribution<float> height(-0.004f, 0.015f), jitter(-0.003f, 0.003f);
  size_t floors = 0, asked = 0;
  for (size_t i = 0; i < body.positions.size(); i += 5) {
    const Vec3 p = surface.positions[i] + surface.normals[i] * height(rng) + Vec3(jitter(rng), jitter(rng), jitter(rng));
    const std::vector<Neighbor> nearest = kd_nearest(surface.tree, p, 8);
    const std::optional<float> floor = height_floor(surface, p, nearest);
    ++asked;
    if (!floor) continue;
    ++floors;
    const std::optional<SurfaceHit> hit = closest_surface_point_near(surface, p, nearest);
    ASSERT_TRUE(hit) << p.x << " " << p.y << " " << p.z;
    ASSERT_GT(*floor, 0.0f);
    ASSERT_GE(hit->signed_distance, *floor) << p.x << " " << p.y << " " << p.z;
  }
  EXPECT_GT(floors, asked / 3);
  EXPECT_LT(floors, asked);
  // a surface built alone has no bounds
  const BodySurface alone = build_body_surface(body.positions, body.indices);
  EXPECT_FALSE(height_floor(alone, surface.positions[0] + surface.normals[0] * 0.01f,
                            kd_nearest(alone.tree, surface.positions[0] + surface.normals[0] * 0.01f, 8)));
}

}  // namespace
}  // namespace tvl::refit
