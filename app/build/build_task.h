// Starting the build room's workers (the deploy check, the mod build, the body export) through
// start_task, with the thread's start failure answered as the operation's refusal.
#pragma once

#include <optional>
#include <string>

#include "app/base/tasks.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::build {

// start_task over `spawner` (an empty one: spawn_worker): none when the worker runs, else the
// text start_task shows on the status line when the thread could not start ("internal error: {}").
std::optional<std::string> start_build_task(App& app, const TaskStart& start, TaskWork work, TaskFailure failure,
                                            const WorkerSpawner& spawner);

}  // namespace tvl::app::build
