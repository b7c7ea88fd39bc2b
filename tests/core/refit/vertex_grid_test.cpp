// The vertex grid answers as the k-d tree does: the same entries in the same order, ties
// between duplicates included, and the tree's own answer where the grid cannot serve.
#include "core/refit/vertex_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <limits>
#include <random>
#include <span>
#include <vector>

namespace tvl::refit {
namespace {

// A bumpy sheet of n × n points 1 cm apart, every fourth row doubled (seams), as triangles.
struct Sheet {
  std::vector<Vec3> points;
  std::vector<uint32_t> indices;
};

Sheet sheet(uint32_t n) {
  Sheet made;
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x)
      made.points.push_back({0.01f * x, 0.01f * y, 0.003f * std::sin(0.7f * x) * std::cos(0.5f * y)});
  for (uint32_t y = 0; y + 1 < n; ++y)
    for (uint32_t x = 0; x + 1 < n; ++x) {
      const uint32_t a = y * n + x;
      made.indices.insert(made.indices.end(), {a, a + 1, a + n, a + 1, a + n + 1, a + n});
    }
  for (uint32_t y = 0; y < n; y += 4)
    for (uint32_t x = 0; x < n; ++x) made.points.push_back(made.points[y * n + x]);
  return made;
}

std::vector<Neighbor> by_tree(const KdTree& tree, const Vec3& q, size_t k) {
  std::vector<Neighbor> out(k);
  out.resize(kd_nearest_into(tree, q, out));
  return out;
}

std::vector<Neighbor> by_grid(const VertexGrid& grid, const KdTree& tree, const Vec3& q, size_t k) {
  std::vector<Neighbor> out(k);
  out.resize(grid_nearest(grid, tree, q, out));
  return out;
}

TEST(VertexGrid, AnswersAsTheTreeAroundAndFarFromTheSurface) {
  const Sheet made = sheet(60);
  const KdTree tree = build_kd_tree(made.points);
  const VertexGrid grid = build_vertex_grid(tree, made.indices);
  ASSERT_FALSE(grid.cell_starts.empty());
  std::mt19937 random(11);
  std::uniform_real_distribution<float> along(-0.1f, 0.7f), off(-0.05f, 0.05f);
  std::uniform_int_distribution<size_t> point(0, made.points.size() - 1);
  size_t ties = 0;
  for (int i = 0; i < 4000; ++i) {
    // on points (duplicates tie), between two points, off the sheet, far outside the grid
    Vec3 q;
    switch (i % 4) {
      case 0: q = made.points[point(random)]; break;
      case 1: q = (made.points[point(random)] + made.points[point(random)]) * 0.5f; break;
      case 2: q = {along(random), along(random), off(random)}; break;
      default: q = {along(random) * 4.0f, along(random) * 4.0f, off(random) * 10.0f}; break;
    }
    for (const size_t k : {1, 2, 4, 6, 7, 8, 13, 64, 65}) {
      const std::vector<Neighbor> expected = by_tree(tree, q, k);
      ASSERT_EQ(by_grid(grid, tree, q, k), expected) << "query " << i << ", k = " << k;
      for (size_t j = 1; j < expected.size(); ++j) ties += expected[j].dist_sq == expected[j - 1].dist_sq;
    }
  }
  EXPECT_GT(ties, 1000u);  // the duplicates did tie
}

// Seeds only bound the search: the answer of a nearby point, seeds far away (the query goes
// straight to the tree), too few, repeated or out of range, near the sheet and
// far from it, every answer stays the tree's.
// Runs `check` with the seeded queries gathering four lanes at a time, then eight where the
// processor has them.
template <class Check>
void with_four_then_eight_lanes(Check&& check) {
  for (const bool eight : {false, true}) {
    SCOPED_TRACE(eight ? "eight lanes" : "four lanes");
    allow_grid_eight_lanes(eight);
    check();
  }
  allow_grid_eight_lanes(true);
}

TEST(VertexGrid, SeededQueriesAnswerAsTheTreeWhateverTheSeeds) {
  with_four_then_eight_lanes([] {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> spread(-1.5f, 1.5f);
  const Sheet made = sheet(50);
  const KdTree tree = build_kd_tree(made.points);
  const VertexGrid grid = build_vertex_grid(tree, made.indices);
  const auto seeded = [&](const Vec3& q, size_t k, const std::vector<uint32_t>& seeds) {
    std::vector<Neighbor> out(k);
    out.resize(grid_nearest_seeded(grid, tree, q, seeds, out));
    return out;
  };
  const uint32_t n = uint32_t(made.points.size());
  for (int i = 0; i < 600; ++i) {
    const float scale = i % 2 == 0 ? 1.0f : 0.02f;  // far from the sheet, then near it
    const Vec3 q{spread(random), spread(random), spread(random) * 0.3f * scale};
    const size_t k = i % 3 == 0 ? 8 : 6;
    const std::vector<Neighbor> expected = by_tree(tree, q, k);
    std::vector<uint32_t> nearby;
    for (const Neighbor& found : by_tree(tree, q + Vec3{0.01f, -0.02f, 0.005f}, k)) nearby.push_back(found.index);
    std::vector<uint32_t> distant;
    for (const Neighbor& found : by_tree(tree, -q, k)) distant.push_back(found.index);
    const std::vector<uint32_t> few(nearby.begin(), nearby.begin() + 2);
    std::vector<uint32_t> repeated = nearby;
    repeated[1] = repeated[0];
    std::vector<uint32_t> beyond = nearby;
    beyond.back() = n + 7;
    // more seeds than asked for: the nearest k of them bound the search
    std::vector<uint32_t> more = distant;
    more.insert(more.end(), nearby.begin(), nearby.end());
    for (const auto& [what, seeds] : {std::pair{"nearby", nearby}, std::pair{"distant", distant}, std::pair{"few", few},
                                      std::pair{"repeated", repeated}, std::pair{"out of range", beyond},
                                      std::pair{"more", more}}) {
      ASSERT_EQ(seeded(q, k, seeds), expected) << what << " seeds, query " << i;
    }
  }
  // on the sheet, seeded with the answer itself: the bound then lies exactly at the last kept
  // distance, where duplicates and points on cell borders tie with it
  std::uniform_int_distribution<size_t> point(0, made.points.size() - 1);
  std::uniform_real_distribution<float> off(-0.02f, 0.02f);
  for (int i = 0; i < 3000; ++i) {
    Vec3 q = made.points[point(random)];
    if (i % 3 == 1) q = (q + made.points[point(random)]) * 0.5f;
    if (i % 3 == 2) q += Vec3{off(random), off(random), off(random)};
    for (const size_t k : {1, 4, 6, 8, 13}) {
      const std::vector<Neighbor> expected = by_tree(tree, q, k);
      std::vector<uint32_t> own;
      for (const Neighbor& found : expected) own.push_back(found.index);
      ASSERT_EQ(seeded(q, k, own), expected) << "own answer as seeds, query " << i << ", k = " << k;
    }
  }
  });
}

// Reaches worked out side by side, in groups of every size, with the seeds' points laid out for
// all, some or none of the queries: each the one-at-a-time answer. The sheet's doubled rows make
// seeds exactly as near as one another (a lane's tie), and the seed lists are nearby, distant,
// too few, too many, repeated and out of range; some queries are not finite.
TEST(VertexGrid, SeedReachesSideBySideAnswerAsOneAtATime) {
  with_four_then_eight_lanes([] {
  std::mt19937 random(17);
  const Sheet made = sheet(40);
  const KdTree tree = build_kd_tree(made.points);
  const VertexGrid grid = build_vertex_grid(tree, made.indices);
  const uint32_t n = uint32_t(made.points.size());
  std::uniform_int_distribution<size_t> point(0, n - 1);
  std::uniform_real_distribution<float> off(-0.015f, 0.015f), spread(-1.0f, 1.0f);
  std::vector<Vec3> queries;
  std::vector<std::vector<uint32_t>> seed_lists;
  for (int i = 0; i < 900; ++i) {
    Vec3 q = made.points[point(random)];
    if (i % 5 == 1) q += Vec3{off(random), off(random), off(random)};
    if (i % 5 == 2) q = {spread(random), spread(random), spread(random)};  // mostly far from the sheet
    if (i % 97 == 3) q.y = std::numeric_limits<float>::quiet_NaN();
    std::vector<uint32_t> seeds;
    const Vec3 near = i % 7 == 4 ? -q : q + Vec3{0.004f, -0.003f, 0.002f};
    for (const Neighbor& found : by_tree(tree, std::isfinite(near.y) ? near : Vec3(0.1f), 8)) {
      seeds.push_back(found.index);
    }
    if (i % 11 == 5) seeds.pop_back();
    if (i % 13 == 6) seeds.push_back(uint32_t(point(random)));
    if (i % 17 == 7) seeds[3] = seeds[5];
    if (i % 19 == 8) seeds[2] = n + 3;
    queries.push_back(q);
    seed_lists.push_back(seeds);
  }
  // the seeds' points laid out as grid_seed_reaches reads them, for queries with eight seeds in range
  std::vector<std::vector<float>> laid(queries.size());
  for (size_t i = 0; i < queries.size(); ++i) {
    const std::vector<uint32_t>& seeds = seed_lists[i];
    if (seeds.size() != 8 || std::any_of(seeds.begin(), seeds.end(), [&](uint32_t s) { return s >= n; })) continue;
    laid[i].resize(24);
    for (size_t j = 0; j < 8; ++j) {
      const Vec3& at = tree.points[seeds[j]];
      laid[i][j] = at.x, laid[i][8 + j] = at.y, laid[i][16 + j] = at.z;
    }
  }
  size_t ties = 0;
  for (const size_t k : {1, 6, 8}) {
    std::vector<std::optional<float>> expected;
    for (size_t i = 0; i < queries.size(); ++i) {
      expected.push_back(grid_seed_reach(grid, tree, queries[i], seed_lists[i], k));
      const std::vector<Neighbor> found = by_tree(tree, queries[i], 8);
      for (size_t j = 1; j < found.size(); ++j) ties += found[j].dist_sq == found[j - 1].dist_sq;
    }
    for (const int laying : {0, 1, 2}) {  // none laid out, all, every other one
      for (size_t start = 0, size = 1; start < queries.size(); start += size, size = size % 19 + 1) {
        const size_t count = std::min(size, queries.size() - start);
        std::vector<std::span<const uint32_t>> seeds;
        std::vector<const float*> points;
        for (size_t i = start; i < start + count; ++i) {
          seeds.emplace_back(seed_lists[i]);
          const bool lay = !laid[i].empty() && (laying == 1 || (laying == 2 && i % 2 == 0));
          points.push_back(lay ? laid[i].data() : nullptr);
        }
        std::vector<std::optional<float>> reaches(count);
        grid_seed_reaches(grid, tree, std::span(queries).subspan(start, count), seeds,
                          laying == 0 ? std::span<const float* const>() : std::span<const float* const>(points), k,
                          reaches);
        for (size_t i = 0; i < count; ++i) {
          ASSERT_EQ(reaches[i], expected[start + i]) << "query " << start + i << ", k = " << k << ", laying " << laying;
        }
      }
    }
  }
  EXPECT_GT(ties, 100u);  // the doubled rows did tie
  });
}

TEST(VertexGrid, SeededQueriesKeepTheNearestWhenMoreLieWithinTheSeedsThanAQueryHolds) {
  // a sheet with a dense clump of 600 points (each third one doubled) within 8 mm of one spot,
  // seeded with the clump's farthest points: everything in the clump lies within the seeds
  Sheet made = sheet(30);
  std::mt19937 random(9);
  std::uniform_real_distribution<float> off(-0.008f, 0.008f);
  const Vec3 spot{0.15f, 0.15f, 0.0f};
  for (int i = 0; i < 600; ++i) {
    made.points.push_back(i % 3 == 2 ? made.points.back() : spot + Vec3{off(random), off(random), off(random) * 0.3f});
  }
  const KdTree tree = build_kd_tree(made.points);
  const VertexGrid grid = build_vertex_grid(tree, made.indices);
  with_four_then_eight_lanes([&] {
    for (int i = 0; i < 200; ++i) {
      const Vec3 q = spot + Vec3{off(random), off(random), off(random)} * 0.5f;
      for (const size_t k : {1, 6, 8, 40}) {
        const std::vector<Neighbor> expected = by_tree(tree, q, k);
        const std::vector<Neighbor> clump = by_tree(tree, q, 400);
        std::vector<uint32_t> farthest;
        for (size_t j = clump.size() - k; j < clump.size(); ++j) farthest.push_back(clump[j].index);
        std::vector<Neighbor> out(k);
        out.resize(grid_nearest_seeded(grid, tree, q, farthest, out));
        ASSERT_EQ(out, expected) << "query " << i << ", k = " << k;
      }
    }
  });
}

// Every point within a reach, as the searches compute distances, and nothing else; then the
// nearest of them in the tree's order when the reach comes from seeds.
TEST(VertexGrid, WithinAReachHoldsExactlyThePointsThatNearAndOrdersThemAsTheTree) {
  const Sheet made = sheet(40);
  const KdTree tree = build_kd_tree(made.points);
  const VertexGrid grid = build_vertex_grid(tree, made.indices);
  std::mt19937 random(13);
  std::uniform_real_distribution<float> along(0.0f, 0.4f), off(-0.01f, 0.01f);
  with_four_then_eight_lanes([&] {
    for (int i = 0; i < 1500; ++i) {
      const Vec3 q{along(random), along(random), off(random)};
      const float reach = i % 2 == 0 ? 0.0001f : by_tree(tree, q, 6).back().dist_sq;  // on a point's distance
      std::vector<std::pair<uint32_t, float>> want;
      for (uint32_t j = 0; j < made.points.size(); ++j) {
        const Vec3 d = q - made.points[j];
        const float dist = (d.x * d.x + d.y * d.y) + d.z * d.z;
        if (dist <= reach) want.push_back({j, dist});
      }
      GridWithin within;
      ASSERT_TRUE(grid_within(grid, tree, q, reach, within)) << "query " << i;
      std::vector<std::pair<uint32_t, float>> got;
      for (size_t j = 0; j < within.count; ++j) got.push_back({grid.indices[within.slots[j]], within.dists[j]});
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, want) << "query " << i;
      // seeded with a nearby point's answer: the nearest of what lies within the seeds' reach
      for (const size_t k : {1, 6, 8}) {
        std::vector<uint32_t> seeds;
        for (const Neighbor& found : by_tree(tree, q + Vec3{0.004f, 0.0f, -0.002f}, k)) seeds.push_back(found.index);
        const std::optional<float> seeded = grid_seed_reach(grid, tree, q, seeds, k);
        ASSERT_TRUE(seeded);
        ASSERT_TRUE(grid_within(grid, tree, q, *seeded, within));
        std::vector<Neighbor> out(k);
        out.resize(grid_nearest_of(grid, tree, q, within, out));
        ASSERT_EQ(out, by_tree(tree, q, k)) << "query " << i << ", k = " << k;
      }
    }
  });
  // more within reach than a list holds, a reach that is not finite, a point that is not, seeds
  // that bound nothing
  GridWithin within;
  EXPECT_FALSE(grid_within(grid, tree, {0.2f, 0.2f, 0.0f}, 0.006f, within));
  EXPECT_FALSE(grid_within(grid, tree, {0.2f, 0.2f, 0.0f}, std::numeric_limits<float>::infinity(), within));
  EXPECT_FALSE(grid_within(grid, tree, {std::numeric_limits<float>::quiet_NaN(), 0.2f, 0.0f}, 0.001f, within));
  EXPECT_FALSE(grid_seed_reach(grid, tree, {0.2f, 0.2f, 0.0f}, std::vector<uint32_t>{1, 1, 2, 3, 4, 5}, 6));
  EXPECT_FALSE(grid_seed_reach(grid, tree, {0.2f, 0.2f, 0.0f}, std::vector<uint32_t>{1, 2, 3}, 6));
  EXPECT_FALSE(grid_seed_reach(grid, tree, {0.2f, 0.2f, 0.0f}, std::vector<uint32_t>{1, 2, 3, 4, 5, 99999}, 6));
}

