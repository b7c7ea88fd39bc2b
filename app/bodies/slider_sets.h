// Slider sets and shaped positions: finding and loading every slider-set file, telling which
// sets fit the loaded body, preparing the selected set for it, and the body's shaped
// positions, cached so that every reader of one frame shares one evaluation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/model/bodies/shaping.h"
#include "app/base/status.h"
#include "core/config/slider_config.h"
#include "core/morph/evaluate.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::bodies {

// The folders searched for slider sets, in order: `configs` in the current folder, beside
// the program and in the per-user configuration folder (each only when it can be told).
std::vector<std::filesystem::path> slider_set_folders();

// Empties the slider sets and their errors and loads every ".corvs" file (any letter case) of
// `folders`, folder by folder in path order, each file once by its canonical path. Leaves the
// selection and the model alone.
void load_slider_sets_from(App& app, const std::vector<std::filesystem::path>& folders);

// load_slider_sets_from over slider_set_folders().
void load_slider_sets(App& app);

// The indices of the slider sets with a profile for the loaded body, ascending; empty
// without a loaded body.
std::vector<size_t> slider_sets_for_body(const App& app);

// The file of the selected slider set; none when no set is selected.
std::optional<std::filesystem::path> selected_slider_set_path(const App& app);

// The first of `indices` whose set's file is path-equal to `path` (component by component).
std::optional<size_t> slider_set_by_path(std::span<const size_t> indices, std::span<const config::SliderConfig> sets,
                                         const std::filesystem::path& path);

// Reads every slider set from disk again and selects, among those that target the loaded
// body, the first from the file the selected set came from, else the first of them, else
// none; returns the new selection. The caller then prepares it (prepare_slider_set), which
// puts the sliders back at their defaults even when the same set stays selected.
std::optional<size_t> reload_slider_sets_keeping_selection(App& app);

// (Re)applies the selected slider set to the loaded body (prepare_selected_set), then with a
// body loaded refresh_preview_and_repaint; a set without a profile for the body or one that
// does not fit it ends with an error outcome and the base shape.
Outcome prepare_slider_set(App& app);

// active_profile of the App's shaping.
const config::Profile* active_profile(const App& app);

// True when a set is selected, a model exists and a slider of the profile is more than 1e-6
// off its default (a missing value counts at the default).
bool body_has_moved_sliders(const App& app);

// For the loaded body: whether a slider moved; for any other: whether it has stored edits.
bool is_body_modified(const App& app, const BodyEntry& entry);

// shaped_positions of the App's shaping.
std::optional<SharedPositions> shaped_positions(App& app);

// The step after a change of the shaping state: asks for a repaint, whose frame's preview
// steps upload the new shape and refit the previewed garment (both follow the shaping
// revision).
void refresh_preview_and_repaint(App& app);

}  // namespace tvl::app::bodies
