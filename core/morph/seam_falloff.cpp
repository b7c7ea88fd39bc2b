// Seam falloff: edges of the movable submeshes are counted on the 0.1 mm grid (so coincident
// vertices of two movable submeshes close their border), the end points of edges used once
// become seam points, and every movable vertex is weighed by its distance to the nearest.
#include "core/morph/seam_falloff.h"

#include "core/morph/open_edges.h"
#include "core/refit/kd_tree.h"

#include <algorithm>
#include <cmath>

namespace tvl::morph {
namespace {

std::vector<uint8_t> fixed_flags(size_t submesh_count, std::span<const uint32_t> fixed_submeshes) {
  std::vector<uint8_t> fixed(submesh_count, 0);
  for (uint32_t number : fixed_submeshes) {
    if (number < submesh_count) fixed[number] = 1;
  }
  return fixed;
}

}  // namespace

std::vector<std::vector<float>> fill_movable_weights(const std::vector<Submesh>& mesh,
                                                     std::span<const uint32_t> fixed_submeshes) {
  const std::vector<uint8_t> fixed = fixed_flags(mesh.size(), fixed_submeshes);
  std::vector<std::vector<float>> weights(mesh.size());
  for (size_t s = 0; s < mesh.size(); ++s) weights[s].assign(mesh[s].positions.size(), fixed[s] ? 0.0f : 1.0f);
  return weights;
}

std::vector<std::vector<float>> compute_seam_weights(const std::vector<Submesh>& mesh, float seam_falloff,
                                                     std::span<const uint32_t> fixed_submeshes) {
  std::vector<std::vector<float>> weights = fill_movable_weights(mesh, fixed_submeshes);
  if (seam_falloff <= 0.0f) return weights;
  const std::vector<uint8_t> fixed = fixed_flags(mesh.size(), fixed_submeshes);

  // count the edge uses of the movable submeshes' triangles
  EdgeUseMap edge_uses;
  for (size_t s = 0; s < mesh.size(); ++s) {
    if (fixed[s]) continue;
    const Submesh& submesh = mesh[s];
    const size_t vertex_count = submesh.positions.size();
    const size_t full = submesh.indices.size() / 3 * 3;
    for (size_t t = 0; t < full; t += 3) {
      const uint32_t i0 = submesh.indices[t], i1 = submesh.indices[t + 1], i2 = submesh.indices[t + 2];
      if (i0 >= vertex_count || i1 >= vertex_count || i2 >= vertex_count) continue;
      const GridPoint corners[3] = {grid_point(submesh.positions[i0]), grid_point(submesh.positions[i1]),
                                    grid_point(submesh.positions[i2])};
      for (size_t e = 0; e < 3; ++e) {
        const GridPoint& a = corners[e];
        const GridPoint& b = corners[(e + 1) % 3];
        ++edge_uses[b < a ? GridEdge{b, a} : GridEdge{a, b}];
      }
    }
  }

  // the distinct seam points, in metres
  std::vector<GridPoint> grid_points = collect_open_edges(edge_uses);
  std::sort(grid_points.begin(), grid_points.end());
  grid_points.erase(std::unique(grid_points.begin(), grid_points.end()), grid_points.end());
  if (grid_points.empty()) return weights;
  std::vector<Vec3> seam_points(grid_points.size());
  for (size_t i = 0; i < grid_points.size(); ++i) {
    const GridPoint& g = grid_points[i];
    seam_points[i] = {static_cast<float>(g[0]) / 10000.0f, static_cast<float>(g[1]) / 10000.0f,
                      static_cast<float>(g[2]) / 10000.0f};
  }
  const refit::KdTree tree = refit::build_kd_tree(std::move(seam_points));

  for (size_t s = 0; s < mesh.size(); ++s) {
    if (fixed[s]) continue;
    const std::vector<Vec3>& positions = mesh[s].positions;
    for (size_t v = 0; v < positions.size(); ++v) {
      const std::vector<refit::Neighbor> nearest = refit::kd_nearest(tree, positions[v], 1);
      const float ratio = std::clamp(std::sqrt(nearest.front().dist_sq) / seam_falloff, 0.0f, 1.0f);
      weights[s][v] = ratio * ratio * (3.0f - 2.0f * ratio);
    }
  }
  return weights;
}

}  // namespace tvl::morph
