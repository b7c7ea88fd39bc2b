// Open edges of an edge-use count, on the 0.1 mm grid.
#include "core/morph/open_edges.h"

#include "core/refit/weld.h"

namespace tvl::morph {
namespace {

// The morph weld grid: 0.1 mm.
constexpr float kGridScale = 10000.0f;

}  // namespace

GridPoint grid_point(const Vec3& p) {
  return {refit::saturating_round<int64_t>(p.x * kGridScale), refit::saturating_round<int64_t>(p.y * kGridScale),
          refit::saturating_round<int64_t>(p.z * kGridScale)};
}

size_t GridEdgeHash::operator()(const GridEdge& edge) const {
  uint64_t h = 0x9e3779b97f4a7c15ull;
  for (const GridPoint* point : {&edge.first, &edge.second}) {
    for (int64_t part : *point) {
      h ^= static_cast<uint64_t>(part);
      h *= 0xff51afd7ed558ccdull;
      h ^= h >> 32;
    }
  }
  return static_cast<size_t>(h);
}

std::vector<GridPoint> collect_open_edges(const EdgeUseMap& edge_uses) {
  std::vector<GridPoint> points;
  for (const auto& [edge, uses] : edge_uses) {
    if (uses != 1) continue;
    points.push_back(edge.first);
    points.push_back(edge.second);
  }
  return points;
}

}  // namespace tvl::morph
