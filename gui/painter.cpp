// The draw-list painter: the GUI toolkit's vector shapes for the `Painter` interface.
#include "gui/painter.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace tvl::gui {

namespace {

// Ellipses are tessellated by us (the toolkit has no ellipse); 48 segments keep a 30-point
// ellipse smooth at 2x zoom.
constexpr int kEllipseSegments = 48;

ImVec2 to_im(Vec2 v) { return {v.x, v.y}; }

}  // namespace

// `Color` is stored premultiplied while the toolkit blends straight alpha. Packing the stored
// channels directly would apply the alpha twice and darken translucent colours.
unsigned int to_packed(Color color) {
  uint8_t c[4];
  color.unmultiplied(c);
  return IM_COL32(c[0], c[1], c[2], c[3]);
}

// The painter borrows the window's draw list and does not own it, so call this between the
// window's Begin and End and do not keep the painter for later frames.
DrawListPainter DrawListPainter::current_window() { return DrawListPainter(ImGui::GetWindowDrawList()); }

void DrawListPainter::line(std::span<const Vec2> points, bool closed, float width, Color color) {
  // The check must come before any PathLineTo: points are collected in the draw list's shared path
  // until PathStroke clears it, so leaving early later on would join them to the next shape.
  if (points.size() < 2 || width <= 0.0f || color.a == 0) return;
  for (Vec2 p : points) draw_list_->PathLineTo(to_im(p));
  draw_list_->PathStroke(to_packed(color), closed ? ImDrawFlags_Closed : ImDrawFlags_None, width);
}

void DrawListPainter::fill_rect(const Rect& rect, Color color) {
  if (color.a == 0) return;
  draw_list_->AddRectFilled(to_im(rect.min), to_im(rect.max), to_packed(color));
}

void DrawListPainter::stroke_rect(const Rect& rect, float rounding, float width, Color color) {
  if (width <= 0.0f || color.a == 0) return;
  // The stroke's centre line runs half a width inside the rectangle.
  const Rect inner = rect.shrink(width * 0.5f);
  // The rounding applies to the centre line, so with rounding 4 and width 2 the outer edge of a
  // corner has radius 5.
  draw_list_->PathRect(to_im(inner.min), to_im(inner.max), rounding, ImDrawFlags_RoundCornersAll);
  draw_list_->PathStroke(to_packed(color), ImDrawFlags_Closed, width);
}

void DrawListPainter::fill_circle(Vec2 center, float radius, Color color) {
  if (color.a == 0 || radius <= 0.0f) return;
  draw_list_->AddCircleFilled(to_im(center), radius, to_packed(color));
}

void DrawListPainter::stroke_circle(Vec2 center, float radius, float width, Color color) {
  if (width <= 0.0f || color.a == 0 || radius <= 0.0f) return;
  // The segment count of 0 lets the toolkit choose one from the radius.
  draw_list_->AddCircle(to_im(center), radius, to_packed(color), 0, width);
}

void DrawListPainter::stroke_ellipse(Vec2 center, Vec2 radii, float width, Color color) {
  if (width <= 0.0f || color.a == 0) return;
  for (int i = 0; i < kEllipseSegments; ++i) {
    // The last angle stops one step, 7.5 degrees, short of the full turn, and the closed stroke
    // draws the remaining side. Going on to the full turn would repeat the first point.
    const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / kEllipseSegments;
    draw_list_->PathLineTo(ImVec2(center.x + radii.x * std::cos(a), center.y + radii.y * std::sin(a)));
  }
  draw_list_->PathStroke(to_packed(color), ImDrawFlags_Closed, width);
}

void DrawListPainter::fill_convex(std::span<const Vec2> points, Color color) {
  if (points.size() < 3 || color.a == 0) return;
  // The toolkit's anti-aliased convex fill wants clockwise winding on screen; accept either.
  float area = 0.0f;
  for (size_t i = 0; i < points.size(); ++i) {
    const Vec2 a = points[i];
    const Vec2 b = points[(i + 1) % points.size()];
    // The shoelace sum gives twice the signed area. With y pointing down, a positive sum means
    // clockwise on screen: (0,0), (1,0), (1,1) sums to 1. The modulo above pairs the last corner
    // with the first.
    area += a.x * b.y - b.x * a.y;
  }
  std::vector<ImVec2> im;
  im.reserve(points.size());
  if (area >= 0.0f) {
    for (Vec2 p : points) im.push_back(to_im(p));
  } else {
    // Reversing the order keeps the outline and flips its winding, so the anti-aliased fringe
    // falls on the outside.
    for (auto it = points.rbegin(); it != points.rend(); ++it) im.push_back(to_im(*it));
  }
  draw_list_->AddConvexPolyFilled(im.data(), static_cast<int>(im.size()), to_packed(color));
}

}  // namespace tvl::gui
