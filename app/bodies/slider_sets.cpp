// Slider sets and shaped positions: loading the set files, fitting the selected set to the
// loaded body and the cached evaluation of its shape.
#include "app/bodies/slider_sets.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "app/kit/agent/arguments.h"
#include "app/base/app.h"
#include "app/kit/settings/user_folders.h"
#include "app/base/status.h"
#include "core/base/text.h"
#include "core/config/loader.h"
#include "core/config/profile_match.h"
#include "platform/executable.h"
#include "red4/game/depot_path.h"

namespace tvl::app::bodies {

namespace {

namespace fs = std::filesystem;

// A slider counts as moved when it is further than this from its default.
constexpr float kMovedTolerance = 1e-6f;

// True when the extension is ".corvs" in any letter case.
bool has_slider_set_extension(const fs::path& path) {
  return ascii_lower(path.extension().string()) == ".corvs";
}

// The kept files of one folder in path order; nothing when it cannot be listed.
std::vector<fs::path> slider_set_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return files;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    if (has_slider_set_extension(path)) files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// True when `entry` is the loaded body's row: same label and depot path, import folders both
// none or the same folder.
bool is_loaded_entry(const App& app, const BodyEntry& entry) {
  if (!app.shaping.loaded) return false;
  const BodyEntry& loaded = app.shaping.loaded->entry;
  if (loaded.label != entry.label || loaded.depot_path != entry.depot_path) return false;
  if (loaded.imported.has_value() != entry.imported.has_value()) return false;
  return !loaded.imported || settings::same_import_folder(*loaded.imported, *entry.imported);
}

}  // namespace

std::vector<fs::path> slider_set_folders() {
  std::vector<fs::path> folders;
  // Made absolute at once, so the paths kept in stored edits and projects still resolve when
  // the program later runs from another folder.
  std::error_code error;
  const fs::path working = fs::current_path(error);
  folders.push_back(error ? fs::path("configs") : working / "configs");
  if (const auto exe = platform::executable_path(); exe && exe->has_parent_path()) {
    folders.push_back(exe->parent_path() / "configs");
  }
  // The user's own sets: the folder Import Sliders copies into.
  if (const auto user = settings::per_user_folders()) folders.push_back(user->config / "configs");
  return folders;
}

void load_slider_sets_from(App& app, const std::vector<fs::path>& folders) {
  app.shaping.slider_sets.clear();
  app.shaping.slider_set_errors.clear();
  std::set<fs::path> handled;
  for (const fs::path& folder : folders) {
    for (const fs::path& path : slider_set_files(folder)) {
      std::error_code error;
      fs::path identity = fs::canonical(path, error);
      if (error) identity = path;
      if (!handled.insert(identity).second) continue;
      auto loaded = config::load_slider_set(path);
      if (loaded) {
        app.shaping.slider_sets.push_back(std::move(*loaded));
      } else {
        app.shaping.slider_set_errors.push_back(config::fmt_config_error(loaded.error()));
      }
    }
  }
}

void load_slider_sets(App& app) { load_slider_sets_from(app, slider_set_folders()); }

std::vector<size_t> slider_sets_for_body(const App& app) {
  std::vector<size_t> found;
  if (!app.shaping.loaded) return found;
  const std::string depot_path = red4::normalize_depot_path(app.shaping.loaded->entry.depot_path);
  for (size_t i = 0; i < app.shaping.slider_sets.size(); ++i) {
    if (config::find_profile_for_depot_path(app.shaping.slider_sets[i], depot_path)) found.push_back(i);
  }
  return found;
}

std::optional<fs::path> selected_slider_set_path(const App& app) {
  if (!app.shaping.selected_slider_set || *app.shaping.selected_slider_set >= app.shaping.slider_sets.size()) return std::nullopt;
  return app.shaping.slider_sets[*app.shaping.selected_slider_set].path;
}

std::optional<size_t> slider_set_by_path(std::span<const size_t> indices, std::span<const config::SliderConfig> sets,
                                         const fs::path& path) {
  for (const size_t index : indices)
    if (agent::paths_equal(sets[index].path, path)) return index;
  return std::nullopt;
}

std::optional<size_t> reload_slider_sets_keeping_selection(App& app) {
  const std::optional<fs::path> kept = selected_slider_set_path(app);
  load_slider_sets(app);
  const std::vector<size_t> for_body = slider_sets_for_body(app);
  std::optional<size_t> selected = kept ? slider_set_by_path(for_body, app.shaping.slider_sets, *kept) : std::nullopt;
  if (!selected && !for_body.empty()) selected = for_body.front();
  select_slider_set(app.shaping, selected);
  return selected;
}

Outcome prepare_slider_set(App& app) {
  Outcome outcome;
  if (std::optional<std::string> error = prepare_selected_set(app.shaping)) outcome = status_error(std::move(*error));
  if (app.shaping.loaded) refresh_preview_and_repaint(app);
  return outcome;
}

const config::Profile* active_profile(const App& app) { return active_profile(app.shaping); }

bool body_has_moved_sliders(const App& app) {
  const config::Profile* profile = active_profile(app);
  if (!profile) return false;
  const morph::SliderValues values = slider_values_with_defaults(app.shaping);
  for (const config::Slider& slider : profile->slider) {
    if (std::fabs(values.at(slider.id) - slider.default_value) > kMovedTolerance) return true;
  }
  return false;
}

std::optional<SharedPositions> shaped_positions(App& app) { return shaped_positions(app.shaping); }

void refresh_preview_and_repaint(App& app) {
  if (app.main_window.ctx) app.main_window.ctx->request_repaint();
}

bool is_body_modified(const App& app, const BodyEntry& entry) {
  if (is_loaded_entry(app, entry)) return body_has_moved_sliders(app);
  return app.body_list.other_bodies.contains(body_key(entry));
}

}  // namespace tvl::app::bodies
