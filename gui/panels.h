// Panel layout of a window: top and bottom strips whose height follows their content, side
// panels with a draggable inner edge, and the central panel that takes what is left. Each
// panel paints its fill and border and draws its content in its own clipped region.
#pragma once

#include "gui/geometry.h"
#include "gui/palette.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tvl::gui {

// Space between a panel's edge and its content, in points.
struct Margins {
  float left = 0.0f;
  float right = 0.0f;
  float top = 0.0f;
  float bottom = 0.0f;

  static constexpr Margins all(float m) { return {m, m, m, m}; }
  friend constexpr bool operator==(const Margins&, const Margins&) = default;
};

// How a panel looks: its fill, inner margin and an optional border drawn inside its edge.
struct PanelFrame {
  Color fill = kTransparent;
  Margins inner_margin{};
  float border_width = 0.0f;  // points; 0 draws no border
  Color border = kTransparent;
};

// The lowest height of a top or bottom panel, in points.
inline constexpr float kMinPanelHeight = 20.0f;
// Half the width of a side panel's draggable edge, in points.
inline constexpr float kPanelGrip = 3.0f;

enum class SideOfWindow : uint8_t { Left, Right };

// A side panel's width: the first frame's, the least a drag leaves and whether it drags.
struct SidePanelWidth {
  float default_width = 380.0f;
  float min_width = 300.0f;
  std::optional<float> max_width{};  // none: up to the width of the area
  bool resizable = true;
};

// Lays out panels in the order of the calls; each takes its strip off the remaining area.
// Heights and dragged widths are remembered per panel id in the current window's state.
class PanelLayout {
 public:
  // Panels in `area` (points of the current window).
  explicit PanelLayout(const Rect& area);
  // Panels in the whole content area of the current window.
  PanelLayout();

  // A strip across the top, as high as its content was in the last frame plus the margins,
  // at least 20 points. Returns the panel's rectangle.
  Rect top(std::string_view id, const PanelFrame& frame, const std::function<void()>& content);
  // The same across the bottom.
  Rect bottom(std::string_view id, const PanelFrame& frame, const std::function<void()>& content);
  // A full-height strip at one side; its inner edge is dragged to change its width.
  Rect side(std::string_view id, SideOfWindow side, const SidePanelWidth& width, const PanelFrame& frame,
            const std::function<void()>& content);
  // The rest of the area; no panel may follow it.
  Rect central(const PanelFrame& frame, const std::function<void()>& content);

  // The area not yet taken.
  const Rect& remaining() const { return remaining_; }

 private:
  Rect strip(std::string_view id, bool at_top, const PanelFrame& frame, const std::function<void()>& content);

  Rect remaining_;
};

// A vertical scroll area across the available width that shrinks to its content: as tall as
// the content was in the last frame (`first_height` before the first), at most `max_height`.
// A change of the content's height asks for another frame.
void shrinking_scroll_area(const char* id, float max_height, float first_height, const std::function<void()>& content);

}  // namespace tvl::gui
