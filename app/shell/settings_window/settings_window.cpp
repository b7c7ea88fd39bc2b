// The Settings window's content: heading, tab strip and the rows of the three tabs.
#include "app/shell/settings_window/settings_window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include <imgui.h>

#include "app/kit/settings/display.h"
#include "app/kit/settings/settings_file.h"
#include "app/shell/settings_window/agent_server_rows.h"
#include "app/shell/settings_window/maintenance_rows.h"
#include "app/shell/settings_window/path_rows.h"
#include "gui/controls.h"
#include "gui/palette.h"
#include "gui/widgets.h"

namespace tvl::app::settings {

namespace {

constexpr float kAfterTabs = 10.0f;
constexpr float kAfterHint = 6.0f;
constexpr float kSectionSpace = 14.0f;
constexpr float kDisplaySectionSpace = 12.0f;
constexpr float kOnStartWidth = 160.0f;

// Both ends are multiples of the step, so snapping to a step cannot leave the range. set_options
// in tools.cpp clamps to the same limits, written there as 0.75 and 2.0.
constexpr int kScaleMinPercent = 75;
constexpr int kScaleMaxPercent = 200;
constexpr int kScaleStepPercent = 5;
constexpr int kScaleResetPercent = 100;

constexpr Rgb8 kDefaultGarmentColor{168, 41, 61};

// The On start list's entries: their labels and the values they store.
struct OnStartEntry {
  std::string_view label;
  std::string_view value;
};
// The first entry is also the fallback of on_start_index, so the order matters. A new entry needs
// its label in on_start_row and its value in the check of set_options as well.
constexpr std::array<OnStartEntry, 3> kOnStartEntries{{
    {"Last body", "body"},
    {"Last project", "project"},
    {"Nothing", "nothing"},
}};

size_t on_start_index(std::string_view on_start) {
  // Starts at 1 because entry 0 needs no test: "body" and unknown texts both end at the return of
  // 0.
  for (size_t i = 1; i < kOnStartEntries.size(); ++i)
    if (kOnStartEntries[i].value == on_start) return i;
  return 0;
}

// A checkbox bound to a setting with its hover text; true when it toggled this frame.
bool setting_checkbox(std::string_view label, bool& value, std::string_view hover) {
  const gui::Response box = gui::checkbox(label, value);
  gui::hover_text(box, hover);
  return box.changed;
}

void section_label(std::string_view text) { gui::label(gui::field_label(text)); }

void on_start_row(App& app) {
  ImGui::AlignTextToFramePadding();
  gui::label(gui::field_label("On start, open"));
  ImGui::SameLine();
  // Built once and kept, so the strings are not made again every frame.
  static const std::array<std::string, 3> kLabels{std::string(kOnStartEntries[0].label),
                                                  std::string(kOnStartEntries[1].label),
                                                  std::string(kOnStartEntries[2].label)};
  int selected = static_cast<int>(on_start_index(app.settings.on_start));
  ImGui::SetNextItemWidth(kOnStartWidth);
  const gui::Response list = gui::combo_box("##on_start", selected, kLabels);
  gui::hover_text(list, "What the app opens when it starts");
  // The list works on a copy: another stored text keeps showing "Last body" until an entry
  // is picked.
  if (!list.changed) return;
  const std::string_view picked = kOnStartEntries[static_cast<size_t>(selected)].value;
  // Picking the entry that is already stored writes no file.
  if (picked == app.settings.on_start) return;
  app.settings.on_start = std::string(picked);
  save_settings(app.settings);
}

// Stores the per cent as a factor, 125 as 1.25, then saves and applies it to the running
// interface.
void take_ui_scale(App& app, int percent) {
  app.settings.ui_scale = static_cast<float>(percent) / 100.0f;
  save_settings(app.settings);
  apply_display_settings(app);
}

// Shows the dragged position while there is one, otherwise the stored scale. A drag lives in
// ui_scale_dragged from frame to frame and reaches the settings only when it ends: a handle at
// 127.4 is kept as 125, and letting go stores 1.25.
void ui_scale_row(App& app) {
  const int stored = ui_scale_percent(app.settings.ui_scale);
  float value = static_cast<float>(app.windows.settings->ui_scale_dragged.value_or(stored));
  ImGui::AlignTextToFramePadding();
  gui::label(gui::field_label("UI scale"));
  ImGui::SameLine();
  const gui::Response slider = gui::slider("##ui_scale", value, static_cast<float>(kScaleMinPercent),
                                           static_cast<float>(kScaleMaxPercent), "%.0f%%", "UI scale",
                                           static_cast<float>(kScaleStepPercent));
  gui::hover_text(slider, "Double-click to reset.");
  const int percent = ui_scale_step(value);
  // Tested before the held button, since the second press of a double click may still be down and
  // would otherwise count as a drag.
  if (slider.double_clicked) {
    app.windows.settings->ui_scale_dragged.reset();
    if (stored != kScaleResetPercent) take_ui_scale(app, kScaleResetPercent);
    return;
  }
  // While the handle is held the interface keeps its scale; the end of the drag takes it.
  if (slider.pressed && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    app.windows.settings->ui_scale_dragged = percent;
    return;
  }
  app.windows.settings->ui_scale_dragged.reset();
  // Reached only when the handle is not held. Comparing with the stored per cent avoids a save and
  // a rescale when the handle ends where it began.
  if ((slider.drag_stopped || slider.changed) && percent != stored) take_ui_scale(app, percent);
}

// Edits a copy of the stored colour, so the picker and Reset meet in one comparison that decides
// whether anything changed.
void garment_color_row(App& app) {
  const Rgb8 stored = app.settings.garment_color;
  uint8_t rgb[3] = {stored.r, stored.g, stored.b};
  gui::hover_text(gui::color_edit("Garment colour", rgb),
                  "The colour garments are drawn in over the body in the 3D preview");
  ImGui::SameLine();
  const Rgb8 picked{rgb[0], rgb[1], rgb[2]};
  // Enabled only while the colour differs from the default.
  const gui::Response reset = gui::button("Reset", picked != kDefaultGarmentColor);
  gui::hover_text(reset, "Back to the default red");
  const Rgb8 copy = reset.clicked ? kDefaultGarmentColor : picked;
  // The preview follows at once; the file is written once the pointer is let go.
  if (copy != app.settings.garment_color) {
    app.settings.garment_color = copy;
    // The flag outlives the frame: a drag may change the colour in many frames, and the one save
    // comes in a later frame, when the colour itself no longer changes.
    app.settings_form.garment_color_unsaved = true;
  }
  if (app.settings_form.garment_color_unsaved && !pointer_held(app)) {
    app.settings_form.garment_color_unsaved = false;
    save_settings(app.settings);
  }
}

void general_tab(App& app) {
  // Decided before the grid is drawn, so a path linked in this frame removes the hint in the next
  // one.
  if (setup_hint_shown(app)) {
    gui::label(gui::colored_text_from_str(kSetupHint, gui::palette().red));
    gui::add_space(kAfterHint);
  }
  setup_grid(app, setup_field_width(gui::available_width()));
  gui::add_space(kSectionSpace);
  on_start_row(app);
  gui::add_space(kSectionSpace);
  section_label("Updates");
  update_on_start_row(app);
}

void display_tab(App& app) {
  ui_scale_row(app);
  gui::add_space(kDisplaySectionSpace);
  section_label("Accessibility");
  Settings& s = app.settings;
  bool display_changed = setting_checkbox("Reduce motion and effects", s.reduce_motion,
                                          "No animated status chips, flicker or scanline overlays");
  // The |= evaluates its right side every time. With a short-circuiting || the boxes after a
  // toggled one would not be drawn in that frame.
  display_changed |= setting_checkbox(
      "Colour-blind friendly status colours", s.colorblind,
      "Blue and orange instead of green and red for linked / not found and valid / invalid");
  display_changed |=
      setting_checkbox("High contrast", s.high_contrast, "Brighter secondary text and stronger outlines");
  if (display_changed) {
    save_settings(s);
    apply_display_settings(app);
  }
  gui::add_space(kDisplaySectionSpace);
  section_label("Preview");
  // Kept apart from display_changed because this switch is only saved; the display settings are
  // not applied again for it.
  if (setting_checkbox("Blur intimate areas", s.blur_intimate,
                       "Blurs the nipples, crotch and butt in the 3D preview (the crotch and butt on masculine "
                       "bodies). Screenshots show it too; built mods are not affected."))
    save_settings(s);
  garment_color_row(app);
}

void advanced_tab(App& app) {
  section_label("Cache");
  cache_row(app);
  gui::add_space(kDisplaySectionSpace);
  section_label("Logs");
  logs_row(app);
  gui::add_space(kSectionSpace);
  section_label("MCP server for AI agents");
  mcp_control_row(app);
  mcp_state_line(app);
  mcp_token_row(app);
  // No space or label before it: the section draws its own, as only it knows whether it has
  // anything to show.
  deploy_check_section(app);
}

}  // namespace

bool setup_hint_shown(const App& app) { return !app.env.game || !app.env.wolvenkit_cli; }

std::string_view settings_tab_label(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::General: return "General";
    case SettingsTab::Display: return "Display";
    case SettingsTab::Advanced: return "Advanced";
  }
  // Reached only by a value outside the enumeration, such as a cast integer.
  return "General";
}

