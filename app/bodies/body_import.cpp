// The body import's application side: dialog, start, worker and results.
#include "app/bodies/body_import.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <system_error>
#include <utility>

#include "app/base/app.h"
#include "app/bodies/body_load.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/imports.h"
#include "app/model/settings/settings.h"
#include "app/kit/settings/settings_file.h"
#include "app/kit/settings/user_folders.h"
#include "app/base/status.h"
#include "app/base/status_row.h"
#include "app/base/tasks.h"
#include "app/kit/windows/file_dialog.h"
#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "red4/pipeline/body_import.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/files.h"

namespace tvl::app::bodies {

namespace fs = std::filesystem;

namespace {

std::string busy_refusal_text(std::string_view busy) { return fmt::format("Wait for \"{}\" to finish first", busy); }

// Path bytes need not be valid UTF-8. The result is for messages and logs only, since a lossy text
// may no longer name the same file.
std::string path_text(const fs::path& path) { return decode_utf8_lossy(path.native()); }

}  // namespace

// The operation is passed to flock as it is: LOCK_SH waits until the lock is free, while LOCK_EX |
// LOCK_NB fails at once when another holder exists.
std::expected<ImportLock, std::string> ImportLock::take(const fs::path& folder, int operation) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("could not create {}: {}", path_text(folder), ec.message()));
  const fs::path file = folder / kImportLockName;
  // O_CLOEXEC keeps the descriptor out of programs started during an import, which could otherwise
  // hold the lock after this process has closed it. O_NOFOLLOW makes the open fail when the lock
  // name is a symbolic link.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(fmt::format("could not open {}: {}", path_text(file), os_error_text(errno)));
  // The object owns the descriptor from here on, so the error return below closes it too.
  ImportLock lock(fd);
  int result;
  // A signal can interrupt the wait for the lock, which is no failure, so the call is repeated.
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return std::unexpected(fmt::format("could not lock {}: {}", path_text(file), os_error_text(errno)));
  return lock;
}

ImportLock::~ImportLock() {
  // Closing the descriptor releases the lock. The lock file itself stays in the folder for the
  // next taker.
  if (fd_ >= 0) ::close(fd_);
}

fs::path imported_folder() { return settings::data_folder() / kImportedFolderName; }

// The entries are derived from the settings, so this has to run after each change to
// imported_bodies. Without a game the second argument is false.
void rebuild_body_list(App& app) {
  app.body_list.entries = collect_body_entries(app.settings.imported_bodies, app.env.game && app.env.game->phantom_liberty);
}

void open_import_body_dialog(App& app) {
  if (Outcome refused = tools_not_linked(app)) return show_outcome(app, std::move(refused));
  const auto chosen = windows::open_file_dialog(windows::DialogDescription{
      .title = "Import Body",
      .filters = {{"Body mesh or mod archive", {"mesh", "archive"}}, {"All files", {"*"}}},
  });
  // A cancelled dialog leaves the import window's state as it was.
  if (!chosen) return;
  app.windows.import_body = scan_import_source(*chosen);
}

// Plans one job for each ticked candidate, in the order of the list, without creating anything on
// disk.
std::vector<ImportJob> import_jobs(const ImportDialogState& state, const fs::path& parent) {
  std::vector<ImportJob> jobs;
  std::vector<fs::path> taken;
  for (const ImportCandidate& candidate : state.candidates) {
    if (!candidate.ticked) continue;
    const std::string name(trim_white_space(candidate.name));
    // The folders handed out so far are passed along because none of them exists yet: two ticked
    // bodies both named "Curvy" could otherwise be given the same folder.
    fs::path folder = unique_folder_besides(parent, name, taken);
    taken.push_back(folder);
    // An index past the end is clamped to the last game body; with four bodies, index 9 would
    // become 3.
    const std::string replaces(red4::GAME_BODIES[std::min(candidate.replaces, red4::GAME_BODIES.size() - 1)].depot_path);
    // The inner path is set only for a body inside an archive, where it equals the depot path
    // being replaced. Its presence later decides which import function import_one_body calls.
    jobs.push_back(ImportJob{
        .name = name,
        .replaces = replaces,
        .folder = std::move(folder),
        .source = candidate.source,
        .inner = candidate.source_kind == SourceKind::InArchive ? std::optional<std::string>(replaces) : std::nullopt,
    });
  }
  return jobs;
}

