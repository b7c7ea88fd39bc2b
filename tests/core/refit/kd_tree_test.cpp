#include "core/refit/kd_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <thread>

namespace tvl::refit {
namespace {

float dist_sq(const Vec3& a, const Vec3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return (dx * dx + dy * dy) + dz * dz;
}

// The k smallest distances by brute force, under the total order.
std::vector<float> brute_distances(const std::vector<Vec3>& points, const Vec3& q, size_t k) {
  std::vector<float> all;
  for (const Vec3& p : points) all.push_back(dist_sq(p, q));
  std::sort(all.begin(), all.end(), total_less);
  all.resize(std::min(k, all.size()));
  return all;
}

// A result is right when its distances are the brute-force ones, each entry's distance is
// that of its point, and no point is listed twice (ties may pick any of the tied points).
void expect_matches_brute_force(const KdTree& tree, const Vec3& q, uint64_t k) {
  const std::vector<Neighbor> got = kd_nearest(tree, q, k);
  const std::vector<float> want = brute_distances(tree.points, q, k);
  ASSERT_EQ(got.size(), want.size());
  std::vector<uint32_t> seen;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(total_order_key(got[i].dist_sq), total_order_key(want[i])) << "entry " << i << " k " << k;
    ASSERT_LT(got[i].index, tree.points.size());
    EXPECT_EQ(total_order_key(got[i].dist_sq), total_order_key(dist_sq(tree.points[got[i].index], q)));
    seen.push_back(got[i].index);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a point listed twice";
}

// Every split stretch holds the median property on its axis.
void expect_tree_layout(const KdTree& tree, size_t begin, size_t end, int depth) {
  if (end - begin < 2) return;
  const size_t mid = begin + (end - begin) / 2;
  const int axis = depth % 3;
  const float split = tree.points[tree.order[mid]][axis];
  for (size_t i = begin; i < mid; ++i) EXPECT_FALSE(total_less(split, tree.points[tree.order[i]][axis]));
  for (size_t i = mid + 1; i < end; ++i) EXPECT_FALSE(total_less(tree.points[tree.order[i]][axis], split));
  expect_tree_layout(tree, begin, mid, depth + 1);
  expect_tree_layout(tree, mid + 1, end, depth + 1);
}

TEST(KdTree, MatchesBruteForceOnRandomPoints) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
  for (size_t n : {1u, 2u, 3u, 17u, 1000u}) {
    std::vector<Vec3> points(n);
    for (Vec3& p : points) p = {coord(rng), coord(rng), coord(rng)};
    const KdTree tree = build_kd_tree(points);
    EXPECT_EQ(tree.points, points);
    std::vector<uint32_t> sorted = tree.order;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(sorted[i], i);
    expect_tree_layout(tree, 0, n, 0);
    for (int query = 0; query < 50; ++query) {
      const Vec3 q{coord(rng) * 1.5f, coord(rng) * 1.5f, coord(rng) * 1.5f};
      for (uint64_t k : {1u, 2u, 6u, 8u, 64u}) expect_matches_brute_force(tree, q, k);
    }
  }
}

TEST(KdTree, TiesOnALatticeWithDuplicates) {
  // Integer lattice, every point twice: many equal coordinates on every split axis and many
  // equal distances.
  std::vector<Vec3> points;
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 5; ++y)
      for (int z = 0; z < 4; ++z) {
        points.push_back({float(x), float(y), float(z)});
        points.push_back({float(x), float(y), float(z)});
      }
  const KdTree tree = build_kd_tree(points);
  expect_tree_layout(tree, 0, points.size(), 0);
  for (int x = -1; x <= 5; ++x)
    for (int y = -1; y <= 5; ++y)
      for (float z : {-0.5f, 0.0f, 1.5f, 2.0f})
        for (uint64_t k : {1u, 2u, 3u, 7u, 27u}) expect_matches_brute_force(tree, {float(x), float(y), z}, k);

