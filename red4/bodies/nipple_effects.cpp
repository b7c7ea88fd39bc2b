// Nipple effects: the effect amounts, a radial texture warp around each areola centre, a banded push along the nipple normal.
#include "red4/bodies/nipple_effects.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "core/refit/geometry.h"
#include "red4/bodies/areola.h"

namespace tvl::red4 {

namespace {

// Amounts below this change nothing.
constexpr float kNoEffect = 1e-6f;
// Scale growth per size unit: above and below 0.
constexpr float kGrowthPerUnit = 0.2f;
constexpr float kShrinkPerUnit = 0.1f;
// Smallest areola scale of the texture warp and of the bump radii.
constexpr float kMinTextureScale = 0.2f;
constexpr float kMinBumpScale = 0.5f;
// A texture scale this close to 1 warps nothing.
constexpr float kNoWarp = 1e-6f;
// Protrusion heights (metres) below this move nothing.
constexpr float kNoPush = 1e-7f;
// Growing warp: the radius fraction where the blend back to the identity starts.
constexpr float kGrowBlendStart = 0.35f;
// Shrinking warp: the linear part ends at min(kShrinkCoreSpan / m, kShrinkCoreLimit).
constexpr float kShrinkCoreSpan = 0.8f;
constexpr float kShrinkCoreLimit = 0.35f;

// The constants of the shrinking warp for m = 1 / S: linear as m r up to c, then the quadratic
// a0 + t (r - c) + q (r - c)^2 that reaches 1 at r = 1.
struct ShrinkCurve {
  float c, a0, o, t, q;
};
ShrinkCurve shrink_curve(float m) {
  ShrinkCurve curve{};
  curve.c = std::min(kShrinkCoreSpan / m, kShrinkCoreLimit);
  curve.a0 = m * curve.c;
  curve.o = 1.0f - curve.c;
  const float slope = 2.0f * (1.0f - m * curve.c) / curve.o;
  curve.t = std::isnan(slope) ? m : std::min(m, slope);
  curve.q = (1.0f - m * curve.c - curve.t * curve.o) / (curve.o * curve.o);
  return curve;
}

// The warped radius fraction of r (0 < r < 1).
float warped_radius(float r, float m, const ShrinkCurve& curve) {
  if (m <= 1.0f) {
    const float i = std::clamp((r - kGrowBlendStart) / (1.0f - kGrowBlendStart), 0.0f, 1.0f);
    return m * r + (1.0f - m) * (i * i * (3.0f - 2.0f * i));
  }
  if (r <= curve.c) return m * r;
  const float x = r - curve.c;
  return curve.a0 + curve.t * x + curve.q * x * x;
}

// True when the new set differs from the file's: another length, or a component that does not
// compare equal.
bool differs(std::span<const glm::vec2> shaped, std::span<const glm::vec2> own) {
  if (shaped.size() != own.size()) return true;
  for (std::size_t i = 0; i < own.size(); ++i)
    if (!(shaped[i].x == own[i].x) || !(shaped[i].y == own[i].y)) return true;
  return false;
}

}  // namespace

NippleEffects nipple_effect_values(const config::Profile& profile, const morph::SliderValues& values) {
  return {config::effect_amount(profile, values, config::Effect::nipple_size),
          config::effect_amount(profile, values, config::Effect::nipple_protrusion)};
}

NippleScales nipple_scales(float size, float protrusion) {
  NippleScales scales;
  scales.s = 1.0f + size * (size >= 0.0f ? kGrowthPerUnit : kShrinkPerUnit);
  scales.texture_scale = std::max(scales.s, kMinTextureScale);
  scales.inverse = 1.0f / scales.texture_scale;
  scales.bump_scale = std::max(scales.s, kMinBumpScale);
  scales.outer_radius = scales.bump_scale * kNippleOuterRadius;
  scales.inner_radius = scales.bump_scale * kNippleInnerRadius;
  scales.band = scales.outer_radius - scales.inner_radius;
  scales.height = protrusion * kProtrusionPerUnit;
  return scales;
}

std::vector<glm::vec3> vertex_normals(std::span<const glm::vec3> positions, std::span<const std::uint32_t> indices) {
  std::vector<glm::vec3> normals(positions.size(), glm::vec3(0.0f));
  for (std::size_t i = 0; i + 3 <= indices.size(); i += 3) {
    const std::uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
    if (a >= positions.size() || b >= positions.size() || c >= positions.size()) continue;
    const glm::vec3 face = refit::cross(positions[b] - positions[a], positions[c] - positions[a]);
    normals[a] += face;
    normals[b] += face;
    normals[c] += face;
  }
  for (glm::vec3& normal : normals) {
    const float length = std::sqrt(refit::length_sq(normal));
    normal = std::isfinite(length) && length > 0.0f ? normal / length : glm::vec3(0.0f);
  }
  return normals;
}

std::optional<glm::vec3> nipple_normal(const NippleSpot& spot, std::span<const glm::vec3> positions,
                                       std::span<const glm::vec3> normals) {
  glm::vec3 sum(0.0f);
  for (std::uint32_t v : spot.vertices) {
    if (v >= positions.size() || v >= normals.size()) continue;
    if (glm::length(positions[v] - spot.center) < kNippleNormalReach) sum += normals[v];
  }
  const float length = std::sqrt(refit::length_sq(sum));
  if (!std::isfinite(length) || !(length > 0.0f)) return std::nullopt;
  return sum / length;
}

std::pair<std::vector<glm::vec3>, std::vector<glm::vec2>> shape_nipple_overlay(
    std::span<const glm::vec3> positions, std::span<const std::uint32_t> indices, std::span<const glm::vec2> uv0,
    std::span<const glm::vec2> uv1, float size, float protrusion, const PaintedCenters& painted) {
  std::vector<glm::vec3> shaped_positions(positions.begin(), positions.end());
  std::vector<glm::vec2> shaped_uv1(uv1.begin(), uv1.end());
  if (std::abs(size) < kNoEffect && std::abs(protrusion) < kNoEffect) return {std::move(shaped_positions), std::move(shaped_uv1)};

  const std::vector<glm::vec3> normals = vertex_normals(positions, indices);
  const NippleScales scales = nipple_scales(size, protrusion);
  const float m = scales.inverse;
  const ShrinkCurve curve = shrink_curve(m);
  const bool warp = std::abs(scales.texture_scale - 1.0f) > kNoWarp;
  const bool push = std::abs(scales.height) >= kNoPush;

  for (const NippleSpot& spot : find_nipple_spots(positions, indices, uv0, uv1, painted)) {
    // Size: the skin texture drawn S times larger (or smaller) within the spot; reads the
    // unwarped coordinates
    if (warp && spot.radius > 0.0f) {
      for (std::uint32_t v : spot.vertices) {
        const glm::vec2 d = uv1[v] - spot.uv_center;
        const float distance = glm::length(d);
        if (distance == 0.0f) continue;
        const float r = distance / spot.radius;
        if (!(r < 1.0f)) continue;
        shaped_uv1[v] = spot.uv_center + d * (warped_radius(r, m, curve) / r);
      }
    }
    // Protrusion: along the nipple normal, full within the inner radius, none at the outer
    if (push) {
      const auto normal = nipple_normal(spot, positions, normals);
      if (!normal) continue;
      for (std::uint32_t v : spot.vertices) {
        const float e = glm::length(uv1[v] - spot.uv_center);
        if (!(e < scales.outer_radius)) continue;
        const float j = std::clamp((scales.outer_radius - e) / scales.band, 0.0f, 1.0f);
        shaped_positions[v] += *normal * (scales.height * (j * j * (3.0f - 2.0f * j)));
      }
    }
  }
  return {std::move(shaped_positions), std::move(shaped_uv1)};
}

ShapedOverlay apply_nipple_effects(const GlbMesh& overlay, std::span<const Submesh> submeshes,
                                   const MorphedPositions& positions, float size, float protrusion,
                                   const LuminanceMap* skin) {
  ShapedOverlay shaped{positions, std::nullopt};
  if (std::abs(size) < kNoEffect && std::abs(protrusion) < kNoEffect) return shaped;

  const LuminanceSampler sampler = skin ? sample_luminance_closure(*skin) : LuminanceSampler{};
  const std::size_t handled = std::min({overlay.primitives.size(), submeshes.size(), positions.size()});
  std::vector<std::optional<std::vector<glm::vec2>>> sets(handled);
  bool any_set = false;
  for (std::size_t s = 0; s < handled; ++s) {
    const GlbPrimitive& primitive = overlay.primitives[s];
    if (!primitive.uv0 || !primitive.uv1) continue;
    const PaintedCenters painted =
        skin ? find_areola(positions[s], submeshes[s].indices, *primitive.uv0, *primitive.uv1, sampler) : PaintedCenters{};
    auto [moved, uv1] =
        shape_nipple_overlay(positions[s], submeshes[s].indices, *primitive.uv0, *primitive.uv1, size, protrusion, painted);
    shaped.positions[s] = std::move(moved);
    if (differs(uv1, *primitive.uv1)) {
      sets[s] = std::move(uv1);
      any_set = true;
    }
  }
  if (any_set) shaped.uv1 = std::move(sets);
  return shaped;
}

}  // namespace tvl::red4
