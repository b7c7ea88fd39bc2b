// Vertex grid: the vertices counting-sorted into cells (x fastest, so a row of cells is one
// run of entries) with their coordinates one axis a list, scanned four at a time. A query
// reads its own cell, then the 26 around it nearest bound first (faces, edges, corners), each
// only while its gap to the query can still hold a vertex to keep; farther shells follow
// when the block does not settle it. A shell is enough once the nearest face of the searched
// block lies farther than the worst of the k kept: squared distances are computed exactly as
// the tree computes them, and the block's bound carries a margin far above the rounding of
// either side, so no point left out could be as near as one kept. Equal distances are
// ordered by the tree's own visit order, so the answer is the tree's, entry for entry. A
// query whose answer lies beyond a few shells (far from the body) finishes in the tree,
// bounded by what the shells found. A query with k seeds (the answer of a point nearby) reads
// only the box of cells around the ball through the k-th nearest seed, row by row, gathers
// every vertex within that ball, then places the nearest k.
#include "core/refit/vertex_grid.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstring>
#include <cmath>
#include <limits>

#include <immintrin.h>

#include "core/refit/float4.h"
#include "core/refit/transpose_eight.h"

namespace tvl::refit {
namespace {

// A cell's edge in typical triangle edges: the 6 or 8 nearest vertices of a point on the
// skin then mostly lie in the point's own cell and the 26 around it.
constexpr double kCellEdges = 2.0;
// The grid holds at most this many cells per vertex (plus a few); coarser cells otherwise.
constexpr double kMostCellsPerVertex = 4.0;
// Shells searched before the tree takes over.
constexpr int32_t kMostShells = 2;
// Answers kept on the stack; longer ones go to the tree.
constexpr size_t kMostKept = 64;
// The block's bound is lowered by this share before it rules anything out: far more than the
// few units in the last place by which either squared distance can be off.
constexpr double kBoundMargin = 1e-5;

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Mean length of the triangles' edges (0 when there is none of positive finite length).
double mean_edge_length(const std::vector<Vec3>& points, std::span<const uint32_t> indices) {
  double sum = 0.0;
  size_t count = 0;
  const size_t n = points.size();
  for (size_t t = 0; t + 2 < indices.size(); t += 3) {
    for (size_t e = 0; e < 3; ++e) {
      const uint32_t a = indices[t + e];
      const uint32_t b = indices[t + (e + 1) % 3];
      if (a >= n || b >= n) continue;
      const Vec3 d = points[a] - points[b];
      const double length = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
      if (!std::isfinite(length) || length <= 0.0) continue;
      sum += length;
      ++count;
    }
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

// The cell holding `coordinate` on `axis` (a vertex's float coordinate, or a bound worked out in
// double), clamped to the grid.
int32_t cell_on_axis(const VertexGrid& grid, int axis, double coordinate) {
  const double at = (coordinate - grid.origin[axis]) * grid.inverse_cell;
  if (!(at >= 0.0)) return 0;
  if (at >= double(grid.dims[axis] - 1)) return grid.dims[axis] - 1;
  return static_cast<int32_t>(at);  // truncation is the floor of a number not below 0
}

using namespace lanes;


// The cells of the 3 x 3 x 3 block around the query's cell by their place on each axis: the
// query's own, the neighbour on the nearer side, the one on the farther side. The query's cell
// and the 7 on the nearer side are read first, fewest axes off first.
constexpr uint8_t kOwn = 0, kNear = 1, kFar = 2;
// The other 19, each on the farther side of at least one axis, fewest axes off first: a cell's
// lower bound grows with each axis it is off, so the farther ones are mostly ruled out unread.
constexpr std::array<std::array<uint8_t, 3>, 19> kFarCells = [] {
  std::array<std::array<uint8_t, 3>, 19> cells{};
  size_t at = 0;
  for (int off_axes = 1; off_axes <= 3; ++off_axes)
    for (uint8_t z = 0; z < 3; ++z)
      for (uint8_t y = 0; y < 3; ++y)
        for (uint8_t x = 0; x < 3; ++x)
          if ((x != kOwn) + (y != kOwn) + (z != kOwn) == off_axes && (x == kFar || y == kFar || z == kFar))
            cells[at++] = {x, y, z};
  return cells;
}();

// Answers a query keeps ordered in lanes (two groups of four); longer ones are kept one at a time.
constexpr size_t kLaneKept = 2 * kLanes;

// Per count of kept answers up to kLaneKept, the lanes of the two groups that hold them (-1).
constexpr std::array<std::array<Int4, 2>, kLaneKept + 1> kKeptLanes = {{
    {kFirstLanes[0], kFirstLanes[0]}, {kFirstLanes[1], kFirstLanes[0]}, {kFirstLanes[2], kFirstLanes[0]},
    {kFirstLanes[3], kFirstLanes[0]}, {kFirstLanes[4], kFirstLanes[0]}, {kFirstLanes[4], kFirstLanes[1]},
    {kFirstLanes[4], kFirstLanes[2]}, {kFirstLanes[4], kFirstLanes[3]}, {kFirstLanes[4], kFirstLanes[4]}}};

struct GridQuery {
  const VertexGrid& grid;
  const KdTree& tree;
  Vec3 q;
  size_t k;
  // The kept answers, ascending by (distance, the tree's visit order): squared distances and
  // entries in the grid's lists.
  float* dists;
  uint32_t* slots;
  size_t count = 0;
  // The worst of the k kept once the list is full; before, a squared distance within which k
  // points are known to lie (+inf when none is known).
  float worst = std::numeric_limits<float>::infinity();
  // Whether offers go into lanes (offer_in_lanes) rather than one at a time.
  bool in_lanes = k >= kLanes && k <= kLaneKept;

  bool before(float dist, uint32_t slot, size_t at) const {
    return dist < dists[at] ||
           (dist == dists[at] && kd_visited_before(tree, q, grid.places[slot], grid.places[slots[at]]));
  }

  // Inserts one at a time, the tree's visit order settling equal distances.
  void offer_one(float dist, uint32_t slot) {
    size_t at;
    if (count < k) {
      at = count++;
    } else if (before(dist, slot, k - 1)) {
      at = k - 1;
    } else {
      return;
    }
    while (at > 0 && before(dist, slot, at - 1)) {
      dists[at] = dists[at - 1];
      slots[at] = slots[at - 1];
      --at;
    }
    dists[at] = dist;
    slots[at] = slot;
    if (count == k) worst = dists[k - 1];
  }

  // Inserts in lanes, without a branch on the place, when no kept distance equals `dist` and k
  // fills at least one group and fits both (lists from 4 to 8 long; the lanes past the count
  // hold +inf): every kept one nearer than `dist` stays, and each one after it moves up a lane.
  void offer_in_lanes(float dist, uint32_t slot) {
    const Float4 low = load4(dists), high = load4(dists + kLanes);
    const Float4 d = splat(dist);
    const std::array<Int4, 2>& held = kKeptLanes[k];
    if (mask_bits(((low == d) & held[0]) | ((high == d) & held[1])) != 0) return offer_one(dist, slot);
    if (count == k && !(dist < worst)) return;
    Int4 low_slots, high_slots;
    std::memcpy(&low_slots, slots, sizeof low_slots);
    std::memcpy(&high_slots, slots + kLanes, sizeof high_slots);
    // each lane's neighbour below it (lane 0's: below everything)
    const Float4 low_below = __builtin_shufflevector(splat(-std::numeric_limits<float>::infinity()), low, 0, 4, 5, 6);
    const Float4 high_below = __builtin_shufflevector(low, high, 3, 4, 5, 6);
    const Int4 low_slots_below = __builtin_shufflevector(low_slots, low_slots, 0, 0, 1, 2);
    const Int4 high_slots_below = __builtin_shufflevector(low_slots, high_slots, 3, 4, 5, 6);
    const Int4 slot_splat = splat_int(int32_t(slot));
    const auto place = [&](Float4 kept, Float4 below, Int4 kept_slots, Int4 below_slots, Float4& new_kept, Int4& new_slots) {
      const Int4 stays = kept < d;
      const Int4 from_below = below > d;
      new_kept = choose(stays, kept, choose(from_below, below, d));
      new_slots = (stays & kept_slots) | (~stays & ((from_below & below_slots) | (~from_below & slot_splat)));
    };
    Float4 new_low, new_high;
    Int4 new_low_slots, new_high_slots;
    place(low, low_below, low_slots, low_slots_below, new_low, new_low_slots);
    place(high, high_below, high_slots, high_slots_below, new_high, new_high_slots);
    std::memcpy(dists, &new_low, sizeof new_low);
    std::memcpy(dists + kLanes, &new_high, sizeof new_high);
    std::memcpy(slots, &new_low_slots, sizeof new_low_slots);
    std::memcpy(slots + kLanes, &new_high_slots, sizeof new_high_slots);
    if (count < k) ++count;
    if (count == k) worst = dists[k - 1];
  }

  // Whether a cell or block at squared gap `bound` may still hold a vertex to keep.
  bool in_reach(double bound) const { return bound * (1.0 - kBoundMargin) <= double(worst); }

  // The entries [begin, end): four lanes at a time, each lane the same operations in the
  // same order as one distance alone, so the same bits (past the end the padding is far).
  template <bool kInLanes>
  void scan(uint32_t begin, uint32_t end) {
    const float* xs = grid.xs.data();
    const float* ys = grid.ys.data();
    const float* zs = grid.zs.data();
    const Float4 qx = splat(q.x), qy = splat(q.y), qz = splat(q.z);
    for (uint32_t slot = begin; slot < end; slot += 4) {
      const Float4 dx = qx - load4(xs + slot);
      const Float4 dy = qy - load4(ys + slot);
      const Float4 dz = qz - load4(zs + slot);
      const Float4 d = (dx * dx + dy * dy) + dz * dz;
      // the lanes that may be kept (not beyond the worst, ties included), within the entries;
      // offer() turns down those a lane before them has since put out of reach
      unsigned near = mask_bits(d <= splat(worst));
      if (end - slot < 4) near &= (1u << (end - slot)) - 1u;
      for (; near != 0; near &= near - 1) {
        const unsigned lane = unsigned(std::countr_zero(near));
        if constexpr (kInLanes) {
          offer_in_lanes(d[lane], slot + lane);
        } else {
          offer_one(d[lane], slot + lane);
        }
      }
    }
  }

  // The entries of `cell`, inserted as the list's length asks.
  void scan_cell(size_t cell) {
    if (in_lanes) {
      scan<true>(grid.cell_starts[cell], grid.cell_starts[cell + 1]);
    } else {
      scan<false>(grid.cell_starts[cell], grid.cell_starts[cell + 1]);
    }
  }

  // Readies the kept list: the lanes' insertion reads all of them.
  void start() {
    if (!in_lanes) return;
    std::fill_n(dists, kLaneKept, std::numeric_limits<float>::infinity());
    std::fill_n(slots, kLaneKept, 0u);
  }

  // The kept answers into `out` (the list full), as tree indices.
  size_t answer(std::span<Neighbor> out) const {
    assert(count == k);
    for (size_t i = 0; i < k; ++i) out[i] = {dists[i], grid.indices[slots[i]]};
    return k;
  }
};

}  // namespace

VertexGrid build_vertex_grid(const KdTree& tree, std::span<const uint32_t> indices) {
  VertexGrid grid;
  const size_t n = tree.nodes.size();
  if (n == 0 || tree.boxes.empty()) return grid;  // no points, or not all of them finite
  const KdBox& box = tree.boxes[0];
  const std::array<double, 3> low{box.low.x, box.low.y, box.low.z};
  const std::array<double, 3> extent{double(box.high.x) - low[0], double(box.high.y) - low[1],
                                     double(box.high.z) - low[2]};
  double cell = kCellEdges * mean_edge_length(tree.points, indices);
  if (!(cell > 0.0)) {
    // no usable edge: cells for about one vertex each over the box
    const double volume = std::max(extent[0], 1e-6) * std::max(extent[1], 1e-6) * std::max(extent[2], 1e-6);
    cell = std::cbrt(volume / static_cast<double>(n));
  }
  const auto cells_for = [&](double edge, std::array<int32_t, 3>& dims) {
    double total = 1.0;
    for (int a = 0; a < 3; ++a) {
      const double count = std::floor(extent[a] / edge) + 1.0;
      dims[a] = count > 1e6 ? 1000000 : static_cast<int32_t>(count);
      total *= static_cast<double>(dims[a]);
    }
    return total;
  };
  std::array<int32_t, 3> dims{};
  while (cells_for(cell, dims) > kMostCellsPerVertex * static_cast<double>(n) + 64.0) cell *= 1.25;

  grid.origin = low;
  grid.cell = cell;
  grid.inverse_cell = 1.0 / cell;
  grid.dims = dims;
  const size_t cell_count = size_t(dims[0]) * size_t(dims[1]) * size_t(dims[2]);

  // counting sort of the tree's places by cell; within a cell in place order
  std::vector<uint32_t> cell_of(n);
  grid.cell_starts.assign(cell_count + 1, 0);
  for (size_t place = 0; place < n; ++place) {
    const Vec3& p = tree.nodes[place].point;
    const size_t c = (size_t(cell_on_axis(grid, 2, p.z)) * size_t(dims[1]) + size_t(cell_on_axis(grid, 1, p.y))) *
                         size_t(dims[0]) +
                     size_t(cell_on_axis(grid, 0, p.x));
    cell_of[place] = static_cast<uint32_t>(c);
    ++grid.cell_starts[c + 1];
  }
  for (size_t c = 0; c < cell_count; ++c) grid.cell_starts[c + 1] += grid.cell_starts[c];
  std::vector<uint32_t> fill(grid.cell_starts.begin(), grid.cell_starts.end() - 1);
  for (std::vector<float>* axis : {&grid.xs, &grid.ys, &grid.zs}) axis->assign(n + kGridPadding, kFarDistance);
  grid.indices.resize(n);
  grid.places.resize(n);
  for (size_t place = 0; place < n; ++place) {
    const uint32_t slot = fill[cell_of[place]]++;
    const KdNode& node = tree.nodes[place];
    grid.xs[slot] = node.point.x;
    grid.ys[slot] = node.point.y;
    grid.zs[slot] = node.point.z;
    grid.indices[slot] = node.index;
    grid.places[slot] = static_cast<uint32_t>(place);
  }
  return grid;
}

namespace {

// A query the shells could not settle (far from the body), answered by the tree, bounded by the
// points the shells found or, when they found fewer than asked, by the caller's seeds. Any
// distinct points bound the search without changing its answer.
size_t far_nearest(const VertexGrid& grid, const KdTree& tree, const Vec3& query, std::span<const uint32_t> found,
                   std::span<const uint32_t> seeds, std::span<Neighbor> out) {
  const size_t kept = std::min(out.size(), tree.nodes.size());
  if (found.size() < kept) return kd_nearest_seeded(tree, query, seeds.first(std::min(seeds.size(), kept)), out);
  std::array<uint32_t, kMostKept> points;
  for (size_t i = 0; i < found.size(); ++i) points[i] = grid.indices[found[i]];
  return kd_nearest_seeded(tree, query, std::span<const uint32_t>(points.data(), found.size()), out);
}

// Vertices within a known squared distance of a query, gathered before any is ordered: the scan
// keeps no list and has no bound that moves, so nothing in it waits on what it found before.
constexpr size_t kMostGathered = kGridMostWithin;
// Seeds a query reads at most; more are left out.
constexpr size_t kMostSeeds = 16;

// The widest group of lanes a scan or an ordering reads or writes at once.
constexpr size_t kWidest = 8;

using Gathered = GridWithin;
static_assert(kGridPadding >= kWidest);

// Whether gathering and ordering may use groups of eight AVX2 lanes (the processor has them and
// the tests allow it).
std::atomic<bool> g_eight_lanes{processor_has_avx2()};

// The rows of cells from low to high (x fastest): `scan(begin, end)` per row's run of entries.
template <class Scan>
void for_each_run(const VertexGrid& grid, const std::array<int32_t, 3>& low, const std::array<int32_t, 3>& high,
                  Scan&& scan) {
  const size_t row_cells = size_t(grid.dims[0]);
  for (int32_t z = low[2]; z <= high[2]; ++z) {
    for (int32_t y = low[1]; y <= high[1]; ++y) {
      const size_t row = (size_t(z) * size_t(grid.dims[1]) + size_t(y)) * row_cells;
      scan(grid.cell_starts[row + size_t(low[0])], grid.cell_starts[row + size_t(high[0]) + 1]);
    }
  }
}

// Per entry of dists[0, n) how many entries lie strictly nearer and how many exactly as near
// (itself included), into `nearer` and `same`; dists must hold +inf up to a whole group of eight.
__attribute__((target("avx2"))) void rank_eight(const float* dists, size_t n, int32_t* nearer, int32_t* same) {
  for (size_t g = 0; g < n; g += 8) {
    const __m256 mine = _mm256_loadu_ps(dists + g);
    __m256i below = _mm256_setzero_si256(), equal = _mm256_setzero_si256();
    for (size_t j = 0; j < n; ++j) {
      const __m256 other = _mm256_broadcast_ss(dists + j);
      below = _mm256_sub_epi32(below, _mm256_castps_si256(_mm256_cmp_ps(other, mine, _CMP_LT_OQ)));
      equal = _mm256_sub_epi32(equal, _mm256_castps_si256(_mm256_cmp_ps(other, mine, _CMP_EQ_OQ)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(nearer + g), below);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(same + g), equal);
  }
}

// The same four lanes at a time.
void rank_four(const float* dists, size_t n, int32_t* nearer, int32_t* same) {
  for (size_t g = 0; g < n; g += kLanes) {
    const Float4 mine = load4(dists + g);
    Int4 below = splat_int(0), equal = splat_int(0);
    for (size_t j = 0; j < n; ++j) {
      const Float4 other = splat(dists[j]);
      below -= other < mine;
      equal -= other == mine;
    }
    std::memcpy(nearer + g, &below, sizeof below);
    std::memcpy(same + g, &equal, sizeof equal);
  }
}

// rank_eight where the lanes are allowed, else rank_four.
void rank(const float* dists, size_t n, int32_t* nearer, int32_t* same) {
  if (g_eight_lanes.load(std::memory_order_relaxed)) {
    rank_eight(dists, n, nearer, same);
  } else {
    rank_four(dists, n, nearer, same);
  }
}

// The first `kept` of the gathered entries by (distance, the tree's visit order), and gathered
// cut down to them.
void order_gathered(const VertexGrid& grid, const KdTree& tree, const Vec3& query, Gathered& gathered, size_t kept) {
  // entries ranked at once at most; more are sorted
  constexpr size_t kMostRanked = 32;
  const size_t n = gathered.count;
  assert(n >= kept);
  float* dists = gathered.dists.data();
  uint32_t* slots = gathered.slots.data();
  // an entry's place is how many entries lie strictly nearer, unless another lies exactly as
  // near, which only the tree's visit order settles
  std::array<float, kMostGathered + 1> placed_dists;
  std::array<uint32_t, kMostGathered + 1> placed_slots;
  bool tie = false;
  if (n <= kMostRanked) {
    for (size_t i = n; i % kWidest != 0; ++i) dists[i] = std::numeric_limits<float>::infinity();
    alignas(32) std::array<int32_t, kMostRanked> nearer, same;
    rank(dists, n, nearer.data(), same.data());
    for (size_t i = 0; i < n; ++i) {
      const bool in = size_t(nearer[i]) < kept;
      tie = tie || (in && same[i] > 1);
      const size_t at = in ? size_t(nearer[i]) : kept;  // the rest all go to one place past the kept
      placed_dists[at] = dists[i];
      placed_slots[at] = slots[i];
    }
  }
  if (n > kMostRanked || tie) {
    std::array<uint8_t, kMostGathered + kWidest> order;
    for (size_t i = 0; i < n; ++i) order[i] = uint8_t(i);
    std::sort(order.begin(), order.begin() + n, [&](uint8_t a, uint8_t b) {
      return dists[a] < dists[b] ||
             (dists[a] == dists[b] && kd_visited_before(tree, query, grid.places[slots[a]], grid.places[slots[b]]));
    });
    for (size_t i = 0; i < kept; ++i) placed_dists[i] = dists[order[i]], placed_slots[i] = slots[order[i]];
  }
  std::copy_n(placed_dists.begin(), kept, dists);
  std::copy_n(placed_slots.begin(), kept, slots);
  gathered.count = kept;
}

// The entries of the runs of the box from `low` to `high` within squared distance `reach` of
// `query` into `gathered`, four lanes at a time; only the nearest `kept` are left when more
// than the list holds lie within reach (with `kept` 0, every one within reach is asked for:
// the gather ends there with `overflow` set).
void gather_four(const VertexGrid& grid, const KdTree& tree, const Vec3& query, const std::array<int32_t, 3>& low,
                 const std::array<int32_t, 3>& high, float reach, size_t kept, Gathered& gathered) {
  const float* xs = grid.xs.data();
  const float* ys = grid.ys.data();
  const float* zs = grid.zs.data();
  const Float4 qx = splat(query.x), qy = splat(query.y), qz = splat(query.z);
  Float4 bound = splat(reach);
  for_each_run(grid, low, high, [&](uint32_t begin, uint32_t end) {
    for (uint32_t slot = begin; slot < end && !gathered.overflow; slot += kLanes) {
      // each lane the same operations in the same order as one distance alone, so the same bits
      // (past the end the padding is far)
      const Float4 dx = qx - load4(xs + slot);
      const Float4 dy = qy - load4(ys + slot);
      const Float4 dz = qz - load4(zs + slot);
      const Float4 d = (dx * dx + dy * dy) + dz * dz;
      unsigned near = mask_bits(d <= bound);
      if (end - slot < kLanes) near &= (1u << (end - slot)) - 1u;
      if (gathered.count > kMostGathered - kLanes) [[unlikely]] {
        if (kept == 0) {
          gathered.overflow = true;
          return;
        }
        // too many within reach: only the nearest can be kept, and nothing farther than them
        order_gathered(grid, tree, query, gathered, kept);
        bound = splat(gathered.dists[kept - 1]);
        near &= mask_bits(d <= bound);
      }
      // every lane written, only those within reach counted: no branch on them
      alignas(16) float lanes[kLanes];
      std::memcpy(lanes, &d, sizeof d);
      for (uint32_t lane = 0; lane < kLanes; ++lane) {
        gathered.dists[gathered.count] = lanes[lane];
        gathered.slots[gathered.count] = slot + lane;
        gathered.count += (near >> lane) & 1u;
      }
    }
  });
}

// The same eight lanes at a time, the lanes within reach moved together by one permutation.
__attribute__((target("avx2,popcnt"))) void gather_eight(const VertexGrid& grid, const KdTree& tree, const Vec3& query,
                                                         const std::array<int32_t, 3>& low,
                                                         const std::array<int32_t, 3>& high, float reach, size_t kept,
                                                         Gathered& gathered) {
  const float* xs = grid.xs.data();
  const float* ys = grid.ys.data();
  const float* zs = grid.zs.data();
  const __m256 qx = _mm256_set1_ps(query.x), qy = _mm256_set1_ps(query.y), qz = _mm256_set1_ps(query.z);
  __m256 bound = _mm256_set1_ps(reach);
  // the count kept here, not read back from memory after each store of lanes
  size_t count = gathered.count;
  // the rows written out as for_each_run reads them: a lambda would not take this target
  const size_t row_cells = size_t(grid.dims[0]);
  for (int32_t z = low[2]; z <= high[2]; ++z) {
  for (int32_t y = low[1]; y <= high[1]; ++y) {
    const size_t row = (size_t(z) * size_t(grid.dims[1]) + size_t(y)) * row_cells;
    const uint32_t end = grid.cell_starts[row + size_t(high[0]) + 1];
    for (uint32_t slot = grid.cell_starts[row + size_t(low[0])]; slot < end; slot += 8) {
      // the four-lane scan's operations in the same order (no fused multiply-add: the target
      // has none), so the same bits
      const __m256 dx = _mm256_sub_ps(qx, _mm256_loadu_ps(xs + slot));
      const __m256 dy = _mm256_sub_ps(qy, _mm256_loadu_ps(ys + slot));
      const __m256 dz = _mm256_sub_ps(qz, _mm256_loadu_ps(zs + slot));
      const __m256 d =
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
      unsigned near = unsigned(_mm256_movemask_ps(_mm256_cmp_ps(d, bound, _CMP_LE_OQ)));
      if (end - slot < 8) near &= (1u << (end - slot)) - 1u;
      if (count > kMostGathered - 8) [[unlikely]] {
        gathered.count = count;
        if (kept == 0) {
          gathered.overflow = true;
          return;
        }
        order_gathered(grid, tree, query, gathered, kept);
        count = gathered.count;
        bound = _mm256_set1_ps(gathered.dists[kept - 1]);
        near &= unsigned(_mm256_movemask_ps(_mm256_cmp_ps(d, bound, _CMP_LE_OQ)));
      }
      const __m256i lanes = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(kSetLanes[near])));
      _mm256_storeu_ps(gathered.dists.data() + count, _mm256_permutevar8x32_ps(d, lanes));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(gathered.slots.data() + count),
                          _mm256_add_epi32(_mm256_set1_epi32(int32_t(slot)), lanes));
      count += unsigned(__builtin_popcount(near));
    }
  }
  }
  gathered.count = count;
}

// Every vertex within squared distance `reach` of `query` (a finite point) into `gathered`,
// computed as the scan computes it: only the cells of the box around that ball are read, a row
// of cells along x as one run. The box's half-width carries a margin far above what rounding can
// take from a squared distance (an absolute one for those that underflow), so every vertex the
// scan could find within `reach` lies inside it. `kept` as for gather_four.
void gather_within(const VertexGrid& grid, const KdTree& tree, const Vec3& query, float reach, size_t kept,
                   Gathered& gathered) {
  const double half = std::sqrt(double(reach)) * (1.0 + kBoundMargin) + 1e-6;
  const std::array<double, 3> q{query.x, query.y, query.z};
  std::array<int32_t, 3> low{}, high{};
  for (int a = 0; a < 3; ++a) {
    low[a] = cell_on_axis(grid, a, q[a] - half);
    high[a] = cell_on_axis(grid, a, q[a] + half);
  }
  if (g_eight_lanes.load(std::memory_order_relaxed)) {
    gather_eight(grid, tree, query, low, high, reach, kept, gathered);
  } else {
    gather_four(grid, tree, query, low, high, reach, kept, gathered);
  }
}

// The answer for `query` (a finite point; min(k, n) at most kMostKept) when at least min(k, n)
// vertices lie within squared distance `reach` of it: every vertex within `reach` is gathered,
// then the nearest are taken.
size_t nearest_within(const VertexGrid& grid, const KdTree& tree, const Vec3& query, float reach,
                      std::span<Neighbor> out) {
  const size_t kept = std::min(out.size(), tree.nodes.size());
  Gathered gathered;
  gather_within(grid, tree, query, reach, kept, gathered);
  order_gathered(grid, tree, query, gathered, kept);
  for (size_t i = 0; i < kept; ++i) out[i] = {gathered.dists[i], grid.indices[gathered.slots[i]]};
  return kept;
}

// The answer for `query` (a finite point; min(k, n) at most kMostKept).
size_t nearest(const VertexGrid& grid, const KdTree& tree, const Vec3& query, std::span<const uint32_t> seeds,
               std::span<Neighbor> out) {
  const size_t kept = std::min(out.size(), tree.nodes.size());
  std::array<float, kMostKept> dists;
  std::array<uint32_t, kMostKept> slots;
  GridQuery search{grid, tree, query, kept, dists.data(), slots.data()};
  search.start();
  const std::array<int32_t, 3> center{cell_on_axis(grid, 0, query.x), cell_on_axis(grid, 1, query.y),
                                      cell_on_axis(grid, 2, query.z)};
  const std::array<double, 3> q{query.x, query.y, query.z};
  const size_t row_cells = size_t(grid.dims[0]);
  const size_t layer_cells = row_cells * size_t(grid.dims[1]);
  // squared gap from the query to the cells at `i` on `axis` (0 in the query's own cell)
  const auto gap_sq = [&](int a, int32_t i) {
    double gap = 0.0;
    if (i < center[a]) gap = q[a] - (grid.origin[a] + double(i + 1) * grid.cell);
    if (i > center[a]) gap = grid.origin[a] + double(i) * grid.cell - q[a];
    gap = std::max(gap, 0.0);
    return gap * gap;
  };
  // the nearest face, beyond the cells within `r` of the centre, behind which cells remain
  // (+inf when none remain)
  const auto block_gap = [&](int32_t r) {
    double gap = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a) {
      if (center[a] - r > 0) gap = std::min(gap, q[a] - (grid.origin[a] + double(center[a] - r) * grid.cell));
      if (center[a] + r < grid.dims[a] - 1) gap = std::min(gap, grid.origin[a] + double(center[a] + r + 1) * grid.cell - q[a]);
    }
    return gap;
  };
  // the search is complete once no cell behind the block within `r` can hold a vertex to keep
  const auto complete_within = [&](int32_t r) {
    const double gap = block_gap(r);
    if (gap == std::numeric_limits<double>::infinity()) return true;  // every cell searched
    const double clamped = std::max(gap, 0.0);
    return search.count == kept && !search.in_reach(clamped * clamped);
  };

