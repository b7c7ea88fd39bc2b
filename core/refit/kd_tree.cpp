// K-d tree: median splits by selection (std::nth_element) cycling x, y, z with depth. The
// answer of a query is defined by a plain depth-first visit (each split's own point, then the
// side the query lies on, then the other side; stretches of at most kLeafSize points scanned
// in a row like the buckets of a bucketed tree): the k smallest squared distances, and among
// equal distances the point visited first.
//
// Queries with a finite point on a tree with finite points reach that answer faster: a
// stretch is skipped when the squared distance from the query to its bounding box is above
// the worst of the k kept so far (rounding is monotonic, so the bound is never above the
// computed distance of any point in the box), and a split's own point is looked at after
// the near side, when the list is tight and its distance to the splitting plane usually rules
// it out. Kept entries carry their place in the tree, so a tie is settled by walking the
// plain visit order (rare: only exactly equal distances). Other queries take the plain visit
// with Arya and Mount's incremental distance to the cells of the splitting planes crossed
// so far, skipping a far side whose bound is not below the worst (every point kept was
// visited before it).
//
// The split axis is a template parameter, so every coordinate read is a fixed offset. The
// build splits long stretches' halves in parallel and selects 8-byte entries (one coordinate
// as an integer key whose order is the IEEE 754 totalOrder, and the point's index): the same
// comparisons and moves as on the points themselves, so the same layout, at a fraction of
// the cost.
#include "core/refit/kd_tree.h"

#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/refit/float4.h"

namespace tvl::refit {
namespace {

constexpr int next_axis(int axis) { return axis == 2 ? 0 : axis + 1; }

// Stretches this short are scanned in a row instead of descending further (the build still
// splits them). Tuned on the 50,000-vertex body fixture with k = 1, 6 and 8: 1 is ~1.3x
// slower, 8 to 32 are within noise of each other, 12 was best. It also fixes the visit
// order, and so which of several equally distant points is kept.
constexpr size_t kLeafSize = kKdLeafSize;
static_assert(kKdPadding >= kLeafSize);

// Answers kept on the stack; more are kept in an allocated list.
constexpr size_t kStackAnswers = 64;

template <int Axis>
float coordinate(const Vec3& v) {
  if constexpr (Axis == 0) return v.x;
  if constexpr (Axis == 1) return v.y;
  return v.z;
}

template <int Axis>
void set_coordinate(Vec3& v, float value) {
  if constexpr (Axis == 0) v.x = value;
  if constexpr (Axis == 1) v.y = value;
  if constexpr (Axis == 2) v.z = value;
}

float dist_sq(const Vec3& q, const Vec3& p) {
  const float dx = q.x - p.x;
  const float dy = q.y - p.y;
  const float dz = q.z - p.z;
  return (dx * dx + dy * dy) + dz * dz;
}

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// [SECTION] build

// A point during the selection: its coordinate on the stretch's axis as a total-order key.
struct SelectEntry {
  int32_t key;
  uint32_t index;
};

using PointKeys = std::array<int32_t, 3>;

// Stretches at least this long split their halves as two tasks of the shared pool (each
// task touches only its own half, so the layout never depends on the threads). Halves of
// 4,096 points take ~0.3 ms, far above a task's cost.
constexpr size_t kParallelStretch = 8192;

// Splits entries[begin, end) at its median on `Axis`, then both halves one level deeper.
template <int Axis>
void split_stretch(SelectEntry* entries, const PointKeys* keys, size_t begin, size_t end) {
  if (end - begin < 2) return;
  const size_t mid = begin + (end - begin) / 2;
  std::nth_element(entries + begin, entries + mid, entries + end,
                   [](const SelectEntry& a, const SelectEntry& b) { return a.key < b.key; });
  if (end - begin < 3) return;  // halves of at most one point are not split
  for (size_t i = begin; i < end; ++i) entries[i].key = keys[entries[i].index][next_axis(Axis)];
  if (end - begin >= kParallelStretch) {
    tbb::parallel_invoke([=] { split_stretch<next_axis(Axis)>(entries, keys, begin, mid); },
                         [=] { split_stretch<next_axis(Axis)>(entries, keys, mid + 1, end); });
  } else {
    split_stretch<next_axis(Axis)>(entries, keys, begin, mid);
    split_stretch<next_axis(Axis)>(entries, keys, mid + 1, end);
  }
}

void include(KdBox& box, const Vec3& p) {
  box.low = {std::min(box.low.x, p.x), std::min(box.low.y, p.y), std::min(box.low.z, p.z)};
  box.high = {std::max(box.high.x, p.x), std::max(box.high.y, p.y), std::max(box.high.z, p.z)};
}

// Fills boxes[id] and those below it for the stretch nodes[begin, end) (not empty).
void fill_boxes(const std::vector<KdNode>& nodes, std::vector<KdBox>& boxes, size_t id, size_t begin, size_t end) {
  const size_t mid = begin + (end - begin) / 2;
  KdBox box{nodes[mid].point, nodes[mid].point};
  if (end - begin <= kLeafSize) {
    for (size_t i = begin; i < end; ++i) include(box, nodes[i].point);
  } else {
    fill_boxes(nodes, boxes, 2 * id + 1, begin, mid);
    fill_boxes(nodes, boxes, 2 * id + 2, mid + 1, end);
    for (size_t child : {2 * id + 1, 2 * id + 2}) {
      include(box, boxes[child].low);
      include(box, boxes[child].high);
    }
  }
  boxes[id] = box;
}

// Heap places needed for a tree of n points: the left half is never the shorter, so the
// deepest scanned stretch lies on the leftmost path.
size_t box_count(size_t n) {
  size_t depth = 0;
  for (size_t length = n; length > kLeafSize; length /= 2) ++depth;
  return (size_t{2} << depth) - 1;
}

// [SECTION] plain visit (any query)

struct PlainQuery {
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

