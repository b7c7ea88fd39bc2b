// The areola search: where the skin texture paints each nipple of an overlay, found on the
// skin's luminance around the mesh-only spot centre.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "red4/bodies/luminance.h"
#include "red4/bodies/nipple_spots.h"

namespace tvl::red4 {

// Texture constants of the search, in second-set units.
inline constexpr float kAreolaGridStep = per_169(0.075);    // spacing of the sample grid (0.075/169)
inline constexpr float kAreolaSearchRadius = per_169(4.0);  // disc sampled around a centre (4/169)
inline constexpr float kAreolaInnerRadius = per_169(3.0);   // inner disc; beyond it is the skin band (3/169)
inline constexpr float kAreolaAcceptance = per_169(2.0);    // largest move from the mesh-only centre (2/169)

// One luminance sample of the skin.
struct LuminanceSample {
  glm::vec2 position{0.0f};  // texture position
  float luminance = 0.0f;    // 0 to 255
  float distance = 0.0f;     // from the disc's centre
};

// The grid points (spacing kAreolaGridStep, x outer, y inner) within `radius` of `center` that
// the sampler answers for.
std::vector<LuminanceSample> sample_disc(glm::vec2 center, float radius, const LuminanceSampler& sampler);

// The painted areola centre of each spot of an overlay submesh (spots without painted
// centres): up to four passes of a dark-disc search on the skin, a refinement by the contrast
// of the inner half, kept only within kAreolaAcceptance of the mesh-only centre.
PaintedCenters find_areola(std::span<const glm::vec3> positions, std::span<const std::uint32_t> indices,
                           std::span<const glm::vec2> uv0, std::span<const glm::vec2> uv1, const LuminanceSampler& sampler);

}  // namespace tvl::red4
