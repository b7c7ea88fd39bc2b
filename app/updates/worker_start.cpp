#include "app/updates/worker_start.h"

#include <utility>

#include "app/base/app.h"
#include "app/base/status.h"
#include "core/base/log.h"

namespace tvl::app::updates {

std::expected<void, std::string> start_update_worker(App& app, const TaskStart& start, TaskWork work,
                                                     TaskFailure failure) {
  auto started = launch_task(app, start, std::move(work), std::move(failure), app.env.update_services.start_thread);
  // the caller's status says it; the log keeps the task helper's line
  if (!started) TVL_ERROR(kAppLogTarget, "internal error: {}", started.error());
  return started;
}

}  // namespace tvl::app::updates
