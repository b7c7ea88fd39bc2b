// Per-frame services of the current window.
#include "gui/ui.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace tvl::gui {

namespace {

// Connects widgets to ImGui and to the current window's context. Layout, input and cursors go to
// ImGui, while fonts, recording, repaints and animation go to the context that
// current_window_context() returns. A control usually calls allocate to reserve its rectangle and
// learn how it was used, draws itself, then passes the id and rectangle to record_widget. The
// context can be null, and the functions that use it then return a neutral value or do nothing.
Rect from_im(const ImRect& r) { return {{r.Min.x, r.Min.y}, {r.Max.x, r.Max.y}}; }

}  // namespace

// The seed 0 keeps ImGui's id stack out of the hash, so the same text gives the same window id
// wherever it is asked for.
ViewportId viewport_id(std::string_view id_text) { return ImHashStr(id_text.data(), id_text.size(), 0); }

// Hashed with the top of the id stack, so the same text under another PushID gives another id. The
// value has 32 bits, so casting it back to ImGuiID loses nothing.
uint64_t widget_id(std::string_view text) { return ImGui::GetID(text.data(), text.data() + text.size()); }

ImFont* font(FontId id) {
  WindowContext* window = current_window_context();
  return window != nullptr ? window->fonts().font(id) : nullptr;
}

float font_line_height(FontId id) {
  ImFont* f = font(id);
  if (f == nullptr) return id.size;
  return f->FontSize * ImGui::GetIO().FontGlobalScale;
}

void record_widget(uint64_t id, const Rect& rect, const WidgetInfo& info) {
  WindowContext* context = current_window_context();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Returning before take_request leaves a scroll request pending while the window skips its
  // items.
  if (context == nullptr || window->SkipItems) return;
  const Rect clip = from_im(window->ClipRect);
  const Rect interact = rect.intersect(clip);
  WidgetRecorder& recorder = context->recorder();
  // Served before the recording check below, so scrolling to a widget works even when no rows are
  // being collected.
  if (recorder.take_request(id, {AccessAction::ScrollIntoView}))
    ImGui::ScrollToRect(window, ImRect(rect.min.x, rect.min.y, rect.max.x, rect.max.y));
  // Labels, images and progress indicators are left out, so a title bar can still be dragged by
  // them. The clipped rectangle is used, so a part scrolled out of view blocks nothing.
  if (info.role != Role::Label && info.role != Role::Image && info.role != Role::ProgressIndicator)
    context->note_interactive_rect(interact);
  if (!recorder.recording()) return;
  WidgetRow row;
  row.id = id;
  row.role = std::string(role_name(info.role));
  row.label = info.label;
  row.value = info.value;
  row.number = info.number;
  row.range = info.range;
  row.toggled = info.toggled;
  // Reads the flags in force now, not those at layout time: record a widget inside the same
  // disabled scope it was laid out in.
  row.enabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
  row.rect = rect;
  row.interact_rect = interact;
  row.layer = current_layer();
  recorder.add(std::move(row));
}

void record_last_item(const WidgetInfo& info) {
  const ImGuiLastItemData& last = GImGui->LastItemData;
  record_widget(last.ID, from_im(last.Rect), info);
}

std::optional<AccessRequest> take_access_request(uint64_t widget) {
  WindowContext* context = current_window_context();
  if (context == nullptr) return std::nullopt;
  // Scroll-into-view is not in this list; record_widget takes that one.
  return context->recorder().take_request(widget, {AccessAction::Click, AccessAction::SetValue, AccessAction::Focus});
}

uint64_t next_auto_id(std::string_view kind) {
  const uint64_t base = widget_id(kind);
  WindowContext* context = current_window_context();
  return context != nullptr ? context->recorder().distinct_id(base) : base;
}