void start_body_import(App& app, ImportDialogState state) {
  // The window closes on every path, also when the import is refused below. The state was passed
  // by value, so it outlives this reset.
  app.windows.import_body.reset();
  if (!app.env.game || !app.env.wolvenkit_cli) return;
  // There is one busy text for the whole application, and starting now would overwrite the one of
  // the running task.
  if (app.tasks.busy) {
    const std::string refusal = busy_refusal_text(*app.tasks.busy);
    TVL_ERROR(kImportsLogTarget, "{}", refusal);
    app.tasks.status = status_error(refusal);
    return;
  }
  std::vector<ImportJob> jobs = import_jobs(state, imported_folder());
  // This also guards the front() call below.
  if (jobs.empty()) return;

  const std::string busy_text = fmt::format("Importing {}...", jobs.front().name);
  // The worker closure takes the list by move, so the failure closure needs its own copy to name
  // every job.
  std::vector<ImportJob> failure_jobs = jobs;
  // The worker captures a copy of the game record and of the runner pointer, so it does not read
  // App from its thread. The return value can be ignored because a failed start already puts its
  // error on the status line.
  start_task(
      app, TaskStart{busy_text},
      [game = *app.env.game, cli = app.env.wolvenkit_cli, jobs = std::move(jobs)](const JobSender& sender) -> JobMessage {
        return import_worker(game, *cli, jobs, sender);
      },
      [jobs = std::move(failure_jobs)](std::string error_text) -> JobMessage { return failed_import(jobs, error_text); });
}

std::expected<void, std::string> import_one_body(const red4::PipelineContext& ctx, const fs::path& source,
                                                 const std::optional<std::string>& inner, std::string_view replaces,
                                                 const fs::path& folder, const red4::StatusFn& status) {
  // Staging happens beside the target folder, which keeps the final rename within one directory; a
  // rename cannot cross file systems.
  const fs::path parent = folder.parent_path();
  // Shared locks let several processes import side by side, while the exclusive request of the
  // start sweep fails as long as one of them is held. The lock is declared before the staging
  // folder, so it is released only after the staging cleanup.
  auto lock = ImportLock::take(parent, LOCK_SH);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto staging = red4::StagingFolder::create(parent);  // removed with all in it on every way out
  if (!staging) return std::unexpected(fmt::format("{}", staging.error()));
  // the files the import reports are found again from the record when the body loads
  auto imported = inner ? red4::import_body_from_archive(ctx, source, *inner, replaces, staging->path(), status)
                        : red4::export_imported_body(ctx, source, replaces, staging->path(), status);
  // Up to this point the target folder is untouched, so a failed import leaves an earlier body
  // there intact.
  if (!imported) return std::unexpected(fmt::format("{}", imported.error()));

  // the finished body takes its folder's place in one rename, marked until its record is saved
  if (auto marked = mark_unrecorded(staging->path()); !marked) return marked;
  // The target must be cleared before the rename, because a directory cannot be renamed onto one
  // that is not empty. It comes after the import and the mark, the steps more likely to fail.
  if (auto cleared = red4::clear_import_folder(folder, ctx.cache); !cleared)
    return std::unexpected(fmt::format("{}", cleared.error()));
  std::error_code ec;
  // After a successful rename the staging path no longer exists, so its cleanup on return does not
  // touch the finished body.
  fs::rename(staging->path(), folder, ec);
  if (ec)
    return std::unexpected(
        fmt::format("could not move {} to {}: {}", path_text(staging->path()), path_text(folder), ec.message()));
  return {};
}

