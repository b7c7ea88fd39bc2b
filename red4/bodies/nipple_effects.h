// The Nipple Size and Nipple Protrusion effects on a nipple overlay: Size warps the overlay's
// skin texture set around each areola centre (the painted areola drawn larger or smaller),
// Protrusion pushes the overlay's vertices along the nipple's normal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "core/config/slider_config.h"
#include "core/morph/evaluate.h"
#include "red4/bodies/luminance.h"
#include "red4/bodies/nipple_spots.h"
#include "red4/glb/mesh.h"

namespace tvl::red4 {

// The two effect amounts, in slider units above each slider's `rest`; 0 without an effect slider.
struct NippleEffects {
  float size = 0.0f;
  float protrusion = 0.0f;

  bool operator==(const NippleEffects&) const = default;
};

// Sizes that follow from the two effect amounts.
struct NippleScales {
  float s = 1.0f;              // areola scale: 1 + size x 0.2 growing, 1 + size x 0.1 shrinking
  float texture_scale = 1.0f;  // S = max(s, 0.2): how much larger the texture warp draws the areola
  float inverse = 1.0f;        // m = 1 / S
  float bump_scale = 1.0f;     // S2 = max(s, 0.5), for the bump radii
  float outer_radius = 0.0f;   // S2 x 1/169 (second-set texture units)
  float inner_radius = 0.0f;   // S2 x 0.4/169
  float band = 0.0f;           // outer minus inner radius
  float height = 0.0f;         // f = protrusion x 0.0015 m
};

// The texture radii of a nipple at scale 1, in second-set units (1/169 and 0.4/169).
inline constexpr float kNippleOuterRadius = per_169(1.0);
inline constexpr float kNippleInnerRadius = per_169(0.4);
// Metres of protrusion per slider unit.
inline constexpr float kProtrusionPerUnit = 0.0015f;
// Vertices within this distance (metres) of a spot's centre give its normal.
inline constexpr float kNippleNormalReach = 0.015f;

// The effect amounts of a profile's effect sliders: for each effect the last slider carrying
// it, at its value (its `default` when missing or not finite) minus its `rest`.
NippleEffects nipple_effect_values(const config::Profile& profile, const morph::SliderValues& values);

// The derived scales of a size and protrusion amount.
NippleScales nipple_scales(float size, float protrusion);

// Area-weighted vertex normals (sum of the face vectors of each whole triangle at a vertex,
// normalised); (0, 0, 0) where that sum is zero or not finite. Triangles naming a vertex past
// the positions are skipped.
std::vector<glm::vec3> vertex_normals(std::span<const glm::vec3> positions, std::span<const std::uint32_t> indices);

// The normalised sum of the normals of the spot's vertices lying less than 0.015 m from its
// centre; nothing when that sum has no direction.
std::optional<glm::vec3> nipple_normal(const NippleSpot& spot, std::span<const glm::vec3> positions,
                                       std::span<const glm::vec3> normals);

// One overlay submesh shaped by the effects: its positions pushed along each spot's normal by
// the protrusion (full within the inner radius, fading to none at the outer), and its second
// texture set warped around each spot's centre by the size. The inputs unchanged when both
// amounts are below 1e-6.
std::pair<std::vector<glm::vec3>, std::vector<glm::vec2>> shape_nipple_overlay(
    std::span<const glm::vec3> positions, std::span<const std::uint32_t> indices, std::span<const glm::vec2> uv0,
    std::span<const glm::vec2> uv1, float size, float protrusion, const PaintedCenters& painted);

// An overlay mesh shaped by the effects.
struct ShapedOverlay {
  MorphedPositions positions;  // per submesh
  // Per submesh handled, its new second texture set where it differs from the file's; nothing
  // at all when no submesh has one.
  std::optional<std::vector<std::optional<std::vector<glm::vec2>>>> uv1;
};

// The overlay's submeshes (positions already following the shaped body) shaped by the effects;
// with a skin map the areola centres come from it. A primitive without both texture sets keeps
// its positions. Unchanged, without texture sets, when both amounts are below 1e-6.
ShapedOverlay apply_nipple_effects(const GlbMesh& overlay, std::span<const Submesh> submeshes,
                                   const MorphedPositions& positions, float size, float protrusion,
                                   const LuminanceMap* skin);

}  // namespace tvl::red4
