// The update check: its start, its thread, applying its result, and the rules that start it.
#include "app/updates/check.h"

#include <fmt/format.h>

#include <utility>

#include "app/base/app.h"
#include "app/model/settings/settings.h"
#include "app/kit/settings/settings_file.h"
#include "app/base/status.h"
#include "app/updates/worker_start.h"
#include "core/base/log.h"
#include "net/endpoints.h"
#include "net/http.h"

namespace tvl::app::updates {

namespace {

using update::UpdateCheckResult;

// Runs an update check from start to applied result. A start either ends at once (no usable
// address, or a thread that cannot start) or hands a job to a worker, whose one message comes back
// to `apply_update_checked` and is sorted by kind into the `apply_*` helpers. They share
// `app.updates`: `checking` allows one check at a time, `last_result` feeds the window and the
// badge, and `notice` raises the badge. The `automatic` flag travels with the job and back,
// because an automatic check that fails or finds nothing new leaves the status line alone.
void apply_failed(App& app, const UpdateCheckResult::Failed& failed, bool automatic) {
  TVL_WARN(kUpdatesLogTarget, "update check failed: {}", failed.error);
  app.updates.last_result = UpdateCheckResult{failed};
  if (!automatic) app.tasks.status = status_error(fmt::format("Could not check for updates: {}", failed.error));
}

// Lowers the notice as well, so a badge raised by an earlier check does not outlive the offer it
// announced.
void apply_up_to_date(App& app, bool automatic) {
  app.updates.last_result = UpdateCheckResult{UpdateCheckResult::UpToDate{}};
  app.updates.notice = false;
  if (!automatic) app.tasks.status = status_info(fmt::format("Version {} is the latest", net::kProgramVersion));
}

void apply_available(App& app, UpdateCheckResult::Available&& available, bool automatic) {
  update::UpdatesState& state = app.updates;
  // Copied because `available` is moved into `result` below, while the version is still needed for
  // the log and the status texts.
  const std::string version = available.manifest.version;
  // Read before the setting may be cleared, so it says what the user had chosen when the result
  // arrived. The skip matches one exact version: skipping 1.2.0 does not silence 1.3.0.
  const bool skipped = app.settings.update_skip_version && *app.settings.update_skip_version == version;
  // A required update cannot stay skipped.
  if (available.required && skipped) {
    app.settings.update_skip_version.reset();
    settings::save_settings(app.settings);
  }
  // Wrapped before the comparison, so that like is compared with like: the stored result against
  // the new one.
  UpdateCheckResult result{std::move(available)};
  // The very same manifest keeps what was downloaded for it; any other forgets it: a download
  // still under way for the old one is told to stop, and its messages count as an earlier
  // download's from now on.
  if (state.last_result != result) {
    // Resetting the download does not stop its thread. The shared flag asks it to stop, and the
    // raised generation makes its late messages miss.
    if (state.download && std::holds_alternative<update::UpdateDownload::Running>(state.download->value))
      state.download_cancel->store(true);
    state.download.reset();
    ++state.download_generation;
  }
  // Read from `result`, since `available` has been moved from.
  const bool required = std::get<UpdateCheckResult::Available>(result.value).required;
  state.last_result = std::move(result);
  // The result is already stored, so the window still offers the skipped version; just the badge
  // and the status text are withheld. A manual check goes on and reports it.
  if (skipped && !required && automatic) {
    TVL_INFO(kUpdatesLogTarget, "update check: {} is available but skipped", version);
    return;
  }
  if (automatic) {
    // The badge is for automatic finds. After a manual check the status text is enough and the
    // notice is lowered.
    state.notice = true;
    app.tasks.status = status_info(fmt::format("Version {} is available: Help > Check for Updates", version));
  } else {
    state.notice = false;
    app.tasks.status = status_info(fmt::format("Version {} is available", version));
  }
}

}  // namespace

void start_update_check(App& app, bool automatic) {
  update::UpdatesState& state = app.updates;
  // A second start is dropped, not queued. A manual request made during an automatic check
  // therefore gets that check's quieter ending.
  if (state.checking) return;
  std::string url = net::update_manifest_url();
  if (!net::updates_enabled_for(url)) {
    state.last_result = UpdateCheckResult{UpdateCheckResult::NotConfigured{}};
    if (!automatic) app.tasks.status = status_info("This build has no update address; see Help > About");
    return;
  }

  // The job takes its own copy of the check function, so the thread's body works without touching
  // the App.
  UpdateCheckJob job{std::move(url), automatic, app.env.update_services.check};
  // An automatic check stays silent, even about a thread that could not start.
  auto started = start_update_worker(
      app, TaskStart{.running_flag = &state.checking},
      [job = std::move(job)](const JobSender&) -> JobMessage { return update_check_thread(job); },
      [automatic](std::string error) -> JobMessage {
        // Turns an error text from the worker helper into an ordinary Failed result, so it goes
        // through the same application as any other failed check.
        return job::UpdateChecked{UpdateCheckResult{UpdateCheckResult::Failed{std::move(error)}}, automatic};
      });
  if (started) return;
  // Every started check ends with one result; a thread that never ran is that result at once.
  state.checking = false;
  // Goes straight to the failure helper, so `last_check` and the saved check time stay as they
  // were: an attempt that never ran does not delay the next one.
  apply_failed(app, {fmt::format("could not start the update check: {}", started.error())}, automatic);
}

job::UpdateChecked update_check_thread(const UpdateCheckJob& job) {
  return job::UpdateChecked{job.check(job.manifest_url), job.automatic};
}

void apply_update_checked(App& app, job::UpdateChecked&& message) {
  update::UpdatesState& state = app.updates;
  state.checking = false;
  // Two clocks for two rules: the monotonic time serves the window's recheck limit within this
  // run, the Unix time is saved for the start-up rule of later runs. Both are set for failed
  // checks too.
  state.last_check = monotonic_now(app);
  app.settings.update_last_check = app.env.update_services.unix_now();
  settings::save_settings(app.settings);

  std::visit(
      [&](auto&& result) {
        using T = std::decay_t<decltype(result)>;
        if constexpr (std::is_same_v<T, UpdateCheckResult::Failed>) {
          apply_failed(app, result, message.automatic);
        } else if constexpr (std::is_same_v<T, UpdateCheckResult::UpToDate>) {
          apply_up_to_date(app, message.automatic);
        } else if constexpr (std::is_same_v<T, UpdateCheckResult::Available>) {
          apply_available(app, std::move(result), message.automatic);
        } else {
          // The check thread never reports NotConfigured; it is recorded as the start does.
          state.last_result = UpdateCheckResult{result};
        }
      },
      std::move(message.result.value));
}

void open_updates_window(App& app) {
  update::UpdatesState& state = app.updates;
  windows::open_updates(app.windows);
  // Opening the window counts as having looked, so the badge goes even if no new check starts.
  state.notice = false;
  if (state.checking || state.download) return;
  if (state.last_check) {
    // A clock that went backwards counts as no time passed.
    const auto since = std::max(monotonic_now(app) - *state.last_check, std::chrono::steady_clock::duration::zero());
    // The cast drops fractions: 59.9 seconds become 59 and the old result stands, while 60.0
    // starts a new check.
    if (std::chrono::duration_cast<std::chrono::seconds>(since) < kRecheckAfter) return;
  }
  start_update_check(app, false);
}

void skip_update_version(App& app) {
  update::UpdatesState& state = app.updates;
  if (state.last_result) {
    // With any other result there is no version to skip, and the call does no more than close the
    // window.
    if (const auto* available = std::get_if<UpdateCheckResult::Available>(&state.last_result->value)) {
      const std::string& version = available->manifest.version;
      app.settings.update_skip_version = version;
      settings::save_settings(app.settings);
      state.notice = false;
      app.tasks.status = status_info(fmt::format("Skipping version {}; Help > Check for Updates offers it again", version));
    }
  }
  windows::close_help(app.windows);
}

void check_updates_at_start(App& app) {
  if (!app.settings.check_updates_on_start) return;
  // Tested here as well as in `start_update_check`, so a build without an address logs the reason
  // and leaves `last_result` empty instead of NotConfigured.
  if (!net::updates_enabled_for(net::update_manifest_url())) {
    TVL_INFO(kUpdatesLogTarget, "update check skipped: no update address in this build");
    return;
  }
  if (settings::update_check_due(app.settings, app.env.update_services.unix_now())) {
    start_update_check(app, true);
    return;
  }
  TVL_DEBUG(kUpdatesLogTarget, "update check skipped: checked within the last day");
}

}  // namespace tvl::app::updates
