// Static three-dimensional point index with k-nearest queries: an implicit balanced
// k-d tree laid out in one flat permutation of the point indices (no nodes, no pointers).
#pragma once

#include "core/refit/geometry.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tvl::refit {

// Far coordinates past the end of KdTree::xs, ys and zs.
inline constexpr size_t kKdPadding = 12;

// A point of the tree in tree order, with its place in the point list (16 bytes, so a
// query reads position and index from one cache line).
struct KdNode {
  Vec3 point;
  uint32_t index;
};

// The bounding box of one stretch of the tree.
struct KdBox {
  Vec3 low;
  Vec3 high;
};

// A built tree; never changes after build_kd_tree, so any number of threads may query it.
struct KdTree {
  std::vector<Vec3> points;     // the points handed to the build, unchanged and in their order
  std::vector<uint32_t> order;  // permutation of 0..n-1; a split stretch's node sits at ⌊length/2⌋
  std::vector<KdNode> nodes;    // {points[order[i]], order[i]} for every i
  // Per stretch that queries descend into or scan, numbered like a binary heap (the whole
  // list 0, the halves of stretch i 2i + 1 and 2i + 2); empty when a coordinate is not finite.
  std::vector<KdBox> boxes;
  // The nodes' coordinates one axis a list, each padded with kKdPadding far values so a
  // scan may read a whole bucket's width past the last node; empty with `boxes`.
  std::vector<float> xs, ys, zs;
};

// One query answer: squared distance to the query point and the point's place in `points`.
struct Neighbor {
  float dist_sq = 0.0f;
  uint32_t index = 0;

  bool operator==(const Neighbor&) const = default;
};

// Builds the tree over `points` (taken over; any length, at most 2^32 - 1 points).
KdTree build_kd_tree(std::vector<Vec3> points);

// The min(k, n) points nearest to `query`, nearest first. Squared distances add
// (dx² + dy²) + dz²; among points at exactly the k-th distance the first one visited stays.
// A point at a not-a-number distance is never among the nearest, so a not-a-number query
// finds nothing and points with not-a-number coordinates can leave fewer than min(k, n).
std::vector<Neighbor> kd_nearest(const KdTree& tree, const Vec3& query, uint64_t k);

// kd_nearest with k = out.size(), written into `out` without allocating; returns how many
// entries it wrote (min(k, n), or fewer as kd_nearest says).
size_t kd_nearest_into(const KdTree& tree, const Vec3& query, std::span<Neighbor> out);

// kd_nearest_into's answer without its entries farther than `reach` (a squared distance),
// found without looking farther; returns how many entries it wrote.
size_t kd_nearest_within(const KdTree& tree, const Vec3& query, float reach, std::span<Neighbor> out);

// kd_nearest_into's answer, found faster when `seeds` (places in `points`) name points near
// the query, such as a nearby query's answer: at least min(k, n) distinct seeds bound the
// search by the farthest of them. Too few, repeated or out-of-range seeds are ignored.
size_t kd_nearest_seeded(const KdTree& tree, const Vec3& query, std::span<const uint32_t> seeds,
                         std::span<Neighbor> out);

// True when a query at `query` visits tree place `a` (a position in `nodes`) before place `b`
// (a != b): how the queries above settle a tie between two points at exactly one distance.
bool kd_visited_before(const KdTree& tree, const Vec3& query, uint32_t a, uint32_t b);

// Stretches of the tree at most this long are scanned in a row rather than split further.
inline constexpr size_t kKdLeafSize = 12;

}  // namespace tvl::refit
