#include "app/updates/worker_start.h"

#include <utility>

#include "app/app.h"

namespace tvl::app::updates {

std::expected<void, std::string> start_update_worker(App& app, const TaskStart& start, TaskWork work,
                                                     TaskFailure failure) {
  std::string spawn_error;
  const WorkerSpawner spawner = [&app, &spawn_error](std::function<void()> body,
                                                     std::function<void(const std::string&)> on_failure) {
    auto started = app.env.update_services.start_thread(std::move(body), std::move(on_failure));
    if (!started) spawn_error = started.error();
    return started;
  };
  if (start_task_with(app, start, std::move(work), std::move(failure), spawner)) return {};
  return std::unexpected(std::move(spawn_error));
}

}  // namespace tvl::app::updates