  // the query's cell and the 26 around it, nearest bounds first
  std::array<std::array<double, 3>, 3> gaps;  // per axis, per offset -1, 0, +1 (+inf: no such cell)
  for (int a = 0; a < 3; ++a) {
    for (int32_t off = -1; off <= 1; ++off) {
      const int32_t i = center[a] + off;
      gaps[a][off + 1] = i < 0 || i >= grid.dims[a] ? std::numeric_limits<double>::infinity() : gap_sq(a, i);
    }
  }
  const size_t center_cell = (size_t(center[2]) * size_t(grid.dims[1]) + size_t(center[1])) * row_cells + size_t(center[0]);
  // First the query's cell and the 7 on the nearer side of each axis, where the nearest vertices
  // mostly lie; the other 19 each lie beyond a farther face (at least half a cell away), so all of
  // them are passed over at once while the nearest such face is out of reach. Which cells are read
  // in which order never changes the answer: the kept list is ordered by distance and visit order.
  // Per axis the gap and the step to the cell at each of kOwn, kNear and kFar.
  std::array<std::array<double, 3>, 3> gap{};
  std::array<std::array<ptrdiff_t, 3>, 3> step{};
  const std::array<ptrdiff_t, 3> stride{1, ptrdiff_t(row_cells), ptrdiff_t(layer_cells)};
  for (int a = 0; a < 3; ++a) {
    const bool below = gaps[a][0] <= gaps[a][2];  // the nearer side is the lower one
    gap[a] = {0.0, below ? gaps[a][0] : gaps[a][2], below ? gaps[a][2] : gaps[a][0]};
    const ptrdiff_t near_step = below ? -stride[a] : stride[a];
    step[a] = {0, near_step, -near_step};
  }
  const double far_gap = std::min({gap[0][kFar], gap[1][kFar], gap[2][kFar]});
  const auto visit_cell = [&](const std::array<uint8_t, 3>& at) {
    const double bound = gap[0][at[0]] + gap[1][at[1]] + gap[2][at[2]];
    if (bound == std::numeric_limits<double>::infinity() || !search.in_reach(bound)) return;  // +inf: outside the grid
    search.scan_cell(size_t(ptrdiff_t(center_cell) + step[0][at[0]] + step[1][at[1]] + step[2][at[2]]));
  };
  const auto visit_near_cell = [&](double bound, ptrdiff_t cell_step) {
    if (bound == std::numeric_limits<double>::infinity() || !search.in_reach(bound)) return;  // +inf: outside the grid
    search.scan_cell(size_t(ptrdiff_t(center_cell) + cell_step));
  };
  const double gx = gap[0][kNear], gy = gap[1][kNear], gz = gap[2][kNear];
  const ptrdiff_t sx = step[0][kNear], sy = step[1][kNear], sz = step[2][kNear];
  search.scan_cell(center_cell);
  visit_near_cell(gx, sx), visit_near_cell(gy, sy), visit_near_cell(gz, sz);
  visit_near_cell(gx + gy, sx + sy), visit_near_cell(gx + gz, sx + sz), visit_near_cell(gy + gz, sy + sz);
  visit_near_cell((gx + gy) + gz, (sx + sy) + sz);
  if (far_gap != std::numeric_limits<double>::infinity() && search.in_reach(far_gap)) {
    for (const std::array<uint8_t, 3>& at : kFarCells) visit_cell(at);
  }
  bool complete = complete_within(1);
  // farther shells, when the block's cells did not settle it
  for (int32_t r = 2; !complete && r <= kMostShells && search.count > 0; ++r) {
    std::array<int32_t, 3> lo{}, hi{};
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::max(center[a] - r, 0);
      hi[a] = std::min(center[a] + r, grid.dims[a] - 1);
    }
    // a cell, or a row of them, whose gap to the query already rules it out is skipped
    const auto visit = [&](size_t row, int32_t x, double row_gap) {
      if (search.in_reach(row_gap + gap_sq(0, x))) search.scan_cell(row + size_t(x));
    };
    for (int32_t z = lo[2]; z <= hi[2]; ++z) {
      const bool z_shell = z == center[2] - r || z == center[2] + r;
      const double z_gap = gap_sq(2, z);
      for (int32_t y = lo[1]; y <= hi[1]; ++y) {
        const double row_gap = z_gap + gap_sq(1, y);
        if (!search.in_reach(row_gap)) continue;
        const size_t row = (size_t(z) * size_t(grid.dims[1]) + size_t(y)) * row_cells;
        if (z_shell || y == center[1] - r || y == center[1] + r) {
          for (int32_t x = lo[0]; x <= hi[0]; ++x) visit(row, x, row_gap);
        } else {
          if (center[0] - r >= 0) visit(row, center[0] - r, row_gap);
          if (center[0] + r < grid.dims[0]) visit(row, center[0] + r, row_gap);
        }
      }
    }
    complete = complete_within(r);
  }
  if (!complete) return far_nearest(grid, tree, query, std::span<const uint32_t>(slots.data(), search.count), seeds, out);
  return search.answer(out);
}

