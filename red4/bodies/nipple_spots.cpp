// Nipple spots: each overlay half's area-weighted middle in its own layout, carried to the surface by barycentric weights.
#include "red4/bodies/nipple_spots.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace tvl::red4 {

namespace {

// Triangles whose doubled texture-space area is below this are skipped when locating.
constexpr float kDegenerateDenominator = 1e-12f;
// How far outside a triangle a point may lie and still be found in it (barycentric weight).
constexpr float kLocateTolerance = -1e-5f;
// The halves in the order spots are listed.
constexpr float kSides[] = {1.0f, -1.0f};

// Serves both 3-D positions and texture coordinates. The weights come from locate_in_triangles and
// sum to 1, so the result lies in the triangle, or a hair outside it when a weight is slightly
// negative.
template <typename T>
T weighted(const std::array<float, 3>& w, const T& a, const T& b, const T& c) {
  return a * w[0] + b * w[1] + c * w[2];
}

// The spot of one half, or nothing (see find_nipple_spots).
std::optional<NippleSpot> spot_of_side(std::span<const glm::vec3> positions, std::span<const std::uint32_t> indices,
                                       std::span<const glm::vec2> uv0, std::span<const glm::vec2> uv1,
                                       const PaintedCenters& painted, float side) {
  std::vector<TriangleCorners> triangles = side_triangles(positions, indices, side);
  const std::size_t usable = std::min(uv0.size(), uv1.size());
  // side_triangles checks corners against the positions only. Dropping those past the shorter
  // texture set here lets everything below index uv0 and uv1 unchecked.
  std::erase_if(triangles, [&](const TriangleCorners& t) { return t[0] >= usable || t[1] >= usable || t[2] >= usable; });
  if (triangles.empty()) return std::nullopt;

  // area-weighted middle of the half in its own layout
  float total_area = 0.0f;
  glm::vec2 weighted_centroids(0.0f);
  for (const TriangleCorners& t : triangles) {
    const glm::vec2 a = uv0[t[0]], b = uv0[t[1]], c = uv0[t[2]];
    const glm::vec2 ab = b - a, ac = c - a;
    // The absolute value makes mirrored triangles add area instead of cancelling it.
    const float area = 0.5f * std::abs(ab.x * ac.y - ab.y * ac.x);
    weighted_centroids += ((a + b + c) / 3.0f) * area;
    total_area += area;
  }
  // Written negated so that a NaN area is refused along with zero, before the division.
  if (!(total_area > 0.0f)) return std::nullopt;
  const glm::vec2 middle = weighted_centroids / total_area;

  // carried to the surface and the skin's set
  const auto found = locate_in_triangles(triangles, uv0, middle);
  // The middle of a ring-shaped or concave half can fall where no triangle lies; the half then
  // gives no spot, even with a painted centre.
  if (!found) return std::nullopt;
  NippleSpot spot;
  spot.side = side;
  {
    const TriangleCorners& t = triangles[found->triangle];
    spot.center = weighted(found->weights, positions[t[0]], positions[t[1]], positions[t[2]]);
    spot.uv_center = weighted(found->weights, uv1[t[0]], uv1[t[1]], uv1[t[2]]);
  }
  // A painted centre replaces the layout's middle only when it lies on this half in the second
  // set; otherwise the values above stand.
  if (const auto& painted_center = painted.centers[painted_slot(side)]) {
    if (const auto on_half = locate_in_triangles(triangles, uv1, *painted_center)) {
      const TriangleCorners& t = triangles[on_half->triangle];
      spot.center = weighted(on_half->weights, positions[t[0]], positions[t[1]], positions[t[2]]);
      spot.uv_center = *painted_center;
    }
  }

  // vertices and radius
  spot.vertices.reserve(triangles.size() * 3);
  for (const TriangleCorners& t : triangles) spot.vertices.insert(spot.vertices.end(), t.begin(), t.end());
  std::sort(spot.vertices.begin(), spot.vertices.end());
  // Neighbouring triangles share corners, and a vertex listed twice would be pushed twice by
  // shape_nipple_overlay and counted twice in the normal and scale sums.
  spot.vertices.erase(std::unique(spot.vertices.begin(), spot.vertices.end()), spot.vertices.end());
  // Measured from the final centre, so this must follow the painted replacement. The texture warp
  // divides by this radius, which leaves the farthest vertex in place.
  for (std::uint32_t v : spot.vertices) {
    const float distance = glm::length(uv1[v] - spot.uv_center);
    if (distance > spot.radius) spot.radius = distance;  // NaN never compares above
  }
  return spot;
}

}  // namespace

std::vector<TriangleCorners> side_triangles(std::span<const glm::vec3> positions, std::span<const std::uint32_t> indices,
                                            float side) {
  std::vector<TriangleCorners> triangles;
  for (std::size_t i = 0; i + 3 <= indices.size(); i += 3) {
    const TriangleCorners t = {indices[i], indices[i + 1], indices[i + 2]};
    bool on_side = true;
    // The range test comes first and guards the read. The comparison is strict: a triangle with x
    // of 0.02, 0.03 and -0.01, or with a corner at exactly 0, belongs to neither half.
    for (std::uint32_t corner : t) on_side = on_side && corner < positions.size() && positions[corner].x * side > 0.0f;
    if (on_side) triangles.push_back(t);
  }
  return triangles;
}

std::optional<TriangleLocation> locate_in_triangles(std::span<const TriangleCorners> triangles,
                                                    std::span<const glm::vec2> uvs, glm::vec2 point) {
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    const TriangleCorners& t = triangles[i];
    if (t[0] >= uvs.size() || t[1] >= uvs.size() || t[2] >= uvs.size()) continue;
    const glm::vec2 a = uvs[t[0]], b = uvs[t[1]], c = uvs[t[2]];
    // The sign follows the winding and cancels in the divisions below. For corners (0,0), (1,0),
    // (0,1) and point (0.25, 0.25), den is 1 and the weights are 0.5, 0.25, 0.25.
    const float den = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
    if (std::abs(den) < kDegenerateDenominator) continue;
    const float wa = ((b.y - c.y) * (point.x - c.x) + (c.x - b.x) * (point.y - c.y)) / den;
    const float wb = ((c.y - a.y) * (point.x - c.x) + (a.x - c.x) * (point.y - c.y)) / den;
    const float wc = 1.0f - wa - wb;
    // The first match wins, so a point on a shared edge goes to the earlier triangle. The returned
    // number indexes the list passed in, not the mesh's index buffer.
    if (wa >= kLocateTolerance && wb >= kLocateTolerance && wc >= kLocateTolerance) return TriangleLocation{i, {wa, wb, wc}};
  }
  return std::nullopt;
}

std::vector<NippleSpot> find_nipple_spots(std::span<const glm::vec3> positions, std::span<const std::uint32_t> indices,
                                          std::span<const glm::vec2> uv0, std::span<const glm::vec2> uv1,
                                          const PaintedCenters& painted) {
  std::vector<NippleSpot> spots;
  // Each half stands alone, so one may be missing; tell spots apart by their side, not by their
  // place in the list.
  for (float side : kSides)
    if (auto spot = spot_of_side(positions, indices, uv0, uv1, painted, side)) spots.push_back(std::move(*spot));
  return spots;
}

}  // namespace tvl::red4