// A cloud filling a box (many rows of cells along y and z), reaches from a part of a cell to a
// few cells, queries on points, on cell borders and between: the gather holds exactly the points
// within reach, over every row of its box, in four lanes and in eight.
TEST(VertexGrid, WithinAReachOfACloudHoldsExactlyThePointsThatNear) {
  std::mt19937 random(17);
  std::uniform_real_distribution<float> inside(0.0f, 0.2f);
  std::uniform_real_distribution<float> near(-0.005f, 0.005f);
  std::vector<Vec3> points;
  std::vector<uint32_t> indices;  // small triangles of three points close together: they size the cells
  for (uint32_t i = 0; i < 1000; ++i) {
    const Vec3 p{inside(random), inside(random), inside(random)};
    points.insert(points.end(), {p, p + Vec3{near(random), near(random), near(random)},
                                 p + Vec3{near(random), near(random), near(random)}});
    indices.insert(indices.end(), {3 * i, 3 * i + 1, 3 * i + 2});
  }
  const KdTree tree = build_kd_tree(points);
  const VertexGrid grid = build_vertex_grid(tree, indices);
  ASSERT_FALSE(grid.cell_starts.empty());
  ASSERT_GT(grid.dims[1], 3);
  ASSERT_GT(grid.dims[2], 3);
  std::uniform_int_distribution<size_t> point(0, points.size() - 1);
  with_four_then_eight_lanes([&] {
    for (int i = 0; i < 1200; ++i) {
      Vec3 q{inside(random), inside(random), inside(random)};
      if (i % 3 == 1) q = points[point(random)];
      if (i % 3 == 2) {  // on a cell border along y and z
        q.y = float(grid.origin[1] + grid.cell * double(1 + i % (grid.dims[1] - 1)));
        q.z = float(grid.origin[2] + grid.cell * double(1 + (i / 3) % (grid.dims[2] - 1)));
      }
      const float radius = float(grid.cell) * (0.3f + 0.5f * float(i % 5));
      const float reach = radius * radius;
      std::vector<std::pair<uint32_t, float>> want;
      for (uint32_t j = 0; j < points.size(); ++j) {
        const Vec3 d = q - points[j];
        const float dist = (d.x * d.x + d.y * d.y) + d.z * d.z;
        if (dist <= reach) want.push_back({j, dist});
      }
      GridWithin within;
      const bool held = grid_within(grid, tree, q, reach, within);
      // a list holds every one up to a group of lanes short of full, never more than full
      if (want.size() <= kGridMostWithin - kGridPadding) {
        ASSERT_TRUE(held) << "query " << i;
      }
      if (want.size() > kGridMostWithin) {
        ASSERT_FALSE(held) << "query " << i;
      }
      if (!held) continue;
      std::vector<std::pair<uint32_t, float>> got;
      for (size_t j = 0; j < within.count; ++j) got.push_back({grid.indices[within.slots[j]], within.dists[j]});
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, want) << "query " << i;
    }
  });
}