  // a stored position: both duplicates at distance 0 with k = 2
  const std::vector<Neighbor> two = kd_nearest(tree, {2, 3, 1}, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].dist_sq, 0.0f);
  EXPECT_EQ(two[1].dist_sq, 0.0f);
  EXPECT_NE(two[0].index, two[1].index);
  EXPECT_EQ(points[two[0].index], Vec3(2, 3, 1));
  EXPECT_EQ(points[two[1].index], Vec3(2, 3, 1));
}

TEST(KdTree, CountEdgeCases) {
  const std::vector<Vec3> points = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  const KdTree tree = build_kd_tree(points);
  EXPECT_TRUE(kd_nearest(tree, {0, 0, 0}, 0).empty());
  EXPECT_TRUE(kd_nearest(build_kd_tree({}), {0, 0, 0}, 5).empty());

  // k beyond n: every point once, nearest first
  const std::vector<Neighbor> all = kd_nearest(tree, {0.1f, 0, 0}, 10);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].index, 0u);
  EXPECT_EQ(all[1].index, 1u);
  EXPECT_EQ(all[2].index, 2u);
  EXPECT_EQ(all[3].index, 3u);

  // a huge k reserves only what the tree can return
  const std::vector<Neighbor> huge = kd_nearest(tree, {0, 0, 0}, UINT64_MAX);
  EXPECT_EQ(huge.size(), 4u);
  EXPECT_LE(huge.capacity(), 5u);
}

TEST(KdTree, NanQueryGivesNanDistances) {
  std::vector<Vec3> points;
  for (int i = 0; i < 20; ++i) points.push_back({float(i), float(i % 3), 0});
  const KdTree tree = build_kd_tree(points);
  for (uint64_t k : {1u, 5u, 30u}) {
    const std::vector<Neighbor> got = kd_nearest(tree, {NAN, 0, 0}, k);
    ASSERT_EQ(got.size(), std::min<uint64_t>(k, 20));
    for (const Neighbor& n : got) EXPECT_TRUE(std::isnan(n.dist_sq));
  }
}

// helpers of this file only
namespace kd_tree_test {

// The answer as a plain depth-first visit gives it: each split's own point, then the side the
// query lies on, then the other side, stretches of at most 12 points in a row; the k nearest,
// and among equal distances the point visited first.
struct PlainVisit {
  const KdTree& tree;
  Vec3 q;
  std::vector<std::pair<float, uint32_t>> visited;  // (distance, index) in visit order

