// Opening a project in two phases: the file's kept edits, ticks and group settings at once,
// then, when its body has been installed, the slider set, values, output choices and filter.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/model/bodies/body.h"
#include "app/model/project/project.h"
#include "app/base/status.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::project {

// Log target of the project's own log lines.
inline constexpr std::string_view kProjectsLogTarget = "tavrel::app::projects";

// The first body-list row a project names: a game body by its normalised depot path, an
// imported body by its folder compared component by component; the label plays no part.
std::optional<BodyEntry> find_project_body(const std::vector<BodyEntry>& bodies, const ProjectBody& body);

// Phase 1: reads the file, restores what does not depend on the loaded body, holds the record
// pending and starts loading its body; an imported body loads within the call, and phase 2
// follows at once (or the record is dropped when it failed). A refusal changes nothing and is
// the outcome; so is the imported body's load or phase 2's.
Outcome open_project_from(App& app, const std::filesystem::path& path);

// Phase 2, the step after a body's install (the job pump's after a game body's load, phase 1's
// own after an imported body's): applies the pending project to it; nothing when none is
// pending. `loaded` is the install's outcome: "Opened {}" follows it unless it, or choosing the
// project's slider set, failed.
Outcome apply_pending_project(App& app, Outcome loaded);

// The pending project's body failed to load: the project is dropped and its path forgotten,
// so nothing lands on the next body and no Save overwrites the file; nothing when none is
// pending.
void drop_pending_project(App& app);

}  // namespace tvl::app::project
