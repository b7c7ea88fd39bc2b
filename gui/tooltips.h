// Where a tooltip goes and when it shows. A tooltip stands below and to the right of the
// pointer, but never over the widget it explains, an open menu or list, or a neighbouring
// control: it goes below the widget, else above it, else beside it, flipped at the window's
// edges; it shows once the pointer has rested on the widget for the hover delay.
#pragma once

#include "gui/geometry.h"

#include <span>

namespace tvl::gui {

// The rest on a widget before its tooltip shows, in seconds.
inline constexpr double kTooltipDelaySeconds = 0.5;
// Room between a tooltip and the widget, and its offset from the pointer, in points.
inline constexpr float kTooltipGap = 4.0f;
inline constexpr float kTooltipPointerOffset = 12.0f;

// What a tooltip must keep clear of.
struct TooltipSpace {
  Vec2 pointer;                      // where the pointer rests
  Rect widget;                       // the widget the tooltip explains
  Rect window;                       // the window's area (the tooltip stays inside it)
  std::span<const Rect> lists{};     // open menus and lists: never covered
  std::span<const Rect> controls{};  // the window's other controls: covered only when no place is free
};

// True for a widget that takes much of the window (the 3D preview): no room is left around
// it, so a tooltip keeps clear of the pointer's own spot instead, and other controls never
// count as such a widget's neighbours.
bool is_large_widget(const Rect& widget, const Rect& window);

// The top-left corner of a tooltip of `size` points: the first of below the widget, above
// it, right of it and left of it that fits in the window and covers neither the widget nor
// a list and no control; failing that the first that covers neither the widget nor a list
// (the fewest controls); failing that below the widget, kept inside the window.
Vec2 place_tooltip(const TooltipSpace& space, Vec2 size);

}  // namespace tvl::gui
