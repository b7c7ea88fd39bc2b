// Glyph geometry: each pictogram as a handful of strokes and fills relative to its box.
#include "gui/glyphs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tvl::gui {

namespace {

// Angles in this code are radians, and as y grows downwards, a growing angle turns clockwise on
// screen.
constexpr float kHalfTurn = std::numbers::pi_v<float>;

// Strokes of the house and the star vanish for a fully transparent colour.
float stroke_or_zero(float width, Color color) { return color.a == 0 ? 0.0f : width; }

// The radius of the largest circle that fits the box, so round icons stay round in a box that is
// not square.
float half_min_side(const Rect& box) { return std::min(box.width(), box.height()) * 0.5f; }

}  // namespace

// The sweep from `start` to `end` is cut into 24 equal steps, and `first` to `last`, both
// included, picks which of them to return: 0 to 24 gives 25 points, 0 to 12 the first half of the
// same arc. A `last` below `first` gives no points.
std::vector<Vec2> arc_points(Vec2 center, float radius, float start, float end, int first, int last) {
  std::vector<Vec2> points;
  if (last < first) return points;
  points.reserve(static_cast<size_t>(last - first) + 1);
  for (int i = first; i <= last; ++i) {
    const float a = start + static_cast<float>(i) * (end - start) / 24.0f;
    points.push_back({center.x + radius * std::cos(a), center.y + radius * std::sin(a)});
  }
  return points;
}

// Corners lie 36 degrees apart, even ones on `outer` and odd ones on 0.42 of it. Unlike `last` in
// `arc_points`, `end` is excluded, so 0 to 10 gives the whole star without repeating its first
// corner.
std::vector<Vec2> star_points(Vec2 center, float outer, int first, int end) {
  std::vector<Vec2> points;
  if (end <= first) return points;
  points.reserve(static_cast<size_t>(end - first));
  for (int i = first; i < end; ++i) {
    // Taking off a quarter turn puts corner 0 at -90 degrees, straight up, so the star stands on
    // two tips.
    const float a = static_cast<float>(i) * kHalfTurn / 5.0f - kHalfTurn / 2.0f;
    const float r = (i % 2 == 0) ? outer : 0.42f * outer;
    points.push_back({center.x + r * std::cos(a), center.y + r * std::sin(a)});
  }
  return points;
}

void paint_icon(Painter& painter, const Rect& box, Color color, Shading shading) {
  const Vec2 c = box.center();
  const float r = half_min_side(box);
  switch (shading) {
    case Shading::Flat:
      painter.fill_circle(c, r, color);
      break;
    case Shading::Shaded:
      // The discs shrink and shift to the top left; the smallest, in the unfaded colour, must come
      // last to lie on top as the highlight.
      painter.fill_circle(c, r, color.faded(0.35f));
      painter.fill_circle({c.x - 0.22f * r, c.y - 0.22f * r}, 0.72f * r, color.faded(0.70f));
      painter.fill_circle({c.x - 0.38f * r, c.y - 0.38f * r}, 0.32f * r, color);
      break;
    case Shading::Mesh:
      painter.stroke_circle(c, r, 1.5f, color);
      painter.stroke_ellipse(c, {0.45f * r, r}, 1.0f, color);
      painter.stroke_ellipse(c, {r, 0.4f * r}, 1.0f, color);
      break;
  }
}

void paint_home_icon(Painter& painter, const Rect& box, Color color) {
  const float w = box.width();
  const float h_box = box.height();
  const float cx = box.center().x;
  // Height of the eaves: the roof ends 1 point below it and the walls start 1 point above it. The
  // walls stand in by 15% of the width, so in a box 20 points wide the roof overhangs by 3 on each
  // side.
  const float d = box.min.y + 0.45f * h_box;
  const float h = 0.15f * w;
  const float stroke = stroke_or_zero(1.5f, color);
  const Vec2 roof[3] = {{box.min.x, d + 1.0f}, {cx, box.min.y}, {box.max.x, d + 1.0f}};
  painter.line(roof, false, stroke, color);
  const Vec2 walls[4] = {
      {box.min.x + h, d - 1.0f}, {box.min.x + h, box.max.y}, {box.max.x - h, box.max.y}, {box.max.x - h, d - 1.0f}};
  painter.line(walls, false, stroke, color);
  painter.fill_rect({{cx - 1.5f, box.max.y - 0.32f * h_box}, {cx + 1.5f, box.max.y}}, color);
}

void paint_texture_icon(Painter& painter, const Rect& box, Color color) {
  constexpr float kStroke = 1.3f;
  painter.stroke_rect(box, 2.0f, kStroke, color);
  const float w = box.width();
  const float h = box.height();
  for (float t : {0.25f, 0.5f, 0.75f}) {
    painter.segment({box.min.x + t * w, box.max.y}, {box.min.x, box.max.y - t * h}, kStroke, color);
    painter.segment({box.max.x, box.min.y + t * h}, {box.min.x + t * w, box.min.y}, kStroke, color);
  }
}

void paint_folder_icon(Painter& painter, const Rect& box, Color color) {
  constexpr float kStroke = 1.5f;
  const float w = box.width();
  const float h = box.height();
  const float t = box.min.y + 0.15f * h;
  const float bottom = box.max.y - 0.1f * h;
  // Clockwise from the top left. The tab's slope is a fixed 2 by 2.5 points, while the other
  // distances scale with the box.
  const Vec2 outline[6] = {{box.min.x, t},
                           {box.min.x + 0.4f * w, t},
                           {box.min.x + 0.4f * w + 2.0f, t + 2.5f},
                           {box.max.x, t + 2.5f},
                           {box.max.x, bottom},
                           {box.min.x, bottom}};
  painter.line(outline, true, kStroke, color);
  painter.segment({box.min.x, t + 5.0f}, {box.max.x, t + 5.0f}, kStroke, color);
}

