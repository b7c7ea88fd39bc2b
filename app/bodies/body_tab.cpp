// The Body tab's slider sections, worked out anew each frame from the profile.
#include "app/bodies/body_tab.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "gui/controls.h"
#include "gui/widgets.h"

namespace tvl::app::bodies {

namespace {

constexpr float kMovedThreshold = 0.0001f;
constexpr std::string_view kResetHint = "Double-click to reset.";

bool is_hidden(std::span<const std::string> hidden, std::string_view id) {
  return std::ranges::find(hidden, id) != hidden.end();
}

}  // namespace

// The view points into the slider's own string, so it must not outlive the profile. A slider whose
// group is literally "General" shares a section with the sliders that have none.
std::string_view slider_group_name(const config::Slider& slider) {
  return slider.group ? std::string_view(*slider.group) : std::string_view("General");
}

std::vector<std::string> slider_groups(const config::Profile& profile, std::span<const std::string> hidden) {
  std::vector<std::string> groups;
  for (const config::Slider& slider : profile.slider) {
    // Hidden sliders are skipped before their group is noted, so a group with nothing visible gets
    // no empty section.
    if (is_hidden(hidden, slider.id)) continue;
    const std::string_view name = slider_group_name(slider);
    if (std::ranges::find(groups, name) == groups.end()) groups.emplace_back(name);
  }
  return groups;
}

bool slider_moved(const config::Slider& slider, float value) {
  return std::fabs(value - slider.default_value) > kMovedThreshold;
}

std::string slider_label_text(const config::Slider& slider, float value) {
  return slider_moved(slider, value) ? fmt::format("> {}", slider.label) : slider.label;
}

std::string slider_label_hover(const config::Slider& slider) {
  return slider.description ? fmt::format("{}\n\n{}", *slider.description, kResetHint) : std::string(kResetHint);
}

// `changed` is only ever raised here, never cleared; the caller resets it before drawing.
void show_slider_sections(std::span<const std::string> hidden, morph::SliderValues& values,
                          const config::Profile& profile, bool& changed) {
  for (const std::string& group : slider_groups(profile, hidden))
    gui::collapsible_section(group, [&] { show_slider_group_rows(profile, group, hidden, values, changed); });
}

void show_slider_group_rows(const config::Profile& profile, std::string_view group, std::span<const std::string> hidden,
                            morph::SliderValues& values, bool& changed) {
  const gui::Palette p = gui::palette();
  for (const config::Slider& slider : profile.slider) {
    if (slider_group_name(slider) != group || is_hidden(hidden, slider.id)) continue;
    // try_emplace leaves an existing value alone and returns a reference into the map, which the
    // slider row below edits in place. Inserting a default does not raise `changed`.
    float& value = values.try_emplace(slider.id, slider.default_value).first->second;
    // Colour and label are worked out before the row handles its input, so a drag that crosses the
    // threshold shows in them a frame later.
    const gui::Color color = slider_moved(slider, value) ? p.yellow : p.text;
    gui::hover_text(gui::label(gui::colored_text(slider_label_text(slider, value), color)), slider_label_hover(slider));
    // The slider's id scopes the row's widgets, which keeps rows with equal labels apart.
    ImGui::PushID(slider.id.c_str());
    const gui::Response row = gui::slider_row(value, 2, slider.label, slider.default_value, slider.min, slider.max);
    ImGui::PopID();
    if (slider.description) gui::hover_text(row, *slider.description);
    // Assigned only when true, so a later unchanged row does not wipe out an earlier row's change.
    if (row.changed) changed = true;
    gui::add_space(2.0f);
  }
}

}  // namespace tvl::app::bodies
