// Nipple bumps: one dome per spot along its normal, radii scaled by the spot's ratio of surface to texture distance.
#include "red4/bodies/nipple_bumps.h"

#include <cmath>

#include <glm/geometric.hpp>

#include "red4/bodies/nipple_effects.h"

namespace tvl::red4 {

namespace {

// Heights (metres) below this raise no bump; inward protrusion raises none either.
constexpr float kMinBumpHeight = 1e-5f;
// Texture distances at or below this say nothing about the scale.
constexpr float kMinScaleDistance = 1e-6f;
// The first scale estimate looks this many outer radii around the centre.
constexpr float kScaleReach = 3.0f;
// An estimate needs this many vertices.
constexpr std::size_t kMinScaleSamples = 6;

// Sums of surface and texture distances from the spot's centre.
struct ScaleSums {
  std::size_t count = 0;
  float metres = 0.0f;
  float texture = 0.0f;
};

// Metres per texture unit from the sums, or nothing when they are too few or give no positive
// finite ratio.
std::optional<float> scale_of(const ScaleSums& sums) {
  if (sums.count < kMinScaleSamples || !(sums.texture > 0.0f)) return std::nullopt;
  const float ratio = sums.metres / sums.texture;
  if (!std::isfinite(ratio) || !(ratio > 0.0f)) return std::nullopt;
  return ratio;
}

}  // namespace

std::vector<NippleBump> nipple_bumps_for_overlay(std::span<const glm::vec3> positions, std::span<const std::uint32_t> indices,
                                                 std::span<const glm::vec2> uv0, std::span<const glm::vec2> uv1, float size,
                                                 float protrusion, const PaintedCenters& painted) {
  std::vector<NippleBump> bumps;
  const NippleScales scales = nipple_scales(size, protrusion);
  if (positions.empty() || !(scales.height >= kMinBumpHeight)) return bumps;
  const std::vector<glm::vec3> normals = vertex_normals(positions, indices);
  for (const NippleSpot& spot : find_nipple_spots(positions, indices, uv0, uv1, painted))
    if (auto bump = nipple_bump(spot, positions, normals, uv1, scales.outer_radius, scales.inner_radius, scales.height))
      bumps.push_back(*bump);
  return bumps;
}

std::optional<NippleBump> nipple_bump(const NippleSpot& spot, std::span<const glm::vec3> positions,
                                      std::span<const glm::vec3> normals, std::span<const glm::vec2> uv1, float outer_radius,
                                      float inner_radius, float height) {
  const auto normal = nipple_normal(spot, positions, normals);
  if (!normal) return std::nullopt;

  // metres per texture unit: near the centre first, else over the whole spot
  ScaleSums near, all;
  for (std::uint32_t v : spot.vertices) {
    if (v >= positions.size() || v >= uv1.size()) continue;
    const float e = glm::length(uv1[v] - spot.uv_center);
    if (!std::isfinite(e) || !(e > kMinScaleDistance)) continue;
    const float metres = glm::length(positions[v] - spot.center);
    if (e <= kScaleReach * outer_radius) {
      ++near.count;
      near.metres += metres;
      near.texture += e;
    }
    ++all.count;
    all.metres += metres;
    all.texture += e;
  }
  float scale = kFallbackMetresPerTextureUnit;
  if (near.count >= kMinScaleSamples && near.texture > 0.0f) scale = scale_of(near).value_or(kFallbackMetresPerTextureUnit);
  else scale = scale_of(all).value_or(kFallbackMetresPerTextureUnit);

  return NippleBump{spot.center, *normal, height, scale * inner_radius, scale * outer_radius};
}

}  // namespace tvl::red4
