// Saving a project: every text, path and map copied into the record before anything is
// written; the baseline is taken from the App as it stands after the write.
#include "app/project/save.h"

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/body_values.h"
#include "app/bodies/group_settings.h"
#include "app/project/fingerprint.h"
#include "app/kit/settings/settings_file.h"
#include "app/base/status.h"
#include "core/base/text.h"
#include "red4/game/mod_output.h"

namespace tvl::app::project {

namespace {

// Both collectors' records and the project's own body keep the path and imported flag because
// find_project_body matches on them; the label is carried along but plays no part in that match.
ProjectBody project_body_of(const BodyEntry& entry) { return {entry.label, entry.depot_path, entry.imported}; }

}  // namespace

// Walks the rows and looks each key up in the tick map, so a tick whose body has no row is left
// out, and the tick's stored value is copied as it stands.
std::vector<ProjectInclude> collect_project_includes(const App& app) {
  std::vector<ProjectInclude> includes;
  for (const BodyEntry& row : app.body_list.entries) {
    const auto tick = app.body_list.include_map.find(body_key(row));
    if (tick == app.body_list.include_map.end()) continue;
    includes.push_back({row.label, row.depot_path, row.imported, tick->second});
  }
  return includes;
}

std::vector<ProjectBodyState> collect_other_body_states(const App& app) {
  const std::optional<std::string> loaded_key =
      app.shaping.loaded ? std::optional<std::string>(body_key(app.shaping.loaded->entry)) : std::nullopt;
  std::vector<ProjectBodyState> states;
  for (const auto& [key, edits] : app.body_list.other_bodies) {
    // With no body loaded, loaded_key is nullopt, which equals no string, so nothing is skipped
    // here.
    if (key == loaded_key) continue;
    // The map holds just a key and the edits; label, path and imported flag must come from a row,
    // so edits without a matching row add nothing.
    for (const BodyEntry& row : app.body_list.entries) {
      if (body_key(row) != key) continue;
      states.push_back({project_body_of(row), ProjectConfig{edits.config_name, edits.config_path},
                        SliderValueMap(edits.values.begin(), edits.values.end())});
      // One state per key: if two rows shared a key, the first would supply the record.
      break;
    }
  }
  return states;
}

// The caller must have checked that a body is loaded, as save_project_to does, since the optional
// is dereferenced unchecked.
Project capture_project(const App& app) {
  Project project;
  project.format_version = kProjectFormatVersion;
  project.body = project_body_of(app.shaping.loaded->entry);
  // Without a selection, config keeps its default; a selection must be a valid index into
  // slider_sets, because it is not range-checked here.
  if (app.shaping.selected_slider_set) {
    const config::SliderConfig& set = app.shaping.slider_sets[*app.shaping.selected_slider_set];
    project.config = ProjectConfig{set.config.name, set.path};
  }
  project.values = SliderValueMap(app.shaping.slider_values.begin(), app.shaping.slider_values.end());
  project.output = current_project_output(app);
  project.wardrobe.regex = app.wardrobe.scan_regex;
  project.include = collect_project_includes(app);
  project.groups = bodies::project_body_group_settings(app);
  project.other_bodies = collect_other_body_states(app);
  return project;
}

// The result reads inversely to a success flag: an empty Outcome lets the write go ahead, a filled
// one carries the refusal. With no game linked, the check runs with an empty game folder.
Outcome refuse_save_target(const App& app, const std::filesystem::path& path) {
  const std::optional<std::filesystem::path> game_dir =
      app.env.game ? std::optional<std::filesystem::path>(app.env.game->dir) : std::nullopt;
  const auto refused = red4::refuse_protected_output(game_dir, path);
  if (refused) return std::nullopt;
  return status_error(refused.error().display());
}

Outcome save_project_to(App& app, const std::filesystem::path& path) {
  // Must come before capture_project, which reads the App's state as this call leaves it.
  bodies::sync_body_variants(app);
  if (!app.shaping.loaded) return status_error("Load a body before saving");
  const Project project = capture_project(app);
  if (Outcome refused = refuse_save_target(app, path)) return refused;
  const auto written = write_project_file(project, path);
  if (!written) return status_error(fmt::format("Could not save: {}", written.error()));
  Outcome saved = status_info_owned(fmt::format("Saved {}", decode_utf8_lossy(path.string())));
  // Reached after a successful write: a refusal or write error returns earlier, leaving the last
  // project, open path and fingerprint as they were.
  app.settings.last_project = path;
  settings::save_settings(app.settings);
  app.project.path = path;
  app.project.saved_fingerprint = project_fingerprint(app);
  return saved;
}

}  // namespace tvl::app::project
