// The two selectors: the body selector at the top of the central pane, which names the body
// being edited and loads another from the body list, and the slider-set selector at the top of
// the Body tab, which picks among the sets that target the loaded body and reloads them all.
// Both only choose; loading and preparing stay with the bodies' functions.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/model/bodies/body.h"
#include "core/config/slider_config.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::main_window {

// [SECTION] Body selector

// The body selector's text: "Select a body" without a loaded body, "{} (modified)" with its
// label once a slider moved, else its label.
std::string body_selector_text(const App& app);

// The central pane's top row, drawn inside a horizontal row: the label "Body", the body combo
// box, the game glyph with "From Cyberpunk 2077" beside a loaded game body; a body chosen in
// the list this frame is loaded (load_body keeps the leaving body's edits).
void show_body_selector_row(App& app);

// The combo box `body`, 300 points wide, showing `selected_text` and disabled unless `idle`;
// a row clicked in its list is copied into `pending`.
void body_selector_combo(std::string_view selected_text, const App& app, std::optional<BodyEntry>& pending, bool idle);

// The combo's list: one selectable row per body-list entry, the loaded body's row selected, a
// modified body as "{} (modified)", the game glyph at the right end of a game body's row, the
// depot path as hover; a clicked row is copied into `pending`.
void show_body_selector_rows(const App& app, std::optional<BodyEntry>& pending);

// [SECTION] Slider-set selector

// The selected slider set's name, or "None" when none is selected.
std::string slider_set_selected_name(const App& app);

// The Body tab's slider-set row, drawn inside a horizontal row: the combo box `config` over
// the sets of `matching` (indices into the App's slider sets that target the loaded body)
// showing `selected_name`, and the reload button, which reloads every set keeping the
// selected one by its file. Raises `changed` when the selection changed or the sets were
// reloaded; the caller then prepares the selected set (the sliders go back to defaults).
void show_slider_set_row(std::string_view selected_name, std::span<const size_t> matching, App& app, bool& changed);

// The combo's list: one row per index of `matching`, labelled with its set's name; a click
// selects that index and raises `changed`, except on the row already selected.
void slider_set_choices(std::span<const size_t> matching, std::span<const config::SliderConfig> sets,
                        std::optional<size_t>& selected, bool& changed);

}  // namespace tvl::app::main_window
