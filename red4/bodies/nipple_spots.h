// The nipple spots of an overlay mesh: for each of its two halves the vertices, a centre on
// the surface and in the skin's texture set, and the half's radius in that set.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace tvl::red4 {

// The f32 value of `units` / 169: nipple and areola sizes on the skin texture are written in
// 169ths of the second texture set.
constexpr float per_169(double units) { return static_cast<float>(units / 169.0); }

// One half of a nipple overlay.
struct NippleSpot {
  std::vector<std::uint32_t> vertices;  // the half's vertices, ascending, each once
  glm::vec2 uv_center{0.0f};            // centre in the second texture set (the skin's)
  float side = 0.0f;                    // +1 for the half at positive x, -1 at negative x
  glm::vec3 center{0.0f};               // the centre on the overlay's surface, metres
  float radius = 0.0f;                  // farthest vertex from uv_center, second-set units
};

// Areola centres painted on the skin texture, in second-set coordinates: entry 0 for side +1,
// entry 1 for side -1; absent where none was found.
struct PaintedCenters {
  std::array<std::optional<glm::vec2>, 2> centers;
};

// The entry of PaintedCenters that belongs to a side (+1: 0, else 1).
inline std::size_t painted_slot(float side) { return side > 0.0f ? 0 : 1; }

// One triangle as three vertex indices.
using TriangleCorners = std::array<std::uint32_t, 3>;

// A point found in a triangle list: the triangle's place in the list and the weights of its
// three corners (summing to 1).
struct TriangleLocation {
  std::size_t triangle = 0;
  std::array<float, 3> weights{};
};

// The whole index triples (a short last one is ignored) whose three corners all lie strictly
// on `side` of x = 0 (x times side above 0), in list order; a triple naming a vertex past the
// positions is left out.
std::vector<TriangleCorners> side_triangles(std::span<const glm::vec3> positions, std::span<const std::uint32_t> indices,
                                            float side);

// The first triangle of the list holding `point` in the texture set `uvs`: barycentric weights
// all at least -1e-5; triangles whose 2-D area is nearly 0 or that name a vertex past `uvs`
// are passed over.
std::optional<TriangleLocation> locate_in_triangles(std::span<const TriangleCorners> triangles,
                                                    std::span<const glm::vec2> uvs, glm::vec2 point);

// The spots of one overlay submesh, side +1 first, then side -1; a side without triangles, or
// whose area-weighted middle in the first texture set lies in none of them, has no spot. A
// painted centre of a side moves that spot's centres there when it lies on the half. Only
// vertices that have a position and both texture coordinates take part.
std::vector<NippleSpot> find_nipple_spots(std::span<const glm::vec3> positions, std::span<const std::uint32_t> indices,
                                          std::span<const glm::vec2> uv0, std::span<const glm::vec2> uv1,
                                          const PaintedCenters& painted);

}  // namespace tvl::red4
