// Panel layout: strips taken off a window's area, each drawn into a child region of the
// toolkit so its content is clipped to the panel.
#include "gui/panels.h"

#include "gui/painter.h"
#include "gui/ui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

namespace tvl::gui {

namespace {

// Carves panels off an area, one strip per call, and runs each content callback in a clipped child
// region. A region needs its size before its content is drawn, so a content height measured in one
// frame, or a width left by a drag, is kept in the window's state storage under a key built from
// the panel id and read back in the next. Strips and side panels cut remaining_ before they paint
// and draw, so call order decides which panel gets a corner.
ImGuiID state_key(std::string_view id, std::string_view what) {
  const std::string key = std::string(id) + "##panel_" + std::string(what);
  return ImGui::GetID(key.c_str());
}

void paint_frame(const Rect& rect, const PanelFrame& frame) {
  DrawListPainter p = DrawListPainter::current_window();
  p.fill_rect(rect, frame.fill);
  if (frame.border_width > 0.0f) p.stroke_rect(rect, 0.0f, frame.border_width, frame.border);
}

Rect inner_rect(const Rect& rect, const Margins& m) {
  return {{rect.min.x + m.left, rect.min.y + m.top}, {rect.max.x - m.right, rect.max.y - m.bottom}};
}

// Draws `content` in a clipped region over `inner`; returns the height the content used.
float draw_content(std::string_view id, const Rect& inner, const std::function<void()>& content) {
  const std::string child_id(id);
  ImGui::SetCursorScreenPos(ImVec2(inner.min.x, inner.min.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  float used = 0.0f;
  // BeginChild reads a size of 0 as the rest of the window and a negative one as an offset from
  // its far edge, so a panel with no room is held at 1 point.
  if (ImGui::BeginChild(child_id.c_str(), ImVec2(std::max(inner.width(), 1.0f), std::max(inner.height(), 1.0f)), false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                            ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings)) {
    if (content) content();
    // Must be read before EndChild, while the child is still the current window.
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The content's extent without the spacing after its last item.
    used = std::max(window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y, 0.0f);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  return used;
}

}  // namespace

PanelLayout::PanelLayout(const Rect& area) : remaining_(area) {}

// Needs a current window. Its InnerRect leaves out title bar, menu bar and scrollbars but not the
// window padding.
PanelLayout::PanelLayout() {
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  remaining_ = {{window->InnerRect.Min.x, window->InnerRect.Min.y}, {window->InnerRect.Max.x, window->InnerRect.Max.y}};
}

Rect PanelLayout::top(std::string_view id, const PanelFrame& frame, const std::function<void()>& content) {
  return strip(id, true, frame, content);
}

Rect PanelLayout::bottom(std::string_view id, const PanelFrame& frame, const std::function<void()>& content) {
  return strip(id, false, frame, content);
}

// The minimum height applies first, then the room left. With 8-point margins, 40 points of content
// give 56, 2 give 20 rather than 18, and 10 points of room cap either at 10.
Rect PanelLayout::strip(std::string_view id, bool at_top, const PanelFrame& frame,
                        const std::function<void()>& content) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = state_key(id, "height");
  const Margins& m = frame.inner_margin;
  // Before the first frame the content's height is unknown: one text line stands in.
  const float remembered = storage->GetFloat(key, ImGui::GetTextLineHeight());
  const float height =
      std::min(std::max(remembered + m.top + m.bottom, kMinPanelHeight), std::max(remaining_.height(), 0.0f));
  Rect rect = remaining_;
  if (at_top) {
    rect.max.y = rect.min.y + height;
    remaining_.min.y = rect.max.y;
  } else {
    rect.min.y = rect.max.y - height;
    remaining_.max.y = rect.min.y;
  }
  paint_frame(rect, frame);
  const float used = draw_content(id, inner_rect(rect, m), content);
  // Content of steady height matches on the next frame, which ends the repaint requests.
  if (used != remembered) {
    storage->SetFloat(key, used);
    request_repaint();  // the next frame lays the panel out at its content's height
  }
  return rect;
}

Rect PanelLayout::side(std::string_view id, SideOfWindow side, const SidePanelWidth& width, const PanelFrame& frame,
                       const std::function<void()>& content) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = state_key(id, "width");
  const float area_width = std::max(remaining_.width(), 0.0f);
  const float upper = std::min(width.max_width.value_or(area_width), area_width);
  // The minimum wins over the maximum, and both yield to the area: a minimum of 300 and a maximum
  // of 200 give 300, but 250 in an area 250 wide.
  auto clamp_width = [&](float w) { return std::max(std::min(w, upper), std::min(width.min_width, area_width)); };
  float panel_width = clamp_width(storage->GetFloat(key, width.default_width));

  // The inner edge: dragging it moves the edge with the pointer.
  if (width.resizable) {
    const float edge = side == SideOfWindow::Right ? remaining_.max.x - panel_width : remaining_.min.x + panel_width;
    // The grip comes before the strip is cut, so a drag changes the width in the same frame.
    ImGui::SetCursorScreenPos(ImVec2(edge - kPanelGrip, remaining_.min.y));
    const std::string grip_id = std::string(id) + "##panel_edge";
    ImGui::InvisibleButton(grip_id.c_str(), ImVec2(2.0f * kPanelGrip, std::max(remaining_.height(), 1.0f)));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    // The button stays active while held, even if the pointer leaves the grip. The width follows
    // the pointer's position, not its movement: in an area ending at x 1000, a pointer at 640
    // makes a right panel 360 wide, limits allowing.
    if (ImGui::IsItemActive()) {
      const float pointer_x = ImGui::GetIO().MousePos.x;
      panel_width = clamp_width(side == SideOfWindow::Right ? remaining_.max.x - pointer_x
                                                             : pointer_x - remaining_.min.x);
    }
    storage->SetFloat(key, panel_width);
  }

  Rect rect = remaining_;
  if (side == SideOfWindow::Right) {
    rect.min.x = rect.max.x - panel_width;
    remaining_.max.x = rect.min.x;
  } else {
    rect.max.x = rect.min.x + panel_width;
    remaining_.min.x = rect.max.x;
  }
  paint_frame(rect, frame);
  draw_content(id, inner_rect(rect, frame.inner_margin), content);
  return rect;
}

Rect PanelLayout::central(const PanelFrame& frame, const std::function<void()>& content) {
  const Rect rect = remaining_;
  paint_frame(rect, frame);
  draw_content("central_panel", inner_rect(rect, frame.inner_margin), content);
  // An empty rectangle at the bottom right corner, so remaining() reports no room.
  remaining_ = {rect.max, rect.max};
  return rect;
}

void shrinking_scroll_area(const char* id, float max_height, float first_height, const std::function<void()>& content) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID((std::string(id) + "##content_height").c_str());
  const float remembered = storage->GetFloat(key, first_height);
  // Starting from the remembered height means a child the toolkit skips changes nothing and asks
  // for no frame.
  float used = remembered;
  // A width of 0 takes what the window has left. Content of 500 points under a maximum of 300
  // gives a 300-point area that scrolls.
  if (ImGui::BeginChild(id, ImVec2(0.0f, std::max(std::min(remembered, max_height), 1.0f)), false,
                        ImGuiWindowFlags_NoBackground)) {
    content();
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Both positions move with the scroll offset, so this is the full content height, 500 in that
    // case, not the visible 300.
    used = std::max(window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y, 0.0f);
  }
  ImGui::EndChild();
  if (used != remembered) {
    storage->SetFloat(key, used);
    request_repaint();  // the next frame sizes the area to its content
  }
}

}  // namespace tvl::gui
