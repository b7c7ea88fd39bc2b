// The Settings window's Game folder and WolvenKit CLI rows: the `setup` grid with a text
// field, a browse button and a badge per path, and the operations that apply a row's text
// (link the folder or the CLI, or unlink it). The agents' set_paths tool applies through the
// same two functions.
#pragma once

#include <string_view>

#include "app/base/app.h"

namespace tvl::app::settings {

// The grid's least text-field width and what the rest of a row takes beside the field, in
// points: the field is as wide as the window minus 250 points, at least 300.
inline constexpr float kSetupFieldMinWidth = 300.0f;
inline constexpr float kSetupRowBesidesField = 250.0f;

// The width of the grid's text fields for the width available in the window.
float setup_field_width(float available);

// The verdict on a row's text while it is typed: empty (after trimming) is unchecked,
// otherwise the folder or CLI check's verdict, the refusal's display text as the problem.
PathCheck game_folder_verdict(std::string_view text);
PathCheck wolvenkit_cli_verdict(std::string_view text);

// Nothing for an unchecked path; "VALID" or "INVALID" (the problem as its hover text) in a
// frame outlined in the badge's colour, which follows the colour-blind switch.
void validation_badge(const PathCheck& check);

// The grid `setup`: the Game folder row, then the WolvenKit CLI row, their text fields
// `field_width` points wide. A changed text is checked at once; a text field that lost
// focus, or a browse dialog that closed (chosen or cancelled), applies its row.
void setup_grid(App& app, float field_width);

// Applies `settings_form.game_dir_text` (trimmed): empty unlinks; a refused folder shows the refusal and
// unlinks; an accepted one is linked, saved and reported ("Using game at {}"), the Unique V
// rig framework looked for and the start-up body loaded, unless it is the folder already
// linked (then nothing is saved or said).
void apply_game_folder_path(App& app);

// Applies `settings_form.wolvenkit_cli_text` (trimmed) the same way: the accepted executable is stored,
// reported ("Using WolvenKit CLI at {}") and becomes the App's shared runner (its material
// depot the cache folder's `depot`), and the start-up body loaded; the CLI already linked is
// left as it is.
void apply_wolvenkit_cli_path(App& app);

// Forgets the game folder and its Unique V rig framework; when one was linked or stored, the
// stored folder is cleared, saved and "Game folder unlinked" reported as an error.
void unlink_game_folder(App& app);

// Forgets the CLI; when one was linked or stored, the stored path is cleared, saved and
// "WolvenKit CLI unlinked" reported as an error.
void unlink_wolvenkit_cli(App& app);

}  // namespace tvl::app::settings
