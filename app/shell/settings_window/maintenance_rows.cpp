// The Settings window's maintenance rows and Clear Cache.
#include "app/shell/settings_window/maintenance_rows.h"

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include <imgui.h>

#include "app/base/app.h"
#include "app/bodies/body_load.h"
#include "app/build/deploy_check.h"
#include "app/build/unique_v.h"
#include "app/base/logging.h"
#include "app/kit/settings/cache_folder.h"
#include "app/kit/settings/guide.h"
#include "app/kit/settings/settings_file.h"
#include "app/kit/settings/user_folders.h"
#include "app/base/status_row.h"
#include "app/updates/check.h"
#include "app/model/wardrobe/wardrobe.h"
#include "core/base/text.h"
#include "gui/controls.h"
#include "gui/palette.h"
#include "gui/widgets.h"
#include "red4/mods/moved_mods.h"

namespace tvl::app::settings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCheckUpdatesOnStartHover =
    "Once a day, quietly. A new version is mentioned in the status line and offered under Help > Check for "
    "Updates; nothing is downloaded or installed until you say so.";
constexpr std::string_view kCheckForUpdatesHover = "Look for a new version now";
constexpr std::string_view kOfferAgainHover = "Forget the skip; the next check mentions it again";
constexpr std::string_view kClearCacheHover =
    "Deletes cached game files; imported bodies are kept. The loaded body is extracted again.";
constexpr std::string_view kWaitForTaskText = "Wait for the current task to finish";
constexpr std::string_view kDebugLoggingHover = "Also log WolvenKit's full output; for bug reports";
constexpr std::string_view kOpenLogsHover = "Open the folder with the app's log files";
constexpr std::string_view kRestoreHover = "Put the files back into the game";
constexpr float kBeforeDeployCheck = 14.0f;  // points

std::string readable_path(const fs::path& path) { return decode_utf8_lossy(path.native()); }

void secondary_text(std::string text) { gui::label(gui::colored_text(std::move(text), gui::palette().text_secondary)); }

