// Garment mods from mod archives: the wardrobe's requests, the import and the removal.
#include "app/wardrobe/garment_mods.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "app/model/bodies/import_scan.h"
#include "app/kit/settings/settings_file.h"
#include "app/kit/settings/user_folders.h"
#include "app/base/status.h"
#include "app/base/status_row.h"
#include "app/base/tasks.h"
#include "app/wardrobe/listing.h"
#include "app/kit/windows/file_dialog.h"
#include "core/base/log.h"
#include "core/base/owned_folder.h"
#include "red4/error.h"

namespace tvl::app::wardrobe {

namespace fs = std::filesystem;

namespace {

// Brings garments from mod archives into the wardrobe and takes them out again. An import is first
// planned against the settings, where each path is matched to a stored entry or given a new name
// and folder. A job of copies then goes to a worker that extracts the archives and returns one
// result for each, and the apply step merges those into the wardrobe and saves the settings.
// Removal works on the same folders directly, so it refuses while a task is busy. A re-import
// extracts into a separate folder and swaps it in by renaming, so a failed extraction leaves the
// stored files alone.
bool contains_name(std::span<const std::string> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The name of a new mod: its mod name, and on a clash with a stored or earlier name that name
// with the archive's stem in parentheses; should that clash again, " 2", " 3" and so on follow,
// so no two mods ever share a name (one name would merge their garments and delete both
// folders on removal).
std::string new_mod_name(const fs::path& archive, std::span<const std::string> taken) {
  const std::string name = bodies::mod_name_of(archive);
  if (!contains_name(taken, name)) return name;
  const std::string renamed = fmt::format("{} ({})", name, archive.stem().string());
  std::string candidate = renamed;
  // If the mod name of red.archive is "Coat" and that is taken, the first candidate is "Coat
  // (red)". If that is taken too, the loop tries "Coat (red) 2", then "Coat (red) 3".
  for (int counter = 2; contains_name(taken, candidate); ++counter) candidate = fmt::format("{} {}", renamed, counter);
  return candidate;
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

// Replaces `root` by the finished extraction in `work`: the old folder moves aside to `old`
// first and comes back when the new one cannot take its place.
std::expected<void, std::string> swap_in_extraction(const fs::path& work, const fs::path& root, const fs::path& old) {
  std::error_code ec;
  // A folder cannot be renamed onto one that still has contents, so a leftover would block the
  // move of `root` below. Finding nothing to delete is not an error for remove_all.
  fs::remove_all(old, ec);  // a stale one from an interrupted run
  if (ec) return std::unexpected(fmt::format("could not delete {}: {}", red4::display_path(old), error_text(ec)));

  // symlink_status looks at the entry itself, so even a link whose target is gone counts as
  // present and is moved aside.
  const bool had_root = fs::exists(fs::symlink_status(root, ec));
  if (had_root) {
    fs::rename(root, old, ec);
    if (ec)
      return std::unexpected(fmt::format("could not move {} to {}: {}", red4::display_path(root),
                                         red4::display_path(old), error_text(ec)));
  } else if (root.has_parent_path()) {
    // A failure here needs no check of its own, because the rename that follows then fails and
    // reports it.
    fs::create_directories(root.parent_path(), ec);
  }
  fs::rename(work, root, ec);
  if (ec) {
    const std::string failure = fmt::format("could not move {} to {}: {}", red4::display_path(work),
                                            red4::display_path(root), error_text(ec));
    // The message is built before this step and the move back has its own error code, so the
    // caller learns why the new folder could not take its place.
    if (had_root) {
      std::error_code back;
      fs::rename(old, root, back);
    }
    return std::unexpected(failure);
  }
  if (had_root) {
    // The new files are already in place, so a failed delete is only logged and the swap still
    // succeeds. The next swap starts by deleting whatever is left here.
    fs::remove_all(old, ec);
    if (ec) TVL_WARN(kGarmentsLogTarget, "could not delete {}: {}", red4::display_path(old), error_text(ec));
  }
  return {};
}

}  // namespace

fs::path garments_folder() { return settings::data_folder() / kGarmentsFolderName; }

void apply_wardrobe_action(App& app, const WardrobeAction& action) {
  switch (action.kind) {
    case WardrobeAction::Kind::Nothing:
      return;
    case WardrobeAction::Kind::RefitPreview:
      mark_refit_stale(app.garment_preview);
      // The refit itself is done by update_garment_preview as a step of a frame, so a frame is
      // requested.
      if (app.main_window.ctx) app.main_window.ctx->request_repaint();
      return;
    case WardrobeAction::Kind::OpenManageWardrobe:
      windows::open(app.windows.manage_wardrobe);
      return;
    case WardrobeAction::Kind::ImportGarments: {
      if (Outcome refused = bodies::tools_not_linked(app)) return show_outcome(app, std::move(refused));
      // start_garment_import does not look at the busy state, so this line keeps a request from
      // the views from starting an import on top of another task.
      if (app.tasks.busy) return;
      std::vector<fs::path> paths;
      // A queued answer takes the place of the native dialog. Its empty list still goes on to
      // start the worker, whereas an empty list from the native dialog ends the request.
      if (std::optional<windows::DialogAnswer> answer = windows::take_dialog_answer("open files")) {
        if (answer->kind == windows::DialogAnswer::Kind::Cancel) return;
        paths = std::move(answer->paths);  // as given, an empty list too
      } else {
        paths = windows::native_open_files_dialog(windows::DialogDescription{
            .title = "Import Garments from a Mod",
            .filters = {{"Mod archive", {"archive"}}},
        });
        if (paths.empty()) return;
      }
      start_garment_import(app, paths);
      return;
    }
    case WardrobeAction::Kind::RemoveGarmentMods:
      show_outcome(app, remove_imported_garment_mods(app, action.mod_names));
      return;
    case WardrobeAction::Kind::Rescan: {
      // the body kind's expected sources, never the one stored regex: a listing of one regex
      // would replace a complete list with part of it
      if (app.tasks.busy || !app.env.game || !app.env.wolvenkit_cli || app.wardrobe.wardrobe_body_kind == BodyKind::Unset) return;
      start_expected_garment_listing(app);
      return;
    }
  }
}

std::vector<GarmentImport> plan_garment_imports(const App& app, std::span<const fs::path> paths) {
  std::vector<GarmentImport> imports;
  if (!app.env.game || !app.env.wolvenkit_cli) return imports;
  const fs::path parent = garments_folder();
  std::vector<std::string> taken;
  for (const settings::ImportedGarments& stored : app.settings.imported_garments) taken.push_back(stored.name);

  for (const fs::path& path : paths) {
    const auto stored = std::find_if(
        app.settings.imported_garments.begin(), app.settings.imported_garments.end(),
        [&path](const settings::ImportedGarments& entry) { return settings::same_import_folder(entry.source, path); });
    // A stored archive keeps its name and root, so its garments stay under the same mod, and the
    // flag sends the worker through the work folder instead of writing over `root`.
    if (stored != app.settings.imported_garments.end()) {
      imports.push_back(GarmentImport{*stored, true});
      continue;
    }
    std::string name = new_mod_name(path, taken);
    fs::path root = bodies::unique_folder(parent, name);
    std::error_code ignored;  // the worker reports a folder it cannot write
    fs::create_directories(root, ignored);
    // The settings do not hold this name until the import succeeds, so later paths of the same
    // call can only avoid it through `taken`. The copy has to be made before the next line moves
    // the name away.
    taken.push_back(name);
    imports.push_back(GarmentImport{settings::ImportedGarments{std::move(name), path, std::move(root)}, false});
  }
  return imports;
}

void start_garment_import(App& app, std::span<const fs::path> paths) {
  if (!app.env.game || !app.env.wolvenkit_cli) return;
  GarmentImportJob job{*app.env.game, plan_garment_imports(app, paths), app.env.wolvenkit_cli, garments_folder()};
  // The job is moved into the worker's function below, so the failure handler needs its own copy
  // of the imports to report on every mod.
  std::vector<GarmentImport> failure_imports = job.imports;
  // The worker function sees only the job's copies and the sender, not the App. Both functions
  // return the same kind of message, so a thrown error reaches the apply step by the same route as
  // a normal result.
  start_task(
      app, TaskStart{std::string(kImportGarmentsBusyText), &app.wardrobe.import_running},
      [job = std::move(job)](const JobSender& sender) -> JobMessage { return import_garments_worker(job, sender); },
      [imports = std::move(failure_imports)](std::string error_text) -> JobMessage {
        return failed_garment_import(imports, error_text);
      });
}

std::expected<std::vector<red4::GarmentFile>, std::string> import_mod_garments(const red4::PipelineContext& ctx,
                                                                               const GarmentImport& import,
                                                                               const fs::path& garments_folder,
                                                                               const red4::StatusFn& status) {
  const settings::ImportedGarments& entry = import.entry;
  // A new entry has no earlier files to protect, so it is extracted straight into its root.
  if (!import.reuses_entry) {
    auto listed = red4::list_mod_archive_garments(ctx, entry.source, entry.root, status);
    if (!listed) return std::unexpected(fmt::format("{}", listed.error()));
    return std::move(*listed);
  }

  // A stored mod keeps its files until the new ones are complete.
  if (!lies_inside_owner(entry.root, garments_folder))
    return std::unexpected(fmt::format("import folder {} is not inside {}", red4::display_path(entry.root),
                                       red4::display_path(garments_folder)));
  // One fixed work folder is enough because the worker takes its imports one after another. It
  // sits in the garments folder like the mod folders, so the swap can rename it instead of copying
  // files.
  const fs::path work = garments_folder / kReimportFolderName;
  auto listed = red4::list_mod_archive_garments(ctx, entry.source, work, status);
  if (!listed) {
    std::error_code ignored;
    // Whatever was extracted before the failure is discarded, and `root` has not been touched yet.
    fs::remove_all(work, ignored);
    return std::unexpected(fmt::format("{}", listed.error()));
  }
  if (auto swapped = swap_in_extraction(work, entry.root, garments_folder / kOldFolderName); !swapped) {
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return std::unexpected(std::move(swapped.error()));
  }
  // The first listing was made in the work folder, which the swap has just renamed away, so the
  // garments are listed again from their final place.
  return red4::list_cached_garments(entry.root);
}

job::GarmentsImported import_garments_worker(const GarmentImportJob& job, const JobSender& sender) {
  const red4::PipelineContext ctx{settings::data_folder(), *job.cli, job.game};
  const red4::StatusFn status = status_sender(sender);
  job::GarmentsImported message;
  for (const GarmentImport& import : job.imports) {
    send_status(sender, fmt::format("Importing garments from {}...", import.entry.name));
    // The entry travels with its listing or its error, so the apply step can name and store the
    // mod without the job.
    message.results.push_back({import.entry, import_mod_garments(ctx, import, job.garments_folder, status)});
  }
  return message;
}

job::GarmentsImported failed_garment_import(std::span<const GarmentImport> imports, std::string_view error_text) {
  job::GarmentsImported message;
  for (const GarmentImport& import : imports)
    message.results.push_back({import.entry, std::unexpected(std::string(error_text))});
  return message;
}

// Each result stands alone, so mods that worked are kept even when others failed. Results of 12
// and 5 garments plus one failure give an error status that begins "Imported 17 garments; failed:
// ".
void apply_garments_imported(App& app, std::vector<job::GarmentsImported::Entry> results) {
  size_t total = 0;
  std::vector<std::string> failures;
  for (job::GarmentsImported::Entry& result : results) {
    if (!result.garments) {
      TVL_WARN(kAppLogTarget, "garment import from {}: {}", red4::display_path(result.mod.source), result.garments.error());
      failures.push_back(fmt::format("{}: {}", result.mod.name, result.garments.error()));
      continue;
    }
    total += result.garments->size();
    // The name has to be used before the next line moves the whole entry into the settings.
    merge_mod_garments(app.wardrobe, result.mod.name, *result.garments);
    settings::store_imported_garments(app.settings.imported_garments, std::move(result.mod));
  }
  settings::save_settings(app.settings);
  if (failures.empty()) {
    app.tasks.status = status_info(fmt::format("Imported {} garments", total));
  } else {
    app.tasks.status = status_error(fmt::format("Imported {} garments; failed: {}", total, fmt::join(failures, "; ")));
  }
  mark_refit_stale(app.garment_preview);
}

Outcome remove_imported_garment_mods(App& app, std::span<const std::string> names) {
  // An import or a build may be reading or writing these folders right now.
  if (app.tasks.busy) return status_error(fmt::format("Wait for \"{}\" to finish first", *app.tasks.busy));
  const fs::path owner = garments_folder();
  for (const settings::ImportedGarments& entry : app.settings.imported_garments) {
    if (!contains_name(names, entry.name)) continue;
    if (!lies_inside_owner(entry.root, owner)) continue;  // a damaged entry never deletes outside the folder
    std::error_code ec;
    // Looking at the entry itself rather than its target means a link that points nowhere is still
    // found and deleted.
    const fs::file_status found = fs::symlink_status(entry.root, ec);
    if (ec || !fs::exists(found)) continue;
    // remove_all removes a link itself, never what it points at
    fs::remove_all(entry.root, ec);
    // A folder that cannot be deleted does not stop the removal: the failure is logged, and the
    // entry and its listed garments still go.
    if (ec) TVL_WARN(kGarmentsLogTarget, "could not delete {}: {}", red4::display_path(entry.root), error_text(ec));
  }
  // The entries are erased only now because the loop above walks this same list and needs their
  // roots. Entries it skipped are erased too if their name matches.
  std::erase_if(app.settings.imported_garments,
                [names](const settings::ImportedGarments& entry) { return contains_name(names, entry.name); });
  settings::save_settings(app.settings);
  drop_garment_mods(app.wardrobe, names);
  mark_refit_stale(app.garment_preview);
  return status_info(fmt::format("Removed {}", fmt::join(names, ", ")));
}

void apply_garments_imported(App& app, job::GarmentsImported&& message) {
  // Both marks are cleared before the results are looked at, so they also end when every archive
  // failed.
  app.tasks.busy.reset();
  app.wardrobe.import_running = false;
  apply_garments_imported(app, std::move(message.results));
}

}  // namespace tvl::app::wardrobe
