// The skin texture's luminance as one byte per pixel, and the texture-space sampler through
// which the areola search reads it (wrapping in u and v, v pointing up the image).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <glm/vec2.hpp>

namespace tvl::red4 {

// Luminance of an image: width x height bytes, row by row, the first row the top of the image
// as decoded.
struct LuminanceMap {
  std::vector<std::uint8_t> lum;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Luminance (0 to 255) at a texture position, or nothing where the source has no answer. The
// build reads a LuminanceMap through sample_luminance_closure; the preview supplies its own.
using LuminanceSampler = std::function<std::optional<float>(glm::vec2 uv)>;

// The map of RGBA pixels (rows top first): L = 0.3 R + 0.59 G + 0.11 B in f32, clamped to
// 0..255 and truncated; alpha and bytes past width x height pixels are ignored. Nothing for a
// zero width or height or fewer than width x height x 4 bytes.
std::optional<LuminanceMap> luminance_map(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

// The pixel under a texture position: u and v wrap into [0, 1), v = 1 is the top row, the
// column and row truncate and stop at the last one. Nothing for a non-finite u or v or a map
// too small for its size.
std::optional<float> sample_luminance(const LuminanceMap& map, glm::vec2 uv);

// sample_luminance over `map` as a LuminanceSampler; the sampler refers to `map`, which must
// outlive it.
LuminanceSampler sample_luminance_closure(const LuminanceMap& map);

}  // namespace tvl::red4
