// What the deploy check hands the user-interface thread: the mods in the way, the Vortex
// manifests seen, what the shaped body needs of other mods, the problems to show and the
// Unique V rig framework found, with the moment the check ran.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "red4/mods/conflicts.h"
#include "red4/mods/dependencies.h"
#include "red4/mods/unique_v.h"

namespace tvl::red4 {

struct DeployCheckReport {
  std::vector<ConflictingMod> conflicts;         // find_conflicting_mods' rows
  std::vector<std::filesystem::path> manifests;  // its Vortex manifests
  BodyDependencies dependencies;                 // three empty lists when the dependency check failed
  // the dependency check's failure or missing-files summary first, then the Unique V warnings
  std::vector<std::string> problems;
  UniqueVFramework unique_v_framework;           // no archive found: `legacy` absent
  std::chrono::steady_clock::time_point check_time{};  // when the check ran
};

}  // namespace tvl::red4
