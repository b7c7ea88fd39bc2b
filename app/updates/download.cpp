// The setup's download (start, worker, throttled progress, the pump's part) and its install.
#include "app/updates/download.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <system_error>
#include <utility>
#include <vector>

#include "app/base/app.h"
#include "app/base/logging.h"
#include "app/kit/settings/user_folders.h"
#include "app/base/status.h"
#include "app/updates/worker_start.h"
#include "app/updates/check.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "net/download.h"
#include "update/download_verify.h"
#include "update/installer.h"

namespace tvl::app::updates {

namespace fs = std::filesystem;
using update::UpdateCheckResult;
using update::UpdateDownload;

namespace {

// Downloads the offered setup on a worker thread and later starts it as the installer.
// `start_update_download` sets the state to Running and gives the worker its own copy of the
// manifest; the worker sends throttled progress and one finished message, which the `apply_*`
// functions turn into Done, Failed or no download. Each message carries a generation number, and
// one that differs from the current number is ignored. The cancel flag is shared by successive
// downloads, so a new one must wait until the last worker's alive flag is cleared.
// `install_update` needs Done and verifies the file again before launching it.
bool download_running(const update::UpdatesState& state) {
  return state.download && std::holds_alternative<UpdateDownload::Running>(state.download->value);
}

// The pointer leads into `state.last_result` and is valid until that is replaced; callers that go
// on to change state copy the manifest first. Null means that the last check offered nothing.
const update::Manifest* offered_manifest(const update::UpdatesState& state) {
  if (!state.last_result) return nullptr;
  const auto* available = std::get_if<UpdateCheckResult::Available>(&state.last_result->value);
  return available ? &available->manifest : nullptr;
}

// Deletes every entry of `folder` that is no folder itself; entries that cannot be read or
// deleted are left. A folder that cannot be listed (missing, say) is left alone.
void delete_files_in(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // Paths are gathered first and deleted afterwards, so the folder does not change under the
  // iterator.
  std::vector<fs::path> files;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code kind_error;
    // Looks at the entry itself and does not follow links: a link to a folder is deleted as a
    // link, and the folder it points to is untouched.
    const fs::file_status status = it->symlink_status(kind_error);
    if (kind_error || fs::is_directory(status)) continue;
    files.push_back(it->path());
  }
  for (const fs::path& file : files) {
    std::error_code ignored;
    fs::remove(file, ignored);
  }
}

// Clears the worker's alive flag however the worker ends, before its last message goes out.
struct AliveFlagGuard {
  // Shared with the App's state, so the flag stays valid whichever side lets go of it first.
  std::shared_ptr<std::atomic<bool>> flag;
  ~AliveFlagGuard() {
    if (flag) flag->store(false);
  }
};

}  // namespace

fs::path updates_folder() { return settings::data_folder() / "updates"; }

// The initial `last_report_` calls `now_`, so `now_` must stay declared before it in the class:
// members are initialised in declaration order.
DownloadProgressReporter::DownloadProgressReporter(JobSender sender, uint64_t generation, uint64_t manifest_size,
                                                   Clock now)
    : sender_(std::move(sender)),
      generation_(generation),
      manifest_size_(manifest_size),
      now_(std::move(now)),
      // a second ago, so the first report goes out at once
      last_report_(now_() - std::chrono::seconds(1)) {}

// With the 100 ms interval, calls at 0, 40 and 110 ms send the first and the third. A dropped call
// is not kept for later, since the next one carries a newer count.
void DownloadProgressReporter::report_download_progress(uint64_t done, std::optional<uint64_t> total) {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  // Lets the final count through even inside the interval, so the bar can reach its end. Without a
  // server total no call counts as complete.
  const bool complete = total && done == *total;
  if (now - last_report_ < kProgressInterval && !complete) return;
  // Moved on by sent reports alone; if dropped calls moved it too, a fast stream of calls could
  // hold back progress for good.
  last_report_ = now;
  (void)sender_.send(job::UpdateDownloadProgress{generation_, done, total ? *total : manifest_size_});
}