Response allocate(uint64_t id, Vec2 size, Sense sense) {
  Response response;
  response.id = id;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Only the id is filled in here. Callers test the rectangle before they draw.
  if (window->SkipItems) return response;
  const ImRect bb(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
  ImGui::ItemSize(bb);
  const auto imgui_id = static_cast<ImGuiID>(id);
  // False when the rectangle is clipped away. The response still gets its rectangle, and an
  // accessibility click below still works on a widget out of view.
  const bool added = ImGui::ItemAdd(bb, imgui_id);
  response.rect = from_im(bb);
  response.enabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
  if (sense == Sense::Click) {
    if (added) {
      bool hovered = false, held = false;
      response.clicked = ImGui::ButtonBehavior(bb, imgui_id, &hovered, &held);
      response.pressed = held;
    }
    // A set-value or focus request taken here is dropped, so a widget that wants one must take it
    // before allocate, as glyph_toggle does.
    if (auto request = take_access_request(id); request && request->action == AccessAction::Click && response.enabled)
      response.clicked = true;
  }
  response.hovered = added && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  response.double_clicked = response.hovered && response.enabled && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  return response;
}

float available_width() { return ImGui::GetContentRegionAvail().x; }

void add_space(float points) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->DC.CursorPos.y += points;
  // Extends the content size when moving down; a negative step leaves the extent as it was.
  window->DC.CursorMaxPos.y = ImMax(window->DC.CursorMaxPos.y, window->DC.CursorPos.y);
}

void request_repaint() { request_repaint_after(0.0); }

void request_repaint_after(double seconds) {
  if (WindowContext* context = current_window_context()) context->request_repaint_after(seconds);
}

float input_time() {
  WindowContext* context = current_window_context();
  return context != nullptr ? context->input_time() : 0.0f;
}

float animate_value(uint64_t id, float target, float seconds) {
  WindowContext* context = current_window_context();
  return context != nullptr ? context->animate_value(id, target, seconds) : target;
}

ViewportId current_viewport() {
  WindowContext* context = current_window_context();
  return context != nullptr ? context->id() : kRootViewport;
}

float pixels_per_point() {
  WindowContext* context = current_window_context();
  return context != nullptr ? context->pixels_per_point() : 1.0f;
}

void mark_drag_region(const Rect& rect) {
  if (WindowContext* context = current_window_context()) context->mark_drag_region(rect);
}

void set_pointing_hand() { ImGui::SetMouseCursor(ImGuiMouseCursor_Hand); }

void set_crosshair() { ImGui::SetMouseCursor(kCrosshairCursor); }

std::optional<Vec2> pointer_position() {
  if (!ImGui::IsMousePosValid()) return std::nullopt;
  const ImVec2 p = ImGui::GetIO().MousePos;
  return Vec2{p.x, p.y};
}

Vec2 pointer_delta() {
  const ImGuiIO& io = ImGui::GetIO();
  // The toolkit reports no movement on the frame the pointer enters or leaves.
  if (!ImGui::IsMousePosValid(&io.MousePos) || !ImGui::IsMousePosValid(&io.MousePosPrev)) return {};
  return {io.MouseDelta.x, io.MouseDelta.y};
}

Vec2 scroll_points() {
  // The wheel events were turned into the toolkit's notches as they came in.
  const ImGuiIO& io = ImGui::GetIO();
  return {io.MouseWheelH * kPointsPerWheelStep, io.MouseWheel * kPointsPerWheelStep};
}

bool dragged_by(const Response& response, PointerButton button) {
  const int b = static_cast<int>(button);
  if (!ImGui::IsMouseDown(b)) return false;
  // The primary button belongs to the widget that took the press.
  if (button == PointerButton::Left) return response.pressed;
  // The press position is tested, not the present one, so the drag goes on after the pointer
  // leaves the widget.
  const ImVec2 from = ImGui::GetIO().MouseClickedPos[b];
  // The other buttons press no widget: a drag of theirs belongs to the widget it began on,
  // unless a widget holds the primary button meanwhile.
  return response.rect.contains({from.x, from.y}) && !ImGui::IsAnyItemActive();
}

bool clicked_in_place(const Response& response) {
  if (!response.clicked) return false;
  // A click without a release (keyboard or accessibility) never moved.
  if (!ImGui::IsMouseReleased(ImGuiMouseButton_Left)) return true;
  const float threshold = GImGui->IO.MouseDragThreshold;
  // This is the furthest distance since the press, squared. With a threshold of 6, moving 7 points
  // away and back gives 49, not below 36, so it counts as a drag.
  return GImGui->IO.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] < threshold * threshold;
}

void copy_text(std::string_view text) {
  if (WindowContext* context = current_window_context()) context->copy_text(std::string(text));
}

DrawListPainter painter() { return DrawListPainter::current_window(); }

}  // namespace tvl::gui