TEST(VertexGrid, LeavesTheQueryToTheTreeWhereTheGridCannotServe) {
  const Sheet made = sheet(8);
  const KdTree tree = build_kd_tree(made.points);
  const VertexGrid grid = build_vertex_grid(tree, made.indices);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    Vec3 query;
    size_t k;
  };
  for (const Case& c : {Case{"k 0", {0.01f, 0.01f, 0.0f}, 0}, Case{"k above the count", {0.01f, 0.01f, 0.0f}, 200},
                        Case{"NaN query", {nan, 0.0f, 0.0f}, 3}, Case{"infinite query", {inf, 0.0f, 0.0f}, 3}}) {
    EXPECT_EQ(by_grid(grid, tree, c.query, c.k), by_tree(tree, c.query, c.k)) << c.what;
  }
  // a point that is not finite: no grid, the tree answers
  std::vector<Vec3> points = made.points;
  points[5].x = nan;
  const KdTree odd = build_kd_tree(points);
  const VertexGrid none = build_vertex_grid(odd, made.indices);
  EXPECT_TRUE(none.cell_starts.empty());
  EXPECT_EQ(by_grid(none, odd, {0.02f, 0.02f, 0.0f}, 6), by_tree(odd, {0.02f, 0.02f, 0.0f}, 6));
  // no points at all, and points without triangles
  const KdTree empty = build_kd_tree({});
  EXPECT_TRUE(by_grid(build_vertex_grid(empty, {}), empty, {0.0f, 0.0f, 0.0f}, 4).empty());
  const VertexGrid loose = build_vertex_grid(tree, {});
  EXPECT_FALSE(loose.cell_starts.empty());
  EXPECT_EQ(by_grid(loose, tree, {0.031f, 0.02f, 0.001f}, 8), by_tree(tree, {0.031f, 0.02f, 0.001f}, 8));
}

}  // namespace
}  // namespace tvl::refit