// The old folder is a sibling of the body folder, with the prefix before the same name;
// settle_reimport_old_folder cuts the prefix off again to find the body.
fs::path reimport_old_folder(const fs::path& body_folder) {
  fs::path folder = body_folder.lexically_normal();
  // A trailing slash leaves the file name empty: "imported/Curvy/" becomes "imported/Curvy" first,
  // so the name used below is "Curvy".
  if (!folder.has_filename()) folder = folder.parent_path();  // "imported/Curvy/"
  return folder.parent_path() / (std::string(kReimportOldPrefix) + folder.filename().string());
}

std::expected<void, std::string> mark_unrecorded(const fs::path& folder) {
  const fs::path mark = folder / kUnrecordedMarkName;
  // The mark holds the process id and a newline, such as "4711\n". The atomic write keeps a sweep
  // from reading half an id and taking a running import for an ended one.
  if (auto written = write_file_atomically(mark, fmt::format("{}\n", static_cast<long>(::getpid())), "tmp"); !written)
    return std::unexpected(fmt::format("could not write {}: {}", path_text(mark), written.error()));
  return {};
}

// A failure is only logged: once the record is saved, the next sweep finds the folder recorded and
// tries to delete the mark again. A mark that is already gone is no error.
void mark_recorded(const fs::path& folder) {
  std::error_code ec;
  fs::remove(folder / kUnrecordedMarkName, ec);
  if (ec) TVL_WARN(kImportsLogTarget, "could not delete {}: {}", path_text(folder / kUnrecordedMarkName), ec.message());
}