std::string_view on_start_label(std::string_view on_start) { return kOnStartEntries[on_start_index(on_start)].label; }

// Does not limit the result to the slider's range: 1.1 gives 110, and a stored 3.0 gives 300.
int ui_scale_percent(float ui_scale) {
  if (std::isnan(ui_scale)) return 0;
  // Infinities pass through the rounding and are caught by the two comparisons, which must come
  // before the cast: converting a double outside the int range is undefined.
  const double percent = std::round(static_cast<double>(ui_scale) * 100.0);
  if (percent <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (percent >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(percent);
}

int ui_scale_step(float percent) {
  // Clamping would let a NaN through to the rounding, so values that are not finite become 100
  // first.
  if (!std::isfinite(percent)) return kScaleResetPercent;
  const float clamped = std::clamp(percent, static_cast<float>(kScaleMinPercent), static_cast<float>(kScaleMaxPercent));
  // Rounds the number of steps, not the per cent: 77 / 5 = 15.4 gives 15 steps, so 75, while 77.5
  // / 5 = 15.5 rounds up to 16, so 80.
  return static_cast<int>(std::lround(clamped / kScaleStepPercent)) * kScaleStepPercent;
}

void show_settings_window(App& app) {
  if (!app.windows.settings) return;
  gui::window_heading("Settings");
  // The tab travels as an int both ways, so the values of SettingsTab must match the tab bar's
  // numbering.
  int tab = static_cast<int>(app.windows.settings->tab);
  // Stored before the switch below, so a newly picked tab is drawn in the same frame.
  if (gui::tab_bar_settings(tab)) app.windows.settings->tab = static_cast<SettingsTab>(tab);
  gui::add_space(kAfterTabs);
  switch (app.windows.settings->tab) {
    case SettingsTab::General: general_tab(app); break;
    case SettingsTab::Display: display_tab(app); break;
    case SettingsTab::Advanced: advanced_tab(app); break;
  }
}


}  // namespace tvl::app::settings
