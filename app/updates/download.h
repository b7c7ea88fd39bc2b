// Downloading the offered setup into the updates folder with throttled progress and cancel,
// checking it against the manifest, applying the download's messages, and installing it: the
// setup started silently in the right scope with a log file, and the application closed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/base/jobs.h"
#include "net/http.h"
#include "update/manifest.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::updates {

// Progress reaches the user-interface thread at most once in this time (plus the last report).
inline constexpr std::chrono::milliseconds kProgressInterval{100};

// The per-user folder the setup is downloaded into: data_folder() joined with "updates".
std::filesystem::path updates_folder();

// What the download thread owns.
struct UpdateDownloadJob {
  uint64_t generation = 0;  // the download's number, carried by its messages
  update::Manifest manifest;
  std::filesystem::path destination;
  std::shared_ptr<net::CancelFlag> cancel;
  std::shared_ptr<std::atomic<bool>> worker_alive;  // cleared when the worker ends
};

// The throttled progress callback of one download: a report when kProgressInterval passed
// since the last one, or when the server's total is reached; the total sent is the server's,
// else the manifest's size.
class DownloadProgressReporter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The first report goes out at once.
  DownloadProgressReporter(JobSender sender, uint64_t generation, uint64_t manifest_size,
                           Clock now = std::chrono::steady_clock::now);

  // The TransferProgress of http_download; runs on the download thread.
  void report_download_progress(uint64_t done, std::optional<uint64_t> total);

 private:
  JobSender sender_;
  uint64_t generation_;
  uint64_t manifest_size_;
  Clock now_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_report_;
};

// Starts downloading the offered setup. Refusals (nothing changed): "a download is already
// running" (also while an earlier download's worker is still alive), "no update to download;
// check first", "the update's URL does not name a setup .exe". Empties the updates folder
// (files only, the folder not created), resets the cancel flag, sets Running with the
// manifest's size and "Downloading version {}...". A thread that cannot start leaves the
// download Failed "could not start the download: {}".
std::expected<void, std::string> start_update_download(App& app);

// The download thread's body: http_download then verify_download; the file deleted on
// failure; the one UpdateDownloadFinished message (sent by the task helper).
job::UpdateDownloadFinished update_download_worker(const UpdateDownloadJob& job, const JobSender& sender);

// The job pump's application of a progress message: only while the download runs, and only
// for the current download.
void apply_update_download_progress(App& app, job::UpdateDownloadProgress&& message);

// The job pump's application of a finished message of the current download: none after a
// cancel ("Download cancelled"), Failed with the text, or Done with the path.
void apply_update_download_finished(App& app, job::UpdateDownloadFinished&& message);

// INSTALL NOW: verifies the file again, finds the scope (HKCU, then HKLM), starts the setup
// with its silent arguments and "/LOG=" in the log folder, and on success closes the window
// and the application. Failures go to the status line and keep the application open.
void install_update(App& app);

}  // namespace tvl::app::updates
