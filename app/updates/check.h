// The update check and the App's update state: starting a check (automatic at start-up or
// manual), the check thread, applying its result, opening the Check for Updates window,
// skipping a version, and the start-up rule.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "app/base/jobs.h"
#include "update/update_check.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::updates {

// The log target of the update flow.
inline constexpr std::string_view kUpdatesLogTarget = "tavrel::app::updates";

// Opening the window starts a new check only when the last one finished at least this long ago.
inline constexpr std::chrono::seconds kRecheckAfter{60};

// What the check thread owns: the manifest address, whether the check is the automatic one,
// and the check itself (the App's update services).
struct UpdateCheckJob {
  std::string manifest_url;
  bool automatic = false;
  std::function<update::UpdateCheckResult(std::string_view)> check;
};

// Starts a check unless one runs. Without a usable manifest address the result becomes
// NotConfigured (a manual check says so in the status line) and no thread starts. A thread
// that cannot start ends the check at once as Failed "could not start the update check: {}".
void start_update_check(App& app, bool automatic);

// The check thread's body: the check's one UpdateChecked message (sent by the task helper).
job::UpdateChecked update_check_thread(const UpdateCheckJob& job);

// The job pump's application of a check result: the flags, `update_last_check` saved, then
// the result with the skip and required rules; an Available result equal in every field to the
// last one keeps the download, any other forgets it (and cancels a running one).
void apply_update_checked(App& app, job::UpdateChecked&& message);

// Opens the Check for Updates window (closing About, the two take turns), lowers the notice,
// and starts a manual check when none runs, none finished within kRecheckAfter and no download
// exists.
void open_updates_window(App& app);

// Skips the available version (the setting saved, the notice lowered, a status), then closes
// the window in every case.
void skip_update_version(App& app);

// The start-up rule: with `check_updates_on_start` on and an update address in this build,
// an automatic check when `update_check_due` says so; otherwise a log line says why not.
void check_updates_at_start(App& app);

}  // namespace tvl::app::updates
