// The application's update state for one run (check, download, install) and the `updates`
// object that agents read: eleven keys in a fixed order, built afresh on every call from the
// state, three update settings and the manifest address in force.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/base/json.h"
#include "net/http.h"
#include "update/update_check.h"

namespace tvl::update {

// The state of the setup download.
struct UpdateDownload {
  struct Running {
    uint64_t done = 0;              // bytes received so far
    std::optional<uint64_t> total;  // bytes expected
    bool operator==(const Running&) const = default;
  };
  struct Done {
    std::filesystem::path path;  // the downloaded and verified setup file
    bool operator==(const Done&) const = default;
  };
  struct Failed {
    std::string error;  // why, without a prefix
    bool operator==(const Failed&) const = default;
  };

  std::variant<Running, Done, Failed> value;

  bool operator==(const UpdateDownload&) const = default;
};

// The App's update fields; they last for one run and are not saved.
struct UpdatesState {
  bool checking = false;                         // a check thread runs; no second one starts
  std::optional<UpdateCheckResult> last_result;  // the last check's outcome in this run
  bool notice = false;                           // an automatic check found a version to offer
  std::optional<std::chrono::steady_clock::time_point> last_check;  // when the last result was applied
  std::optional<UpdateDownload> download;                            // none before a download and after a cancel
  std::shared_ptr<net::CancelFlag> download_cancel = std::make_shared<net::CancelFlag>(false);
  bool installing = false;  // the setup has been started and the application is closing
  // Raised by every download start and by a check that sets the download aside; a download's
  // messages carry the number it started with, so an earlier download's change nothing.
  uint64_t download_generation = 0;
  // True while the last started download's worker runs; the worker clears it before its
  // finished message, so no second worker ever shares the updates folder with it.
  std::shared_ptr<std::atomic<bool>> download_worker_alive = std::make_shared<std::atomic<bool>>(false);
};

// The update settings the object reports (kept in the settings file).
struct UpdateSettings {
  bool check_updates_on_start = true;
  std::optional<uint64_t> update_last_check;         // Unix seconds of the last applied result
  std::optional<std::string> update_skip_version;    // the version the user chose to skip, as stored
};

// {"current_version", "configured", "manifest_url", "check_on_start", "last_check",
//  "skip_version", "checking", "result", "notice", "download", "installing"}; absent values as
// null. `result` is {"kind": "not_configured" | "up_to_date" | "available" (+ version,
// published, notes, url, size, sha256, required, skipped) | "failed" (+ error)}; `download` is
// {"state": "running" (+ done, total) | "done" (+ path) | "failed" (+ error)}.
Json updates_state_json(const UpdatesState& state, const UpdateSettings& settings);

}  // namespace tvl::update