  // `cell` holds the query's distance to the current cell on each axis (0 inside).
  template <int Axis>
  void search(size_t begin, size_t end, Vec3 cell) {
    if (end - begin <= kLeafSize) {
      for (size_t i = begin; i < end; ++i) offer(dist_sq(q, nodes[i].point), nodes[i].index);
      return;
    }
    const size_t mid = begin + (end - begin) / 2;
    const KdNode& node = nodes[mid];
    offer(dist_sq(q, node.point), node.index);
    const float diff = coordinate<Axis>(q) - coordinate<Axis>(node.point);
    const bool right_is_near = diff >= 0.0f || std::isnan(diff);
    if (right_is_near) {
      search<next_axis(Axis)>(mid + 1, end, cell);
    } else {
      search<next_axis(Axis)>(begin, mid, cell);
    }
    set_coordinate<Axis>(cell, diff);
    if (full() && total_order_key((cell.x * cell.x + cell.y * cell.y) + cell.z * cell.z) >= worst_key) return;
    if (right_is_near) {
      search<next_axis(Axis)>(begin, mid, cell);
    } else {
      search<next_axis(Axis)>(mid + 1, end, cell);
    }
  }
};

// [SECTION] bounded visit (finite query, finite tree)
//
// Every distance and bound here is +0, positive or +inf, where the order of the floats is
// the total order: plain float comparisons serve.

using namespace lanes;

// A kept answer and its place in the tree.
struct Kept {
  float dist_sq;
  uint32_t place;  // position in KdTree::nodes
};

// K > 0 fixes the list's length at compile time (the common lengths unroll); 0 reads `k`.
template <size_t K>
struct BoundedQuery {
  const KdTree& tree;
  Vec3 q;
  size_t k_;
  constexpr size_t length() const { return K > 0 ? K : k_; }
  Kept* list;                 // the k best so far, ascending by (distance, plain visit order)
  size_t count = 0;
  float worst = kInfinity;    // list[k - 1]'s distance once the list is full

  static constexpr float kInfinity = std::numeric_limits<float>::infinity();

  bool before(float dist, uint32_t place, const Kept& kept) const {
    return dist < kept.dist_sq || (dist == kept.dist_sq && kd_visited_before(tree, q, place, kept.place));
  }

  // Nothing at this bound or farther can be kept (an equal distance may still win its tie).
  bool beyond(float bound) const { return bound > worst; }

  void offer(float dist, uint32_t place) {
    size_t at;
    if (count < length()) {
      at = count++;
    } else if (before(dist, place, list[length() - 1])) {
      at = length() - 1;
    } else {
      return;
    }
    while (at > 0 && before(dist, place, list[at - 1])) {
      list[at] = list[at - 1];
      --at;
    }
    list[at] = {dist, place};
    if (count == length()) worst = list[length() - 1].dist_sq;
  }

