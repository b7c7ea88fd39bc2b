// A uniform grid over a body's vertices that answers the k-d tree's k-nearest queries with
// the same entries in the same order, touching only the cells around the query. Built once
// per body surface beside its tree; flat arrays, cells about two edge lengths wide.
#pragma once

#include "core/refit/geometry.h"
#include "core/refit/kd_tree.h"

#include <array>
#include <cstdint>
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

// Whether the processor has AVX2 (asked once).
bool processor_has_avx2();

// For the tests: whether seeded grid queries may gather and order their vertices eight at a time
// in AVX2 lanes where the processor has them (the default) rather than four at a time; the
// answers are the same either way.
void allow_grid_eight_lanes(bool allow);


}  // namespace tvl::refit
