// Applying a loaded body.
#include "app/bodies/body_apply.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <glm/common.hpp>

#include "app/base/app.h"
#include "app/bodies/body_values.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/groups.h"
#include "app/model/bodies/inspector.h"
#include "app/bodies/slider_sets.h"
#include "app/base/jobs.h"
#include "app/kit/settings/settings_file.h"
#include "app/base/status.h"
#include "app/base/status_row.h"

namespace tvl::app::bodies {

namespace {

// The stored edits of the body, restored onto the set that covers it; the outcome of preparing
// that set.
Outcome restore_stored_edits(App& app, const std::string& key) {
  const auto stored = app.body_list.other_bodies.find(key);
  if (stored == app.body_list.other_bodies.end()) return std::nullopt;
  const BodyEdits edits = stored->second;  // the entry stays in the map
  const std::optional<size_t> found =
      find_slider_set_for_body(app, edits.config_path, edits.config_name, app.shaping.loaded->entry.depot_path);
  if (!found) return std::nullopt;
  Outcome prepared;
  if (app.shaping.selected_slider_set != found) {
    select_slider_set(app.shaping, found);
    prepared = prepare_slider_set(app);
  }
  if (!app.shaping.morph) return prepared;
  apply_stored_values(app.shaping, edits.values);
  refresh_preview_and_repaint(app);
  return prepared;
}

}  // namespace

BodyBox first_lod_box(const LoadedBody& body) {
  constexpr float kMax = std::numeric_limits<float>::max();
  BodyBox box{glm::vec3(kMax), glm::vec3(-kMax)};
  const size_t count = std::min(body.parts.size(), body.first_lod.size());
  for (size_t i = 0; i < count; ++i) {
    if (!body.first_lod[i]) continue;
    for (const glm::vec3& p : body.parts[i].positions) {
      box.min = glm::min(box.min, p);
      box.max = glm::max(box.max, p);
    }
  }
  return box;
}

Outcome apply_loaded_body(App& app, LoadedBody body) {
  Outcome outcome = status_info_owned(fmt::format("Loaded {}", body.entry.label));

  // install
  install_body(app.shaping, std::move(body));
  clear_inspector_body(app.body_list.inspector);

  // body group: a V body makes its group live; an NPC body keeps it but drops the previewed garment
  if (const BodyGroup group = body_group_of(app.shaping.loaded->entry.depot_path); group.is_v()) {
    activate_body_group(app, group);
  } else {
    app.wardrobe.preview.reset();
  }

  // last body
  const std::string key = body_key(app.shaping.loaded->entry);
  if (app.settings.last_body != key) {
    app.settings.last_body = key;
    settings::save_settings(app.settings);
  }

  // the first covering set
  const std::vector<size_t> covering = slider_sets_for_body(app);
  select_slider_set(app.shaping, covering.empty() ? std::nullopt : std::optional<size_t>(covering.front()));
  outcome = last_told(std::move(outcome), prepare_slider_set(app));

  return last_told(std::move(outcome), restore_stored_edits(app, key));
}

Outcome apply_body_loaded(App& app, job::BodyLoaded&& message) {
  app.tasks.busy.reset();
  app.body_list.loading = false;
  if (message.body) return apply_loaded_body(app, std::move(*message.body));
  return status_error(fmt::format("Could not load body: {}", message.body.error()));
}

}  // namespace tvl::app::bodies
