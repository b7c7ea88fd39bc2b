// Refit target: 0.01 mm welded, area-weighted vertex normals; closest point on a triangle
// by the Voronoi-region tests of Ericson's "Real-Time Collision Detection" (5.1.5), asked
// only of the triangles around the nearest few vertices found through the k-d tree.
#include "core/refit/refit_target.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace tvl::refit {
namespace {

// Closest-point queries look at the triangles around this many nearest vertices.
constexpr size_t kNearestVertices = kClosestPointVertices;
// Places of the set of triangles tested per query (a power of two). It remembers at most
// three quarters as many; past that, repeats are tested again (harmless). A body vertex rarely
// has more than 8 triangles, 6 vertices share many.
constexpr size_t kTestedSlots = 128;
constexpr size_t kTestedTrianglesMax = kTestedSlots / 4 * 3;

// The triangles one query has tested: open addressing over a small table on the stack.
class TestedTriangles {
 public:
  TestedTriangles() { slots_.fill(kEmpty); }

  // True when `t` was added before; otherwise adds it while there is room.
  bool seen(uint32_t t) {
    size_t at = (t * 2654435761u) >> 25 & (kTestedSlots - 1);  // Knuth's multiplicative hash
    while (slots_[at] != kEmpty) {
      if (slots_[at] == t) return true;
      at = (at + 1) & (kTestedSlots - 1);
    }
    if (count_ < kTestedTrianglesMax) {
      slots_[at] = t;
      ++count_;
    }
    return false;
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  std::array<uint32_t, kTestedSlots> slots_;
  size_t count_ = 0;
};


// closest_on_triangle, inlined into the closest-point queries' loop over candidates.
[[gnu::always_inline]] inline Barycentric closest_weights(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 ab = b - a;
  const Vec3 ac = c - a;
  const Vec3 ap = p - a;
  const float d1 = dot(ab, ap);
  const float d2 = dot(ac, ap);
  if (d1 <= 0.0f && d2 <= 0.0f) return {1, 0, 0};
  const Vec3 bp = p - b;
  const float d3 = dot(ab, bp);
  const float d4 = dot(ac, bp);
  if (d3 >= 0.0f && d4 <= d3) return {0, 1, 0};
  const float vc = d1 * d4 - d3 * d2;
  if (d1 > d3 && d3 <= 0.0f && d1 >= 0.0f && vc <= 0.0f) {
    const float v = d1 / (d1 - d3);
    return {1.0f - v, v, 0};
  }
  const Vec3 cp = p - c;
  const float d5 = dot(ab, cp);
  const float d6 = dot(ac, cp);
  if (d6 >= 0.0f && d5 <= d6) return {0, 0, 1};
  const float vb = d5 * d2 - d1 * d6;
  if (d2 > d6 && d6 <= 0.0f && d2 >= 0.0f && vb <= 0.0f) {
    const float w = d2 / (d2 - d6);
    return {1.0f - w, 0, w};
  }
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f && (d4 - d3) + (d5 - d6) > 0.0f) {
    const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return {0, 1.0f - w, w};
  }
  const float sum = (va + vb) + vc;
  if (std::isfinite(sum) && sum > 0.0f) {
    const float r = 1.0f / sum;
    const float v = vb * r;
    const float w = vc * r;
    return {(1.0f - v) - w, v, w};
  }
  // Degenerate triangle: the nearest corner, ties to a, then b.
  const float da = length_sq(p - a);
  const float db = length_sq(p - b);
  const float dc = length_sq(p - c);
  if (!total_less(db, da) && !total_less(dc, da)) return {1, 0, 0};
  if (!total_less(dc, db)) return {0, 1, 0};
  return {0, 0, 1};
}

}  // namespace

Barycentric closest_on_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  return closest_weights(p, a, b, c);
}

