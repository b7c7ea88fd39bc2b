// A painter that records every shape it is given, for tests of glyphs and pictures.
#pragma once

#include "gui/painter.h"

#include <numbers>
#include <vector>

namespace tvl::gui::testing {

// Angles in the recorded shapes are radians.
inline constexpr float kPi = std::numbers::pi_v<float>;

// One recorded drawing call. Fields that a kind does not use keep their defaults, so read kind
// first: a Line has an empty rect, and a filled shape has width 0.
struct Shape {
  enum class Kind { Line, FillRect, StrokeRect, FillCircle, StrokeCircle, StrokeEllipse, FillConvex };
  Kind kind = Kind::Line;
  std::vector<Vec2> points{};  // lines and convex fills
  bool closed = false;
  Rect rect{};                 // rectangles
  Vec2 center{};               // circles and ellipses
  Vec2 radii{};                // ellipses; x = radius for circles
  float width = 0.0f;        // strokes
  float rounding = 0.0f;
  Color color{};
};

// Each drawing override appends one Shape and draws nothing, so a test can check the calls and
// their order without a window.
class RecordingPainter final : public Painter {
 public:
  // In paint order, the lowest shape first. Nothing here empties it, so painting twice with one
  // painter keeps the shapes of both pictures.
  std::vector<Shape> shapes;

  void line(std::span<const Vec2> points, bool closed, float width, Color color) override {
    // The span only views the caller's points; copying them lets the shape outlive them.
    shapes.push_back({.kind = Shape::Kind::Line, .points = {points.begin(), points.end()}, .closed = closed,
                      .width = width, .color = color});
  }
  void fill_rect(const Rect& rect, Color color) override {
    shapes.push_back({.kind = Shape::Kind::FillRect, .rect = rect, .color = color});
  }
  void stroke_rect(const Rect& rect, float rounding, float width, Color color) override {
    shapes.push_back({.kind = Shape::Kind::StrokeRect, .rect = rect, .width = width, .rounding = rounding, .color = color});
  }
  void fill_circle(Vec2 center, float radius, Color color) override {
    shapes.push_back({.kind = Shape::Kind::FillCircle, .center = center, .radii = {radius, radius}, .color = color});
  }
  void stroke_circle(Vec2 center, float radius, float width, Color color) override {
    shapes.push_back({.kind = Shape::Kind::StrokeCircle, .center = center, .radii = {radius, radius}, .width = width,
                      .color = color});
  }
  void stroke_ellipse(Vec2 center, Vec2 radii, float width, Color color) override {
    shapes.push_back({.kind = Shape::Kind::StrokeEllipse, .center = center, .radii = radii, .width = width, .color = color});
  }
  void fill_convex(std::span<const Vec2> points, Color color) override {
    // closed stays false here although the filled area is closed; only line sets that flag.
    shapes.push_back({.kind = Shape::Kind::FillConvex, .points = {points.begin(), points.end()}, .color = color});
  }

  size_t count(Shape::Kind kind) const {
    size_t n = 0;
    // Adds one for each match, so a kind that was not painted gives 0.
    for (const Shape& s : shapes) n += s.kind == kind ? 1 : 0;
    return n;
  }
};

}  // namespace tvl::gui::testing
