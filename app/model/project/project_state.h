// The open project on the App: its file, the project waiting for its body, the unsaved-change
// baseline and the action held behind the unsaved-changes prompt.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/model/project/fingerprint.h"
#include "app/model/project/project.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::project {

// The project's record on the App (`app.project`).
struct ProjectState {
  std::optional<std::filesystem::path> path;      // the project file saved or opened; none: unsaved
  std::optional<Project> pending;                 // opened, waiting for its body to be installed
  std::optional<uint64_t> saved_fingerprint;      // the fingerprint that last counted as saved
  std::optional<UnsavedReason> held_action;       // waiting behind the unsaved-changes prompt
  bool close_confirmed = false;                   // the main window may close without asking
};

}  // namespace tvl::app::project