  void visit(size_t begin, size_t end, int axis) {
    if (end - begin <= 12) {
      for (size_t i = begin; i < end; ++i) visited.emplace_back(dist_sq(tree.nodes[i].point, q), tree.nodes[i].index);
      return;
    }
    const size_t mid = begin + (end - begin) / 2;
    visited.emplace_back(dist_sq(tree.nodes[mid].point, q), tree.nodes[mid].index);
    const float diff = q[axis] - tree.nodes[mid].point[axis];
    const bool right_is_near = diff >= 0.0f || std::isnan(diff);
    const int next = (axis + 1) % 3;
    if (right_is_near) {
      visit(mid + 1, end, next);
      visit(begin, mid, next);
    } else {
      visit(begin, mid, next);
      visit(mid + 1, end, next);
    }
  }
};

std::vector<Neighbor> plain_visit_nearest(const KdTree& tree, const Vec3& q, size_t k) {
  PlainVisit plain{tree, q, {}};
  plain.visit(0, tree.nodes.size(), 0);
  std::stable_sort(plain.visited.begin(), plain.visited.end(),
                   [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  std::vector<Neighbor> nearest;
  for (size_t i = 0; i < std::min(k, plain.visited.size()); ++i) nearest.push_back({plain.visited[i].first, plain.visited[i].second});
  return nearest;
}

bool same_neighbors(const std::vector<Neighbor>& a, const std::vector<Neighbor>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (total_order_key(a[i].dist_sq) != total_order_key(b[i].dist_sq) || a[i].index != b[i].index) return false;
  }
  return true;
}

}  // namespace kd_tree_test

using kd_tree_test::plain_visit_nearest;
using kd_tree_test::same_neighbors;

TEST(KdTree, TiesGoToThePointThePlainVisitReachesFirst) {
  // Coincident triples and a lattice: equal distances everywhere, also across split points.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> cell(0, 9);
  std::vector<Vec3> points;
  for (int i = 0; i < 900; ++i) {
    const Vec3 p{cell(rng) * 0.01f, cell(rng) * 0.01f, cell(rng) * 0.01f};
    for (int copy = 0; copy < 1 + i % 3; ++copy) points.push_back(p);
  }
  std::vector<Vec3> queries = points;
  queries.resize(300);
  for (int i = 0; i < 100; ++i) queries.push_back({cell(rng) * 0.005f, cell(rng) * 0.005f, cell(rng) * 0.005f});
  for (const bool finite : {true, false}) {
    // an infinite point makes the tree take its plain visit for every query
    std::vector<Vec3> tree_points = points;
    if (!finite) tree_points.push_back({INFINITY, 0, 0});
    const KdTree tree = build_kd_tree(tree_points);
    EXPECT_EQ(tree.boxes.empty(), !finite);
    for (const Vec3& q : queries) {
      for (size_t k : {1u, 2u, 3u, 5u, 8u, 13u, 70u}) {
        ASSERT_TRUE(same_neighbors(kd_nearest(tree, q, k), plain_visit_nearest(tree, q, k)))
            << "k " << k << " query " << q.x << " " << q.y << " " << q.z << (finite ? "" : " (plain tree)");
      }
    }
  }
}

TEST(KdTree, BufferAndReachQueriesEqualListQueries) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
  std::vector<Vec3> points(3000);
  for (Vec3& p : points) p = {coord(rng), coord(rng), coord(rng)};
  const KdTree tree = build_kd_tree(points);
  std::vector<Neighbor> buffer(100, Neighbor{-1.0f, 7});
  for (int query = 0; query < 200; ++query) {
    const Vec3 q{coord(rng), coord(rng), coord(rng)};
    for (size_t k : {0u, 1u, 6u, 64u, 65u, 100u}) {
      const size_t written = kd_nearest_into(tree, q, std::span(buffer).first(k));
      ASSERT_EQ(written, k);
      EXPECT_TRUE(same_neighbors(std::vector<Neighbor>(buffer.begin(), buffer.begin() + k), kd_nearest(tree, q, k)));
    }
  }
  // within a reach: the full answer without its entries beyond the reach
  for (int query = 0; query < 200; ++query) {
    const Vec3 q{coord(rng), coord(rng), coord(rng)};
    const std::vector<Neighbor> full = kd_nearest(tree, q, 8);
    for (const float reach : {0.0f, full[0].dist_sq, full[3].dist_sq, full[7].dist_sq, 10.0f, INFINITY}) {
      const size_t written = kd_nearest_within(tree, q, reach, std::span(buffer).first(8));
      std::vector<Neighbor> want;
      for (const Neighbor& n : full) {
        if (n.dist_sq <= reach) want.push_back(n);
      }
      EXPECT_TRUE(same_neighbors(std::vector<Neighbor>(buffer.begin(), buffer.begin() + written), want)) << reach;
    }
  }

