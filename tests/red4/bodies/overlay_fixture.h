// A synthetic nipple overlay for the nipple tests: two flat round halves at x = +-0.05 m facing
// +z, each a fan of rings, with their own texture layout (first set) and a disc of the skin
// texture (second set); and skin luminance maps with dark discs painted on them.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "red4/bodies/luminance.h"

namespace tvl::red4::overlay_fixture {

struct OverlayOptions {
  std::uint32_t rings = 10;
  std::uint32_t segments = 24;
  float radius = 0.02f;                 // metres on the surface
  float uv_radius = 0.02f;              // in the second texture set
  glm::vec2 skin_center[2] = {{0.3f, 0.6f}, {0.7f, 0.6f}};  // side +1, side -1
  bool positive_half = true;            // build the half at positive x
  bool negative_half = true;
};

struct Overlay {
  std::vector<glm::vec3> positions;
  std::vector<std::uint32_t> indices;
  std::vector<glm::vec2> uv0, uv1;
  std::uint32_t centers[2] = {0, 0};  // centre vertex of side +1, side -1
  OverlayOptions options;

  // Vertex of ring q (1..rings), segment s of the half whose centre vertex is `center`.
  std::uint32_t ring_vertex(std::uint32_t center, std::uint32_t q, std::uint32_t s) const {
    return center + 1 + (q - 1) * options.segments + s % options.segments;
  }
};

inline Overlay make_overlay(const OverlayOptions& options = {}) {
  Overlay overlay;
  overlay.options = options;
  const float pi = std::numbers::pi_v<float>;
  for (int slot = 0; slot < 2; ++slot) {
    if (slot == 0 ? !options.positive_half : !options.negative_half) continue;
    const float side = slot == 0 ? 1.0f : -1.0f;
    const auto center = static_cast<std::uint32_t>(overlay.positions.size());
    overlay.centers[slot] = center;
    const glm::vec2 layout_center(slot == 0 ? 0.25f : 0.75f, 0.5f);
    for (std::uint32_t q = 0; q <= options.rings; ++q) {
      const float fraction = static_cast<float>(q) / static_cast<float>(options.rings);
      for (std::uint32_t s = 0; s < (q == 0 ? 1u : options.segments); ++s) {
        const float phi = 2.0f * pi * static_cast<float>(s) / static_cast<float>(options.segments);
        const glm::vec2 direction(std::cos(phi), std::sin(phi));
        const glm::vec2 flat = options.radius * fraction * direction;
        overlay.positions.push_back({side * 0.05f + flat.x, flat.y, 0.0f});
        overlay.uv0.push_back(layout_center + 0.2f * fraction * direction);
        overlay.uv1.push_back(options.skin_center[slot] + options.uv_radius * fraction * direction);
      }
    }
    for (std::uint32_t s = 0; s < options.segments; ++s)
      overlay.indices.insert(overlay.indices.end(), {center, overlay.ring_vertex(center, 1, s), overlay.ring_vertex(center, 1, s + 1)});
    for (std::uint32_t q = 1; q < options.rings; ++q) {
      for (std::uint32_t s = 0; s < options.segments; ++s) {
        const std::uint32_t a = overlay.ring_vertex(center, q, s), b = overlay.ring_vertex(center, q + 1, s),
                            c = overlay.ring_vertex(center, q + 1, s + 1), d = overlay.ring_vertex(center, q, s + 1);
        overlay.indices.insert(overlay.indices.end(), {a, b, c, a, c, d});
      }
    }
  }
  return overlay;
}

// A painted disc of the skin.
struct SkinDisc {
  glm::vec2 center;  // texture position
  float radius;      // texture units
  std::uint8_t luminance;
};

// A grey skin of `size` x `size` pixels at `level` with the discs painted over it, made into a
// luminance map from RGBA pixels. A texture position (u, v) is pixel (u size, (1 - v) size).
inline LuminanceMap skin_map(std::uint32_t size, std::uint8_t level, const std::vector<SkinDisc>& discs) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 255);
  for (std::uint32_t row = 0; row < size; ++row) {
    for (std::uint32_t column = 0; column < size; ++column) {
      const glm::vec2 uv((static_cast<float>(column) + 0.5f) / static_cast<float>(size),
                         1.0f - (static_cast<float>(row) + 0.5f) / static_cast<float>(size));
      std::uint8_t value = level;
      for (const SkinDisc& disc : discs)
        if (std::hypot(uv.x - disc.center.x, uv.y - disc.center.y) <= disc.radius) value = disc.luminance;
      std::uint8_t* pixel = rgba.data() + (static_cast<std::size_t>(row) * size + column) * 4;
      pixel[0] = pixel[1] = pixel[2] = value;
    }
  }
  return *luminance_map(size, size, rgba);
}

}  // namespace tvl::red4::overlay_fixture
