// The Physics tab of the side panel: the loaded body's group banner, the "Physics" section
// (the physics switches, the NPC note and the walk note) and the "Intensity" section (the
// breasts, glutes and wardrobe multipliers), editing the group's stored physics in place.
// The walk fades in only while this tab is open; the notes say why it does not or why the
// built-in walk plays.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/bodies/groups.h"
#include "app/model/project/groups.h"
#include "gui/palette.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::preview {

inline constexpr std::string_view kPhysicsNoBodyText = "Load a body to set its physics.";
inline constexpr std::string_view kReduceMotionWalkNote =
    "Reduce motion is on (File > Settings > Display), so the body stands still.";
inline constexpr std::string_view kNoSkeletonWalkNote = "This body has no skeleton to walk with, so it stands still.";
inline constexpr std::string_view kPhysicsNpcNote =
    "Builds write physics for V only: for NPC bodies these settings drive the preview's walk.";

inline constexpr std::string_view kEnablePhysicsHover =
    "The breasts and glutes lag and bounce as the body walks in the preview, and Deploy and Export write V's "
    "breast and glute physics into the mod, fitted to the shaped body, for builds that include this group.";
inline constexpr std::string_view kEnableForWardrobeHover =
    "The refit garments' loose parts (skirts, coat tails, dresses) swing and lag: in the preview, and in game "
    "through dangle bones Deploy and Export add. Needs Refit wardrobe (Wardrobe tab); tight garments and "
    "garments with physics of their own are left alone.";
inline constexpr std::string_view kBreastsHover = "How much the breasts move (1 is the tuned amount)";
inline constexpr std::string_view kGlutesHover = "How much the glutes move (1 is the tuned amount)";
inline constexpr std::string_view kWardrobeMultiplierHover =
    "How much the garments' loose parts swing and lag (1 is the tuned amount; parts lying on the skin stay put)";

// Why the preview's body stands still or plays the built-in walk, first match: reduce motion
// is on; the body can walk (its rig maps Hips and a thigh, and it has its skin lists) and the
// game's walk could not be loaded ("The game's walk could not be loaded, so a built-in walk
// plays: {}" with the walk's note), or no note when it could; the body cannot walk. None
// without a loaded body.
std::optional<std::string> physics_walk_note(const App& app);

// "Builds write physics for V only: ..." for an NPC group whose stored (or default) physics
// is enabled; none for female V, male V and NPC groups with physics off.
std::optional<std::string> physics_npc_note(const App& app, const bodies::BodyGroup& group);

// A multiplier as the tab stores it: within 0..2, a value that is not finite becoming 1.
float clamped_physics_multiplier(float value);

// The "Physics" section's content: the "Enable physics" switch, below it, indented and
// disabled while physics is off (the value just set counts), "Enable for Wardrobe", then the
// NPC note in yellow and the walk note in the muted colour, each after 4 points. A change
// raises `physics_changed`.
void show_physics_section(const std::optional<std::string>& walk_note, bool& physics_changed, bool& enabled,
                          bool& cloth_in_mod, const std::optional<std::string>& npc_note);

// The "Intensity" section's content: the "Breasts" and "Glutes" rows, enabled with physics,
// and the "Wardrobe" row, enabled with physics and `cloth_in_mod`, each followed by 2 points.
void show_intensity_section(bool enabled, float& breasts, float& glutes, float& wardrobe, bool cloth_in_mod,
                            bool& physics_changed);

// An intensity row's label colour: the yellow accent when the value is off 1 by more than
// 0.0001, else the text colour.
gui::Color multiplier_label_color(float value);

// An intensity row's label: "> {label}" when the value is off 1 by more than 0.0001, else the
// label alone.
std::string intensity_label_text(float value, std::string_view label);

// The "Enable for Wardrobe" check box bound to `value` with its hover text, drawn disabled
// (showing its value, taking no input) unless `enabled`. Toggling it sets `changed`.
void enable_for_wardrobe_row(bool enabled, bool& value, bool& changed);

// One intensity row ("Breasts", "Glutes", "Wardrobe"), drawn disabled unless `enabled` (a
// disabled row still shows its value): its label (`intensity_label_text` in
// `multiplier_label_color`) with the hover text, a blank line and "Double-click to reset.",
// then a slider row over 0..2 with 2 decimals carrying the hover text, which a double-click
// resets to 1. A change of the value (dragging, typing or the reset) sets `changed`.
void intensity_row(bool enabled, float& value, std::string_view label, std::string_view hover, bool& changed);

// The tab for one frame: "Load a body to set its physics." without a body; else the group's
// banner, the two sections 4 points apart over the group's physics, and after a change the
// multipliers clamped, the physics stored in the group's entry (made with the defaults when
// missing) and, when a value really changed, the debug line "physics of {}: {}" (target
// tavrel::app::physics).
void show_physics_tab(App& app);

}  // namespace tvl::app::preview