std::expected<void, std::string> start_update_download(App& app) {
  update::UpdatesState& state = app.updates;
  // An earlier download's worker may still run after a check set its download aside.
  if (download_running(state) || state.download_worker_alive->load())
    return std::unexpected("a download is already running");
  const update::Manifest* offered = offered_manifest(state);
  if (offered == nullptr) return std::unexpected("no update to download; check first");
  // A copy, because the job takes the manifest to another thread while a new check may replace
  // `last_result`.
  update::Manifest manifest = *offered;
  // The name is settled before anything is deleted or changed, so this refusal leaves earlier
  // files and state as they were.
  const std::optional<std::string> file_name = update::installer_file_name(manifest);
  if (!file_name) return std::unexpected("the update's URL does not name a setup .exe");

  const fs::path folder = updates_folder();
  // Clears out earlier setups. This relies on the refusal above: no worker is still writing into
  // the folder.
  delete_files_in(folder);
  fs::path destination = folder / *file_name;
  (void)state.download_cancel->exchange(false);
  // Shows a total from the first frame: until progress arrives, the window reads 0.0 MB of the
  // manifest's size.
  state.download = UpdateDownload{UpdateDownload::Running{0, manifest.size}};
  app.tasks.status = status_info(fmt::format("Downloading version {}...", manifest.version));

  // Raised before the job is built, so the job, its messages and the state agree on one number.
  const uint64_t generation = ++state.download_generation;
  // A fresh flag for each download, set before the thread starts, so there is no moment when a
  // started worker looks finished.
  auto alive = std::make_shared<std::atomic<bool>>(true);
  state.download_worker_alive = alive;
  UpdateDownloadJob job{generation, std::move(manifest), std::move(destination), state.download_cancel, alive};
  // No running flag is passed here; the Running state and the alive flag do that work.
  auto started = start_update_worker(
      app, TaskStart{},
      [job = std::move(job)](const JobSender& jobs) -> JobMessage { return update_download_worker(job, jobs); },
      [generation](std::string error) -> JobMessage {
        return job::UpdateDownloadFinished{generation, std::unexpected(std::move(error))};
      });
  if (started) return {};
  // The worker never ran: the download ends here, as its finished message would end it.
  alive->store(false);
  const std::string error = fmt::format("could not start the download: {}", started.error());
  state.download = UpdateDownload{UpdateDownload::Failed{error}};
  app.tasks.status = status_error(fmt::format("Update download failed: {}", error));
  // Reported as success because the refusals alone leave the state unchanged. Callers that want
  // this failure find it in `state.download` as Failed.
  return {};
}

job::UpdateDownloadFinished update_download_worker(const UpdateDownloadJob& job, const JobSender& sender) {
  // Declared first, so it is destroyed last, after the file has been removed and the result built.
  // Once the flag is down this worker no longer touches the folder.
  const AliveFlagGuard alive{job.worker_alive};
  DownloadProgressReporter reporter(sender, job.generation, job.manifest.size);
  const net::TransferProgress progress = [&reporter](uint64_t done, std::optional<uint64_t> total) {
    reporter.report_download_progress(done, total);
  };
  // Starts as the success value, the path; a failed download or verification replaces it with the
  // error text.
  std::expected<fs::path, std::string> outcome = job.destination;
  // the signed size is all the setup may be: a longer body stops as soon as it passes it
  net::DownloadLimits limits;
  limits.max_bytes = job.manifest.size;
  if (auto downloaded = net::http_download(job.manifest.url, job.destination, progress, *job.cancel, limits);
      !downloaded) {
    outcome = std::unexpected(std::move(downloaded.error()));
  } else if (auto verified = update::verify_download(job.destination, job.manifest); !verified) {
    outcome = std::unexpected(verified.error().display());
  }
  // Covers a cancelled, broken or unverified download alike, so a partial or wrong file is not
  // kept. A failed removal is ignored and the first error is still the one reported.
  if (!outcome) {
    std::error_code ignored;
    fs::remove(job.destination, ignored);
  }
  return job::UpdateDownloadFinished{job.generation, std::move(outcome)};
}