void paint_reload_icon(Painter& painter, const Rect& box, Color color) {
  // The arc runs clockwise from about -69 to 229 degrees, which leaves some 62 degrees open around
  // the top.
  constexpr float kStart = -1.2f;
  constexpr float kEnd = 4.0f;
  const Vec2 c = box.center();
  const float r = 0.42f * std::min(box.width(), box.height());
  const std::vector<Vec2> arc = arc_points(c, r, kStart, kEnd, 0, 24);
  painter.line(arc, false, 1.6f, color);
  // Arrowhead at the arc's start, pointing back against the direction the arc runs.
  const Vec2 p{c.x + r * std::cos(kStart), c.y + r * std::sin(kStart)};
  // `u` is the unit tangent in the direction the arc runs and `n` points outwards from the centre.
  // The tip thus lies 1 point before the arc's start, and the 6-point wide base lies 4 points
  // after it.
  const Vec2 u{-std::sin(kStart), std::cos(kStart)};
  const Vec2 n{std::cos(kStart), std::sin(kStart)};
  const Vec2 head[3] = {p - u, p + 4.0f * u + 3.0f * n, p + 4.0f * u - 3.0f * n};
  painter.fill_convex(head, color);
}

void paint_close_glyph(Painter& painter, Vec2 c, Color color) {
  painter.segment({c.x - 5.0f, c.y - 5.0f}, {c.x + 5.0f, c.y + 5.0f}, 1.2f, color);
  painter.segment({c.x + 5.0f, c.y - 5.0f}, {c.x - 5.0f, c.y + 5.0f}, 1.2f, color);
}

void paint_maximize_glyph(Painter& painter, Vec2 c, Color color, bool maximized) {
  if (!maximized) {
    painter.stroke_rect({{c.x - 5.0f, c.y - 5.0f}, {c.x + 5.0f, c.y + 5.0f}}, 0.0f, 1.0f, color);
    return;
  }
  // Two 8-point squares, the back one shifted 2 points up and right, together fill the same 10
  // points as the single square above.
  painter.stroke_rect({{c.x - 5.0f, c.y - 3.0f}, {c.x + 3.0f, c.y + 5.0f}}, 0.0f, 1.0f, color);
  // Left open: it traces only the part of the back square that the front one does not cover, so no
  // line crosses the front square.
  const Vec2 back[5] = {
      {c.x - 3.0f, c.y - 3.0f}, {c.x - 3.0f, c.y - 5.0f}, {c.x + 5.0f, c.y - 5.0f}, {c.x + 5.0f, c.y + 3.0f}, {c.x + 3.0f, c.y + 3.0f}};
  painter.line(back, false, 1.0f, color);
}

void paint_minimize_glyph(Painter& painter, Vec2 c, Color color) {
  // On a half point the 1-point bar covers exactly one pixel row at zoom 1.
  const float y = std::round(c.y) + 0.5f;
  painter.segment({c.x - 5.0f, y}, {c.x + 5.0f, y}, 1.0f, color);
}

void paint_game_icon(Painter& painter, const Rect& box, Color color) {
  constexpr float kStroke = 1.4f;
  const Rect body{{box.min.x, box.min.y + 2.0f}, {box.max.x, box.max.y - 2.0f}};
  painter.stroke_rect(body, 4.0f, kStroke, color);
  const float yc = body.center().y;
  // The cross at 30% and the dots at 70% of the width keep fixed sizes; only their places follow
  // the box.
  const float xd = box.min.x + 0.3f * box.width();
  painter.segment({xd - 2.5f, yc}, {xd + 2.5f, yc}, kStroke, color);
  painter.segment({xd, yc - 2.5f}, {xd, yc + 2.5f}, kStroke, color);
  const float xb = box.min.x + 0.7f * box.width();
  painter.fill_circle({xb - 1.5f, yc + 1.2f}, 1.1f, color);
  painter.fill_circle({xb + 1.5f, yc - 1.2f}, 1.1f, color);
}

void paint_expansion_icon(Painter& painter, const Rect& box, Color color) {
  const Vec2 c = box.center();
  // A star reaches a full radius up but only about 0.81 of it down, so it is lowered by half a
  // point to look centred.
  const std::vector<Vec2> star = star_points({c.x, c.y + 0.5f}, half_min_side(box), 0, 10);
  painter.line(star, true, stroke_or_zero(1.3f, color), color);
}

void paint_wolvenkit_icon(Painter& painter, const Rect& box, Color color) {
  const Vec2 c = box.center();
  // The teeth add a fixed 2.8 points, so the radius must leave room for them: in a 16-point box it
  // is 5.12 and the teeth end at 7.92, just inside the half side of 8.
  const float r = 0.32f * std::min(box.width(), box.height());
  painter.stroke_circle(c, r, 1.6f, color);
  painter.fill_circle(c, 0.35f * r, color);
  for (int k = 0; k < 8; ++k) {
    const float a = static_cast<float>(k) * kHalfTurn / 4.0f;
    const Vec2 dir{std::cos(a), std::sin(a)};
    painter.segment(c + (r + 0.5f) * dir, c + (r + 2.8f) * dir, 2.0f, color);
  }
}

}  // namespace tvl::gui