// Whether the grid can answer: a grid, a finite query and a list it keeps on the stack.
bool grid_serves(const VertexGrid& grid, const Vec3& query, size_t kept) {
  return !grid.cell_starts.empty() && kept <= kMostKept && finite(query);
}

}  // namespace

bool processor_has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0;
  }();
  return has;
}

void allow_grid_eight_lanes(bool allow) { g_eight_lanes.store(allow && processor_has_avx2(), std::memory_order_relaxed); }

size_t grid_nearest(const VertexGrid& grid, const KdTree& tree, const Vec3& query, std::span<Neighbor> out) {
  return grid_nearest_seeded(grid, tree, query, {}, out);
}

namespace {

// What k distinct seeds say of a query's k nearest vertices.
struct SeedReach {
  enum Kind {
    kNone,    // nothing: too few, repeated or out of range
    kFar,     // they lie beyond what the shells settle: the tree answers, bounded by the first `used`
    kWithin,  // the k nearest lie within squared distance `reach` (every seed within it too)
  } kind = kNone;
  float reach = 0.0f;
  size_t used = 0;
};

// min(k, n) distinct seeds within a squared distance hold the k nearest within it too: the scan
// offers and reads nothing farther (one step up keeps every seed inside however it is rounded);
// of more seeds than that the nearest k bound it. `query` is one the grid serves, `kept` = min(k, n).
SeedReach seed_reach(const VertexGrid& grid, const KdTree& tree, const Vec3& query, std::span<const uint32_t> seeds,
                     size_t kept) {
  SeedReach result;
  if (seeds.size() < kept) return result;
  const size_t used = std::max(kept, std::min(seeds.size(), kMostSeeds));
  const std::span<const uint32_t> first = seeds.first(used);
  const size_t groups = (used + kWidest - 1) / kWidest * kWidest;
  alignas(32) std::array<float, kMostKept + kWidest> dists;
  std::fill_n(dists.begin() + used, groups - used, std::numeric_limits<float>::infinity());
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i] >= tree.points.size()) return result;
    const Vec3 d = query - tree.points[first[i]];
    dists[i] = (d.x * d.x + d.y * d.y) + d.z * d.z;  // finite: so are the query and the grid's points
  }
  // the k-th nearest seed: the farthest of those with fewer than k strictly nearer
  alignas(32) std::array<int32_t, kMostKept + kWidest> nearer, same;
  rank(dists.data(), used, nearer.data(), same.data());
  float farthest = 0.0f;
  bool even = false;  // two seeds lie exactly as near, as a seed named twice does
  for (size_t i = 0; i < used; ++i) {
    if (size_t(nearer[i]) < kept && dists[i] > farthest) farthest = dists[i];
    even = even || same[i] > 1;
  }
  if (even) {
    for (size_t i = 1; i < used; ++i) {
      if (std::find(first.begin(), first.begin() + i, first[i]) != first.begin() + i) return result;
    }
  }
  result.used = used;
  // seeds this far away say the answer lies beyond what the shells settle
  const double shells = double(kMostShells) * grid.cell;
  if (double(farthest) > shells * shells) {
    result.kind = SeedReach::kFar;
    return result;
  }
  result.kind = SeedReach::kWithin;
  // one step up (farthest is finite and not negative)
  result.reach = std::bit_cast<float>(std::bit_cast<uint32_t>(farthest) + 1u);
  return result;
}

}  // namespace

