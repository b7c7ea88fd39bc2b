// The painter every glyph, themed widget and the activity indicator draws through: a few
// vector shapes in points. `DrawListPainter` paints into the GUI toolkit's draw list of the
// current layer; tests give the same drawing code a recording painter instead.
#pragma once

#include "gui/geometry.h"
#include "gui/palette.h"

#include <span>

struct ImDrawList;

namespace tvl::gui {

class Painter {
 public:
  virtual ~Painter() = default;
  // A polyline stroked on its centre line; `closed` joins the last point to the first.
  virtual void line(std::span<const Vec2> points, bool closed, float width, Color color) = 0;
  // A filled rectangle with square corners.
  virtual void fill_rect(const Rect& rect, Color color) = 0;
  // A rectangle's outline drawn inside the rectangle, corners rounded by `rounding`.
  virtual void stroke_rect(const Rect& rect, float rounding, float width, Color color) = 0;
  // A filled disc.
  virtual void fill_circle(Vec2 center, float radius, Color color) = 0;
  // A circle stroked on its centre line.
  virtual void stroke_circle(Vec2 center, float radius, float width, Color color) = 0;
  // An axis-aligned ellipse with radii (across, down) stroked on its centre line.
  virtual void stroke_ellipse(Vec2 center, Vec2 radii, float width, Color color) = 0;
  // A filled convex polygon (corners in order, either winding).
  virtual void fill_convex(std::span<const Vec2> points, Color color) = 0;

  // A straight segment from a to b.
  void segment(Vec2 a, Vec2 b, float width, Color color) {
    const Vec2 points[2] = {a, b};
    line(points, false, width, color);
  }
};

// Paints into a toolkit draw list (the current window's, or any layer's).
class DrawListPainter final : public Painter {
 public:
  explicit DrawListPainter(ImDrawList* draw_list) : draw_list_(draw_list) {}
  // The draw list of the window being laid out in the current toolkit context.
  static DrawListPainter current_window();

  void line(std::span<const Vec2> points, bool closed, float width, Color color) override;
  void fill_rect(const Rect& rect, Color color) override;
  void stroke_rect(const Rect& rect, float rounding, float width, Color color) override;
  void fill_circle(Vec2 center, float radius, Color color) override;
  void stroke_circle(Vec2 center, float radius, float width, Color color) override;
  void stroke_ellipse(Vec2 center, Vec2 radii, float width, Color color) override;
  void fill_convex(std::span<const Vec2> points, Color color) override;

  ImDrawList* draw_list() const { return draw_list_; }

 private:
  ImDrawList* draw_list_;
};

// The toolkit's packed colour for a palette colour.
unsigned int to_packed(Color color);

}  // namespace tvl::gui
