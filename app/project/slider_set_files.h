// Slider-set files moved in and out: a set copied with the delta files it names into the
// user's slider-set folder (Import Sliders) or to a file the user picks (Export Sliders), the
// choice of the loaded body's set after an import, and the rules of File > Export.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "app/base/status.h"
#include "core/config/slider_config.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::project {

// [SECTION] Copying a set with its delta files

// A set imported into a folder: the path of its copied file and the set loaded from it.
struct ImportedSliderSet {
  std::filesystem::path path;
  config::SliderConfig config;
};

// Loads and checks `source`, then copies it under a free name (body.corvs, body_2.corvs, ...;
// a file with identical bytes is taken) into `destination_folder` with the delta files it
// names. A different delta file already there refuses the import before anything is copied;
// a set already in that folder is not copied. The error is the complete text.
std::expected<ImportedSliderSet, std::string> import_slider_set(const std::filesystem::path& source,
                                                                const std::filesystem::path& destination_folder);

// Copies the set loaded from `source` to `destination` and its delta files beside it, each at
// its relative path; a copy onto its own source is skipped. Files copied before a failure stay.
std::expected<void, std::string> copy_slider_set_files(const config::SliderConfig& set,
                                                       const std::filesystem::path& source,
                                                       const std::filesystem::path& destination);

// Whether the file of the set at `index` and `path` are the same file: equal canonical paths
// when both resolve, false when only one does, equal absolute lexically normal paths when
// neither does. False for an index past the end.
bool is_same_slider_set_file(std::span<const config::SliderConfig> sets, size_t index,
                             const std::filesystem::path& path);

// [SECTION] Commands

// Import Sliders: copies the set into the user slider-set folder, reloads every set and
// chooses the loaded body's set again; ends with "Imported sliders ..." or the error. A set for
// other bodies leaves the body's slider values as they were.
Outcome import_slider_set_file(App& app, std::filesystem::path path);

// File > Import Sliders...: asks for a slider-set file and imports it; a cancel does nothing.
void import_sliders_dialog(App& app);

// The export dialog's file name: the selected set's file name, else "sliders.corvs".
std::string export_sliders_file_name(const App& app);

// File > Export > Sliders...: with a set selected, asks for a target (".corvs" added when
// missing) and exports the set there.
void export_sliders_dialog(App& app);

// Writes the selected set and its delta files to `target` unless the target is protected; ends
// with "Exported sliders ..." or the error.
Outcome export_slider_set_to(App& app, std::filesystem::path target);

// [SECTION] File > Export

// What the File menu knows when it lays out the Export submenu.
struct ExportMenuFacts {
  bool busy = false;                 // a task runs
  bool body_loaded = false;
  bool slider_set_selected = false;
  bool garments_listing = false;     // a garment listing runs
  bool game_linked = false;
  bool cli_linked = false;
  bool morph_compiled = false;       // the selected set is compiled for the body
  bool garments_listed = false;      // the garment list is complete for the body
  size_t included_groups = 0;        // body groups with a ticked body
};

// One item of the submenu: whether it can be clicked, its hover text while enabled and the
// reason shown instead while disabled (empty while enabled).
struct ExportMenuItem {
  std::string_view label;
  bool enabled = false;
  std::string_view hover_text;
  std::string_view disabled_text;
};

// "Body...", "Sliders..." and "Mod...", in that order, evaluated from `facts`.
std::array<ExportMenuItem, 3> export_menu_items(const ExportMenuFacts& facts);

}  // namespace tvl::app::project
