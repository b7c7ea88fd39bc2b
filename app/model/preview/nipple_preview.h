// The nipple overlay as the preview keeps it: the game's overlay mesh of a player base body
// bound to the body's triangles, each overlay vertex as barycentric weights and a height along
// the face normal, so that every position is rebuilt from the body's current positions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "red4/bodies/nipple_spots.h"

namespace tvl::app::preview {

// Where one overlay vertex sits on the body: a triangle of one body submesh, the barycentric
// weights of its corners (summing to 1) and the height over the triangle's plane.
struct OverlayBinding {
  uint64_t submesh = 0;  // index into the body's submesh list
  uint64_t a = 0;        // the triangle's vertex indices, in its index order
  uint64_t b = 0;
  uint64_t c = 0;
  std::array<float, 3> weights{};  // of a, b, c
  float offset = 0.0f;             // metres along the unit normal of (b - a) x (c - a)

  bool operator==(const OverlayBinding&) const = default;
};

// The overlay of one loaded game body, bound to that body. Its own positions are not kept:
// every position is rebuilt from its binding.
struct NippleOverlayPreview {
  std::string body_key;                   // the body the overlay was bound to
  std::vector<uint32_t> indices;          // the merged overlay's triangles, three per triangle
  std::vector<glm::vec2> uv0;             // the overlay's own texture set, one per vertex
  std::vector<glm::vec2> uv1;             // the set addressing the body's skin, one per vertex
  std::vector<OverlayBinding> bindings;   // one per vertex, in vertex order
  // The areolas painted on the skin; written once, by the first preview build that has a skin
  // texture (or whose skin texture cannot be read), then kept.
  std::optional<red4::PaintedCenters> painted;
};

}  // namespace tvl::app::preview
