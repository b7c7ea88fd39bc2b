// Tooltip placement: see gui/tooltips.h.
#include "gui/tooltips.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace tvl::gui {

namespace {

// Overlap of two rectangles with some area (touching edges do not cover anything).
bool covers(const Rect& a, const Rect& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

// A widget covering more than this share of the window's area is large (the 3D preview);
// a full-width button or a row is not.
constexpr float kLargeWidgetShare = 0.15f;
constexpr float kPointerSpot = 16.0f;

// x for a tooltip starting right of the pointer, flipped to the pointer's left at the
// window's right edge and kept inside the window.
float along_x(const TooltipSpace& s, Vec2 size) {
  float x = s.pointer.x + kTooltipPointerOffset;
  if (x + size.x > s.window.max.x) x = s.pointer.x - kTooltipPointerOffset - size.x;
  return std::clamp(x, s.window.min.x, std::max(s.window.min.x, s.window.max.x - size.x));
}

float along_y(const TooltipSpace& s, Vec2 size) {
  float y = s.pointer.y + kTooltipPointerOffset;
  if (y + size.y > s.window.max.y) y = s.pointer.y - kTooltipPointerOffset - size.y;
  return std::clamp(y, s.window.min.y, std::max(s.window.min.y, s.window.max.y - size.y));
}

bool inside(const Rect& r, const Rect& window) {
  return r.min.x >= window.min.x && r.min.y >= window.min.y && r.max.x <= window.max.x && r.max.y <= window.max.y;
}

}  // namespace

bool is_large_widget(const Rect& widget, const Rect& window) {
  return widget.width() * widget.height() > window.width() * window.height() * kLargeWidgetShare;
}

Vec2 place_tooltip(const TooltipSpace& space, Vec2 size) {
  TooltipSpace s = space;
  if (is_large_widget(s.widget, s.window)) s.widget = {s.pointer - Vec2{kPointerSpot, kPointerSpot}, s.pointer + Vec2{kPointerSpot, kPointerSpot}};
  const Rect& w = s.widget;
  const std::array<Vec2, 4> candidates{{
      {along_x(s, size), w.max.y + kTooltipGap},           // below
      {along_x(s, size), w.min.y - kTooltipGap - size.y},  // above
      {w.max.x + kTooltipGap, along_y(s, size)},           // right
      {w.min.x - kTooltipGap - size.x, along_y(s, size)},  // left
  }};
  std::optional<Vec2> best;
  size_t best_count = std::numeric_limits<size_t>::max();
  for (const Vec2& at : candidates) {
    const Rect r = rect_from_min_size(at, size);
    if (!inside(r, s.window) || covers(r, w)) continue;
    if (std::any_of(s.lists.begin(), s.lists.end(), [&](const Rect& list) { return covers(r, list); })) continue;
    const auto count = static_cast<size_t>(std::count_if(s.controls.begin(), s.controls.end(), [&](const Rect& control) {
      return covers(r, control) && !covers(control, w);
    }));
    if (count == 0) return at;
    if (count < best_count) {
      best = at;
      best_count = count;
    }
  }
  if (best) return *best;
  const float y = std::clamp(w.max.y + kTooltipGap, s.window.min.y, std::max(s.window.min.y, s.window.max.y - size.y));
  return {along_x(s, size), y};
}

}  // namespace tvl::gui
