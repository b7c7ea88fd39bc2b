// Seam falloff: edges of the movable submeshes are counted on the 0.1 mm grid (so coincident
// vertices of two movable submeshes close their border), the end points of edges used once
// become seam points, and every movable vertex is weighed by its distance to the nearest.
// Grid points get ids once per vertex, so edges are counted as pairs of ids in flat arrays.
#include "core/morph/seam_falloff.h"

#include "core/morph/open_edges.h"
#include "core/refit/kd_tree.h"
#include "core/refit/weld.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace tvl::morph {
namespace {

// The seam search reaches this factor beyond the falloff: far above the rounding of a square
// root and a division (a few parts in 10^7).
constexpr float kReachMargin = 1.0001f;
// Falloffs (metres) at least this long have squares far from the smallest normal floats.
constexpr float kLeastBoundedFalloff = 1e-10f;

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

  // the movable submeshes' triangles as ids of their corners' grid points
  size_t corner_count = 0;
  for (size_t s = 0; s < mesh.size(); ++s) {
    if (!fixed[s]) corner_count += mesh[s].positions.size();
  }
  refit::FirstSeenIds<int64_t> ids(corner_count);
  std::vector<uint32_t> triangle_ids;
  std::vector<uint32_t> vertex_ids;
  for (size_t s = 0; s < mesh.size(); ++s) {
    if (fixed[s]) continue;
    const Submesh& submesh = mesh[s];
    const size_t vertex_count = submesh.positions.size();
    vertex_ids.resize(vertex_count);
    for (size_t v = 0; v < vertex_count; ++v) vertex_ids[v] = ids.id_of(grid_point(submesh.positions[v]));
    const size_t full = submesh.indices.size() / 3 * 3;
    for (size_t t = 0; t < full; t += 3) {
      const uint32_t i0 = submesh.indices[t], i1 = submesh.indices[t + 1], i2 = submesh.indices[t + 2];
      if (i0 >= vertex_count || i1 >= vertex_count || i2 >= vertex_count) continue;
      triangle_ids.insert(triangle_ids.end(), {vertex_ids[i0], vertex_ids[i1], vertex_ids[i2]});
    }
  }

  // the distinct seam points, in metres
  std::vector<GridPoint> grid_points;
  for (uint32_t id : open_edge_ends(triangle_ids, ids.count())) grid_points.push_back(ids.key(id));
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

  // A vertex with no seam point within a reach a little beyond the falloff weighs exactly 1
  // (the square root of any farther distance, over the falloff, rounds to 1 or more), so the
  // search need not look farther. Below kLeastBoundedFalloff the squares lose the precision
  // that argument needs, and every vertex takes a full search.
  const float reach = seam_falloff * kReachMargin;
  constexpr float kUnbounded = std::numeric_limits<float>::infinity();
  const float reach_sq = seam_falloff >= kLeastBoundedFalloff ? reach * reach : kUnbounded;
  for (size_t s = 0; s < mesh.size(); ++s) {
    if (fixed[s]) continue;
    const std::vector<Vec3>& positions = mesh[s].positions;
    for (size_t v = 0; v < positions.size(); ++v) {
      const Vec3& p = positions[v];
      // a position that is not finite has no distance to bound (its weight stays NaN)
      const bool finite = std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
      refit::Neighbor nearest;
      if (refit::kd_nearest_within(tree, p, finite ? reach_sq : kUnbounded, std::span(&nearest, 1)) == 0) continue;
      const float ratio = std::clamp(std::sqrt(nearest.dist_sq) / seam_falloff, 0.0f, 1.0f);
      weights[s][v] = ratio * ratio * (3.0f - 2.0f * ratio);
    }
  }
  return weights;
}

}  // namespace tvl::morph
