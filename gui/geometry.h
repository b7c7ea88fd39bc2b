// Points and rectangles in points (logical pixels) of a window, y growing downwards: the
// units every painter, widget record and window size of the GUI layer uses.
#pragma once

#include <algorithm>

namespace tvl::gui {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;

  friend constexpr Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
  friend constexpr Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
  friend constexpr Vec2 operator*(float s, Vec2 a) { return {a.x * s, a.y * s}; }
  friend constexpr bool operator==(Vec2 a, Vec2 b) = default;
};

// An axis-aligned rectangle from `min` (top-left) to `max` (bottom-right). An empty or
// inverted rectangle (max below min on an axis) is allowed and simply covers nothing.
struct Rect {
  Vec2 min;
  Vec2 max;

  constexpr float width() const { return max.x - min.x; }
  constexpr float height() const { return max.y - min.y; }
  constexpr Vec2 size() const { return {width(), height()}; }
  constexpr Vec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
  // True when the point lies inside or on the edge.
  constexpr bool contains(Vec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
  // True when the rectangle has positive width and height.
  constexpr bool is_positive() const { return min.x < max.x && min.y < max.y; }
  // The rectangle moved inwards by `d` on every side (outwards for negative d).
  constexpr Rect shrink(float d) const { return {{min.x + d, min.y + d}, {max.x - d, max.y - d}}; }
  // The overlap with `clip`; inverted when they do not overlap.
  constexpr Rect intersect(const Rect& clip) const {
    return {{std::max(min.x, clip.min.x), std::max(min.y, clip.min.y)},
            {std::min(max.x, clip.max.x), std::min(max.y, clip.max.y)}};
  }
  // True when the two share at least a point (touching edges count).
  constexpr bool overlaps(const Rect& o) const {
    return min.x <= o.max.x && o.min.x <= max.x && min.y <= o.max.y && o.min.y <= max.y;
  }
  friend constexpr bool operator==(const Rect& a, const Rect& b) = default;
};

// A rectangle from its top-left corner and size.
constexpr Rect rect_from_min_size(Vec2 min, Vec2 size) { return {min, min + size}; }

}  // namespace tvl::gui
