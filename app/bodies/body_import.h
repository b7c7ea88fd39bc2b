// Importing bodies from other body mods into the application: the Import Body dialog's
// opening, the start of an import of its ticked rows, the worker that imports them one by one
// through the pipeline, and what the application does with the results.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/model/bodies/import_scan.h"
#include "app/base/jobs.h"
#include "app/model/settings/settings.h"
#include "red4/game/install.h"
#include "red4/pipeline/context.h"
#include "red4/shared_types.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::bodies {

// The folder of the imported bodies inside the data folder.
inline constexpr std::string_view kImportedFolderName = "imported";

// The data folder's `imported` folder.
std::filesystem::path imported_folder();

// The body list made again from the settings' imported bodies (with the expansion's bodies
// when the game has it).
void rebuild_body_list(App& app);

// File > Import Body: with both tools linked, the "Import Body" file dialog; a chosen file's
// scan becomes the App's `windows.import_body` (replacing an open one). Cancel does nothing.
void open_import_body_dialog(App& app);

// The jobs of the ticked rows: trimmed names, free folders under `parent` that are also apart
// from the folders of the earlier jobs (unique_folder_besides).
std::vector<ImportJob> import_jobs(const ImportDialogState& state, const std::filesystem::path& parent);

// The Import Body window's IMPORT: consumes the state and starts the worker on its ticked rows
// ("Importing {}..."). Nothing without the tools or without a ticked row; busy refuses with
// "Wait for "{}" to finish first".
void start_body_import(App& app, ImportDialogState state);

// The lock file in the imported folder: imports hold it shared while they write, the
// start-up sweep exclusively.
inline constexpr std::string_view kImportLockName = ".import.lock";

// A flock(2) on the imported folder's lock file, released when the value goes (and by the
// system when the process dies, however it dies).
class ImportLock {
 public:
  // Takes the lock with `operation` (LOCK_SH, or LOCK_EX | LOCK_NB), creating the folder and
  // the file; the error's full text when the file cannot be opened or a non-blocking lock is
  // held elsewhere.
  static std::expected<ImportLock, std::string> take(const std::filesystem::path& folder, int operation);

  ImportLock(ImportLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ImportLock& operator=(ImportLock&&) = delete;
  ImportLock(const ImportLock&) = delete;
  ~ImportLock();

 private:
  explicit ImportLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Imports one body into `folder`: from the archive `source` at `inner`, or from the loose mesh
// `source` without one; stored at the depot path `replaces`. The body is made in a staging
// folder beside `folder` (".staging-<pid>-<n>", under the import lock) and renamed to `folder`
// once whole; every failure removes it, so `folder` exists only for a finished import. The
// finished folder holds the unrecorded mark until its record is saved. The error's full text.
std::expected<void, std::string> import_one_body(const red4::PipelineContext& ctx, const std::filesystem::path& source,
                                                 const std::optional<std::string>& inner, std::string_view replaces,
                                                 const std::filesystem::path& folder, const red4::StatusFn& status);

// The start of the name under which a body's old folder waits inside `imported` while a
// re-import moves the new one into its place: ".old-<the body folder's name>". Body folders
// never begin with ".", and each body has its own, so a re-import of one body never deletes
// another's old folder, which a kill between the two renames leaves as the body's only copy.
inline constexpr std::string_view kReimportOldPrefix = ".old-";

// The waiting place of `body_folder`'s old folder: beside it, ".old-<its name>".
std::filesystem::path reimport_old_folder(const std::filesystem::path& body_folder);

// The file in a finished body folder while no saved record names it: the import's worker puts
// it in before the folder takes its place, the application takes it out once the settings with
// the body's record are written. It holds the importing process's id, so a start-up sweep can
// tell a folder whose run ended before its record was saved (killed between the two) from one
// whose process is about to save it.
inline constexpr std::string_view kUnrecordedMarkName = ".unrecorded";

// Puts the unrecorded mark into `folder`; the error's full text.
std::expected<void, std::string> mark_unrecorded(const std::filesystem::path& folder);

// Takes the unrecorded mark out of `folder` (the settings naming it are saved); never fails.
void mark_recorded(const std::filesystem::path& folder);

// At start: removes the staging folders in `imported` that imports of an ended run left (a
// kill, a crash, a power cut). With the import lock free every staging folder is such a
// leftover; while another process imports, only those of processes gone for long (as the
// pipeline's staging folders). With the lock free it also settles the old folders a re-import
// left: one whose body folder is missing (killed between the two renames) is moved back into
// place, one whose body folder is there is deleted. Last, with the lock free, the body folders
// holding the unrecorded mark: one that `records` names keeps its folder and loses the mark,
// one that no record names is deleted when the process that made it has ended (its record was
// never saved). Returns how many staging and unrecorded folders it removed; never fails.
std::size_t clear_stale_import_staging(const std::filesystem::path& imported,
                                       std::span<const settings::ImportedBody> records = {});

// The worker: every job in order (a failure does not stop the later ones), progress as
// "{}: {}" with the job's name; one result per job.
job::BodiesImported import_worker(const red4::GameInstall& game, const red4::WolvenKitRunner& runner,
                                  const std::vector<ImportJob>& jobs, const JobSender& sender);

// The results of a worker that ended by an exception: every job failed with `error_text`.
job::BodiesImported failed_import(const std::vector<ImportJob>& jobs, std::string_view error_text);

// Applies an import's results: failures logged, the status, the new records stored and saved,
// the body list rebuilt and the first new body loaded.
void apply_bodies_imported(App& app, std::vector<ImportResult> results);

// Applies a body import's message: ends the busy state, then the results as above.
void apply_bodies_imported(App& app, job::BodiesImported&& message);

}  // namespace tvl::app::bodies
