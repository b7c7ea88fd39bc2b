// Saving a project: the Project record captured from the App, the refusal of protected
// targets, and the one place a project file is written.
#pragma once

#include <filesystem>
#include <vector>

#include "app/model/project/project.h"
#include "app/base/status.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::project {

// One include element per body-list row whose body key has a tick, in body-list order.
std::vector<ProjectInclude> collect_project_includes(const App& app);

// The kept edits of every body but the loaded one that still has a body-list row, in the
// map's order.
std::vector<ProjectBodyState> collect_other_body_states(const App& app);

// The project record of the App's state; needs a loaded body.
Project capture_project(const App& app);

// Nothing when a project or slider-set file may be written at `path`; the error refusing it in
// the game folder and the running program's folder. (Not the build's writability probe
// check_save_target in red4/game/mod_output.h.)
Outcome refuse_save_target(const App& app, const std::filesystem::path& path);

// Writes the App's project to `path` (used as given) and on success makes it the open,
// saved project; ends with "Saved {}" or the error.
Outcome save_project_to(App& app, const std::filesystem::path& path);

}  // namespace tvl::app::project
