// The task-start helper.
#include "app/base/tasks.h"

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/base/status.h"
#include "core/base/worker.h"

namespace tvl::app {

bool start_task(App& app, const TaskStart& start, TaskWork work, TaskFailure failure) {
  return start_task_with(app, start, std::move(work), std::move(failure), spawn_worker);
}

bool start_task_with(App& app, const TaskStart& start, TaskWork work, TaskFailure failure,
                     const WorkerSpawner& spawner) {
  auto started = launch_task(app, start, std::move(work), std::move(failure), spawner);
  if (started) return true;
  app.tasks.status = task_start_failure(started.error());
  return false;
}

StatusMessage task_start_failure(std::string_view error) {
  return status_error(fmt::format("internal error: {}", error));
}

std::expected<void, std::string> launch_task(App& app, const TaskStart& start, TaskWork work, TaskFailure failure,
                                             const WorkerSpawner& spawner) {
  // Both marks are in place before the thread exists, so they are there whenever its result is
  // handled.
  if (start.busy_text) app.tasks.busy = *start.busy_text;
  if (start.running_flag != nullptr) *start.running_flag = true;

  // Each closure owns a sender, since the spawner takes both and only one of them reports the end
  // of the task.
  JobSender body_sender = app.tasks.job_sender;
  JobSender failure_sender = app.tasks.job_sender;
  // A task that holds no busy state gets no repaint ticks: the result wakes the loop itself.
  const WakeFn wake = app.main_window.ctx ? app.main_window.ctx->waker() : WakeFn([] {});
  // An exception from work skips the send and the wake here, which leaves the report to
  // on_failure.
  auto body = [work = std::move(work), jobs = std::move(body_sender), wake] {
    (void)jobs.send(work(jobs));
    // The message is queued before the wake, so the woken loop finds it.
    wake();
  };
  // The worker's own result carries the failure, so its handler ends the task as usual.
  auto on_failure = [failure, jobs = std::move(failure_sender), wake](const std::string& what) {
    (void)jobs.send(failure(fmt::format("internal error: {}", what)));
    wake();
  };
  // Calling an empty std::function would throw, hence the fallback to spawn_worker.
  auto started = spawner ? spawner(std::move(body), std::move(on_failure))
                         : spawn_worker(std::move(body), std::move(on_failure));
  if (started) return {};

  // Only what this call set is undone: a task without a busy text must not clear the text of
  // another task that is still running.
  if (start.busy_text) app.tasks.busy.reset();
  if (start.running_flag != nullptr) *start.running_flag = false;
  return started;
}

}  // namespace tvl::app
