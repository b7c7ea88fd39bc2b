// The Physics tab: the walk and NPC notes, the two sections and the multiplier rows.
#include "app/preview/physics_tab.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "app/base/app.h"
#include "app/bodies/group_banner.h"
#include "app/bodies/group_settings.h"
#include "app/render/rig.h"
#include "core/base/log.h"
#include "gui/controls.h"
#include "gui/palette.h"
#include "gui/ui.h"
#include "gui/widgets.h"

namespace tvl::app::preview {

namespace {

// Draws the tab and supplies the notes and the clamp that the state snapshot and the set_physics
// tool also use. show_physics_tab works out the notes, then lends a copy of the group's physics to
// the two section functions, which pass single values by reference to the row functions. The
// controls share one change flag that is raised but not lowered again, and without it nothing is
// written back. The switches have to be drawn before the multiplier rows, which read them as just
// edited in the same frame.
constexpr float kNoteSpace = 4.0f;          // points above each note
constexpr float kSectionGap = 4.0f;         // points between the two sections
constexpr float kRowSpace = 2.0f;           // points after each multiplier row
constexpr float kMovedThreshold = 0.0001f;  // a multiplier this close to 1 shows the plain label
constexpr float kMultiplierMin = 0.0f;
constexpr float kMultiplierMax = 2.0f;
constexpr float kMultiplierReset = 1.0f;  // the tuned amount
constexpr int kMultiplierDecimals = 2;
constexpr std::string_view kResetHint = "Double-click to reset.";

// 1.00005 counts as unmoved and 1.01 as moved. NaN compares false and so counts as unmoved, while
// an infinity counts as moved.
bool multiplier_moved(float value) { return std::fabs(value - kMultiplierReset) > kMovedThreshold; }

// The rig is tested before it is dereferenced. This asks for more than the snapshot's `can_walk`
// value, which does not look at the skin lists, so the two can differ for one body.
bool body_can_walk(const bodies::LoadedBody& body) { return body.rig && can_walk(*body.rig) && body.skins; }

}  // namespace

std::optional<std::string> physics_walk_note(const App& app) {
  if (!app.shaping.loaded) return std::nullopt;
  // Tested ahead of the body's own ability, so a body that could not walk anyway gets this note
  // too.
  if (app.settings.reduce_motion) return std::string(kReduceMotionWalkNote);
  if (body_can_walk(*app.shaping.loaded)) {
    if (!app.preview.motion.walk.note) return std::nullopt;
    return fmt::format("The game's walk could not be loaded, so a built-in walk plays: {}", *app.preview.motion.walk.note);
  }
  // Also reached when the rig can walk but the skin lists are absent.
  return std::string(kNoSkeletonWalkNote);
}

std::optional<std::string> physics_npc_note(const App& app, const bodies::BodyGroup& group) {
  if (group.is_v() || !bodies::body_group_settings(app, group).physics.enabled) return std::nullopt;
  return std::string(kPhysicsNpcNote);
}

float clamped_physics_multiplier(float value) {
  // Has to come before the clamp: std::clamp would hand NaN back unchanged and turn an infinity
  // into 0 or 2. With this order infinity gives 1, 3.5 gives 2 and -0.2 gives 0.
  if (!std::isfinite(value)) return kMultiplierReset;
  return std::clamp(value, kMultiplierMin, kMultiplierMax);
}

void show_physics_section(const std::optional<std::string>& walk_note, bool& physics_changed, bool& enabled,
                          bool& cloth_in_mod, const std::optional<std::string>& npc_note) {
  const gui::Response physics = gui::checkbox("Enable physics", enabled);
  gui::hover_text(physics, kEnablePhysicsHover);
  if (physics.changed) physics_changed = true;
  const float indent = ImGui::GetStyle().IndentSpacing;
  ImGui::Indent(indent);
  enable_for_wardrobe_row(enabled, cloth_in_mod, physics_changed);
  ImGui::Unindent(indent);
  const gui::Palette p = gui::palette();
  if (npc_note) {
    gui::add_space(kNoteSpace);
    gui::wrapped_label(gui::colored_text_from_string(*npc_note, p.yellow));
  }
  if (walk_note) {
    gui::add_space(kNoteSpace);
    // The muted colour, brighter in high contrast.
    gui::wrapped_label(gui::colored_text_from_string(*walk_note, p.text_secondary));
  }
}

void show_intensity_section(bool enabled, float& breasts, float& glutes, float& wardrobe, bool cloth_in_mod,
                            bool& physics_changed) {
  intensity_row(enabled, breasts, "Breasts", kBreastsHover, physics_changed);
  gui::add_space(kRowSpace);
  intensity_row(enabled, glutes, "Glutes", kGlutesHover, physics_changed);
  gui::add_space(kRowSpace);
  // Turning either switch off greys this row but leaves its multiplier as it was.
  intensity_row(enabled && cloth_in_mod, wardrobe, "Wardrobe", kWardrobeMultiplierHover, physics_changed);
  gui::add_space(kRowSpace);
}

// Uses the same test as intensity_label_text, so the yellow and the "> " mark appear and vanish
// together.
gui::Color multiplier_label_color(float value) {
  const gui::Palette p = gui::palette();
  return multiplier_moved(value) ? p.yellow : p.text;
}

// For "Breasts", 1.25 gives "> Breasts" and 1.00005 gives "Breasts".
std::string intensity_label_text(float value, std::string_view label) {
  return multiplier_moved(value) ? fmt::format("> {}", label) : std::string(label);
}

void enable_for_wardrobe_row(bool enabled, bool& value, bool& changed) {
  // The scope lasts until the function returns, so it covers the check box and its hover text
  // alike.
  gui::DisabledScope disabled(!enabled);
  const gui::Response cloth = gui::checkbox("Enable for Wardrobe", value);
  gui::hover_text(cloth, kEnableForWardrobeHover);
  if (cloth.changed) changed = true;
}

void intensity_row(bool enabled, float& value, std::string_view label, std::string_view hover, bool& changed) {
  gui::DisabledScope disabled(!enabled);
  // The label's line is laid out above the slider row but drawn after it, so that a
  // double-click reset of this frame shows the plain label at once.
  const ImVec2 label_at = ImGui::GetCursorScreenPos();
  // Reserves the label's line without drawing it, which pushes the slider one line down.
  ImGui::Dummy(ImVec2(0.0f, ImGui::GetTextLineHeight()));
  const gui::Response row =
      gui::slider_row(value, kMultiplierDecimals, label, kMultiplierReset, kMultiplierMin, kMultiplierMax);
  gui::hover_text(row, hover);
  // Kept before the cursor jumps back up to the label, since this is where the next row has to
  // start.
  const ImVec2 row_end = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(label_at);
  const gui::Response heading =
      gui::label(gui::colored_text(intensity_label_text(value, label), multiplier_label_color(value)));
  gui::hover_text(heading, fmt::format("{}\n\n{}", hover, kResetHint));
  // Without this the next row would be laid out from just below the label, over this row's slider.
  ImGui::SetCursorScreenPos(row_end);
  if (row.changed) changed = true;
}

void show_physics_tab(App& app) {
  if (!app.shaping.loaded) {
    gui::wrapped_label(kPhysicsNoBodyText);
    return;
  }
  const std::optional<std::string> walk_note = physics_walk_note(app);
  const bodies::BodyGroup group = bodies::body_group_of(app.shaping.loaded->entry.depot_path);
  bodies::show_body_group_banner(app, group, "physics");
  // Worked out before the check box is drawn, so switching physics on or off shows or hides this
  // note one frame later.
  const std::optional<std::string> npc_note = physics_npc_note(app, group);

  // Edited on a copy: drawing the tab stores no entry for a group without one (a stored entry
  // of defaults would count as an unsaved change of the project).
  project::GroupPhysics physics = bodies::body_group_settings(app, group).physics;
  // Taken before the sections edit the copy, to tell a real change from a control that merely
  // reported one.
  const project::GroupPhysics before = physics;
  bool physics_changed = false;
  ImGui::PushID("physics_tab");
  gui::collapsible_section("Physics", [&] {
    show_physics_section(walk_note, physics_changed, physics.enabled, physics.cloth_in_mod, npc_note);
  });
  gui::add_space(kSectionGap);
  gui::collapsible_section("Intensity", [&] {
    show_intensity_section(physics.enabled, physics.breasts, physics.glutes, physics.wardrobe, physics.cloth_in_mod,
                           physics_changed);
  });
  ImGui::PopID();

  if (!physics_changed) return;
  // All three are clamped after any change, even a switch: a stored 3 stays 3 while the tab is
  // only looked at and becomes 2 once something is toggled.
  physics.breasts = clamped_physics_multiplier(physics.breasts);
  physics.glutes = clamped_physics_multiplier(physics.glutes);
  physics.wardrobe = clamped_physics_multiplier(physics.wardrobe);
  bodies::body_group_settings_mut(app, group).physics = physics;
  // Compared after clamping: a value pushed past 2 that comes back to a stored 2 is written again
  // but not logged.
  if (physics != before)
    TVL_DEBUG(kPhysicsLogTarget, "physics of {}: {}", bodies::body_group_label(group),
              project::group_physics_debug_text(physics));
}

}  // namespace tvl::app::preview
