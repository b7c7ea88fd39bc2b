// Edit Body's save and re-import, storing and removing imported bodies, Manage Bodies' rows.
#include "app/bodies/imported_bodies.h"

#include <fmt/format.h>

#include <sys/file.h>

#include <algorithm>
#include <utility>

#include "app/base/app.h"
#include "app/bodies/body_import.h"
#include "app/bodies/body_load.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/groups.h"
#include "app/bodies/imports.h"
#include "app/bodies/include_ticks.h"
#include "app/model/bodies/inspector.h"
#include "app/kit/settings/settings_file.h"
#include "app/kit/settings/user_folders.h"
#include "app/base/status.h"
#include "app/base/status_row.h"
#include "app/base/tasks.h"
#include "core/base/log.h"
#include "core/base/owned_folder.h"
#include "core/base/path_checks.h"
#include "core/base/text.h"
#include "red4/error.h"
#include "red4/game/depot_path.h"
#include "red4/pipeline/files.h"
#include "red4/shared_types.h"

namespace tvl::app::bodies {

namespace fs = std::filesystem;

namespace {

// Deletes a folder with everything in it; links inside (and the folder itself, when it is a
// link) are removed, never followed.
std::error_code delete_folder(const fs::path& folder) {
  // The non-throwing overload hands a failure back as the code. A folder that is not there is no
  // error, so callers may delete without checking first.
  std::error_code ec;
  fs::remove_all(folder, ec);
  return ec;
}

std::string io_error_text_of(const std::error_code& ec) { return fmt::format("{}", red4::Red4Error::io(ec)); }

std::string display_path_text(const fs::path& path) { return red4::display_path(path); }

// The found body of a new source archive that replaces the chosen body, else the only one.
std::expected<std::string, std::string> chosen_archive_body(const fs::path& source, std::string_view depot_path) {
  // The exact match is looked for before the single-body fallback. An archive with two bodies
  // gives the one that replaces `depot_path`; an archive with one body gives that one, even when
  // it replaces something else. The returned path is spelled as the scan found it, not as
  // `depot_path` was passed.
  auto found = red4::scan_mod_folder(source);
  if (!found) return std::unexpected(fmt::format("{}", found.error()));
  for (const red4::FoundBody& body : *found)
    if (ascii_iequal(body.replaces, depot_path)) return std::string(body.replaces);
  if (found->size() == 1) return std::string(found->front().replaces);
  if (found->empty()) return std::unexpected(fmt::format("no known body in {}", display_path_text(source)));
  return std::unexpected(
      fmt::format("{} has several bodies; pick the one it replaces under Replaces", display_path_text(source)));
}

// Puts the work folder in the place of `root`, keeping the old folder until the new one is
// there: a failed move brings the old folder back.
std::expected<void, std::string> swap_into_place(const fs::path& work, const fs::path& root, const fs::path& old,
                                                 const FolderOps& ops) {
  std::error_code ec;
  // An old folder left from an earlier update means one of two things. Without `root` it holds the
  // body itself and moves back; with `root` in place it is a stale copy and is deleted, which
  // frees the name for the rename below.
  if (entry_exists(old)) {
    if (!entry_exists(root)) {
      // an update killed between its two renames left the body here alone: back into place
      ops.rename(old, root, ec);
      if (ec) return std::unexpected(io_error_text_of(ec));
    } else if (auto failed = delete_folder(old)) {
      return std::unexpected(io_error_text_of(failed));
    }
  }
  // Read after the recovery above, so a body just brought back counts as present and is moved
  // aside like any other.
  const bool had_root = entry_exists(root);
  if (had_root) {
    ops.rename(root, old, ec);
    if (ec) return std::unexpected(io_error_text_of(ec));
  }
  ops.rename(work, root, ec);
  if (ec) {
    // The text is taken before the way back is tried, so the caller learns why the new folder
    // could not move in. A failed way back is only logged; the body then waits in `old`, and the
    // next call's recovery step picks it up.
    const std::string error = io_error_text_of(ec);
    if (had_root) {
      std::error_code back;
      ops.rename(old, root, back);
      if (back) TVL_ERROR(kImportsLogTarget, "could not move {} back to {}: {}", display_path_text(old), display_path_text(root),
                          io_error_text_of(back));
    }
    return std::unexpected(error);
  }
  // The new body is already in place here, so a failed delete is a warning and the swap still
  // succeeds. The next update of this body deletes the leftover before it renames anything.
  if (had_root) {
    if (auto failed = delete_folder(old))
      TVL_WARN(kImportsLogTarget, "could not delete {}: {}", display_path_text(old), io_error_text_of(failed));
  }
  return {};
}

// The body-list entry of an import folder.
std::optional<BodyEntry> entry_of_folder(const App& app, const fs::path& folder) {
  // Matches by folder, since label and depot path can change with an edit. The entry is returned
  // as a copy, so it stays usable when the list is rebuilt.
  for (const BodyEntry& entry : app.body_list.entries)
    if (entry.imported && settings::same_import_folder(*entry.imported, folder)) return entry;
  return std::nullopt;
}

// Forgets the loaded body and everything derived from it, in the App and in the preview.
void unload_body(App& app) {
  unload_body(app.shaping);
  clear_inspector_body(app.body_list.inspector);
  wardrobe::forget_listed_garments(app.wardrobe);
  if (app.preview.renderer) {
    // Mesh and skin are cleared under one lock, so code that takes the same mutex never finds the
    // old skin on an empty mesh.
    std::lock_guard lock(app.preview.renderer->mutex);
    preview::set_body_mesh(app.preview.renderer->renderer, preview::PreviewBuffers{});
    preview::set_skin_texture(app.preview.renderer->renderer, preview::Removal{});
  }
  if (app.main_window.ctx) app.main_window.ctx->request_repaint();
}

}  // namespace

const settings::ImportedBody* loaded_imported_body(const App& app) {
  // The returned pointer leads into `app.settings.imported_bodies` and holds only until that
  // vector changes. Copy the record before storing or removing bodies.
  if (!app.shaping.loaded || !app.shaping.loaded->entry.imported) return nullptr;
  for (const settings::ImportedBody& body : app.settings.imported_bodies)
    if (settings::same_import_folder(body.root, *app.shaping.loaded->entry.imported)) return &body;
  return nullptr;
}

void open_edit_body(App& app) {
  if (const settings::ImportedBody* record = loaded_imported_body(app)) app.windows.edit_body = edit_body_form(*record);
}

Outcome start_body_update(App& app, EditBodyForm form) {
  // Edits go to a copy. The settings change when store_imported_body runs, so a refused or failed
  // update leaves the stored label, skin and replaced body as they were.
  settings::ImportedBody record = form.record;
  record.label = std::string(trim_white_space(form.name));
  if (auto skin = edit_body_skin(form)) {
    record.skin = fs::path(*skin);
  } else {
    // No override means start_skin_texture_search goes back to the skin files beside the mesh.
    record.skin.reset();
  }

  const EditBodyChange change = apply_edit_body(form);
  fs::path source;
  bool keep_source = false;
  // No import is needed, so this branch returns before the tool and busy checks: a rename or skin
  // change works without the game folder or the CLI. `reload` is false because the mesh on disk
  // stays the same.
  if (std::holds_alternative<edit_body_change::Unchanged>(change)) {
    Outcome updated = status_info(fmt::format("Updated {}", record.label));
    return last_told(std::move(updated), store_imported_body(app, record, false));
  }
  if (const auto* fresh = std::get_if<edit_body_change::NewSource>(&change)) {
    if (!is_file(fresh->path)) return status_error(fmt::format("{} does not exist", fresh->path));
    source = fresh->path;
  } else {
    // The stored mesh lies under the depot path the body had until now. This has to be read before
    // `record.depot_path` takes the new choice below, or the source would point to where the new
    // mesh is yet to be written.
    source = red4::depot_to_local_path(record.root, record.depot_path);
    keep_source = true;
  }
  if (!app.env.game || !app.env.wolvenkit_cli) return status_error(kToolsNotLinkedText);
  if (app.tasks.busy) return status_error(fmt::format("Wait for \"{}\" to finish first", *app.tasks.busy));
  // An index past the end is clamped to the last game body: with 4 bodies, 7 becomes 3. The list
  // must not be empty, as `size() - 1` would then wrap around.
  record.depot_path = std::string(red4::GAME_BODIES[std::min(form.replaces, red4::GAME_BODIES.size() - 1)].depot_path);

  // The record is copied rather than moved, because its label is still needed for the busy text
  // below.
  ReimportRequest request{*app.env.game, app.env.wolvenkit_cli, std::move(source), record, keep_source, imported_folder()};
  auto started = launch_task(
      app, TaskStart{fmt::format("Updating {}...", record.label)},
      [request = std::move(request)](const JobSender& sender) -> JobMessage {
        return job::BodyUpdated{reimport_worker(request, sender)};
      },
      [](std::string error_text) -> JobMessage { return job::BodyUpdated{std::unexpected(std::move(error_text))}; });
  // There is nothing to tell yet. Success and failure both come back as job::BodyUpdated, whose
  // handler ends the busy state and shows the result.
  if (started) return std::nullopt;
  return task_start_failure(started.error());
}

std::expected<settings::ImportedBody, std::string> reimport_worker(const ReimportRequest& request,
                                                                   const JobSender& sender, const FolderOps& ops) {
  // The changed copy is returned only when the swap succeeded; on each error path the caller gets
  // a text and no record to store.
  settings::ImportedBody record = request.record;
  // a root from a damaged settings file must never be swapped away
  if (!lies_inside_owner(record.root, request.imported))
    return std::unexpected(fmt::format("import folder {} is not inside {}", display_path_text(record.root),
                                       display_path_text(request.imported)));

  // The runner pointer must be set; start_body_update refuses before launching when it is not.
  const red4::PipelineContext ctx{settings::data_folder(), *request.runner, request.game};
  std::optional<std::string> inner;
  // `inner` stays empty for a mesh and names the body to take out of an archive. With
  // `keep_source` neither source field is touched, so the record goes on naming the file it was
  // first imported from, not its own stored mesh.
  if (ascii_iequal(request.source.extension().native(), ".mesh")) {
    if (!request.keep_source) {
      record.source = request.source;
      record.source_depot.reset();
    }
  } else if (!request.keep_source) {
    auto chosen = chosen_archive_body(request.source, record.depot_path);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    record.source = request.source;
    // Copied here and moved on the next line; the other way round would store a moved-from string.
    record.source_depot = *chosen;
    inner = std::move(*chosen);
  }

  // the work folder: a staging folder of this process, held under the import lock until it is
  // in place, so a starting process's sweep never takes it away while it is used
  auto lock = ImportLock::take(request.imported, LOCK_SH);
  // The lock is shared, so other holders of a shared lock can work at the same time, while an
  // exclusive one has to wait. It is held until the function returns and so covers the swap too.
  if (!lock) return std::unexpected(std::move(lock.error()));
  const fs::path work = request.imported / (std::string(red4::kStagingFolderPrefix) + red4::unique_work_name());
  // Imports into the work folder while `record.root` is still untouched. That keeps the old body
  // when the import fails, and with `keep_source` the mesh being read lies inside that very root.
  auto imported = import_one_body(ctx, request.source, inner, record.depot_path, work, status_sender(sender));
  if (!imported) {
    (void)delete_folder(work);
    return std::unexpected(std::move(imported.error()));
  }
  auto swapped = swap_into_place(work, record.root, reimport_old_folder(record.root), ops);
  if (!swapped) {
    (void)delete_folder(work);
    return std::unexpected(std::move(swapped.error()));
  }
  // The root stays the same through an update, which is how the store step finds the record to
  // replace.
  return record;
}

void apply_body_updated(App& app, std::expected<settings::ImportedBody, std::string> result) {
  if (!result) {
    show_outcome(app, status_error(fmt::format("Could not update the body: {}", result.error())));
    return;
  }
  // The mesh on disk has been replaced, so the record is stored with `reload` set and a loaded
  // body is read again.
  Outcome updated = status_info(fmt::format("Updated {}", result->label));
  show_outcome(app, last_told(std::move(updated), store_imported_body(app, *result, true)));
}

Outcome store_imported_body(App& app, const settings::ImportedBody& record, bool reload) {
  settings::store_imported_body(app.settings.imported_bodies, record);
  // The folder is marked as recorded only after the settings naming it were saved.
  if (settings::save_settings(app.settings)) mark_recorded(record.root);
  // Has to run before entry_of_folder below, which would otherwise return the entry with the old
  // label and replaced body.
  rebuild_body_list(app);

  if (!app.shaping.loaded || !app.shaping.loaded->entry.imported || !settings::same_import_folder(*app.shaping.loaded->entry.imported, record.root))
    return std::nullopt;
  std::optional<BodyEntry> entry = entry_of_folder(app, record.root);
  if (!entry) return std::nullopt;
  if (reload) return load_body(app, std::move(*entry));
  // Without a reload only the entry is exchanged, so the shaping of the loaded body stays. The
  // skin is looked up again because the override may be what changed.
  app.shaping.loaded->entry = std::move(*entry);
  return start_skin_texture_search(app);
}

Outcome remove_imported_bodies(App& app, std::span<const size_t> indices) {
  // a running task may read or rename these very folders, and a re-import would bring its
  // record back when it ends
  if (app.tasks.busy) return status_error(fmt::format("Wait for \"{}\" to finish first", *app.tasks.busy));
  std::vector<BodyEntry> removed;
  // Indices refer to the list as it stands now. It is rebuilt only after the loop, so they and the
  // `entry` reference stay valid while bodies are removed.
  for (size_t index : indices) {
    if (index >= app.body_list.entries.size() || !app.body_list.entries[index].imported) continue;
    const BodyEntry& entry = app.body_list.entries[index];
    // A repeated index is skipped: {2, 2} removes one body and names it once in the status.
    if (std::find(removed.begin(), removed.end(), entry) != removed.end()) continue;
    const fs::path& folder = *entry.imported;
    std::erase_if(app.settings.imported_bodies,
                  [&folder](const settings::ImportedBody& body) { return settings::same_import_folder(body.root, folder); });
    const std::string key = body_key(entry);
    app.body_list.other_bodies.erase(key);
    app.body_list.include_map.erase(key);
    // A folder outside `imported` stays on disk and loses just its record, so a wrong path in the
    // settings cannot delete foreign files. A failed delete is logged, and the body still counts
    // as removed.
    if (lies_inside_owner(folder, imported_folder()) && entry_exists(folder)) {
      if (auto ec = delete_folder(folder))
        TVL_WARN(kImportsLogTarget, "could not delete {}: {}", display_path_text(folder), io_error_text_of(ec));
    }
    removed.push_back(entry);
  }
  // Without a removal nothing is saved or rebuilt.
  if (removed.empty()) return std::nullopt;

  settings::save_settings(app.settings);
  rebuild_body_list(app);
  // Compared with the copies in `removed`, as the rebuilt list no longer has these entries. The
  // answer is kept in `unload` because unloading forgets the loaded body, and it is needed once
  // more below.
  const bool unload = app.shaping.loaded && std::find(removed.begin(), removed.end(), app.shaping.loaded->entry) != removed.end();
  if (unload) unload_body(app);
  std::vector<std::string> labels;
  for (const BodyEntry& entry : removed) labels.push_back(entry.label);
  Outcome outcome = status_info(fmt::format("Removed {}", fmt::join(labels, ", ")));
  if (unload) outcome = last_told(std::move(outcome), load_start_body(app));
  return outcome;
}

std::vector<BodyListRow> body_list_rows(const App& app) {
  // Rows and labels are matched to the entries by index; the bounds checks below give an empty
  // label or an unmodified row when one of them is shorter.
  const std::vector<BodyRow> rows = body_rows(app);
  const std::vector<std::string> replaces = replaces_labels(app.body_list.entries);
  std::vector<BodyListRow> out;
  out.reserve(app.body_list.entries.size());
  for (size_t i = 0; i < app.body_list.entries.size(); ++i) {
    const BodyEntry& entry = app.body_list.entries[i];
    // A body without a key in the map counts as not included.
    const auto included = app.body_list.include_map.find(body_key(entry));
    out.push_back(BodyListRow{
        .label = entry.label,
        .replaces = i < replaces.size() ? replaces[i] : std::string(),
        .imported = entry.imported.has_value(),
        .loaded = app.shaping.loaded && app.shaping.loaded->entry == entry,
        .modified = i < rows.size() && rows[i].modified,
        .included = included != app.body_list.include_map.end() && included->second,
    });
  }
  return out;
}

void apply_body_updated(App& app, job::BodyUpdated&& message) {
  // Cleared before the result is applied: storing the record can start a skin lookup, and its
  // worker is not launched while a task is busy.
  app.tasks.busy.reset();
  apply_body_updated(app, std::move(message.body));
}

}  // namespace tvl::app::bodies
