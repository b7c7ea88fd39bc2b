// The side panel: the Build pane's Escape and slide, the build bar, the side tab bar and the
// four tabs.
//
// [SECTION] Rules
// [SECTION] Tab frames
// [SECTION] Tabs
// [SECTION] Panel
#include "app/shell/main_window/side_panel.h"

#include <algorithm>
#include <cfloat>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/base/app.h"
#include "app/bodies/body_tab.h"
#include "app/bodies/body_values.h"
#include "app/bodies/include_ticks.h"
#include "app/bodies/inspector_tab.h"
#include "app/bodies/slider_sets.h"
#include "app/build/build_pane.h"
#include "app/shell/main_window/selectors.h"
#include "app/preview/body_upload.h"
#include "app/preview/physics_tab.h"
#include "app/kit/settings/settings_file.h"
#include "app/base/status_row.h"
#include "app/wardrobe/fit_note.h"
#include "app/wardrobe/garment_mods.h"
#include "app/wardrobe/wardrobe_tab.h"
#include "gui/controls.h"
#include "gui/input.h"
#include "gui/palette.h"
#include "gui/panels.h"
#include "gui/ui.h"
#include "gui/widgets.h"
#include "gui/window_context.h"
#include "red4/morphtarget/paths.h"

namespace tvl::app::main_window {

namespace {

// Space under the tab bar and above the "Sliders" label, in points.
constexpr float kTabSpace = 4.0F;
// The right margin of every tab's contents: the scroll bar stands there.
constexpr float kTabContentRight = 14.0F;

constexpr std::string_view kSyncVariantsHover =
    "Share slider values between the plain, small-breast and big-breast bodies, except the Chest group. Off: each "
    "breast size is its own body.";

// Where the side panel keeps whether the keyboard was taken at the end of its last frame, in
// the panel's own storage.
ImGuiID keyboard_taken_key() { return ImGui::GetID("##side_panel_keyboard_taken"); }

// A key press this frame that nothing after the caller should see again.
void consume_key_press(gui::Key key) {
  // A press reads as one while its held time is exactly 0; a time just past 0 is neither a
  // press nor yet a repeat, and the key keeps counting up from there while held.
  ImGui::GetIO().KeysDownDuration[static_cast<int>(key)] = FLT_MIN;
}

// The Escape rule's facts of this frame, with the memory of the last.
EscapeFacts escape_facts(const App& app, bool taken_last_frame) {
  const gui::FrameInteraction interaction = gui::frame_interaction();
  return {
      .pane_open = app.build.pane.open,
      .escape_pressed = gui::key_pressed(gui::Key::Escape),
      .taken_last_frame = taken_last_frame,
      // a modal prompt over the window takes Escape as its dismissal
      .popup_open = interaction.popup_open || modal_prompt_open(app),
      .text_field = interaction.keyboard_focus,
      .widget_focus = ImGui::GetActiveID() != 0 || ImGui::GetIO().WantCaptureKeyboard,
      .busy = app.tasks.busy.has_value(),
  };
}

// A plain vertical scroll area over the rest of the tab, its position kept under `id`.
void scroll_area(const char* id, const std::function<void()>& content) {
  if (ImGui::BeginChild(id, ImVec2(0.0F, 0.0F), false, ImGuiWindowFlags_NoBackground)) content();
  ImGui::EndChild();
}

}  // namespace

// [SECTION] Rules

bool escape_closes_pane(const EscapeFacts& facts) {
  return facts.pane_open && facts.escape_pressed && !facts.taken_last_frame && !facts.popup_open &&
         !facts.text_field && !facts.widget_focus && !facts.busy;
}

bool pane_covers_panel(const build::BuildPaneState& pane) { return pane.open && pane.progress >= 1.0F; }

bool shows_sync_variants(const App& app) {
  if (!app.shaping.loaded) return false;
  const BodyEntry& entry = app.shaping.loaded->entry;
  return !entry.imported && red4::body_variants_of(entry.depot_path).has_value();
}

// [SECTION] Tab frames

void tab_content_frame(const std::function<void()>& content) {
  // The frame narrows the area's work rectangle on the right: widgets take their width and
  // text wraps there, while the clip stays the area's.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float work_right = window->WorkRect.Max.x;
  const float content_right = window->ContentRegionRect.Max.x;
  const float narrowed = std::max(std::min(work_right, content_right) - kTabContentRight, window->DC.CursorPos.x);
  window->WorkRect.Max.x = narrowed;
  window->ContentRegionRect.Max.x = narrowed;
  content();
  window->WorkRect.Max.x = work_right;
  window->ContentRegionRect.Max.x = content_right;
}

// [SECTION] Tabs

namespace {

// The slider rows over a copy of the values; what moved is stored through the shaping's
// mutator, so the shape's revision and its readers follow. True when a slider moved.
bool show_sliders(App& app, const config::Profile& profile) {
  morph::SliderValues values = app.shaping.slider_values;
  bool changed = false;
  scroll_area("sliders_tab", [&] {
    tab_content_frame([&] { bodies::show_slider_sections(app.shaping.unavailable_sliders, values, profile, changed); });
  });
  if (!changed) return false;
  std::vector<std::pair<std::string, float>> moved;
  for (const auto& [id, value] : values) {
    const auto stored = app.shaping.slider_values.find(id);
    if (stored == app.shaping.slider_values.end() || stored->second != value) moved.emplace_back(id, value);
  }
  if (moved.empty()) return false;
  bodies::set_slider_values(app.shaping, moved);
  return true;
}

// "Sync breast-size variants" bound to the setting; a toggle is saved and carried over.
void show_sync_variants_box(App& app) {
  const gui::Response box = gui::checkbox("Sync breast-size variants", app.settings.sync_body);
  gui::hover_text(box, kSyncVariantsHover);
  if (!box.changed) return;
  settings::save_settings(app.settings);
  bodies::sync_body_variants(app);
}

}  // namespace

void show_body_tab(App& app) {
  const gui::Palette p = gui::palette();
  const bool loading = app.body_list.loading;
  if (loading) gui::label(gui::colored_text("Loading the body...", p.text_secondary));
  const gui::DisabledScope disabled(loading);

  std::vector<size_t> matching = bodies::slider_sets_for_body(app);
  bool set_changed = false;
  show_slider_set_row(slider_set_selected_name(app), matching, app, set_changed);
  // a reload may have changed which sets target the body
  if (set_changed) matching = bodies::slider_sets_for_body(app);
  if (app.shaping.loaded && matching.empty()) gui::wrapped_label("No configurations target this body.");
  for (const std::string& error : app.shaping.slider_set_errors)
    gui::wrapped_label(gui::colored_text(fmt::format("! {}", error), p.yellow));
  // the sliders go back to their defaults for the set now selected
  if (set_changed) show_outcome(app, bodies::prepare_slider_set(app));

  if (shows_sync_variants(app)) show_sync_variants_box(app);

  const config::Profile* profile = bodies::active_profile(app);
  if (!app.shaping.selected_slider_set || !app.shaping.morph || profile == nullptr) return;
  gui::add_space(kTabSpace);
  gui::label(gui::field_label("Sliders"));
  if (!show_sliders(app, *profile)) return;
  bodies::after_slider_change(app);
}

void show_wardrobe_side_tab(App& app) {
  const bool loading = app.wardrobe.listing_running || app.wardrobe.import_running;
  if (loading) gui::label(gui::colored_text("Loading garments...", gui::palette().text_secondary));
  const gui::DisabledScope disabled(loading);
  app.wardrobe.fit_note = wardrobe::wardrobe_fit_note(app);
  wardrobe::WardrobeAction action;
  scroll_area("wardrobe_tab", [&] {
    const float height = ImGui::GetContentRegionAvail().y;
    tab_content_frame([&] { action = wardrobe::show_wardrobe_tab(app, height); });
  });
  wardrobe::apply_wardrobe_action(app, action);
}

void show_physics_side_tab(App& app) {
  scroll_area("physics_tab", [&] { tab_content_frame([&] { preview::show_physics_tab(app); }); });
}

void show_inspector_side_tab(App& app) {
  if (!app.shaping.loaded) return;
  const std::optional<bodies::SharedPositions> shaped = bodies::shaped_positions(app);
  const std::span<const std::vector<morph::Vec3>> positions =
      shaped && *shaped ? std::span<const std::vector<morph::Vec3>>(**shaped) : std::span<const std::vector<morph::Vec3>>();
  bool changed = false;
  scroll_area("inspector_tab", [&] {
    tab_content_frame([&] { changed = bodies::inspector_sections(app.body_list.inspector, app.shaping.loaded->parts, positions); });
  });
  if (!changed) return;
  // The region weights are no part of the shape: the preview mesh is rebuilt here.
  preview::redraw_body_look(app);
}

// [SECTION] Panel

namespace {

// The side tab bar over the App's tab; a change shows the new tab's look of the body (the
// Inspector's region weights come and go with its tab).
void show_side_tab_bar(App& app) {
  int selected = static_cast<int>(app.main_window.side_tab);
  if (!gui::tab_bar_side(selected)) return;
  app.main_window.side_tab = static_cast<SideTab>(selected);
  preview::redraw_body_look(app);
}

void show_side_tab(App& app) {
  if (app.main_window.side_tab != SideTab::Wardrobe) app.wardrobe.tab_rows.clear();
  switch (app.main_window.side_tab) {
    case SideTab::Body: show_body_tab(app); return;
    case SideTab::Wardrobe: show_wardrobe_side_tab(app); return;
    case SideTab::Physics: show_physics_side_tab(app); return;
    case SideTab::Inspector: show_inspector_side_tab(app); return;
  }
}

// The build bar at the panel's foot, then the tab bar and the tab in the rest.
void show_tabs_and_build_bar(App& app, const gui::Rect& panel) {
  gui::PanelLayout layout(panel);
  layout.bottom("build_bar", {}, [&app] { build::show_build_bar(app); });
  const gui::Rect rest = layout.remaining();
  ImGui::SetCursorScreenPos(ImVec2(rest.min.x, rest.min.y));
  constexpr ImGuiWindowFlags kTabAreaFlags =
      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  if (ImGui::BeginChild("side_tabs", ImVec2(std::max(rest.width(), 1.0F), std::max(rest.height(), 1.0F)), false,
                        kTabAreaFlags)) {
    show_side_tab_bar(app);
    gui::add_space(kTabSpace);
    show_side_tab(app);
  }
  ImGui::EndChild();
}

}  // namespace

void show_side_panel(App& app) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID taken_key = keyboard_taken_key();
  const gui::Rect panel = gui::PanelLayout().remaining();

  // Escape closes the pane only when nothing else wants it, now or in the last frame.
  if (escape_closes_pane(escape_facts(app, storage->GetBool(taken_key, false)))) {
    consume_key_press(gui::Key::Escape);
    build::close_build_pane(app);
  }

  if (build::advance_pane_slide(app.build.pane, ImGui::GetIO().DeltaTime, gui::display_switches().reduce_motion))
    gui::request_repaint();

  if (pane_covers_panel(app.build.pane)) {
    app.wardrobe.tab_rows.clear();
    ImGui::Dummy(ImVec2(std::max(panel.width(), 0.0F), std::max(panel.height(), 0.0F)));
  } else {
    show_tabs_and_build_bar(app, panel);
  }

  // The slide has advanced already: the layer only places and draws the pane.
  if (build::pane_visible_fraction(app.build.pane) > 0.0F) build::show_build_pane_layer(app, panel, 0.0F);

  const gui::FrameInteraction interaction = gui::frame_interaction();
  storage->SetBool(taken_key, interaction.popup_open || interaction.keyboard_focus);
}

}  // namespace tvl::app::main_window
