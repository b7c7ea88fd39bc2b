// Grid welding and edge adjacency in CSR form (count, lay out, fill, then sort and drop
// repeats per list).
#include "core/refit/weld.h"

#include <algorithm>

namespace tvl::refit {
namespace {

// Scale of the refit weld grid: 0.01 mm.
constexpr float kWeldScale = 100000.0f;

}  // namespace

Welding weld_vertices(const std::vector<Vec3>& positions) {
  Welding welding;
  FirstSeenIds<int32_t> table(positions.size());
  weld_vertices_into(positions, table, welding);
  return welding;
}

void weld_vertices_into(const std::vector<Vec3>& positions, FirstSeenIds<int32_t>& ids, Welding& welding) {
  welding.ids.resize(positions.size());
  // Sized for the worst case, every vertex distinct, so id_of never has to grow the table during
  // the loop.
  ids.reset(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    const Vec3& p = positions[i];
    // Welding goes by rounded key, not by distance: x = 0.000014 gives 1 and 0.000016 gives 2, so
    // these two stay apart though closer than one grid step. A NaN coordinate gets key 0.
    welding.ids[i] = ids.id_of({saturating_round<int32_t>(p.x * kWeldScale), saturating_round<int32_t>(p.y * kWeldScale),
                                saturating_round<int32_t>(p.z * kWeldScale)});
  }
  welding.count = ids.count();
}

NeighborLists edge_neighbors(const std::vector<uint32_t>& triangle_ids, uint32_t id_count) {
  NeighborScratch scratch;
  NeighborLists result;
  edge_neighbors_into(triangle_ids, id_count, scratch, result);
  return result;
}

void edge_neighbors_into(const std::vector<uint32_t>& triangle_ids, uint32_t id_count, NeighborScratch& scratch,
                         NeighborLists& result) {
  const size_t triangle_count = triangle_ids.size() / 3;
  // Run twice, to count and then to fill, so both passes must yield the same links.
  const auto for_each_link = [&](auto&& link) {
    for (size_t t = 0; t < triangle_count; ++t) {
      for (size_t e = 0; e < 3; ++e) {
        const uint32_t a = triangle_ids[3 * t + e];
        const uint32_t b = triangle_ids[3 * t + (e + 1) % 3];
        if (a != b) {
          link(a, b);
          link(b, a);
        }
      }
    }
  };
  std::vector<uint32_t>& offsets = scratch.offsets;
  offsets.assign(id_count + 1, 0);
  // Counted one place up, so the running sum below leaves each id's start at its own index; an id
  // of id_count or more would write past the end.
  for_each_link([&](uint32_t a, uint32_t) { ++offsets[a + 1]; });
  for (uint32_t i = 0; i < id_count; ++i) offsets[i + 1] += offsets[i];
  std::vector<uint32_t>& links = scratch.links;
  links.resize(offsets[id_count]);
  std::vector<uint32_t>& fill = scratch.fill;
  // A copy of the starts to advance while filling; offsets itself must stay intact for the last
  // loop.
  fill.assign(offsets.begin(), offsets.end() - 1);
  for_each_link([&](uint32_t a, uint32_t b) { links[fill[a]++] = b; });

  result.offsets.resize(id_count + 1);
  result.ids.clear();
  result.ids.reserve(links.size());
  result.offsets[0] = 0;
  for (uint32_t i = 0; i < id_count; ++i) {
    const auto begin = links.begin() + offsets[i];
    const auto end = links.begin() + offsets[i + 1];
    // Sorting brings repeats together, as std::unique needs. Triangles (0,1,2) and (2,1,3) give id
    // 1 the links 0, 2, 2, 3, cut to 0, 2, 3.
    std::sort(begin, end);
    const auto last = std::unique(begin, end);
    result.ids.insert(result.ids.end(), begin, last);
    // Dropped repeats shift later lists down, so the result needs its own offsets: here 0, 2, 5,
    // 8, 10 against the scratch's 0, 2, 6, 10, 12.
    result.offsets[i + 1] = static_cast<uint32_t>(result.ids.size());
  }
}

}  // namespace tvl::refit