size_t grid_nearest_seeded(const VertexGrid& grid, const KdTree& tree, const Vec3& query,
                           std::span<const uint32_t> seeds, std::span<Neighbor> out) {
  const size_t kept = std::min(out.size(), tree.nodes.size());
  if (kept == 0) return 0;
  if (!grid_serves(grid, query, kept)) return kd_nearest_seeded(tree, query, seeds, out);
  const SeedReach bound = seed_reach(grid, tree, query, seeds, kept);
  if (bound.kind == SeedReach::kFar) return kd_nearest_seeded(tree, query, seeds.first(bound.used), out);
  if (bound.kind == SeedReach::kWithin) return nearest_within(grid, tree, query, bound.reach, out);
  return nearest(grid, tree, query, seeds, out);
}

std::optional<float> grid_seed_reach(const VertexGrid& grid, const KdTree& tree, const Vec3& query,
                                     std::span<const uint32_t> seeds, size_t k) {
  const size_t kept = std::min(k, tree.nodes.size());
  if (kept == 0 || !grid_serves(grid, query, kept)) return std::nullopt;
  const SeedReach bound = seed_reach(grid, tree, query, seeds, kept);
  if (bound.kind != SeedReach::kWithin) return std::nullopt;
  return bound.reach;
}

namespace {

// Sorts the eight seeds' squared distances of each lane (d[j]: the j-th seed's in every lane) by
// a network of 19 compare-exchanges: the `kept`-th nearest of each lane into `farthest`, and a
// bit per lane where two of its seeds lie exactly as near (which seed_reach settles one at a time).
__attribute__((target("avx2"), always_inline)) inline unsigned kth_seed_eight(__m256* d, size_t kept, float* farthest) {
  constexpr std::array<std::array<uint8_t, 2>, 19> kNetwork = {{{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5},
                                                                 {2, 6}, {3, 7}, {0, 1}, {2, 3}, {4, 5}, {6, 7},
                                                                 {2, 4}, {3, 5}, {1, 4}, {3, 6}, {1, 2}, {3, 4},
                                                                 {5, 6}}};
  for (const auto& [a, b] : kNetwork) {
    const __m256 low = _mm256_min_ps(d[a], d[b]);
    d[b] = _mm256_max_ps(d[a], d[b]);
    d[a] = low;
  }
  __m256 same = _mm256_cmp_ps(d[0], d[1], _CMP_EQ_OQ);
  for (size_t j = 1; j + 1 < 8; ++j) same = _mm256_or_ps(same, _mm256_cmp_ps(d[j], d[j + 1], _CMP_EQ_OQ));
  _mm256_storeu_ps(farthest, d[kept - 1]);
  return unsigned(_mm256_movemask_ps(same));
}

// kth_seed_eight of eight queries (one a lane), each lane the scalar seed_reach's distances in
// the same order of operations (no fused multiply-add: the target has none), the seeds' points
// gathered: `offsets[j][lane]` is 3 x the index of the lane's j-th seed in `points`.
__attribute__((target("avx2"))) unsigned seed_reach_eight(const float* points,
                                                          const std::array<std::array<int32_t, 8>, 8>& offsets,
                                                          const std::array<std::array<float, 8>, 3>& queries,
                                                          size_t kept, float* farthest) {
  const __m256 qx = _mm256_loadu_ps(queries[0].data());
  const __m256 qy = _mm256_loadu_ps(queries[1].data());
  const __m256 qz = _mm256_loadu_ps(queries[2].data());
  __m256 d[8];
  for (size_t j = 0; j < 8; ++j) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets[j].data()));
    const __m256 dx = _mm256_sub_ps(qx, _mm256_i32gather_ps(points, at, 4));
    const __m256 dy = _mm256_sub_ps(qy, _mm256_i32gather_ps(points + 1, at, 4));
    const __m256 dz = _mm256_sub_ps(qz, _mm256_i32gather_ps(points + 2, at, 4));
    d[j] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
  }
  return kth_seed_eight(d, kept, farthest);
}