BodySurface build_body_surface(std::vector<Vec3> positions, std::vector<uint32_t> indices) {
  BodySurface surface;
  const size_t n = positions.size();
  const size_t triangle_count = indices.size() / 3;

  // area-weighted normals summed per weld id
  const Welding welding = weld_vertices(positions);
  std::vector<Vec3> sums(welding.count, Vec3(0.0f));
  // A triangle naming a vertex that does not exist takes no part (build_refit_target refuses them).
  const auto in_range = [&](size_t t) { return indices[3 * t] < n && indices[3 * t + 1] < n && indices[3 * t + 2] < n; };
  for (size_t t = 0; t < triangle_count; ++t) {
    if (!in_range(t)) continue;
    const uint32_t i0 = indices[3 * t], i1 = indices[3 * t + 1], i2 = indices[3 * t + 2];
    const Vec3 face = cross(positions[i1] - positions[i0], positions[i2] - positions[i0]);
    sums[welding.ids[i0]] += face;
    sums[welding.ids[i1]] += face;
    sums[welding.ids[i2]] += face;
  }
  surface.normals.resize(n);
  for (size_t i = 0; i < n; ++i) surface.normals[i] = normalize_or_zero(sums[welding.ids[i]]);

  // vertex-to-triangle lists (CSR)
  surface.triangle_offsets.assign(n + 1, 0);
  for (size_t t = 0; t < triangle_count; ++t) {
    if (!in_range(t)) continue;
    for (size_t corner = 0; corner < 3; ++corner) ++surface.triangle_offsets[indices[3 * t + corner] + 1];
  }
  for (size_t i = 0; i < n; ++i) surface.triangle_offsets[i + 1] += surface.triangle_offsets[i];
  surface.vertex_triangles.resize(surface.triangle_offsets[n]);
  std::vector<uint32_t> fill(surface.triangle_offsets.begin(), surface.triangle_offsets.end() - 1);
  for (size_t t = 0; t < triangle_count; ++t) {
    if (!in_range(t)) continue;
    for (size_t corner = 0; corner < 3; ++corner) surface.vertex_triangles[fill[indices[3 * t + corner]]++] = static_cast<uint32_t>(t);
  }

  // corner positions per triangle, so a query reads a candidate from one place
  surface.triangle_corners.assign(triangle_count, {Vec3(0.0f), Vec3(0.0f), Vec3(0.0f)});
  for (size_t t = 0; t < triangle_count; ++t) {
    if (!in_range(t)) continue;
    for (size_t corner = 0; corner < 3; ++corner) surface.triangle_corners[t][corner] = positions[indices[3 * t + corner]];
  }

  surface.tree = build_kd_tree(positions);
  surface.grid = build_vertex_grid(surface.tree, indices);
  surface.positions = std::move(positions);
  surface.indices = std::move(indices);
  return surface;
}

std::expected<RefitTarget, std::string> build_refit_target(std::vector<Vec3> base_positions,
                                                           std::vector<Vec3> morphed_positions,
                                                           std::vector<uint32_t> indices) {
  if (base_positions.size() != morphed_positions.size()) {
    return std::unexpected(
        "base has " + std::to_string(base_positions.size()) + " vertices, morphed has " + std::to_string(morphed_positions.size()));
  }
  if (base_positions.empty() || indices.size() < 3) return std::unexpected(std::string("body mesh is empty"));
  for (uint32_t index : indices) {
    if (index >= base_positions.size()) return std::unexpected(std::string("body index out of range"));
  }
  RefitTarget target;
  target.displacement.resize(base_positions.size());
  for (size_t i = 0; i < base_positions.size(); ++i) target.displacement[i] = morphed_positions[i] - base_positions[i];
  target.base = build_body_surface(std::move(base_positions), indices);
  target.morphed = build_body_surface(std::move(morphed_positions), std::move(indices));
  return target;
}