  // more room than points: only the points are written
  const KdTree small = build_kd_tree({{0, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(kd_nearest_into(small, {0.9f, 0, 0}, buffer), 2u);
  EXPECT_EQ(buffer[0].index, 1u);
  EXPECT_EQ(buffer[1].index, 0u);
}

namespace kd_seeded_test {

// kd_nearest_seeded's answer against kd_nearest_into's: the same count and entries.
void expect_seeded_answer(const KdTree& tree, const Vec3& q, std::span<const uint32_t> seeds, size_t k) {
  std::vector<Neighbor> got(k, Neighbor{-1.0f, 7});
  std::vector<Neighbor> want(k, Neighbor{-2.0f, 9});
  ASSERT_EQ(kd_nearest_seeded(tree, q, seeds, got), kd_nearest_into(tree, q, want));
  EXPECT_TRUE(same_neighbors(got, want)) << "k " << k << " seeds " << seeds.size();
}

}  // namespace kd_seeded_test

// Seeds only bound the search: any seeds give the unseeded answer, ties included.
TEST(KdTree, SeededQueriesEqualUnseededOnes) {
  using kd_seeded_test::expect_seeded_answer;
  std::vector<Vec3> lattice;  // every point twice: many exactly equal distances
  for (int x = 0; x < 6; ++x)
    for (int y = 0; y < 6; ++y)
      for (int z = 0; z < 5; ++z) {
        lattice.push_back({float(x), float(y), float(z)});
        lattice.push_back({float(x), float(y), float(z)});
      }
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coord(-1.0f, 6.0f);
  std::vector<Vec3> cloud(2000);
  for (Vec3& p : cloud) p = {coord(rng), coord(rng), coord(rng)};
  std::vector<Vec3> with_nan = cloud;  // a tree with a non-finite point takes the plain visit
  with_nan[5] = {NAN, 0.0f, 0.0f};
  for (const std::vector<Vec3>* points : {&lattice, &cloud, &with_nan}) {
    const KdTree tree = build_kd_tree(*points);
    const uint32_t n = static_cast<uint32_t>(points->size());
    std::uniform_int_distribution<uint32_t> any_point(0, n - 1);
    for (int query = 0; query < 150; ++query) {
      const Vec3 q = query % 3 == 0 ? Vec3{float(query % 7), float(query % 5), float(query % 4)}
                                    : Vec3{coord(rng), coord(rng), coord(rng)};
      for (size_t k : {1u, 6u, 8u, 20u}) {
        std::vector<uint32_t> exact;  // the answer itself: the tightest bound
        for (const Neighbor& near : kd_nearest(tree, q, k)) exact.push_back(near.index);
        expect_seeded_answer(tree, q, exact, k);
        std::vector<uint32_t> moved;  // a nearby query's answer
        for (const Neighbor& near : kd_nearest(tree, q + Vec3(0.3f, -0.2f, 0.1f), k)) moved.push_back(near.index);
        expect_seeded_answer(tree, q, moved, k);
        std::vector<uint32_t> random;  // far seeds, distinct
        while (random.size() < k) {
          const uint32_t i = any_point(rng);
          if (std::find(random.begin(), random.end(), i) == random.end()) random.push_back(i);
        }
        expect_seeded_answer(tree, q, random, k);
        // ignored seeds: one repeated, one out of range, too few
        std::vector<uint32_t> repeated = exact;
        if (k > 1) repeated[k - 1] = repeated[0];
        expect_seeded_answer(tree, q, repeated, k);
        std::vector<uint32_t> out_of_range = exact;
        out_of_range[0] = n;
        expect_seeded_answer(tree, q, out_of_range, k);
        expect_seeded_answer(tree, q, std::span(exact).first(k - 1), k);
      }
    }
    // a non-finite query
    const std::vector<uint32_t> first_three{0, 1, 2};
    expect_seeded_answer(tree, {NAN, 1.0f, 1.0f}, first_three, 3);
  }
}

TEST(KdTree, ConcurrentQueriesEqualSequentialOnes) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
  std::vector<Vec3> points(5000);
  for (Vec3& p : points) p = {coord(rng), coord(rng), coord(rng)};
  const KdTree tree = build_kd_tree(points);
  std::vector<Vec3> queries(2000);
  for (Vec3& q : queries) q = {coord(rng), coord(rng), coord(rng)};
  std::vector<std::vector<Neighbor>> sequential;
  for (const Vec3& q : queries) sequential.push_back(kd_nearest(tree, q, 8));

  std::vector<std::vector<Neighbor>> parallel(queries.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = t; i < queries.size(); i += 8) parallel[i] = kd_nearest(tree, queries[i], 8);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(parallel, sequential);
}

}  // namespace
}  // namespace tvl::refit
