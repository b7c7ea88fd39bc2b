// Points of the 0.1 mm grid that body welding and the seam falloff work on, and the open
// edges (used by exactly one triangle) of an edge-use count or of triangles given by ids.
#pragma once

#include "core/morph/submesh.h"

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace tvl::morph {

// A position on the 0.1 mm grid: each coordinate times 10000, rounded half away from zero,
// saturated to 64 bits, NaN as 0.
using GridPoint = std::array<int64_t, 3>;

GridPoint grid_point(const Vec3& position);

// An edge as two grid points, the lexicographically smaller first.
struct GridEdge {
  GridPoint first;
  GridPoint second;

  bool operator==(const GridEdge&) const = default;
};

struct GridEdgeHash {
  size_t operator()(const GridEdge& edge) const;
};

// How many triangles use each edge.
using EdgeUseMap = std::unordered_map<GridEdge, uint32_t, GridEdgeHash>;

// Both end points of every edge used exactly once, first then second, edges in the map's
// iteration order; a point of several such edges is listed once per edge.
std::vector<GridPoint> collect_open_edges(const EdgeUseMap& edge_uses);

// The same for triangles given as triples of point ids below `id_count` (equal ids: equal
// points), counted in flat arrays: both end ids of every edge used exactly once, the smaller
// first, edges ascending.
std::vector<uint32_t> open_edge_ends(std::span<const uint32_t> triangle_ids, uint32_t id_count);

}  // namespace tvl::morph