std::vector<NippleBump> sanitize_nipple_bumps(std::vector<NippleBump> bumps) {
  const auto finite3 = [](const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
  size_t kept = 0;
  for (NippleBump& bump : bumps) {
    const float nn = length_sq(bump.normal);
    const bool usable = finite3(bump.center) && finite3(bump.normal) && nn > 0.5f && std::isfinite(bump.height) &&
                        bump.height > 0.0f && std::isfinite(bump.inner_radius) && bump.inner_radius >= 0.0f &&
                        std::isfinite(bump.outer_radius);
    if (!usable) continue;
    bump.normal = bump.normal * (1.0f / std::sqrt(nn));
    bumps[kept++] = bump;
  }
  bumps.resize(kept);
  return bumps;
}

RefitTarget attach_nipple_bumps(RefitTarget target, std::vector<NippleBump> bumps) {
  target.nipple_bumps = sanitize_nipple_bumps(std::move(bumps));
  return target;
}

size_t surface_nearest(const BodySurface& surface, const Vec3& point, std::span<Neighbor> out) {
  return grid_nearest(surface.grid, surface.tree, point, out);
}

std::optional<SurfaceHit> closest_surface_point(const BodySurface& surface, const Vec3& p) {
  std::array<Neighbor, kNearestVertices> nearest;
  const size_t nearest_count = surface_nearest(surface, p, nearest);
  return closest_surface_point_near(surface, p, std::span(nearest.data(), nearest_count));
}

std::optional<SurfaceHit> closest_surface_point_near(const BodySurface& surface, const Vec3& p,
                                                     std::span<const Neighbor> nearest_list) {
  const std::span<const Neighbor> nearest = nearest_list.first(std::min<size_t>(nearest_list.size(), kNearestVertices));
  bool found = false;
  float best = 0.0f;
  uint32_t best_triangle = 0;
  Barycentric best_weights{};
  Vec3 best_point(0.0f);
  // A triangle shared by several of the nearest vertices is tested once: a second test
  // could only tie with the first, and ties keep the first.
  TestedTriangles tested;
  for (const Neighbor& near : nearest) {
    const uint32_t begin = surface.triangle_offsets[near.index];
    const uint32_t end = surface.triangle_offsets[near.index + 1];
    for (uint32_t at = begin; at < end; ++at) {
      const uint32_t t = surface.vertex_triangles[at];
      if (tested.seen(t)) continue;
      const std::array<Vec3, 3>& corners = surface.triangle_corners[t];
      const Vec3& a = corners[0];
      const Vec3& b = corners[1];
      const Vec3& c = corners[2];
      const Barycentric w = closest_weights(p, a, b, c);
      const Vec3 q = (a * w.a + b * w.b) + c * w.c;
      const float d = length_sq(p - q);
      if (!std::isfinite(d)) continue;
      if (!found || d < best) {
        found = true;
        best = d;
        best_triangle = t;
        best_weights = w;
        best_point = q;
      }
    }
  }
  if (!found) return std::nullopt;

  const uint32_t ia = surface.indices[3 * best_triangle];
  const uint32_t ib = surface.indices[3 * best_triangle + 1];
  const uint32_t ic = surface.indices[3 * best_triangle + 2];
  Vec3 n = normalize_or_zero((surface.normals[ia] * best_weights.a + surface.normals[ib] * best_weights.b) +
                             surface.normals[ic] * best_weights.c);
  if (n == Vec3(0.0f)) {
    const Vec3& a = surface.positions[ia];
    n = normalize_or_zero(cross(surface.positions[ib] - a, surface.positions[ic] - a));
  }
  return SurfaceHit{dot(p - best_point, n), n, best_point, 0.0f, n};
}

std::optional<SurfaceHit> closest_body_point(const RefitTarget& target, const Vec3& p) {
  std::array<Neighbor, kNearestVertices> nearest;
  const size_t nearest_count = surface_nearest(target.morphed, p, nearest);
  return closest_body_point_near(target, p, std::span(nearest.data(), nearest_count));
}

std::optional<SurfaceHit> closest_body_point_near(const RefitTarget& target, const Vec3& p,
                                                  std::span<const Neighbor> nearest) {
  std::optional<SurfaceHit> hit = closest_surface_point_near(target.morphed, p, nearest);
  if (!hit) return hit;
  float lift = 0.0f;
  Vec3 direction = hit->normal;
  const Vec3& q = hit->point;
  const Vec3& n = hit->normal;
  for (const NippleBump& bump : target.nipple_bumps) {
    const float outer = std::fmax(bump.outer_radius, bump.inner_radius + 0.00001f);
    const Vec3 from_center = q - bump.center;
    const float h = dot(from_center, bump.normal);
    if (h < -outer || h > bump.height) continue;
    const float r = std::sqrt(length_sq(from_center - bump.normal * h));
    if (r >= outer) continue;
    const float s_r = smoothstep(bump.inner_radius, outer, r);
    const float c = dot(n, bump.normal);
    float x = 2.0f * c;
    x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
    const float s_a = x * x * (3.0f - 2.0f * x);
    const float candidate = c * bump.height * (1.0f - s_r) * s_a;
    if (candidate > lift) {
      lift = candidate;
      direction = bump.normal;
    }
  }
  hit->signed_distance -= lift;
  hit->lift = lift;
  hit->direction = direction;
  return hit;
}

float body_surface_distance(const RefitTarget& target, const Vec3& point) {
  const std::optional<SurfaceHit> hit = closest_body_point(target, point);
  return hit ? hit->signed_distance : kFarDistance;
}

}  // namespace tvl::refit