namespace {

// The process id an unrecorded mark holds; none when the file is unreadable or holds no id.
std::optional<long> unrecorded_mark_pid(const fs::path& mark) {
  // A process id needs far fewer than 64 bytes, so a larger file is not read as a mark.
  auto bytes = read_file_bytes(mark, FileSizeLimit{64, "unrecorded marks"});
  if (!bytes) return std::nullopt;
  const std::string_view text = trim_white_space(*bytes);
  long pid = 0;
  // from_chars stops at the first character that is no digit and still reports success, so the end
  // is compared as well: "4711" passes, "4711x" does not.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// True while a process other than this one has the id: sweeps run at start, before any
// import of this run.
bool other_process_runs(long pid) { return pid != static_cast<long>(::getpid()) && process_exists(pid); }

// A body folder with the unrecorded mark: kept without the mark when a record names it,
// deleted when none does and its process has ended. True when it was deleted.
bool settle_unrecorded_folder(const fs::path& folder, std::span<const settings::ImportedBody> records) {
  const bool recorded = std::ranges::any_of(
      records, [&folder](const settings::ImportedBody& body) { return settings::same_import_folder(body.root, folder); });
  // Records are checked before the process id, so a folder named by the settings is never deleted
  // here, whatever its mark holds. This is the case of a run that saved its record but ended
  // before removing the mark.
  if (recorded) {
    mark_recorded(folder);
    return false;
  }
  // an unreadable mark counts as a run that ended: only an import writes one
  if (const auto pid = unrecorded_mark_pid(folder / kUnrecordedMarkName); pid && other_process_runs(*pid)) return false;
  std::error_code ec;
  fs::remove_all(folder, ec);  // links inside are removed, never followed
  if (ec) {
    TVL_WARN(kImportsLogTarget, "could not delete the unrecorded import {}: {}", path_text(folder), ec.message());
    return false;
  }
  TVL_INFO(kImportsLogTarget, "deleted the import {}, whose run ended before its record was saved", path_text(folder));
  return true;
}

// An old folder a re-import left: back into place when its body folder is missing, else deleted.
void settle_reimport_old_folder(const fs::path& imported, const fs::path& old) {
  // The caller passes only names longer than the prefix, so the remainder is never empty and
  // cannot point at the import folder itself.
  const fs::path body = imported / old.filename().string().substr(kReimportOldPrefix.size());
  std::error_code ec;
  // symlink_status looks at the name itself, so a link whose target is gone still counts as
  // present and is not replaced.
  if (!fs::exists(fs::symlink_status(body, ec))) {
    fs::rename(old, body, ec);
    if (ec) {
      TVL_WARN(kImportsLogTarget, "could not move {} back to {}: {}", path_text(old), path_text(body), ec.message());
      return;
    }
    TVL_INFO(kImportsLogTarget, "moved {} back to {}, where an unfinished update had taken it from", path_text(old),
             path_text(body));
    return;
  }
  fs::remove_all(old, ec);  // links inside are removed, never followed
  if (ec) {
    TVL_WARN(kImportsLogTarget, "could not delete {}: {}", path_text(old), ec.message());
    return;
  }
  TVL_INFO(kImportsLogTarget, "deleted {}, the old folder of a finished update", path_text(old));
}

}  // namespace

// Settles what interrupted imports left behind. The count covers deleted staging folders and
// deleted unrecorded bodies, but not the old folders of updates.
std::size_t clear_stale_import_staging(const fs::path& imported, std::span<const settings::ImportedBody> records) {
  std::error_code ec;
  // A missing folder ends here, before ImportLock::take would create it; a symbolic link in its
  // place is not followed either.
  if (!fs::is_directory(fs::symlink_status(imported, ec))) return 0;
  // The request does not wait, so a long import in another process cannot hold up the start. When
  // it fails, marked bodies and old folders are left alone for a later sweep.
  auto lock = ImportLock::take(imported, LOCK_EX | LOCK_NB);
  if (!lock) return red4::remove_stale_staging_folders(imported);  // another process imports now
  std::size_t removed = 0;
  // These are gathered first and settled after the walk, which keeps the order fixed whatever
  // order the directory lists them in.
  std::vector<fs::path> old_folders, body_folders;
  // The error-code forms do not throw: a failing walk ends the loop, and the folders gathered so
  // far are still settled.
  for (fs::directory_iterator it(imported, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    const std::string name = it->path().filename().string();
    if (!fs::is_directory(it->symlink_status(entry_ec))) continue;
    // A name without a leading dot is a body folder. The old-folder and staging prefixes must
    // therefore begin with a dot, or their folders would be taken for bodies.
    if (!name.starts_with('.')) {
      body_folders.push_back(it->path());
      continue;
    }
    if (name.starts_with(kReimportOldPrefix) && name.size() > kReimportOldPrefix.size()) {
      old_folders.push_back(it->path());
      continue;
    }
    // Other dot folders are not the importer's and stay.
    if (!name.starts_with(red4::kStagingFolderPrefix)) continue;
    fs::remove_all(it->path(), entry_ec);  // links inside are removed, never followed
    if (entry_ec) {
      TVL_WARN(kImportsLogTarget, "could not delete the unfinished import {}: {}", path_text(it->path()),
               entry_ec.message());
      continue;
    }
    TVL_INFO(kImportsLogTarget, "deleted the unfinished import {}", path_text(it->path()));
    ++removed;
  }
  for (const fs::path& old : old_folders) settle_reimport_old_folder(imported, old);
  // after the old folders: one moved back into place is a recorded body's whole folder
  for (const fs::path& folder : body_folders) {
    // Only a regular file counts as a mark. A body folder without one is kept, even when no record
    // names it.
    std::error_code mark_ec;
    if (!fs::is_regular_file(fs::symlink_status(folder / kUnrecordedMarkName, mark_ec))) continue;
    if (settle_unrecorded_folder(folder, records)) ++removed;
  }
  return removed;
}

// Runs the jobs one after another on the worker thread and returns one result for each, in job
// order. A failed job does not stop those after it.
job::BodiesImported import_worker(const red4::GameInstall& game, const red4::WolvenKitRunner& runner,
                                  const std::vector<ImportJob>& jobs, const JobSender& sender) {
  const red4::PipelineContext ctx{settings::data_folder(), runner, game};
  job::BodiesImported message;
  for (const ImportJob& job : jobs) {
    // The references stay valid because the callback is used only during this iteration's import.
    const red4::StatusFn status = [&sender, &job](std::string_view text) {
      send_status(sender, fmt::format("{}: {}", job.name, text));
    };
    auto imported = import_one_body(ctx, job.source, job.inner, job.replaces, job.folder, status);
    if (!imported) {
      message.results.push_back(ImportResult{job.name, std::unexpected(std::move(imported.error()))});
      continue;
    }
    message.results.push_back(ImportResult{job.name, settings::ImportedBody{
                                                         .label = job.name,
                                                         .depot_path = job.replaces,
                                                         .root = job.folder,
                                                         .source = job.source,
                                                         .source_depot = job.inner,
                                                         .skin = std::nullopt,
                                                     }});
  }
  return message;
}

// Gives every job the same error, so an escaped exception is applied like any other import result.
// Bodies finished before the exception are reported as failed too: if job one was done and job two
// threw, folder one is still marked and has no record, and a later sweep deletes it.
job::BodiesImported failed_import(const std::vector<ImportJob>& jobs, std::string_view error_text) {
  job::BodiesImported message;
  for (const ImportJob& job : jobs)
    message.results.push_back(ImportResult{job.name, std::unexpected(std::string(error_text))});
  return message;
}

void apply_bodies_imported(App& app, std::vector<ImportResult> results) {
  std::vector<settings::ImportedBody> added;
  std::vector<std::string> labels, failures;
  for (ImportResult& result : results) {
    if (result.body) {
      // The label is copied before the next line moves the record away.
      labels.push_back(result.body->label);
      added.push_back(std::move(*result.body));
      continue;
    }
    TVL_ERROR(kImportsLogTarget, "import of {} failed: {}", result.name, result.body.error());
    failures.push_back(fmt::format("{}: {}", result.name, result.body.error()));
  }

  // the status comes after the load, so that the body's own load message never hides a failure
  const auto show_status = [&] {
    // With bodies A and B imported and C failed, the mixed case reads "Imported A, B; failed: C: "
    // and then the reason. It counts as an error although two bodies arrived.
    if (failures.empty()) {
      app.tasks.status = status_info(fmt::format("Imported {}", fmt::join(labels, ", ")));
    } else if (!labels.empty()) {
      app.tasks.status = status_error(fmt::format("Imported {}; failed: {}", fmt::join(labels, ", "), fmt::join(failures, "; ")));
    } else {
      app.tasks.status = status_error(fmt::format("Import failed: {}", fmt::join(failures, "; ")));
    }
  };
  // With nothing added, the settings file and the body list stay as they are.
  if (added.empty()) return show_status();

  // The path is copied now because the loop below moves the records out of added.
  const fs::path first = added.front().root;
  // Only records from this index on are new: with three stored and two added, the marks of records
  // 3 and 4 are removed.
  const size_t first_new = app.settings.imported_bodies.size();
  for (settings::ImportedBody& body : added) app.settings.imported_bodies.push_back(std::move(body));
  // a folder stays marked until a saved record names it: the next start deletes it otherwise
  if (settings::save_settings(app.settings))
    for (size_t i = first_new; i < app.settings.imported_bodies.size(); ++i) mark_recorded(app.settings.imported_bodies[i].root);
  // The new records must be in the settings by now, or the search below would not find the first
  // body.
  rebuild_body_list(app);
  for (const BodyEntry& entry : app.body_list.entries) {
    // The match goes by folder, because two bodies may carry the same label. Entries without an
    // import folder are passed over.
    if (entry.imported && settings::same_import_folder(*entry.imported, first)) {
      load_body(app, entry);  // its outcome gives way to the import's, shown next
      break;
    }
  }
  show_status();
}

void apply_bodies_imported(App& app, job::BodiesImported&& message) {
  // Busy ends before the results are applied, since load_body may start a load with a busy state
  // of its own that a later reset would wipe out.
  app.tasks.busy.reset();
  apply_bodies_imported(app, std::move(message.results));
}

}  // namespace tvl::app::bodies
