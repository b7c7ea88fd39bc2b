// The imported body's skin texture lookup and its outcome.
#include "app/bodies/imports.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "app/base/app.h"
#include "app/bodies/skin.h"
#include "app/base/jobs.h"
#include "app/model/settings/settings.h"
#include "app/base/status.h"
#include "app/base/status_row.h"
#include "app/base/tasks.h"
#include "core/base/log.h"
#include "core/base/path_checks.h"
#include "red4/error.h"
#include "red4/game/depot_path.h"
#include "red4/pipeline/skin.h"

namespace tvl::app::bodies {

namespace fs = std::filesystem;

namespace {

// The outcome of decoding a skin file on disk.
SkinTextureOutcome decode_on_disk(const fs::path& png) {
  // A decoding error becomes a Failed outcome, so a bad file on disk is told the same way as a
  // failed worker.
  auto image = load_skin_texture(png);
  if (!image) return skin_outcome::Failed{std::move(image.error())};
  return std::move(*image);
}

// Starts the worker when the game folder and the CLI are linked and no task is busy; it then
// holds the busy state until its result arrives, so its progress texts and result never end
// another task's, and no two imports ever rebuild one "skin" folder at once.
Outcome start_skin_texture_worker(App& app, const settings::ImportedBody& record, const fs::path& mesh) {
  // Not being able to search is no error: nothing is told, and the skin shown so far is left
  // alone.
  if (!app.env.game || !app.env.wolvenkit_cli || app.tasks.busy) return std::nullopt;
  SkinTextureRequest request{*app.env.game, app.env.wolvenkit_cli, record.root, mesh, record.source, record.skin};
  // Copied for the failure callback, which may run after the settings list that `record` refers
  // into has changed.
  const fs::path folder = record.root;
  auto started = launch_task(
      app, TaskStart{std::string(kFindSkinBusyText)},
      [request = std::move(request)](const JobSender& jobs) -> JobMessage {
        return skin_texture_worker(request, status_sender(jobs));
      },
      [folder](std::string error_text) -> JobMessage {
        return job::SkinTextureLoaded{folder, skin_outcome::Failed{std::move(error_text)}};
      });
  if (started) return std::nullopt;
  return task_start_failure(started.error());
}

}  // namespace

Outcome start_skin_texture_search(App& app) {
  if (!app.shaping.loaded || !app.shaping.loaded->entry.imported) return std::nullopt;
  const fs::path& folder = *app.shaping.loaded->entry.imported;
  const settings::ImportedBody* record = nullptr;
  for (const settings::ImportedBody& body : app.settings.imported_bodies) {
    if (settings::same_import_folder(body.root, folder)) {
      record = &body;
      break;
    }
  }
  if (record == nullptr) return std::nullopt;
  const fs::path mesh = red4::depot_to_local_path(record->root, record->depot_path);

  if (!record->skin) {
    // Both names come from the mesh: `body.mesh` gives `body.diffuse.png` for a found texture and
    // `body.diffuse.none` for a search that found none.
    fs::path png = mesh, none = mesh;
    png.replace_extension("diffuse.png");
    none.replace_extension("diffuse.none");
    // a PNG without its note was left unfinished
    if (!is_file(red4::skin_source_note_path(mesh))) {
      std::error_code ignored;
      // Removed before the checks below, so an unfinished PNG is not decoded and the lookup goes
      // on to the marker or the worker. A failed removal is ignored.
      fs::remove(png, ignored);
    }
    if (is_file(png)) return apply_skin_texture_result(app, record->root, decode_on_disk(png));
    // The marker ends the lookup without a worker, so a body known to have no texture is not
    // searched again at each load.
    if (is_file(none)) return apply_skin_texture_result(app, record->root, skin_outcome::NoTexture{});
    return start_skin_texture_worker(app, *record, mesh);
  }

  // An override that is itself a PNG is decoded where it lies. Another kind of source is read as
  // `skin.png` from the body's skin folder once a file for it is found there; until then the
  // worker has to import it.
  if (is_png_skin_source(*record->skin))
    return apply_skin_texture_result(app, record->root, decode_on_disk(*record->skin));
  if (find_skin_texture_file(record->root, *record->skin))
    return apply_skin_texture_result(app, record->root, decode_on_disk(skin_folder(record->root) / "skin.png"));
  return start_skin_texture_worker(app, *record, mesh);
}

Outcome apply_skin_texture_result(App& app, const fs::path& folder, SkinTextureOutcome outcome) {
  Outcome told;
  if (auto* failed = std::get_if<skin_outcome::Failed>(&outcome)) {
    TVL_WARN(kImportsLogTarget, "skin texture for {}: {}", red4::display_path(folder), failed->error);
    told = status_error(fmt::format("Could not load the skin texture: {}", failed->error));
    // `failed` points into `outcome`, so its text has to be used before this assignment. Going on
    // as NoTexture clears the old skin instead of leaving it on the body.
    outcome = skin_outcome::NoTexture{};
  }
  // Another body may have been loaded while the worker ran. Its skin must not change, but an error
  // is still returned.
  if (!app.shaping.loaded || !app.shaping.loaded->entry.imported || !settings::same_import_folder(*app.shaping.loaded->entry.imported, folder))
    return told;

  auto* image = std::get_if<preview::SkinImage>(&outcome);
  if (image) {
    // Copied here because the renderer takes the image by move further down; the order cannot be
    // turned round.
    app.shaping.loaded->skin = *image;
  } else {
    app.shaping.loaded->skin.reset();
  }
  if (app.preview.renderer) {
    std::lock_guard lock(app.preview.renderer->mutex);
    if (image) {
      preview::set_skin_texture(app.preview.renderer->renderer, std::move(*image));
    } else {
      preview::set_skin_texture(app.preview.renderer->renderer, preview::Removal{});
    }
  }
  if (app.main_window.ctx) app.main_window.ctx->request_repaint();
  return told;
}

void apply_skin_texture_loaded(App& app, job::SkinTextureLoaded&& message) {
  // Cleared first, so the busy state ends even when the result belongs to a body that is no longer
  // loaded.
  app.tasks.busy.reset();
  show_outcome(app, apply_skin_texture_result(app, message.folder, std::move(message.outcome)));
}

}  // namespace tvl::app::bodies
