// The body and slider-set selectors.
#include "app/shell/main_window/selectors.h"

#include <algorithm>
#include <cfloat>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "app/base/app.h"
#include "app/bodies/body_load.h"
#include "app/bodies/slider_sets.h"
#include "app/base/status_row.h"
#include "gui/controls.h"
#include "gui/glyphs.h"
#include "gui/recorder.h"
#include "gui/widgets.h"

namespace tvl::app::main_window {

namespace {

constexpr float kBodyComboWidth = 300.0f;    // points
constexpr float kGameGlyphSide = 18.0f;      // points, the glyph beside the body combo
constexpr float kRowGlyphWidth = 18.0f;      // points, the glyph at a list row's right end
constexpr float kRowGlyphMargin = 4.0f;      // points between that glyph and the row's end
constexpr float kReloadButtonWidth = 28.0f;  // points, the reload button's width
constexpr float kSetComboMinWidth = 120.0f;  // points
// Room beyond the widest row text in the body list, so the game glyph at a row's right end
// never covers its text, in points.
constexpr float kBodyListGlyphRoom = 40.0f;
// The body list shows this many rows before it scrolls, as the toolkit's regular lists do.
constexpr int kBodyListRows = 8;
constexpr gui::Color kGameGlyphColor = gui::Color::rgb(252, 238, 10);

constexpr std::string_view kBodyComboHover = "The body being edited. Each keeps its own sliders.";
constexpr std::string_view kSetComboHover = "The slider set for this body. File > Import Sliders adds more.";
constexpr std::string_view kGameGlyphHover = "From Cyberpunk 2077";
constexpr std::string_view kReloadHover = "Reload the slider sets from disk and reset the sliders to their defaults";

bool is_game_body(const BodyEntry& entry) { return !entry.imported.has_value(); }

// A body's label with its edits noted: "Player body (feminine) · modified" (a note in
// parentheses would double the label's own).
std::string modified_label(std::string_view label) { return fmt::format("{} · modified", label); }

// Makes the next combo box's list at least as wide as the widest body label in its modified
// form plus the glyph's room, keeping the toolkit's regular height.
void widen_body_list(const App& app) {
  float widest = 0.0f;
  for (const BodyEntry& entry : app.body_list.entries) {
    const std::string text = modified_label(entry.label);
    widest = std::max(widest, ImGui::CalcTextSize(text.c_str()).x);
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  const float max_height = (ImGui::GetFontSize() + style.ItemSpacing.y) * kBodyListRows - style.ItemSpacing.y +
                           style.WindowPadding.y * 2.0f;
  ImGui::SetNextWindowSizeConstraints(ImVec2(widest + kBodyListGlyphRoom, 0.0f), ImVec2(FLT_MAX, max_height));
}

}  // namespace

// [SECTION] Body selector

std::string body_selector_text(const App& app) {
  if (!app.shaping.loaded) return "Select a body";
  const std::string& label = app.shaping.loaded->entry.label;
  return bodies::body_has_moved_sliders(app) ? modified_label(label) : label;
}

void show_body_selector_rows(const App& app, std::optional<BodyEntry>& pending) {
  const gui::Color glyph_color = gui::palette().text_secondary;
  for (size_t i = 0; i < app.body_list.entries.size(); ++i) {
    const BodyEntry& entry = app.body_list.entries[i];
    ImGui::PushID(static_cast<int>(i));
    const bool loaded = app.shaping.loaded && app.shaping.loaded->entry == entry;
    const std::string text = bodies::is_body_modified(app, entry) ? modified_label(entry.label) : entry.label;
    const gui::Response row = gui::selectable(text, loaded);
    if (is_game_body(entry)) {
      const gui::Rect box{{row.rect.max.x - kRowGlyphWidth - kRowGlyphMargin, row.rect.min.y},
                          {row.rect.max.x - kRowGlyphMargin, row.rect.max.y}};
      gui::DrawListPainter painter = gui::painter();
      gui::paint_game_icon(painter, box, glyph_color);
      gui::record_widget(gui::widget_id("##game_glyph"), box, {.role = gui::Role::Image, .label = std::string(kGameGlyphHover)});
    }
    gui::hover_text(row, entry.depot_path);
    if (row.clicked) pending = entry;
    ImGui::PopID();
  }
}

void body_selector_combo(std::string_view selected_text, const App& app, std::optional<BodyEntry>& pending, bool idle) {
  const gui::DisabledScope disabled(!idle);
  ImGui::SetNextItemWidth(kBodyComboWidth);
  widen_body_list(app);
  const gui::Response combo = gui::combo_box("##body", selected_text, [&] { show_body_selector_rows(app, pending); }, "body");
  gui::hover_text(combo, kBodyComboHover);
}

void show_body_selector_row(App& app) {
  // the label's baseline on the combo's text
  ImGui::AlignTextToFramePadding();
  gui::label(gui::field_label("Body"));
  ImGui::SameLine();
  std::optional<BodyEntry> pending;
  body_selector_combo(body_selector_text(app), app, pending, !app.tasks.busy.has_value());

  if (app.shaping.loaded && is_game_body(app.shaping.loaded->entry)) {
    ImGui::SameLine();
    const gui::Response glyph =
        gui::allocate(gui::widget_id("##game_body_glyph"), {kGameGlyphSide, kGameGlyphSide}, gui::Sense::Hover);
    gui::DrawListPainter painter = gui::painter();
    gui::paint_game_icon(painter, glyph.rect, kGameGlyphColor);
    gui::hover_text(glyph, kGameGlyphHover);
    gui::record_widget(glyph.id, glyph.rect, {.role = gui::Role::Image, .label = std::string(kGameGlyphHover)});
  }

  if (pending) show_outcome(app, bodies::load_body(app, std::move(*pending)));
}

// [SECTION] Slider-set selector

std::string slider_set_selected_name(const App& app) {
  const std::optional<size_t> selected = app.shaping.selected_slider_set;
  if (!selected || *selected >= app.shaping.slider_sets.size()) return "None";
  return app.shaping.slider_sets[*selected].config.name;
}

void slider_set_choices(std::span<const size_t> matching, std::span<const config::SliderConfig> sets,
                        std::optional<size_t>& selected, bool& changed) {
  for (const size_t index : matching) {
    if (index >= sets.size()) continue;
    ImGui::PushID(static_cast<int>(index));
    const bool is_selected = selected == index;
    if (gui::selectable(sets[index].config.name, is_selected).clicked && !is_selected) {
      selected = index;
      changed = true;
    }
    if (is_selected && ImGui::IsWindowAppearing()) ImGui::SetItemDefaultFocus();
    ImGui::PopID();
  }
}

void show_slider_set_row(std::string_view selected_name, std::span<const size_t> matching, App& app, bool& changed) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  ImGui::SetNextItemWidth(std::max(gui::available_width() - kReloadButtonWidth - spacing, kSetComboMinWidth));
  const gui::Response combo = gui::combo_box("##config", selected_name, [&] {
    std::optional<size_t> chosen = app.shaping.selected_slider_set;
    slider_set_choices(matching, app.shaping.slider_sets, chosen, changed);
    if (chosen != app.shaping.selected_slider_set) bodies::select_slider_set(app.shaping, chosen);
  }, "config");
  gui::hover_text(combo, kSetComboHover);

  ImGui::SameLine();
  if (gui::reload_button(false, kReloadHover).clicked) {
    bodies::reload_slider_sets_keeping_selection(app);
    changed = true;
  }
}

}  // namespace tvl::app::main_window