  // Squared distance from the query to the box (0 inside), without branches: (g + |g|) / 2
  // is g for a gap g > 0 and 0 otherwise (a doubled gap that overflows squares to +inf as
  // the gap itself would).
  float box_dist_sq(const KdBox& box) const {
    const auto gap = [](float v, float low, float high) {
      const float below = low - v;
      const float above = v - high;
      const float g = below > above ? below : above;
      return (g + std::fabs(g)) * 0.5f;
    };
    const float dx = gap(q.x, box.low.x, box.high.x);
    const float dy = gap(q.y, box.low.y, box.high.y);
    const float dz = gap(q.z, box.low.z, box.high.z);
    return (dx * dx + dy * dy) + dz * dz;
  }

  // Distances of a whole bucket's width at once (past the end the padding is far away).
  void scan(size_t begin, size_t end) {
    // four lanes at a time, each lane the same operations in the same order as one point's
    // distance alone, so the same bits
    static_assert(kLeafSize % kLanes == 0);
    float dists[kLeafSize];
    const float* xs = tree.xs.data() + begin;
    const float* ys = tree.ys.data() + begin;
    const float* zs = tree.zs.data() + begin;
    const Float4 qx = splat(q.x), qy = splat(q.y), qz = splat(q.z), reach = splat(worst);
    // one bit per entry within reach (ties included); offer() turns down those an entry before
    // them has since put out of reach
    unsigned in_reach = 0;
    for (size_t i = 0; i < kLeafSize; i += kLanes) {
      const Float4 dx = qx - load4(xs + i);
      const Float4 dy = qy - load4(ys + i);
      const Float4 dz = qz - load4(zs + i);
      const Float4 d = (dx * dx + dy * dy) + dz * dz;
      in_reach |= mask_bits(d <= reach) << i;
      std::memcpy(dists + i, &d, sizeof d);
    }
    in_reach &= (1u << (end - begin)) - 1u;
    for (; in_reach != 0; in_reach &= in_reach - 1) {
      const unsigned i = unsigned(std::countr_zero(in_reach));
      offer(dists[i], static_cast<uint32_t>(begin + i));
    }
  }

  // The stretch nodes[begin, end) whose box is boxes[id]. The side the query lies on is
  // entered without looking at its box (it is rarely out of reach), the other side only when
  // its box is in reach.
  template <int Axis>
  void search(size_t id, size_t begin, size_t end) {
    if (end - begin <= kLeafSize) {
      scan(begin, end);
      return;
    }
    const size_t mid = begin + (end - begin) / 2;
    const KdNode& node = tree.nodes[mid];
    const float diff = coordinate<Axis>(q) - coordinate<Axis>(node.point);
    size_t near_id = 2 * id + 1, near_begin = begin, near_end = mid;
    size_t far_id = 2 * id + 2, far_begin = mid + 1, far_end = end;
    if (diff >= 0.0f) {
      std::swap(near_id, far_id);
      std::swap(near_begin, far_begin);
      std::swap(near_end, far_end);
    }
    const KdBox* boxes = tree.boxes.data();
    this->template search<next_axis(Axis)>(near_id, near_begin, near_end);
    // the split's point lies on its plane: at least diff² away
    if (!beyond(diff * diff)) {
      const float dist = dist_sq(q, node.point);
      if (!beyond(dist)) offer(dist, static_cast<uint32_t>(mid));
    }
    if (!beyond(box_dist_sq(boxes[far_id]))) this->template search<next_axis(Axis)>(far_id, far_begin, far_end);
  }
};

}  // namespace

KdTree build_kd_tree(std::vector<Vec3> points) {
  assert(points.size() <= UINT32_MAX);
  const size_t n = points.size();
  std::vector<PointKeys> keys(n);
  std::vector<SelectEntry> entries(n);
  for (size_t i = 0; i < n; ++i) {
    const Vec3& p = points[i];
    keys[i] = {total_order_key(p.x), total_order_key(p.y), total_order_key(p.z)};
    entries[i] = {keys[i][0], static_cast<uint32_t>(i)};
  }
  split_stretch<0>(entries.data(), keys.data(), 0, n);

  KdTree tree;
  tree.nodes.resize(n);
  tree.order.resize(n);
  bool all_finite = true;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t index = entries[i].index;
    tree.nodes[i] = {points[index], index};
    tree.order[i] = index;
    all_finite = all_finite && finite(points[index]);
  }
  if (n > 0 && all_finite) {
    tree.boxes.resize(box_count(n));
    fill_boxes(tree.nodes, tree.boxes, 0, 0, n);
    for (std::vector<float>* axis : {&tree.xs, &tree.ys, &tree.zs}) axis->resize(n + kKdPadding, kFarDistance);
    for (size_t i = 0; i < n; ++i) {
      tree.xs[i] = tree.nodes[i].point.x;
      tree.ys[i] = tree.nodes[i].point.y;
      tree.zs[i] = tree.nodes[i].point.z;
    }
  }
  tree.points = std::move(points);
  return tree;
}

