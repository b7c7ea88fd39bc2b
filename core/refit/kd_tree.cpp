// K-d tree: median splits by selection (std::nth_element) cycling x, y, z with depth,
// queried depth-first, near side first, far sides pruned by the squared distance to the
// splitting plane against the worst of a bounded max-heap of the k best so far.
#include "core/refit/kd_tree.h"

#include <algorithm>
#include <cassert>

namespace tvl::refit {
namespace {

// Splits order[begin, end) at its median on `axis`, then both halves one level deeper.
void split_stretch(const std::vector<Vec3>& points, std::vector<uint32_t>& order, size_t begin, size_t end,
                   int axis) {
  while (end - begin >= 2) {
    const size_t mid = begin + (end - begin) / 2;
    std::nth_element(order.begin() + begin, order.begin() + mid, order.begin() + end,
                     [&](uint32_t a, uint32_t b) { return total_less(points[a][axis], points[b][axis]); });
    const int next_axis = axis == 2 ? 0 : axis + 1;
    split_stretch(points, order, begin, mid, next_axis);
    begin = mid + 1;
    axis = next_axis;
  }
}

// Max-heap order on the squared distance, IEEE 754 totalOrder.
bool farther_last(const Neighbor& a, const Neighbor& b) { return total_less(a.dist_sq, b.dist_sq); }

struct Query {
  const Vec3* node_points;
  const uint32_t* order;
  Vec3 q;
  size_t k;
  std::vector<Neighbor>* heap;

  void offer(float dist_sq, uint32_t index) {
    std::vector<Neighbor>& h = *heap;
    if (h.size() < k) {
      h.push_back({dist_sq, index});
      std::push_heap(h.begin(), h.end(), farther_last);
    } else if (total_less(dist_sq, h.front().dist_sq)) {
      std::pop_heap(h.begin(), h.end(), farther_last);
      h.back() = {dist_sq, index};
      std::push_heap(h.begin(), h.end(), farther_last);
    }
  }

  void search(size_t begin, size_t end, int axis) {
    // The far side is searched in this loop, the near side by recursion.
    while (begin < end) {
      const size_t mid = begin + (end - begin) / 2;
      const Vec3& p = node_points[mid];
      const float dx = q.x - p.x;
      const float dy = q.y - p.y;
      const float dz = q.z - p.z;
      offer((dx * dx + dy * dy) + dz * dz, order[mid]);
      const float diff = axis == 0 ? dx : (axis == 1 ? dy : dz);
      const int next_axis = axis == 2 ? 0 : axis + 1;
      const bool right_is_near = diff >= 0.0f || std::isnan(diff);
      if (right_is_near) {
        search(mid + 1, end, next_axis);
      } else {
        search(begin, mid, next_axis);
      }
      if (heap->size() == k && !total_less(diff * diff, heap->front().dist_sq)) return;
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
  KdTree tree;
  tree.points = std::move(points);
  const size_t n = tree.points.size();
  tree.order.resize(n);
  for (size_t i = 0; i < n; ++i) tree.order[i] = static_cast<uint32_t>(i);
  split_stretch(tree.points, tree.order, 0, n, 0);
  tree.node_points.resize(n);
  for (size_t i = 0; i < n; ++i) tree.node_points[i] = tree.points[tree.order[i]];
  return tree;
}

std::vector<Neighbor> kd_nearest(const KdTree& tree, const Vec3& query, uint64_t k) {
  std::vector<Neighbor> result;
  const size_t n = tree.order.size();
  if (k == 0 || n == 0) return result;
  const size_t kept = static_cast<size_t>(std::min<uint64_t>(k, n));
  // The heap's storage becomes the result; room for one more entry than it keeps.
  result.reserve(kept + 1);
  Query search{tree.node_points.data(), tree.order.data(), query, kept, &result};
  search.search(0, n, 0);
  std::sort_heap(result.begin(), result.end(), farther_last);
  return result;
}

}  // namespace tvl::refit