// "Last check {} ago: {}" for the App's last deploy check.
std::string last_check_text(const red4::DeployCheckReport& report) {
  // The steady clock keeps the age right when the system's time of day is changed.
  const auto age = std::chrono::steady_clock::now() - report.check_time;
  // A negative age is raised to zero first, since the unsigned conversions below would turn it
  // into a huge number.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(age, decltype(age)::zero()));
  // Splits the age into whole seconds and the remaining nanoseconds: 2.5 seconds, or 2,500,000,000
  // ns, gives 2 and 500,000,000.
  const uint64_t seconds = static_cast<uint64_t>(nanos.count() / 1'000'000'000);
  const uint32_t rest = static_cast<uint32_t>(nanos.count() % 1'000'000'000);
  return fmt::format("Last check {} ago: {}", format_elapsed(seconds, rest),
                     build::deploy_check_clear(report) ? "nothing in the way" : "see the deploy dialog");
}

}  // namespace

void update_on_start_row(App& app) {
  const gui::Response box = gui::checkbox(kCheckUpdatesOnStartLabel, app.settings.check_updates_on_start);
  gui::hover_text(box, kCheckUpdatesOnStartHover);
  if (box.changed) save_settings(app.settings);
  const gui::Response check = gui::button(kCheckForUpdatesLabel);
  gui::hover_text(check, kCheckForUpdatesHover);
  if (check.clicked) updates::open_updates_window(app);
  // The rest of the section is about a skipped version, so without one it ends here.
  if (!app.settings.update_skip_version) return;
  secondary_text(fmt::format("Version {} is skipped at start", *app.settings.update_skip_version));
  ImGui::SameLine();
  const gui::Response offer = gui::button(kOfferAgainLabel);
  gui::hover_text(offer, kOfferAgainHover);
  if (offer.clicked) {
    // Clearing the stored version makes this line and its button disappear from the next frame on.
    // The text above was formatted before the reset, so nothing reads the empty value.
    app.settings.update_skip_version.reset();
    save_settings(app.settings);
  }
}

void cache_row(App& app) {
  // The size is the one kept in the Settings window's state, so this row may be drawn only while
  // that state exists. It is not measured per frame; `clear_cache` renews it.
  secondary_text(fmt::format("{}  (extracted bodies, garment scans, builds)", cache_size_text(app.windows.settings->cache_size)));
  ImGui::SameLine();
  const bool idle = !app.tasks.busy;
  const gui::Response clear = gui::button(kClearCacheLabel, idle);
  gui::hover_text(clear, idle ? kClearCacheHover : kWaitForTaskText);
  // The idle test is repeated beside the click, so the cache is not cleared under a running task
  // even if the disabled button should report one.
  if (clear.clicked && idle) show_outcome(app, clear_cache(app));
}

void logs_row(App& app) {
  const gui::Response box = gui::checkbox("Debug logging", app.settings.debug_logging);
  gui::hover_text(box, kDebugLoggingHover);
  if (box.changed) {
    save_settings(app.settings);
    // Saving alone would only keep the choice; this call applies it to the running app.
    set_debug_logging(app.settings.debug_logging);
  }
  ImGui::SameLine();
  const gui::Response open = gui::button(kOpenLogsLabel);
  gui::hover_text(open, kOpenLogsHover);
  if (open.clicked) open_in_explorer(readable_path(log_dir()));
}

void deploy_check_section(App& app) {
  // The backups are listed anew on each draw, so a folder that was added or removed shows up
  // without any refresh.
  const std::vector<fs::path> backups = red4::list_moved_mod_backups(build::moved_mods_folder());
  // With neither a backup nor a past check the whole section is left out, its gap and heading
  // included.
  if (backups.empty() && !app.build.deploy.last_check) return;
  gui::add_space(kBeforeDeployCheck);
  gui::label(gui::field_label("Deploy check"));
  if (app.build.deploy.last_check) secondary_text(last_check_text(*app.build.deploy.last_check));
  if (backups.empty()) return;
  secondary_text("Mods moved aside");
  for (const fs::path& backup : backups) {
    const std::string path = readable_path(backup);
    secondary_text(path);
    ImGui::SameLine();
    // Dear ImGui shows only the text before "##" but builds the identifier from the whole label.
    // The path keeps the otherwise equal buttons of several backups apart.
    const gui::Response restore = gui::button(fmt::format("{}##{}", kRestoreLabel, path));
    gui::hover_text(restore, kRestoreHover);
    // The restore gets the real path and not its lossy display text. The loop runs over a local
    // list, so it can go on after the restore has changed the folders on disk.
    if (restore.clicked) restore_backup(app, backup);
  }
}

Outcome clear_cache(App& app) {
  const uint64_t freed = delete_cache_entries(data_folder());
  // Measured after the deletion, so the row shows what is left. The check lets this run without an
  // open Settings window.
  if (app.windows.settings) app.windows.settings->cache_size = data_folder_size();
  wardrobe::forget_listed_garments(app.wardrobe);
  wardrobe::mark_refit_stale(app.garment_preview);
  // Counts in decimal megabytes: 12,340,000 bytes freed reads "12.3 MB".
  Outcome outcome = status_info_owned(fmt::format("Cache cleared ({:.1f} MB)", static_cast<double>(freed) / 1e6));
  // an imported body's files live in "imported", which stays; a game body is extracted again
  if (app.shaping.loaded && !app.shaping.loaded->entry.imported) {
    // A copy, because loading works on the same App and may replace the loaded body this entry
    // comes from.
    BodyEntry entry = app.shaping.loaded->entry;
    // The cache message and the outcome of the load are combined, so the caller gets a single
    // outcome for both steps.
    outcome = last_told(std::move(outcome), bodies::load_body(app, std::move(entry)));
  }
  return outcome;
}

void restore_backup(App& app, const fs::path& backup_folder) {
  // The result is either a file count or an error. The test below asks which of the two it is, so
  // a restore of zero files still counts as a success and reports 0.
  const red4::RestoreOutcome restored = red4::restore_moved_mods(backup_folder);
  if (restored)
    app.tasks.status = status_info_owned(fmt::format("Restored {} file(s) from {}", *restored, readable_path(backup_folder)));
  else
    app.tasks.status = status_error(fmt::format("Restore: {}", restored.error()));
  // Runs after a failed restore as well as after a successful one, since it stands outside both
  // branches.
  build::refresh_unique_v_framework(app);
}

}  // namespace tvl::app::settings
