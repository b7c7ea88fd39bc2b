// Nipple bumps: the domes a protruding nipple raises, which the garment refit keeps garments
// above, sized from the overlay's texture radii turned into metres.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "core/refit/refit_target.h"
#include "red4/bodies/nipple_spots.h"

namespace tvl::red4 {

using refit::NippleBump;

// Metres per second-set texture unit when the spot gives no usable estimate.
inline constexpr float kFallbackMetresPerTextureUnit = 1.69f;

// The bumps of one overlay submesh: one per spot with a normal, `height` the protrusion in
// metres; none for an empty overlay or a protrusion below 1e-5 m (inward or tiny).
std::vector<NippleBump> nipple_bumps_for_overlay(std::span<const glm::vec3> positions, std::span<const std::uint32_t> indices,
                                                 std::span<const glm::vec2> uv0, std::span<const glm::vec2> uv1, float size,
                                                 float protrusion, const PaintedCenters& painted);

// The bump of one spot: centred on it along its normal (nothing without one), its radii the
// texture radii times the spot's metres per texture unit (the ratio of 3-D to texture distances
// from the centre, over the vertices within 3 outer radii, else over all, else 1.69).
std::optional<NippleBump> nipple_bump(const NippleSpot& spot, std::span<const glm::vec3> positions,
                                      std::span<const glm::vec3> normals, std::span<const glm::vec2> uv1, float outer_radius,
                                      float inner_radius, float height);

}  // namespace tvl::red4