void apply_update_download_progress(App& app, job::UpdateDownloadProgress&& message) {
  update::UpdatesState& state = app.updates;
  // An old worker may still report after its download was set aside; its counts must not move the
  // new download's bar.
  if (message.generation != state.download_generation || !state.download) return;
  if (auto* running = std::get_if<UpdateDownload::Running>(&state.download->value)) {
    running->done = message.done;
    running->total = message.total;
  }
}

void apply_update_download_finished(App& app, job::UpdateDownloadFinished&& message) {
  update::UpdatesState& state = app.updates;
  // A download set aside by a check, or replaced since, has no say over the current one.
  if (message.generation != state.download_generation) return;
  if (message.outcome) {
    app.tasks.status = status_info("Update downloaded and checked; ready to install");
    // The path is moved out of the message, and Done then holds the file that `install_update`
    // will start.
    state.download = UpdateDownload{UpdateDownload::Done{std::move(*message.outcome)}};
  } else if (message.outcome.error() == "cancelled") {
    // A cancel is the user's own choice: it clears the download, so the window offers it afresh
    // instead of showing a failure.
    app.tasks.status = status_info("Download cancelled");
    state.download.reset();
  } else {
    // The status text is formatted before the error is moved into the state on the next line; the
    // other order would print a moved-from string.
    app.tasks.status = status_error(fmt::format("Update download failed: {}", message.outcome.error()));
    state.download = UpdateDownload{UpdateDownload::Failed{std::move(message.outcome.error())}};
  }
}

void install_update(App& app) {
  update::UpdatesState& state = app.updates;
  const UpdateDownload::Done* done =
      state.download ? std::get_if<UpdateDownload::Done>(&state.download->value) : nullptr;
  const update::Manifest* offered = offered_manifest(state);
  // Both are needed: the file to start and the manifest to check it against. A later check can
  // replace the offer while the download stays.
  if (done == nullptr || offered == nullptr) {
    app.tasks.status = status_error("Download the update first");
    return;
  }
  // Copies, not references: replacing `state.download` below destroys the Done that `done` points
  // to.
  const fs::path setup = done->path;
  const update::Manifest manifest = *offered;
  // The file may have changed on disk since the download finished, perhaps long ago. A mismatch
  // turns Done into Failed, so the window offers a new download.
  if (auto verified = update::verify_download(setup, manifest); !verified) {
    const std::string text = verified.error().display();
    state.download = UpdateDownload{UpdateDownload::Failed{text}};
    app.tasks.status = status_error(fmt::format("The downloaded update no longer checks out: {}", text));
    return;
  }

  // One log per version: version 1.4.0 writes setup-1.4.0.log.
  const fs::path log_file = log_dir() / fmt::format("setup-{}.log", manifest.version);
  // Both hives are always asked, HKCU first.
  const bool under_current_user = app.env.update_services.find_install_location("HKCU");
  const bool under_machine = app.env.update_services.find_install_location("HKLM");
  const std::vector<std::string> arguments =
      update::installer_arguments(update::install_scope(under_current_user, under_machine), log_file);
  TVL_INFO(kUpdatesLogTarget, "starting the installer: {} {}", decode_utf8_lossy(setup.native()),
           fmt::join(arguments, " "));
  // Launching comes before any step towards closing, so a failed start leaves the window, the
  // download and the application as they were, ready for another try.
  if (auto launched = app.env.update_services.launch_installer(setup, arguments); !launched) {
    app.tasks.status = status_error(fmt::format("Could not start the installer: {}", launched.error().display()));
    return;
  }
  state.installing = true;
  windows::close_help(app.windows);
  // The setup replaces the program: the close is not held for unsaved changes.
  app.project.close_confirmed = true;
  // Comes last, since the close must already find `installing` and `close_confirmed` set. Without
  // a window context there is nothing to close.
  if (app.main_window.ctx) app.main_window.ctx->close();
}

}  // namespace tvl::app::updates
