// The Settings window's maintenance rows: the update check at start (General tab), the cache
// row with CLEAR CACHE, the logs row and the Deploy check section with the backups of mods
// moved aside (Advanced tab); and Clear Cache itself. Each row function draws its row top to
// bottom for one frame; the window draws the section labels ("Updates", "Cache", "Logs") and
// the spaces between the rows.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/base/status.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::settings {

// The texts of the rows' buttons and boxes.
inline constexpr std::string_view kCheckUpdatesOnStartLabel = "Check for updates on start";
inline constexpr std::string_view kCheckForUpdatesLabel = "CHECK FOR UPDATES";
inline constexpr std::string_view kOfferAgainLabel = "OFFER IT AGAIN";
inline constexpr std::string_view kClearCacheLabel = "CLEAR CACHE";
inline constexpr std::string_view kOpenLogsLabel = "OPEN LOGS";
inline constexpr std::string_view kRestoreLabel = "RESTORE";

// General tab, after "Updates": the checkbox "Check for updates on start" (a change saves the
// settings) and CHECK FOR UPDATES (opens the Check for Updates window, which checks when it
// makes sense); while a version is skipped, "Version {} is skipped at start" with OFFER IT
// AGAIN, which forgets the skip and saves.
void update_on_start_row(App& app);

// Advanced tab, after "Cache": the size text with "(extracted bodies, garment scans, builds)"
// and CLEAR CACHE, enabled only while no task is busy.
void cache_row(App& app);

// Advanced tab, after "Logs": the checkbox "Debug logging" (saved, and the running logger
// switched at once) and OPEN LOGS (the log folder in the file manager).
void logs_row(App& app);

// Advanced tab, last: drawn only when a deploy check has run or backups of moved mods exist
// (listed again every frame): 14 points of space, the label "Deploy check", the last check's
// age and verdict, and each backup folder with RESTORE.
void deploy_check_section(App& app);

// Deletes the cache (all but the imported bodies and garments), measures it again, forgets
// the listed game and loaded-mod garments, reports "Cache cleared ({:.1} MB)" with the bytes
// freed (or the reload's outcome), and loads a loaded game body again. The caller makes sure no
// task is busy.
Outcome clear_cache(App& app);

// Puts one backup of moved mods back: "Restored {} file(s) from {}" or the error "Restore: {}",
// then the Unique V rig framework is looked for again.
void restore_backup(App& app, const std::filesystem::path& backup_folder);

}  // namespace tvl::app::settings
