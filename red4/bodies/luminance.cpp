// Skin luminance: the map of an RGBA image and the wrapping nearest-pixel sampler over it.
#include "red4/bodies/luminance.h"

#include <algorithm>
#include <cmath>

namespace tvl::red4 {

namespace {

// Rec. 601 luma weights on 8-bit channels.
constexpr float kRedWeight = 0.3f;
constexpr float kGreenWeight = 0.59f;
constexpr float kBlueWeight = 0.11f;

// x modulo 1 in [0, 1] (a tiny negative remainder plus 1 may round up to 1).
float wrap_unit(float x) {
  float wrapped = std::fmod(x, 1.0f);
  if (wrapped < 0.0f) wrapped += 1.0f;
  return wrapped;
}

// f * size truncated to a pixel number below size (negative gives 0).
std::uint64_t pixel_of(float f, std::uint32_t size) {
  const float scaled = f * static_cast<float>(size);
  const std::uint64_t pixel = scaled > 0.0f ? static_cast<std::uint64_t>(scaled) : 0;
  return std::min<std::uint64_t>(pixel, size - 1);
}

}  // namespace

std::optional<LuminanceMap> luminance_map(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (pixels == 0 || rgba.size() / 4 < pixels) return std::nullopt;
  LuminanceMap map;
  map.width = width;
  map.height = height;
  map.lum.resize(pixels);
  for (std::uint64_t i = 0; i < pixels; ++i) {
    const std::uint8_t* pixel = rgba.data() + 4 * i;
    const float l = kRedWeight * pixel[0] + kGreenWeight * pixel[1] + kBlueWeight * pixel[2];
    map.lum[i] = static_cast<std::uint8_t>(std::clamp(l, 0.0f, 255.0f));
  }
  return map;
}

std::optional<float> sample_luminance(const LuminanceMap& map, glm::vec2 uv) {
  if (!std::isfinite(uv.x) || !std::isfinite(uv.y) || map.width == 0 || map.height == 0) return std::nullopt;
  const std::uint64_t column = pixel_of(wrap_unit(uv.x), map.width);
  const std::uint64_t row = pixel_of(wrap_unit(1.0f - uv.y), map.height);
  const std::uint64_t index = column + static_cast<std::uint64_t>(map.width) * row;
  if (index >= map.lum.size()) return std::nullopt;
  return static_cast<float>(map.lum[index]);
}

LuminanceSampler sample_luminance_closure(const LuminanceMap& map) {
  return [&map](glm::vec2 uv) { return sample_luminance(map, uv); };
}

}  // namespace tvl::red4