namespace {

// The answer for `query` within `reach` (+inf: all of it) into `out`.
size_t nearest(const KdTree& tree, const Vec3& query, float reach, std::span<Neighbor> out) {
  const size_t n = tree.nodes.size();
  const size_t kept = std::min(out.size(), n);
  if (kept == 0) return 0;
  if (tree.boxes.empty() || !finite(query)) {
    // Until the list is full nothing is skipped, so all of its places get filled.
    PlainQuery search{tree.nodes.data(), query, kept, out.data()};
    search.search<0>(0, n, Vec3(0.0f));
    assert(search.count == kept);
    size_t within = 0;
    while (within < kept && !total_less(reach, out[within].dist_sq)) ++within;
    return within;
  }
  std::array<Kept, kStackAnswers> stack_list;
  std::vector<Kept> heap_list;
  Kept* list = stack_list.data();
  if (kept > kStackAnswers) {
    heap_list.resize(kept);
    list = heap_list.data();
  }
  // Nothing beyond the reach is offered or searched, as if the list were full at it.
  const auto run = [&]<size_t K>() {
    BoundedQuery<K> search{tree, query, kept, list, 0, reach};
    search.template search<0>(0, 0, n);
    return search.count;
  };
  size_t count;
  switch (kept) {
    case 1: count = run.template operator()<1>(); break;
    case 6: count = run.template operator()<6>(); break;
    case 8: count = run.template operator()<8>(); break;
    default: count = run.template operator()<0>(); break;
  }
  for (size_t i = 0; i < count; ++i) out[i] = {list[i].dist_sq, tree.nodes[list[i].place].index};
  return count;
}

}  // namespace

bool kd_visited_before(const KdTree& tree, const Vec3& query, uint32_t a, uint32_t b) {
  size_t begin = 0, end = tree.nodes.size();
  int axis = 0;
  while (end - begin > kLeafSize) {
    const size_t mid = begin + (end - begin) / 2;
    if (a == mid) return true;
    if (b == mid) return false;
    const bool a_right = a > mid;
    const float diff = query[axis] - tree.nodes[mid].point[axis];
    if (a_right != (b > mid)) return a_right == (diff >= 0.0f || std::isnan(diff));
    if (a_right) {
      begin = mid + 1;
    } else {
      end = mid;
    }
    axis = next_axis(axis);
  }
  return a < b;
}

size_t kd_nearest_into(const KdTree& tree, const Vec3& query, std::span<Neighbor> out) {
  return nearest(tree, query, std::numeric_limits<float>::infinity(), out);
}

size_t kd_nearest_within(const KdTree& tree, const Vec3& query, float reach, std::span<Neighbor> out) {
  return nearest(tree, query, reach, out);
}

size_t kd_nearest_seeded(const KdTree& tree, const Vec3& query, std::span<const uint32_t> seeds,
                         std::span<Neighbor> out) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  const size_t n = tree.points.size();
  const size_t kept = std::min(out.size(), n);
  if (seeds.size() < kept) return nearest(tree, query, kInfinity, out);
  // min(k, n) distinct points lie within the farthest seed, so the k nearest do too; one
  // step up keeps the bound above every seed's distance however it is rounded
  float farthest = 0.0f;
  for (size_t i = 0; i < seeds.size(); ++i) {
    if (seeds[i] >= n) return nearest(tree, query, kInfinity, out);
    for (size_t j = 0; j < i; ++j) {
      if (seeds[j] == seeds[i]) return nearest(tree, query, kInfinity, out);
    }
    const float d = dist_sq(query, tree.points[seeds[i]]);
    if (std::isnan(d)) return nearest(tree, query, kInfinity, out);
    farthest = d > farthest ? d : farthest;
  }
  const float reach = std::nextafter(farthest, kInfinity);
  return nearest(tree, query, reach, out);
}

std::vector<Neighbor> kd_nearest(const KdTree& tree, const Vec3& query, uint64_t k) {
  std::vector<Neighbor> result(static_cast<size_t>(std::min<uint64_t>(k, tree.nodes.size())));
  kd_nearest_into(tree, query, result);
  return result;
}

}  // namespace tvl::refit
