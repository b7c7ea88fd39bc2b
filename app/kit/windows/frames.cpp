// Window frames: outline and resize cursors, zoom sync, title bars.
#include "app/kit/windows/frames.h"

#include <algorithm>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/controls.h"
#include "gui/input.h"
#include "gui/painter.h"
#include "gui/palette.h"
#include "gui/ui.h"
#include "gui/widgets.h"
#include "gui/window_context.h"

namespace tvl::app::windows {

namespace {

// Title bar: inner margins, icon, title font; heights follow the close button (30 points).
constexpr gui::Margins kTitleBarMargins{.left = 10.0f, .right = 0.0f, .top = 4.0f, .bottom = 4.0f};
constexpr gui::Vec2 kIconSize{18.0f, 18.0f};
constexpr float kIconSpacing = 4.0f;
constexpr gui::FontId kTitleFont{gui::FontFamily::Display, 15.0f};
constexpr gui::Vec2 kCloseButtonSize{46.0f, 30.0f};

// One pixel, in points of the window being drawn.
float one_pixel() { return 1.0f / std::max(gui::pixels_per_point(), 1e-3f); }

// The keys under which the zoom of a window's last frame is remembered: the value and the
// fact that there is one (the storage has no "absent").
ImGuiID zoom_key(gui::ViewportId id, std::string_view what) {
  return ImHashData(&id, sizeof id, ImHashStr(what.data(), what.size()));
}

}  // namespace

void draw_window_outline(HostCtx& ctx, bool resizable, bool embedded) {
  const gui::ViewportId id = gui::current_viewport();
  if (embedded || ctx.is_maximized(id) || ctx.is_fullscreen(id)) return;
  const ImGuiIO& io = ImGui::GetIO();
  const gui::Rect window{{0.0f, 0.0f}, {io.DisplaySize.x, io.DisplaySize.y}};
  // The foreground layer (`window_outline`) lies over every panel and pop-up of the window.
  // Four filled strips, not a stroke: a stroke's anti-aliased fringe would bleed into the
  // next pixel at zoom factors above 1.
  gui::DrawListPainter outline(ImGui::GetForegroundDrawList());
  const float px = one_pixel();
  const gui::Color colour = gui::palette().outline;
  outline.fill_rect({window.min, {window.max.x, px}}, colour);
  outline.fill_rect({{0.0f, window.max.y - px}, window.max}, colour);
  outline.fill_rect({{0.0f, px}, {px, window.max.y - px}}, colour);
  outline.fill_rect({{window.max.x - px, px}, {window.max.x, window.max.y - px}}, colour);

  if (!resizable || !ImGui::IsMousePosValid()) return;
  const gui::Vec2 p{io.MousePos.x, io.MousePos.y};
  const gui::HitZone zone = gui::resize_zone(p.x, window.max.x - p.x, p.y, window.max.y - p.y);
  if (zone == gui::HitZone::Normal) return;
  const gui::FrameInteraction interaction = gui::frame_interaction();
  if (interaction.dragging || interaction.popup_open) return;
  // The press needs nothing of ours: the host's hit test hands it to the window manager.
  ctx.set_resize_cursor(zone);
}

void sync_window_zoom(HostCtx& ctx, gui::ViewportId id, const gui::WindowOptions& builder) {
  // The top-level window's storage, wherever in the frame the caller stands.
  ImGuiStorage& storage = ImGui::GetCurrentWindow()->RootWindow->StateStorage;
  const ImGuiID value_key = zoom_key(id, "window_zoom");
  const ImGuiID known_key = zoom_key(id, "window_zoom_known");
  const float zoom = ctx.zoom();
  if (storage.GetBool(known_key, false)) {
    const float remembered = storage.GetFloat(value_key);
    // Not-a-number never compares equal, so it counts as a change too.
    if (!(remembered == zoom)) ctx.set_inner_size(id, builder.inner_size);
  }
  storage.SetFloat(value_key, zoom);
  storage.SetBool(known_key, true);
}

bool draw_window_title_bar(HostCtx& ctx, gui::PanelLayout& layout, std::string_view title,
                           std::optional<uint64_t> icon_texture, bool embedded) {
  const gui::ViewportId id = gui::current_viewport();
  if (!embedded && gui::key_pressed(gui::Key::Escape)) {
    const gui::FrameInteraction interaction = gui::frame_interaction();
    if (!interaction.keyboard_focus && !interaction.popup_open) ctx.request_close(id);
  }

  const gui::Palette palette = gui::palette();
  const gui::PanelFrame frame{.fill = palette.deep, .inner_margin = kTitleBarMargins, .border_width = one_pixel(),
                              .border = palette.outline};
  bool close_clicked = false;
  float free_left = 0.0f, free_right = 0.0f;
  const gui::Rect bar = layout.top("window_title", frame, [&] {
    // One row as high as the close button, the icon and the title centred in it.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float right = ImGui::GetCurrentWindow()->WorkRect.Max.x;
    float x = origin.x;
    if (icon_texture) {
      ImGui::SetCursorScreenPos(ImVec2(x, origin.y + (kCloseButtonSize.y - kIconSize.y) * 0.5f));
      gui::image(*icon_texture, kIconSize, "app icon");
      x += kIconSize.x + kIconSpacing;
    }
    const float title_height = kTitleFont.size;
    ImGui::SetCursorScreenPos(ImVec2(x, origin.y + (kCloseButtonSize.y - title_height) * 0.5f));
    const gui::Response title_row =
        gui::label(gui::StyledText{std::string(title), kTitleFont, palette.text});
    free_left = title_row.rect.is_positive() ? title_row.rect.max.x : x;

    free_right = right - kCloseButtonSize.x;
    ImGui::SetCursorScreenPos(ImVec2(free_right, origin.y));
    // The button's hover fill reaches up to the clip edge: from the bar's top it meets the
    // window's corner instead of floating in the margin.
    ImGui::PushClipRect(ImVec2(free_right, origin.y - kTitleBarMargins.top), ImVec2(right, origin.y + kCloseButtonSize.y),
                        false);
    const bool clicked = gui::close_x_button("Close", true).clicked;
    ImGui::PopClipRect();
    if (clicked) {
      if (embedded) close_clicked = true;
      else ctx.request_close(id);
    }
  });
  if (!embedded && free_right > free_left) gui::mark_drag_region({{free_left, bar.min.y}, {free_right, bar.max.y}});
  return close_clicked;
}

}  // namespace tvl::app::windows
