// The update badge.
#include "app/updates/update_badge.h"

#include <fmt/format.h>
#include <imgui.h>

#include "app/base/app.h"
#include "app/updates/check.h"
#include "gui/controls.h"
#include "gui/palette.h"
#include "gui/recorder.h"
#include "gui/ui.h"

namespace tvl::app::updates {

namespace {

// Space after the badge while it shows, in points (the row keeps its own space before it).
constexpr float kBadgeTrailingSpace = 12.0f;
constexpr std::string_view kBadgeHover = "A new version is ready. Click to see what's new.";

}  // namespace

// Both drawing and measuring go through this function, so they agree on whether the badge shows
// and what it says.
std::optional<std::string> update_badge_text(const App& app) {
  if (!app.updates.notice || !app.updates.last_result) return std::nullopt;
  // The result is tested as well as the notice, since a later failed check replaces the result
  // without lowering the notice.
  const auto* available = std::get_if<update::UpdateCheckResult::Available>(&app.updates.last_result->value);
  if (available == nullptr) return std::nullopt;
  return fmt::format("UPDATE v{} AVAILABLE", available->manifest.version);
}

bool show_update_badge(App& app) {
  const std::optional<std::string> text = update_badge_text(app);
  if (!text) return false;
  const ImVec2 size = ImGui::CalcTextSize(text->c_str());
  // A label that takes clicks; agents find it as the button "Update available".
  const gui::Response response = gui::allocate(gui::widget_id("update_badge"), {size.x, size.y}, gui::Sense::Click);
  gui::record_widget(response.id, response.rect, {.role = gui::Role::Button, .label = std::string(kUpdateBadgeName)});
  // An empty rectangle gets no text, but the badge is still recorded above and its response still
  // handled.
  if (response.rect.is_positive())
    ImGui::GetWindowDrawList()->AddText(ImVec2(response.rect.min.x, response.rect.min.y),
                                        gui::to_packed(gui::palette().yellow), text->c_str());
  if (response.hovered) gui::set_pointing_hand();
  gui::hover_text(response, kBadgeHover);
  return response.clicked;
}

// Must use the same text and font as the drawing, or the row would reserve the wrong room. A text
// 130 points wide reserves 142.
float update_badge_width(const App& app) {
  const std::optional<std::string> text = update_badge_text(app);
  if (!text) return 0.0f;
  return ImGui::CalcTextSize(text->c_str()).x + kBadgeTrailingSpace;
}

void draw_update_badge(App& app) {
  // Opening the window lowers the notice, so the badge disappears once it has been clicked.
  if (show_update_badge(app)) open_updates_window(app);
}

}  // namespace tvl::app::updates
