// The deploy check's record as the rest of the program reads it: whether it is clear, how many
// mods are in the way, its JSON for the agents' state, and the folder that receives the mods
// moved aside.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "red4/mods/deploy_check_report.h"

namespace tvl::app::build {

// True when every conflicting mod is used as installed (or there is none) and the check found
// no problem.
bool deploy_check_clear(const red4::DeployCheckReport& report);

// The mods managed by Vortex plus the mods installed by hand: what stands in the way.
std::size_t deploy_check_in_the_way(const red4::DeployCheckReport& report);

// The check as JSON, keys in this order: clear, seconds_ago (whole seconds from the check to
// `now`, never negative), problems, vortex_managed, hand_installed, used (conflict objects:
// path, mod, vortex, reasons, blocking, dependency), manifest, body_needs {from_mods, missing},
// unique_v_framework (the framework archive's path, null without one).
Json deploy_check_state_json(const red4::DeployCheckReport& report,
                             std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The display text of each path, in order.
std::vector<std::string> paths_to_strings(std::span<const std::filesystem::path> paths);

// The folder that receives mods moved aside: "moved_mods" in the local data folder (not
// created here; each move makes a backup folder of its own below it).
std::filesystem::path moved_mods_folder();

}  // namespace tvl::app::build
