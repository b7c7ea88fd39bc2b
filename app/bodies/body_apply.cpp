// Applying a loaded body.
#include "app/bodies/body_apply.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "app/app.h"
#include "app/bodies/body_values.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/groups.h"
#include "app/bodies/model/inspector.h"
#include "app/bodies/slider_sets.h"
#include "app/jobs.h"
#include "app/preview/head.h"
#include "app/preview/model/blur.h"
#include "app/preview/nipple_preview.h"
#include "app/preview/walk.h"
#include "app/project/open.h"
#include "app/settings/settings_file.h"
#include "app/status.h"
#include "core/base/log.h"

namespace tvl::app::bodies {

namespace {

// The stored edits of the body, restored onto the set that covers it.
void restore_stored_edits(App& app, const std::string& key) {
  const auto stored = app.other_bodies.find(key);
  if (stored == app.other_bodies.end()) return;
  const BodyEdits edits = stored->second;  // the entry stays in the map
  const std::optional<size_t> found =
      find_slider_set_for_body(app, edits.config_path, edits.config_name, app.shaping.loaded->entry.depot_path);
  if (!found) return;
  if (app.shaping.selected_slider_set != found) {
    app.shaping.selected_slider_set = found;
    prepare_slider_set(app);
  }
  if (!app.shaping.morph) return;
  apply_stored_values(app.shaping, edits.values);
  refresh_preview_and_repaint(app);
}

// The body's own parts: those before its joined arms.
size_t own_part_count(const LoadedBody& body) {
  return body.walk_arms ? std::min<size_t>(body.walk_arms->join.first_arm_submesh, body.parts.size()) : body.parts.size();
}

// Starts the reference head's loader when the body has a head and a neck opening among its own
// first-LOD parts (joined arms left out).
void start_reference_head(App& app, const LoadedBody& body) {
  const std::optional<std::string_view> head = preview::head_mesh_for_body(body.entry.depot_path);
  if (!head) return;
  const size_t own_parts = own_part_count(body);
  std::vector<morph::Submesh> shown;
  for (size_t i = 0; i < own_parts && i < body.first_lod.size(); ++i)
    if (body.first_lod[i]) shown.push_back(body.parts[i]);
  const std::optional<preview::NeckRing> neck = preview::find_neck_ring(shown);
  if (!neck) {
    TVL_INFO(kAppLogTarget, "no neck opening found on {}: no head shown", body.entry.label);
    return;
  }
  if (!app.game || !app.wolvenkit_cli) return;
  preview::start_head_loader(app, {*app.game, app.wolvenkit_cli, std::string(*head), body_key(body.entry), *neck});
}

// Starts the game's walk for a body that can walk, or plays the built-in walk with the reason.
void start_body_walk(App& app, const LoadedBody& body) {
  if (!body.rig || !preview::can_walk(*body.rig)) return;
  if (const char* builtin = std::getenv("TVL_BUILTIN_WALK"); builtin != nullptr && *builtin != '\0') {
    preview::apply_walk_animation(app.motion.walk, std::unexpected(std::string("TVL_BUILTIN_WALK is set")));
    return;
  }
  if (app.game && app.wolvenkit_cli) {
    preview::start_walk_loader(app, {*app.game, app.wolvenkit_cli, body.entry.depot_path, body_key(body.entry)});
    return;
  }
  preview::apply_walk_animation(app.motion.walk,
                                std::unexpected(std::string("the game folder or the WolvenKit CLI is not set")));
}

// Starts binding the nipple overlay of a game body that has one, when the game folder and the
// CLI are set; it binds to the body's own first-LOD parts, never to joined arms.
void start_body_nipple_overlay(App& app, const LoadedBody& body) {
  if (!app.game || !app.wolvenkit_cli) return;
  std::optional<std::string> overlay = preview::nipple_overlay_depot_path(body.entry);
  if (!overlay) return;
  preview::start_nipple_overlay_loader(app, {*app.game, app.wolvenkit_cli, std::move(*overlay), body_key(body.entry),
                                             body.parts, preview::overlay_bind_mask(body.first_lod, own_part_count(body))});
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

void apply_loaded_body(App& app, LoadedBody body) {
  // blur mask: one list per part (no arm parts are joined yet)
  body.blur_weights = preview::build_blur_mask(body.parts, preview::blur_body_kind(body.entry.depot_path));

  // bounds and camera
  const BodyBox box = first_lod_box(body);
  preview::fit_orbit_camera(app.view.camera, box.min, box.max);

  // the renderer's per-body slots
  if (app.renderer) {
    std::lock_guard lock(app.renderer->mutex);
    preview::PreviewRenderer& renderer = app.renderer->renderer;
    if (body.skin) {
      preview::set_skin_texture(renderer, *body.skin);
    } else {
      preview::set_skin_texture(renderer, preview::Removal{});
    }
    preview::set_head_mesh(renderer, preview::Removal{});
    preview::set_nipple_overlay_mesh(renderer, preview::Removal{});
  }

  // the walk and springs start over with the body
  preview::reset_motion(app.motion);
  app.head.reset();
  app.nipple_overlay.reset();

  start_reference_head(app, body);
  start_body_nipple_overlay(app, body);
  start_body_walk(app, body);

  app.status = status_info_owned(fmt::format("Loaded {}", body.entry.label));

  // install
  install_body(app.shaping, std::move(body));
  clear_inspector_body(app.inspector);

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
  app.shaping.selected_slider_set = covering.empty() ? std::nullopt : std::optional<size_t>(covering.front());
  prepare_slider_set(app);

  restore_stored_edits(app, key);

  // an opened project waiting for this body
  project::apply_pending_project(app);
}

void apply_body_loaded(App& app, job::BodyLoaded&& message) {
  app.busy.reset();
  app.body_loading = false;
  if (message.body) {
    apply_loaded_body(app, std::move(*message.body));
  } else {
    project::drop_pending_project(app);
    app.status = status_error(fmt::format("Could not load body: {}", message.body.error()));
  }
}

}  // namespace tvl::app::bodies
