// A uniform grid over a body's vertices that answers the k-d tree's k-nearest queries with
// the same entries in the same order, touching only the cells around the query. Built once
// per body surface beside its tree; flat arrays, cells about two edge lengths wide.
#pragma once

#include "core/refit/geometry.h"
#include "core/refit/kd_tree.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tvl::refit {

// Far coordinates past the end of VertexGrid::xs, ys and zs, so a scan may read a whole group
// of eight past a cell's last vertex.
inline constexpr size_t kGridPadding = 8;

// Vertices sorted into cells of one size; empty (no cells) when the tree's points are not all
// finite or there are none, and then every query goes to the tree.
struct VertexGrid {
  std::array<double, 3> origin{};   // low corner of cell (0, 0, 0)
  double cell = 0.0;                // edge of a cell, metres
  double inverse_cell = 0.0;
  std::array<int32_t, 3> dims{};    // cells per axis
  // cell c's vertices are the entries cell_starts[c] .. cell_starts[c + 1] of the lists below
  std::vector<uint32_t> cell_starts;
  std::vector<float> xs, ys, zs;    // per entry its coordinates, then kGridPadding far values
  std::vector<uint32_t> indices;    // per entry its index in the tree's point list
  std::vector<uint32_t> places;     // per entry its place in the tree's nodes (which settles ties)
};

// The grid of `tree`'s points; `indices` (triangles) give the typical edge length that sizes
// the cells.
VertexGrid build_vertex_grid(const KdTree& tree, std::span<const uint32_t> indices);

// kd_nearest_into(tree, query, out) exactly: the same entries in the same order, ties settled
// as the tree settles them. `grid` must be built from `tree`.
size_t grid_nearest(const VertexGrid& grid, const KdTree& tree, const Vec3& query, std::span<Neighbor> out);

// The same, with points of the tree near the query (`seeds`: tree indices, such as the answer for
// a nearby point): k distinct seeds bound the scan to the cells within the farthest of them, and
// a query whose seeds lie beyond the grid's reach goes to the tree at once, bounded by them. Any
// seeds give the same answer; bad ones (repeated, out of range, fewer than asked) bound nothing.
size_t grid_nearest_seeded(const VertexGrid& grid, const KdTree& tree, const Vec3& query,
                           std::span<const uint32_t> seeds, std::span<Neighbor> out);

// The squared distance within which the min(k, n) nearest vertices of `query` lie for certain,
// from `seeds` as grid_nearest_seeded takes them (k distinct seeds: one step above the k-th
// nearest of them); none when the seeds bound nothing, the grid cannot answer or they lie
// farther than its searches reach.
std::optional<float> grid_seed_reach(const VertexGrid& grid, const KdTree& tree, const Vec3& query,
                                     std::span<const uint32_t> seeds, size_t k);

// Queries grid_seed_reaches answers side by side, one a lane.
inline constexpr size_t kSeedReachLanes = 8;

// grid_seed_reach of each of `queries` with its own `seeds` into `reaches` (all three of one
// length): the same answers, queries with eight seeds worked out eight at a time in AVX2 lanes
// where the processor has them. `seed_points`, when not empty (one per query), gives per query
// its eight seeds' coordinates as tree.points holds them, the x of each, then the y, then the z
// (24 floats), or null; the lanes then read them there rather than gathering them.
void grid_seed_reaches(const VertexGrid& grid, const KdTree& tree, std::span<const Vec3> queries,
                       std::span<const std::span<const uint32_t>> seeds, std::span<const float* const> seed_points,
                       size_t k, std::span<std::optional<float>> reaches);

// Vertices grid_within holds at most.
inline constexpr size_t kGridMostWithin = 128;

// Vertices within a reach of a query as grid entries (grid.indices[slot] is the point's place in
// the tree's list), in no particular order; the lists have room for a whole group of lanes past
// the last entry.
struct GridWithin {
  alignas(32) std::array<float, kGridMostWithin + kGridPadding> dists;     // squared, as the searches compute them
  alignas(32) std::array<uint32_t, kGridMostWithin + kGridPadding> slots;  // the entries of the grid's lists
  size_t count = 0;
  bool overflow = false;  // more lay within reach than the lists hold
};

// Every vertex whose squared distance from `query`, computed as the searches compute it, is at
// most `reach` (finite) into `within`; false when more lie within reach or the grid cannot answer.
bool grid_within(const VertexGrid& grid, const KdTree& tree, const Vec3& query, float reach, GridWithin& within);

// kd_nearest_into(tree, query, out) from `within` when it holds every vertex within a reach that
// holds min(k, n) distinct points (as grid_seed_reach gives it); `within` is cut down to them.
size_t grid_nearest_of(const VertexGrid& grid, const KdTree& tree, const Vec3& query, GridWithin& within,
                       std::span<Neighbor> out);

// Whether the processor has AVX2 (asked once).
bool processor_has_avx2();

// For the tests: whether seeded grid queries may gather and order their vertices eight at a time
// in AVX2 lanes where the processor has them (the default) rather than four at a time; the
// answers are the same either way.
void allow_grid_eight_lanes(bool allow);


}  // namespace tvl::refit