// The same with each lane's seeds laid out beside it (`laid[lane]`: the eight x, y, then z): a
// lane's eight distances at once, then turned into one vector per seed by an 8 x 8 transpose.
__attribute__((target("avx2"))) unsigned seed_reach_eight_laid(const std::array<const float*, 8>& laid,
                                                               const std::array<std::array<float, 8>, 3>& queries,
                                                               size_t kept, float* farthest) {
  __m256 r[8];
  for (size_t lane = 0; lane < 8; ++lane) {
    const float* s = laid[lane];
    const __m256 dx = _mm256_sub_ps(_mm256_set1_ps(queries[0][lane]), _mm256_loadu_ps(s));
    const __m256 dy = _mm256_sub_ps(_mm256_set1_ps(queries[1][lane]), _mm256_loadu_ps(s + 8));
    const __m256 dz = _mm256_sub_ps(_mm256_set1_ps(queries[2][lane]), _mm256_loadu_ps(s + 16));
    r[lane] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
  }
  __m256 d[8];
  transpose_eight(r, d);
  return kth_seed_eight(d, kept, farthest);
}

// What a lane reads for a query it does not answer.
constexpr std::array<float, 24> kNoSeedPoints{};

}  // namespace

void grid_seed_reaches(const VertexGrid& grid, const KdTree& tree, std::span<const Vec3> queries,
                       std::span<const std::span<const uint32_t>> seeds, std::span<const float* const> seed_points,
                       size_t k, std::span<std::optional<float>> reaches) {
  assert(seeds.size() == queries.size() && reaches.size() == queries.size());
  assert(seed_points.empty() || seed_points.size() == queries.size());
  const size_t kept = std::min(k, tree.nodes.size());
  // the lanes take eight seeds to a query, the nearest `kept` of them bounding it
  const bool in_lanes = g_eight_lanes.load(std::memory_order_relaxed) && kept >= 1 && kept <= kSeedReachLanes &&
                        !grid.cell_starts.empty() &&
                        tree.points.size() <= size_t(std::numeric_limits<int32_t>::max() / 3);
  const double shells = double(kMostShells) * grid.cell;
  for (size_t start = 0; start < queries.size(); start += kSeedReachLanes) {
    const size_t count = std::min(kSeedReachLanes, queries.size() - start);
    unsigned lanes = 0;  // the queries the lanes answer
    if (in_lanes) {
      std::array<std::array<int32_t, 8>, 8> offsets{};  // per seed, per lane (unused lanes read point 0)
      std::array<const float*, 8> laid;
      laid.fill(kNoSeedPoints.data());
      bool all_laid = true;  // every lane answered has its seeds laid out
      std::array<std::array<float, 8>, 3> at{};
      for (size_t lane = 0; lane < count; ++lane) {
        const Vec3& q = queries[start + lane];
        const std::span<const uint32_t> own = seeds[start + lane];
        if (own.size() != kSeedReachLanes || !finite(q)) continue;
        if (!std::all_of(own.begin(), own.end(), [&](uint32_t seed) { return seed < tree.points.size(); })) continue;
        for (size_t j = 0; j < kSeedReachLanes; ++j) offsets[j][lane] = int32_t(3 * own[j]);
        const float* points = seed_points.empty() ? nullptr : seed_points[start + lane];
        if (points != nullptr) {
          laid[lane] = points;
        } else {
          all_laid = false;
        }
        at[0][lane] = q.x, at[1][lane] = q.y, at[2][lane] = q.z;
        lanes |= 1u << lane;
      }
      if (lanes != 0) {
        std::array<float, 8> farthest;
        lanes &= ~(all_laid ? seed_reach_eight_laid(laid, at, kept, farthest.data())
                            : seed_reach_eight(&tree.points[0].x, offsets, at, kept, farthest.data()));
        for (size_t lane = 0; lane < count; ++lane) {
          if (!(lanes >> lane & 1u)) continue;
          // as seed_reach: beyond what the shells settle, or one step up (finite, not negative)
          const float f = farthest[lane];
          reaches[start + lane] = double(f) > shells * shells
                                      ? std::nullopt
                                      : std::optional<float>(std::bit_cast<float>(std::bit_cast<uint32_t>(f) + 1u));
        }
      }
    }
    for (size_t lane = 0; lane < count; ++lane) {
      if (!(lanes >> lane & 1u))
        reaches[start + lane] = grid_seed_reach(grid, tree, queries[start + lane], seeds[start + lane], k);
    }
  }
}

bool grid_within(const VertexGrid& grid, const KdTree& tree, const Vec3& query, float reach, GridWithin& within) {
  within.count = 0;
  within.overflow = false;
  if (grid.cell_starts.empty() || !finite(query) || !(reach >= 0.0f && reach < kFarDistance)) return false;
  gather_within(grid, tree, query, reach, 0, within);
  return !within.overflow;
}

size_t grid_nearest_of(const VertexGrid& grid, const KdTree& tree, const Vec3& query, GridWithin& within,
                       std::span<Neighbor> out) {
  const size_t kept = std::min(out.size(), tree.nodes.size());
  assert(!within.overflow && within.count >= kept);
  order_gathered(grid, tree, query, within, kept);
  for (size_t i = 0; i < kept; ++i) out[i] = {within.dists[i], grid.indices[within.slots[i]]};
  return kept;
}

}  // namespace tvl::refit
