// Opening a project: phase 1 on the user-interface thread, phase 2 once the project's body is
// installed (right after phase 1 for an imported body, from the job pump on a later frame for
// a game body).
#include "app/project/open.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/body_load.h"
#include "app/bodies/body_values.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/groups.h"
#include "app/model/bodies/inspector.h"
#include "app/bodies/slider_sets.h"
#include "app/kit/settings/settings_file.h"
#include "app/base/status.h"
#include "app/base/status_row.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/refit/refit_params.h"
#include "red4/game/depot_path.h"

namespace tvl::app::project {

namespace {

// A multiplier of the Physics tab: 1 when not finite, else within 0..2.
float corrected_multiplier(float value) { return std::isfinite(value) ? std::clamp(value, 0.0f, 2.0f) : 1.0f; }

GroupSettings corrected_group_settings(GroupSettings settings) {
  settings.wardrobe.params = refit::clamp_refit_params(settings.wardrobe.params);
  settings.physics.breasts = corrected_multiplier(settings.physics.breasts);
  settings.physics.glutes = corrected_multiplier(settings.physics.glutes);
  settings.physics.wardrobe = corrected_multiplier(settings.physics.wardrobe);
  return settings;
}

// The file name for messages: the last component, the whole path when it has none.
std::string file_name_text(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  return decode_utf8_lossy((name.empty() ? path : name).string());
}

// The slider set the record names among those for the installed body, selected and prepared
// when it is not the selected one; an error when there is none.
Outcome choose_project_slider_set(App& app, const ProjectConfig& config) {
  const std::optional<size_t> chosen =
      bodies::find_slider_set_for_body(app, config.path, config.name, app.shaping.loaded->entry.depot_path);
  if (!chosen) {
    const std::string using_name =
        app.shaping.selected_slider_set ? app.shaping.slider_sets[*app.shaping.selected_slider_set].config.name : std::string("none");
    return status_error(fmt::format("Slider configuration \"{}\" was not found; using {}", config.name, using_name));
  }
  if (app.shaping.selected_slider_set == chosen) return std::nullopt;
  bodies::select_slider_set(app.shaping, chosen);
  return bodies::prepare_slider_set(app);
}

// The record's finite values of the active profile's sliders, clamped to their ranges.
void apply_project_values(App& app, const Project& project) {
  if (!app.shaping.selected_slider_set || !app.shaping.morph) return;
  const size_t applied =
      bodies::apply_stored_values(app.shaping, morph::SliderValues(project.values.begin(), project.values.end()));
  TVL_INFO(kProjectsLogTarget, "project: config \"{}\", {} of {} slider values applied",
           app.shaping.slider_sets[*app.shaping.selected_slider_set].config.name, applied, project.values.size());
}

}  // namespace

std::optional<BodyEntry> find_project_body(const std::vector<BodyEntry>& bodies, const ProjectBody& body) {
  if (body.imported) {
    for (const BodyEntry& row : bodies) {
      if (row.imported && settings::same_import_folder(*row.imported, *body.imported)) return row;
    }
    return std::nullopt;
  }
  const std::string wanted = red4::normalize_depot_path(body.depot_path);
  for (const BodyEntry& row : bodies) {
    if (!row.imported && red4::normalize_depot_path(row.depot_path) == wanted) return row;
  }
  return std::nullopt;
}

Outcome open_project_from(App& app, const std::filesystem::path& path) {
  // read and check
  auto read = read_project_file(path);
  if (!read) return status_error(fmt::format("Could not open {}: {}", file_name_text(path), read.error()));
  Project project = std::move(*read);
  const std::optional<BodyEntry> row = find_project_body(app.body_list.entries, project.body);
  if (!row)
    return status_error(fmt::format("{} is not available; import it again under Body > Manage Bodies", project.body.label));
  if (!row->imported && (!app.env.game || !app.env.wolvenkit_cli))
    return status_error("Set the game folder and WolvenKit CLI in File > Settings first");

  // ticks and group settings
  app.body_list.other_bodies.clear();
  bodies::IncludeMap include_map;
  for (const ProjectInclude& element : project.include) {
    const auto matched = find_project_body(app.body_list.entries, {element.label, element.depot_path, element.imported});
    if (!matched) {
      TVL_WARN(kProjectsLogTarget, "project: body {} is not available", element.label);
      continue;
    }
    include_map[body_key(*matched)] = element.include;
  }
  bodies::GroupSettingsMap group_settings;
  for (const auto& [id, settings] : project.groups) {
    const std::optional<bodies::BodyGroup> group = bodies::parse_body_group(id);
    if (!group) {
      TVL_WARN(kProjectsLogTarget, "project: unknown body group {}", id);
      continue;
    }
    group_settings[*group] = corrected_group_settings(settings);
  }
  bodies::replace_body_group_state(app, std::move(group_settings), std::move(include_map));

  // kept edits of the other bodies
  std::vector<std::string> unavailable;
  for (const ProjectBodyState& element : project.other_bodies) {
    const auto matched = find_project_body(app.body_list.entries, element.body);
    if (!matched || !element.config) {
      unavailable.push_back(element.body.label);
      continue;
    }
    app.body_list.other_bodies[body_key(*matched)] = {element.config->name, element.config->path,
                                           morph::SliderValues(element.values.begin(), element.values.end())};
  }
  TVL_INFO(kProjectsLogTarget, "project: {} other modified bodies restored", app.body_list.other_bodies.size());
  if (!unavailable.empty()) TVL_WARN(kProjectsLogTarget, "project bodies not available: {}", fmt::join(unavailable, ", "));

  // the previous body goes (and the Inspector's hold on it); the file becomes the open project
  bodies::unload_body(app.shaping);
  bodies::clear_inspector_body(app.body_list.inspector);
  app.settings.last_project = path;
  settings::save_settings(app.settings);
  app.project.path = path;
  app.project.pending = std::move(project);
  app.project.saved_fingerprint.reset();
  const uint64_t body_serial = app.shaping.body_serial;
  Outcome loaded = bodies::load_body(app, *row);
  // an imported body is installed within the call (a game body's load settles in the job
  // pump): the project lands on it, or is dropped when it failed to load
  if (!row->imported) return loaded;
  if (app.shaping.body_serial != body_serial) return apply_pending_project(app, std::move(loaded));
  drop_pending_project(app);
  return loaded;
}

Outcome apply_pending_project(App& app, Outcome loaded) {
  if (!app.project.pending) return loaded;
  const Project project = std::move(*app.project.pending);
  app.project.pending.reset();

  Outcome outcome = std::move(loaded);
  if (project.config && app.shaping.loaded)
    outcome = last_told(std::move(outcome), choose_project_slider_set(app, *project.config));
  apply_project_values(app, project);

  app.build.mod_name = project.output.mod_name;
  app.build.mod_layout = project.output.layout == "redmod" ? red4::ModLayout::Redmod : red4::ModLayout::Archive;
  app.build.output_tab = project.output.tab == "export" ? OutputTab::Export : OutputTab::Deploy;
  app.build.unique_v_rig = project.output.unique_v_rig;
  if (!project.wardrobe.regex.empty()) app.wardrobe.scan_regex = project.wardrobe.regex;

  bodies::refresh_preview_and_repaint(app);

  if (!app.project.path) return outcome;
  TVL_INFO(kProjectsLogTarget, "opened project {} (format {})", decode_utf8_lossy(app.project.path->string()),
           project.format_version);
  // a failed load or slider set stays the last word
  if (outcome && outcome->kind != StatusKind::Info) return outcome;
  const std::string shown = decode_utf8_lossy(app.project.path->string());
  return status_info_owned(
      project.format_version >= kProjectFormatVersion
          ? fmt::format("Opened {}", shown)
          : fmt::format("Opened {}. It was saved before body groups, so nothing is ticked: tick the bodies to build in "
                        "Body > Manage Bodies",
                        shown));
}

void drop_pending_project(App& app) {
  if (!app.project.pending) return;
  app.project.pending.reset();
  app.project.path.reset();
}

}  // namespace tvl::app::project
