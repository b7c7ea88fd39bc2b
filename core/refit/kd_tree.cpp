// K-d tree: median splits by selection (std::nth_element) cycling x, y, z with depth,
// queried depth-first, near side first. A far side is skipped when the squared distance
// from the query to its cell (built from the per-axis distances to the splitting planes
// crossed so far, as in Arya and Mount's incremental distance) is not below the worst of
// the k kept so far; that bound is never above the true distance of any point in the cell,
// so skipping changes nothing a visit would have changed. The k best are kept sorted, and
// short stretches are scanned in a row like the buckets of a bucketed tree.
#include "core/refit/kd_tree.h"

#include <algorithm>
#include <cassert>

namespace tvl::refit {
namespace {

// Splits entries[begin, end) at its median on `axis`, then both halves one level deeper.
void split_stretch(std::vector<KdNode>& entries, size_t begin, size_t end, int axis) {
  while (end - begin >= 2) {
    const size_t mid = begin + (end - begin) / 2;
    std::nth_element(entries.begin() + begin, entries.begin() + mid, entries.begin() + end,
                     [axis](const KdNode& a, const KdNode& b) { return total_less(a.point[axis], b.point[axis]); });
    const int next_axis = axis == 2 ? 0 : axis + 1;
    split_stretch(entries, begin, mid, next_axis);
    begin = mid + 1;
    axis = next_axis;
  }
}

// Queries scan stretches this short instead of descending further (the build still splits
// them). Tuned on the 50,000-vertex body fixture with k = 1, 6 and 8: 1 is ~1.3x slower,
// 8 to 32 are within noise of each other, 12 was best.
constexpr size_t kLeafSize = 12;

struct Query {
  const KdNode* nodes;
  Vec3 q;
  size_t k;
  Neighbor* list;           // the k best so far, ascending by distance
  size_t count = 0;
  int32_t worst_key = 0;    // total-order key of list[k - 1] once the list is full

  bool full() const { return count == k; }

  // Keeps (dist_sq, index) when the list has room or it is strictly nearer than the worst;
  // it goes after kept entries of equal distance.
  void offer(float dist_sq, uint32_t index) {
    const int32_t key = total_order_key(dist_sq);
    size_t at;
    if (count < k) {
      at = count++;
    } else if (key < worst_key) {
      at = k - 1;
    } else {
      return;
    }
    while (at > 0 && key < total_order_key(list[at - 1].dist_sq)) {
      list[at] = list[at - 1];
      --at;
    }
    list[at] = {dist_sq, index};
    if (count == k) worst_key = total_order_key(list[k - 1].dist_sq);
  }

  void visit(size_t i) {
    const KdNode& node = nodes[i];
    const float dx = q.x - node.point.x;
    const float dy = q.y - node.point.y;
    const float dz = q.z - node.point.z;
    offer((dx * dx + dy * dy) + dz * dz, node.index);
  }

  // `cell` holds the query's distance to the current cell on each axis (0 inside).
  void search(size_t begin, size_t end, int axis, Vec3 cell) {
    // The near side is searched by recursion, the far side in this loop.
    while (begin < end) {
      if (end - begin <= kLeafSize) {
        for (size_t i = begin; i < end; ++i) visit(i);
        return;
      }
      const size_t mid = begin + (end - begin) / 2;
      visit(mid);
      const float diff = q[axis] - nodes[mid].point[axis];
      const int next_axis = axis == 2 ? 0 : axis + 1;
      const bool right_is_near = diff >= 0.0f || std::isnan(diff);
      if (right_is_near) {
        search(mid + 1, end, next_axis, cell);
      } else {
        search(begin, mid, next_axis, cell);
      }
      cell[axis] = diff;
      if (full() && total_order_key((cell.x * cell.x + cell.y * cell.y) + cell.z * cell.z) >= worst_key) return;
      if (right_is_near) {
        end = mid;
      } else {
        begin = mid + 1;
      }
      axis = next_axis;
    }
  }
};

}  // namespace

KdTree build_kd_tree(std::vector<Vec3> points) {
  assert(points.size() <= UINT32_MAX);
  const size_t n = points.size();
  KdTree tree;
  tree.nodes.resize(n);
  for (size_t i = 0; i < n; ++i) tree.nodes[i] = {points[i], static_cast<uint32_t>(i)};
  split_stretch(tree.nodes, 0, n, 0);
  tree.order.resize(n);
  for (size_t i = 0; i < n; ++i) tree.order[i] = tree.nodes[i].index;
  tree.points = std::move(points);
  return tree;
}

std::vector<Neighbor> kd_nearest(const KdTree& tree, const Vec3& query, uint64_t k) {
  std::vector<Neighbor> result;
  const size_t n = tree.order.size();
  if (k == 0 || n == 0) return result;
  const size_t kept = static_cast<size_t>(std::min<uint64_t>(k, n));
  // The working list is the result; room for one more entry than it keeps. Until it is
  // full nothing is skipped, so all of its places get filled.
  result.reserve(kept + 1);
  result.resize(kept);
  Query search{tree.nodes.data(), query, kept, result.data()};
  search.search(0, n, 0, Vec3(0.0f));
  assert(search.count == kept);
  return result;
}

}  // namespace tvl::refit
