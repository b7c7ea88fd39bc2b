// The header, the caption buttons with the window title and drag strip, and the About
// dialog's content.
#include "app/shell/main_window/header.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <mutex>
#include <optional>
#include <string>

#include "app/base/app.h"
#include "app/shell/main_window/status_chips.h"
#include "app/project/commands.h"
#include "core/base/log.h"
#include "gui/controls.h"
#include "gui/fonts.h"
#include "gui/recorder.h"
#include "gui/widgets.h"
#include "net/endpoints.h"

namespace tvl::app::main_window {

namespace {

constexpr gui::FontId kNameFont{gui::FontFamily::Display, 28.0f};
constexpr gui::FontId kTitleFont{gui::FontFamily::Proportional, 13.0f};
constexpr float kChipHeight = 24.0f;
constexpr gui::Vec2 kCaptionButtonSize{46.0f, 30.0f};
constexpr float kTitleRoom = 16.0f;    // the strip must exceed the title by this much
constexpr float kTitleMargin = 8.0f;   // kept free between the title and each end of the strip
constexpr float kIconSize = 48.0f;
constexpr float kAboutGap = 8.0f;

gui::Vec2 text_extent(gui::FontId id, std::string_view text) {
  ImFont* font = gui::font(id);
  if (font == nullptr) return {};
  const ImVec2 size = font->CalcTextSizeA(id.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  return {size.x, size.y};
}

void draw_text_at(gui::FontId id, gui::Vec2 pos, gui::Color color, std::string_view text) {
  ImFont* font = gui::font(id);
  if (font == nullptr) return;
  ImGui::GetWindowDrawList()->AddText(font, id.size, ImVec2(pos.x, pos.y), gui::to_packed(color), text.data(),
                                      text.data() + text.size());
}

// A label drawn at an exact font size (the atlas holds the nearest size; the toolkit's own
// labels draw at the atlas size).
void sized_label(gui::FontId id, std::string_view text, gui::Color color) {
  const gui::Vec2 size = text_extent(id, text);
  const gui::Response r = gui::allocate(gui::widget_id(fmt::format("{}##sized_label", text)), size, gui::Sense::Hover);
  draw_text_at(id, r.rect.min, color, text);
  gui::record_widget(r.id, r.rect, {.role = gui::Role::Label, .value = std::string(text)});
}

gui::Vec2 cursor() {
  const ImVec2 c = ImGui::GetCursorScreenPos();
  return {c.x, c.y};
}

void set_cursor(gui::Vec2 p) { ImGui::SetCursorScreenPos(ImVec2(p.x, p.y)); }

}  // namespace

void show_header(App& app) {
  const gui::Palette p = gui::palette();
  const gui::Vec2 start = cursor();
  const float width = gui::available_width();
  const gui::Vec2 name_size = text_extent(kNameFont, "CORVANE");
  const float row_height = std::max(name_size.y, kChipHeight);

  set_cursor({start.x, start.y + (row_height - name_size.y) * 0.5f});
  sized_label(kNameFont, "CORVANE", p.yellow);

  // The chips stand at the right end of the row.
  std::optional<std::filesystem::path> cli;
  if (app.env.wolvenkit_cli) cli = app.env.wolvenkit_cli->exe;
  const float chips_width = status_chips_width(app.env.game, cli, app.main_window.status_chips);
  const float chips_left = std::max(start.x + name_size.x, start.x + width - chips_width);
  set_cursor({chips_left, start.y + (row_height - kChipHeight) * 0.5f});
  show_status_chips(app.env.game, cli, app.main_window.status_chips, app.windows.settings);

  set_cursor({start.x, start.y + row_height});
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

std::optional<float> caption_title_left(const gui::Rect& strip, float title_width, float window_center_x) {
  if (!(strip.width() > title_width + kTitleRoom)) return std::nullopt;
  const float centred = window_center_x - title_width * 0.5f;
  return std::clamp(centred, strip.min.x + kTitleMargin, strip.max.x - kTitleMargin - title_width);
}

std::string_view maximize_hover(bool maximized) { return maximized ? "Restore Down" : "Maximize"; }

void show_caption_buttons(App& app) {
  log_display_scale_once(app);
  const gui::Vec2 start = cursor();
  const float right = start.x + gui::available_width();
  const float buttons_left = right - 3.0f * kCaptionButtonSize.x;
  const bool maximized = app.main_window.ctx && app.main_window.ctx->is_maximized(gui::kRootViewport);

  // Right to left, no space between the buttons.
  set_cursor({right - kCaptionButtonSize.x, start.y});
  if (gui::close_x_button("Close", true).clicked && app.main_window.ctx) app.main_window.ctx->request_close(gui::kRootViewport);
  set_cursor({right - 2.0f * kCaptionButtonSize.x, start.y});
  if (gui::maximize_button(maximize_hover(maximized), false, maximized).clicked && app.main_window.ctx) app.main_window.ctx->toggle_maximize();
  set_cursor({buttons_left, start.y});
  if (gui::minimize_button("Minimize", false).clicked && app.main_window.ctx) app.main_window.ctx->minimize();

  // The rest of the strip: the window title, a double click toggles maximize, a drag moves the
  // window (the host's hit test hands the drag region to the window manager).
  const float strip_width = std::max(buttons_left - start.x, 0.0f);
  set_cursor(start);
  const gui::Response strip = gui::allocate(gui::widget_id("caption_strip"), {strip_width, kCaptionButtonSize.y},
                                            gui::Sense::Click);
  if (!strip.rect.is_positive()) return;
  gui::mark_drag_region(strip.rect);
  if (strip.double_clicked && app.main_window.ctx) app.main_window.ctx->toggle_maximize();

  const std::string title = project::project_title(app);
  const gui::Vec2 title_size = text_extent(kTitleFont, title);
  const float window_center_x = ImGui::GetMainViewport()->GetCenter().x;
  if (const auto left = caption_title_left(strip.rect, title_size.x, window_center_x)) {
    const float top = strip.rect.min.y + (strip.rect.height() - title_size.y) * 0.5f;
    // the title reads in the theme's text colour: the secondary grey was too dim on the strip
    draw_text_at(kTitleFont, {*left, top}, gui::palette().text, title);
  }
}

std::string about_version_label(std::string_view version) {
  while (version.starts_with('v')) version.remove_prefix(1);
  return fmt::format("Version {}", version);
}

void show_about(App& app) {
  const gui::Palette p = gui::palette();
  const std::optional<uint64_t> icon = app.main_window.ctx ? app.main_window.ctx->icon_texture() : std::nullopt;
  if (icon) {
    gui::image(*icon, {kIconSize, kIconSize}, "Corvane");
    ImGui::SameLine(0.0f, kAboutGap);
  }
  ImGui::BeginGroup();
  gui::window_heading("Corvane");
  gui::label(gui::colored_text(about_version_label("v" CORVANE_VERSION), p.text_secondary));
  ImGui::EndGroup();
  gui::add_space(kAboutGap);
  gui::wrapped_label(
      "A body editor for Cyberpunk 2077: shape bodies with sliders, refit clothes to them, and install them as a mod.");
  gui::add_space(kAboutGap);
  gui::label(gui::colored_text("Game files are read and written by the WolvenKit CLI.", p.text_secondary));
  gui::label(gui::colored_text("Built with Dear ImGui. Fonts: Rajdhani and Share Tech Mono (SIL Open Font License).",
                               p.text_secondary));
  gui::label(gui::colored_text("MIT licence. Not affiliated with CD PROJEKT RED.", p.text_secondary));
  // Check for Updates points here when it cannot check: the reason stands in About.
  if (!net::updates_enabled_for(net::update_manifest_url())) {
    gui::add_space(kAboutGap);
    gui::wrapped_label(gui::colored_text(std::string(kNoUpdateAddressText), p.text_secondary));
  }
}

void log_display_scale_once(const App& app) {
  static std::once_flag logged;
  std::call_once(logged, [&app] {
    const float scale = app.main_window.ctx ? app.main_window.ctx->zoom() : gui::pixels_per_point();
    TVL_INFO(kChromeLogTarget, "display scale {:.2f}", scale);
  });
}

}  // namespace tvl::app::main_window
