// Open edges of an edge-use count, on the 0.1 mm grid; and of triangles by point ids, with
// the edges laid out by their smaller end (CSR: count, lay out, fill) and each short list
// sorted, so equal edges sit side by side.
#include "core/morph/open_edges.h"

#include "core/refit/weld.h"

#include <algorithm>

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

std::vector<uint32_t> open_edge_ends(std::span<const uint32_t> triangle_ids, uint32_t id_count) {
  const size_t triangle_count = triangle_ids.size() / 3;
  const auto for_each_edge = [&](auto&& edge) {
    for (size_t t = 0; t < triangle_count; ++t) {
      for (size_t e = 0; e < 3; ++e) {
        const uint32_t a = triangle_ids[3 * t + e];
        const uint32_t b = triangle_ids[3 * t + (e + 1) % 3];
        edge(std::min(a, b), std::max(a, b));
      }
    }
  };
  std::vector<uint32_t> offsets(size_t{id_count} + 1, 0);
  for_each_edge([&](uint32_t low, uint32_t) { ++offsets[low + 1]; });
  for (uint32_t i = 0; i < id_count; ++i) offsets[i + 1] += offsets[i];
  std::vector<uint32_t> highs(offsets[id_count]);
  std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
  for_each_edge([&](uint32_t low, uint32_t high) { highs[fill[low]++] = high; });

  std::vector<uint32_t> ends;
  for (uint32_t low = 0; low < id_count; ++low) {
    const auto begin = highs.begin() + offsets[low];
    const auto end = highs.begin() + offsets[low + 1];
    std::sort(begin, end);
    for (auto run = begin; run != end;) {
      const auto run_end = std::find_if(run, end, [&](uint32_t high) { return high != *run; });
      if (run_end - run == 1) ends.insert(ends.end(), {low, *run});
      run = run_end;
    }
  }
  return ends;
}

}  // namespace tvl::morph
