// Loading a body into the App.
#include "app/bodies/body_load.h"

#include <cassert>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/body_apply.h"
#include "app/bodies/body_values.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/imports.h"
#include "app/bodies/skin.h"
#include "app/bodies/slider_sets.h"
#include "app/bodies/walk_arms.h"
#include "app/base/jobs.h"
#include "app/render/rig.h"
#include "app/kit/settings/user_folders.h"
#include "app/base/status.h"
#include "app/base/status_row.h"
#include "app/base/tasks.h"
#include "red4/build/rest_shape.h"
#include "red4/game/depot_path.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/mesh.h"

namespace tvl::app::bodies {

namespace {

// Stores the loaded body's edits under its key, or removes them when no slider moved.
void put_away_leaving_body(App& app) {
  // At the first load of a session there is no leaving body, so there is nothing to store or
  // erase.
  if (!app.shaping.loaded) return;
  const std::string key = body_key(app.shaping.loaded->entry);
  // The selection is checked against the list before it is used as an index below. A missing or
  // out-of-range selection takes the erase branch, just as a body without moved sliders does.
  if (app.shaping.selected_slider_set && *app.shaping.selected_slider_set < app.shaping.slider_sets.size() && body_has_moved_sliders(app)) {
    const config::SliderConfig& set = app.shaping.slider_sets[*app.shaping.selected_slider_set];
    app.body_list.other_bodies[key] = BodyEdits{set.config.name, set.path, app.shaping.slider_values};
  } else {
    app.body_list.other_bodies.erase(key);
  }
}

}  // namespace

// Works only on its arguments and never on the App, so the background worker and the immediate
// load of an imported body can share it.
std::expected<LoadedBody, std::string> loaded_body_from(const BodyEntry& entry, const red4::ExportedMesh& source) {
  auto glb = red4::load_exported_mesh(source);
  if (!glb) return std::unexpected(glb.error().display());
  LoadedBody body;
  body.entry = entry;
  body.source = source;
  // The part lists, the mask, the UVs and the rig are all read out of the glTF, so the move of the
  // glTF into the body has to stay after them.
  body.parts = red4::glb_submeshes(*glb);
  body.first_lod = red4::top_lod_mask(*glb);
  body.uvs = red4::submesh_uvs(*glb);
  // A mesh for which no rig is bound still loads; its rig and skins keep their default state.
  if (auto rig = preview::bind_preview_rig(*glb, entry.depot_path)) {
    body.rig = std::move(rig->binding);
    body.skins = std::move(rig->skins);
  }
  body.glb = std::move(*glb);
  return body;
}

// Runs on the worker, which is why it takes the game and the runner instead of the App. Only the
// export and the glTF read can end it with an error.
std::expected<LoadedBody, std::string> load_game_body(const red4::GameInstall& game,
                                                      const red4::WolvenKitRunner& runner,
                                                      const BodyEntry& entry, const red4::StatusFn& status) {
  const red4::PipelineContext context{settings::data_folder(), runner, game};
  auto exported = red4::export_mesh_cached(context, entry.depot_path, status);
  if (!exported) return std::unexpected(exported.error().display());
  auto body = loaded_body_from(entry, *exported);
  if (!body) return body;
  // a missing or unreadable skin never fails the load
  body->skin = game_body_skin(context, *exported, status);
  // The body is moved in here, so the steps after this one must use `loaded`, not `body`.
  LoadedBody loaded = prepare_walk_arms(context, std::move(*body), status);
  // female V's small- and big-breast bodies refit garments from the plain body's shape; the
  // arm parts joined after the body's own keep theirs
  const std::size_t own_parts = loaded.walk_arms ? loaded.walk_arms->join.first_arm_submesh : loaded.parts.size();
  // With 8 parts of which the arms begin at index 5, own_parts is 5 and parts 5 to 7 are the
  // arms'. Without walk arms it is all 8.
  loaded.rest_shape = red4::plain_rest_shape_of(context, entry.depot_path, loaded.parts, own_parts, status);
  return loaded;
}

// The closure holds its own copy of the game and a share of the runner, so the worker can go on
// using both if the App replaces its own meanwhile.
Outcome start_body_load(App& app, BodyEntry entry, std::shared_ptr<const red4::WolvenKitRunner> runner) {
  assert(app.env.game && runner);
  // The label is read here, before `entry` is moved into the closure below.
  TaskStart start{fmt::format("Loading {}...", entry.label), &app.body_list.loading};
  // The second function wraps an error text in a BodyLoaded too, so success and failure reach the
  // application as the same message type.
  auto started = launch_task(
      app, start,
      [game = *app.env.game, runner = std::move(runner), entry = std::move(entry)](const JobSender& jobs) -> JobMessage {
        return job::BodyLoaded{load_game_body(game, *runner, entry, status_sender(jobs))};
      },
      [](std::string error_text) -> JobMessage { return job::BodyLoaded{std::unexpected(std::move(error_text))}; });
  // An empty outcome only says that the worker has started; a load error comes later, inside the
  // message.
  if (started) return std::nullopt;
  return task_start_failure(started.error());
}

Outcome load_body(App& app, BodyEntry entry) {
  // Both calls read the leaving body from app.shaping, so they must run before a new one is
  // installed. If the load is then refused, that body stays loaded while its edits also lie in
  // other_bodies; other_bodies_for_project skips its key for this reason.
  sync_body_variants(app);
  put_away_leaving_body(app);

  if (!entry.imported) {
    if (Outcome refused = tools_not_linked(app)) return refused;
    return start_body_load(app, std::move(entry), app.env.wolvenkit_cli);
  }

  const std::filesystem::path mesh = red4::depot_to_local_path(*entry.imported, entry.depot_path);
  std::filesystem::path glb = mesh;
  // Only the extension changes: a body.mesh in the import folder is read from the body.glb beside
  // it. No pipeline runs, so an imported body needs no linked tools.
  glb.replace_extension("glb");
  auto body = loaded_body_from(entry, red4::ExportedMesh{entry.depot_path, mesh, glb});
  if (!body) return status_error(fmt::format("Could not load {}: {}", entry.label, body.error()));
  // The install is a statement of its own because the evaluation order of function arguments is
  // not fixed, and the texture search has to start after it.
  Outcome installed = apply_loaded_body(app, std::move(*body));
  return last_told(std::move(installed), start_skin_texture_search(app));
}

Outcome load_start_body(App& app) {
  // The check for an empty list also guards the front() below. Having nothing to do is not an
  // error, so the outcome is empty.
  if (!app.env.game || !app.env.wolvenkit_cli || app.shaping.loaded || app.tasks.busy || app.body_list.entries.empty()) return std::nullopt;
  const BodyEntry* chosen = &app.body_list.entries.front();
  if (app.settings.last_body) {
    for (const BodyEntry& entry : app.body_list.entries) {
      if (body_key(entry) == *app.settings.last_body) {
        chosen = &entry;
        break;
      }
    }
  }
  // `chosen` points into the body list; load_body takes its entry by value, so a change to the
  // list during the load cannot leave it dangling.
  return load_body(app, *chosen);
}

}  // namespace tvl::app::bodies
