// The build room's task start.
#include "app/build/build_task.h"

#include <utility>

#include <fmt/format.h>

#include "core/base/worker.h"

namespace tvl::app::build {

std::optional<std::string> start_build_task(App& app, const TaskStart& start, TaskWork work, TaskFailure failure,
                                            const WorkerSpawner& spawner) {
  // the spawner keeps the reason the thread could not start; start_task has shown it already
  std::optional<std::string> refused;
  const WorkerSpawner noting = [&](std::function<void()> body, std::function<void(const std::string&)> on_failure) {
    auto started = spawner ? spawner(std::move(body), std::move(on_failure))
                           : spawn_worker(std::move(body), std::move(on_failure));
    if (!started) refused = fmt::format("internal error: {}", started.error());
    return started;
  };
  start_task_with(app, start, std::move(work), std::move(failure), noting);
  return refused;
}

}  // namespace tvl::app::build
