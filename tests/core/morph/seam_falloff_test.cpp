#include "core/morph/open_edges.h"
#include "core/morph/seam_falloff.h"

#include "morph_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tvl::morph {
namespace {

// A 10 x 10 plane of 1 cm cells, split at x = 0 into a left and a right submesh that repeat
// the vertices of the middle column.
std::vector<Submesh> split_plane() {
  const Submesh whole = plane_submesh(10, 0.01f);
  std::vector<Submesh> halves = {{"left", {}, {}}, {"right", {}, {}}};
  for (int half = 0; half < 2; ++half) {
    std::vector<int32_t> renumber(whole.positions.size(), -1);
    for (size_t t = 0; t < whole.indices.size(); t += 3) {
      const Vec3 centre = (whole.positions[whole.indices[t]] + whole.positions[whole.indices[t + 1]] +
                           whole.positions[whole.indices[t + 2]]) / 3.0f;
      if ((centre.x < 0) != (half == 0)) continue;
      for (size_t c = 0; c < 3; ++c) {
        const uint32_t v = whole.indices[t + c];
        if (renumber[v] < 0) {
          renumber[v] = static_cast<int32_t>(halves[half].positions.size());
          halves[half].positions.push_back(whole.positions[v]);
        }
        halves[half].indices.push_back(static_cast<uint32_t>(renumber[v]));
      }
    }
  }
  return halves;
}

// The weight of the vertex of submesh `s` at (x, y, 0).
float weight_at(const std::vector<Submesh>& mesh, const std::vector<std::vector<float>>& weights, size_t s, float x,
                float y) {
  const auto& positions = mesh[s].positions;
  for (size_t v = 0; v < positions.size(); ++v) {
    if (std::abs(positions[v].x - x) < 1e-6f && std::abs(positions[v].y - y) < 1e-6f) return weights[s][v];
  }
  ADD_FAILURE() << "no vertex at " << x << ", " << y;
  return NAN;
}

TEST(SeamWeights, ZeroFalloffKeepsMovableAtOneAndFixedAtZero) {
  const std::vector<Submesh> mesh = split_plane();
  const std::vector<uint32_t> fixed = {1};
  const auto weights = compute_seam_weights(mesh, 0.0f, fixed);
  EXPECT_EQ(weights, fill_movable_weights(mesh, fixed));
  for (float w : weights[0]) EXPECT_EQ(w, 1.0f);
  for (float w : weights[1]) EXPECT_EQ(w, 0.0f);
}

TEST(SeamWeights, RiseFromTheOpenBorder) {
  // half-metre cells: every vertex sits exactly on a grid point
  const std::vector<Submesh> mesh = {plane_submesh(10, 0.5f)};
  const auto weights = compute_seam_weights(mesh, 5.0f, {});
  EXPECT_EQ(weight_at(mesh, weights, 0, -2.5f, 1.0f), 0.0f);  // on a seam point
  EXPECT_EQ(weight_at(mesh, weights, 0, 0, 0), 0.5f);         // 2.5 m from the border: half the falloff
  EXPECT_EQ(weight_at(mesh, compute_seam_weights(mesh, 2.5f, {}), 0, 0, 0), 1.0f);  // at the falloff distance
  EXPECT_EQ(weight_at(mesh, compute_seam_weights(mesh, 2.0f, {}), 0, 0, 0), 1.0f);  // beyond it
  // a fixed number that matches no submesh changes nothing
  const std::vector<uint32_t> stray = {7, 7};
  EXPECT_EQ(compute_seam_weights(mesh, 5.0f, stray), weights);
}

TEST(SeamWeights, FixedNeighboursOpenTheBorderMovableOnesCloseIt) {
  const std::vector<Submesh> mesh = split_plane();
  // both movable: the shared middle column is no seam (nearest border 5 cm away)
  const auto both = compute_seam_weights(mesh, 0.1f, {});
  EXPECT_NEAR(weight_at(mesh, both, 0, 0, 0), 0.5f, 1e-6f);
  EXPECT_NEAR(weight_at(mesh, both, 1, 0, 0), 0.5f, 1e-6f);
  // the right half fixed: the middle column is the left half's open border
  const std::vector<uint32_t> fixed = {1};
  const auto left = compute_seam_weights(mesh, 0.1f, fixed);
  EXPECT_EQ(weight_at(mesh, left, 0, 0, 0), 0.0f);
  EXPECT_EQ(weight_at(mesh, left, 1, 0.03f, 0), 0.0f);
  // 2 cm from the middle column, 3 cm from the outer border: v = 0.2
  EXPECT_NEAR(weight_at(mesh, left, 0, -0.02f, 0), 0.2f * 0.2f * (3 - 0.4f), 1e-6f);
}

TEST(SeamWeights, ClosedMeshHasNoSeams) {
  // a tetrahedron: every edge used twice
  const std::vector<Submesh> mesh = {{"tet", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}}};
  const auto weights = compute_seam_weights(mesh, 0.5f, {});
  EXPECT_EQ(weights[0], std::vector<float>(4, 1.0f));
}

TEST(CollectOpenEdges, ListsEndPointsOfEdgesUsedOnce) {
  const GridPoint a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
  EXPECT_TRUE(collect_open_edges({}).empty());
  EXPECT_TRUE(collect_open_edges({{{a, b}, 2}, {{b, c}, 3}}).empty());
  std::vector<GridPoint> points = collect_open_edges({{{a, b}, 1}, {{b, c}, 2}, {{a, c}, 1}, {{c, c}, 1}});
  std::sort(points.begin(), points.end());
  EXPECT_EQ(points, (std::vector<GridPoint>{a, a, c, c, c, b}));
}

TEST(GridPoint, RoundsHalfAwayFromZeroAndSaturates) {
  EXPECT_EQ(grid_point({0.00005f, -0.00005f, 0.00014f}), (GridPoint{1, -1, 1}));
  EXPECT_EQ(grid_point({NAN, 1e30f, -1e30f}), (GridPoint{0, INT64_MAX, INT64_MIN}));
}

TEST(OpenEdgeEnds, EdgesUsedOnceByTriangleIds) {
  struct Case {
    const char* name;
    std::vector<uint32_t> triangles;
    uint32_t id_count;
    std::vector<uint32_t> ends;
  };
  const std::vector<Case> cases = {
      {"no triangles", {}, 0, {}},
      {"one triangle: three open edges", {0, 1, 2}, 3, {0, 1, 0, 2, 1, 2}},
      {"two sharing an edge, either winding", {0, 1, 2, 2, 1, 3}, 4, {0, 1, 0, 2, 1, 3, 2, 3}},
      {"a tetrahedron is closed", {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}, 4, {}},
      {"an edge used three times is not open", {0, 1, 2, 1, 0, 3, 0, 1, 4}, 5, {0, 2, 0, 3, 0, 4, 1, 2, 1, 3, 1, 4}},
      {"a collapsed corner: its edge onto itself is open, its doubled side is not", {5, 5, 6}, 7, {5, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(open_edge_ends(c.triangles, c.id_count), c.ends) << c.name;
}

}  // namespace
}  // namespace tvl::morph
