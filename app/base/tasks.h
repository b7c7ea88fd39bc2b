// Starting a background task over the App: the one helper that starts every result-sending
// worker so that no path of a worker ends without its result on the job channel.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/jobs.h"
#include "app/base/status.h"

namespace tvl::app {

struct App;

// How a task holds the application while it runs.
struct TaskStart {
  // The busy text, for tasks that hold the busy state; none for the head, overlay, walk,
  // update and feedback tasks.
  std::optional<std::string> busy_text{};
  // The starter's own running flag in the App (body_loading, ...), or null. Set now; cleared
  // again when the worker cannot be started.
  bool* running_flag = nullptr;
};

// The worker: runs on its own thread with its own sender (for Status messages) and returns
// its result message, which the helper sends.
using TaskWork = std::function<JobMessage(const JobSender& jobs)>;
// The worker's own result variant carrying an error text ("internal error: {}"), sent when
// the worker throws.
using TaskFailure = std::function<JobMessage(std::string error_text)>;

// Starts a thread running `body`; `on_failure` gets the message of an escaping exception.
// The default is spawn_worker; tests put in one that cannot start a thread.
using WorkerSpawner = std::function<std::expected<void, std::string>(std::function<void()> body,
                                                                   std::function<void(const std::string&)> on_failure)>;

// Starts a task: sets `busy` (when the task holds it) and the starter's flag, then runs `work`
// on a detached worker that sends its result and wakes the user-interface loop; a throwing
// worker sends failure("internal error: {}") instead. When the thread cannot start, clears `busy` (when set here) and the
// flag and sets the error status "internal error: {}". Returns whether the worker started.
bool start_task(App& app, const TaskStart& start, TaskWork work, TaskFailure failure);
// start_task_with (start_task's spawn_worker when `spawner` is empty) leaving the status line to
// the caller: the thread starter's error text when no thread started (`busy` and the flag
// undone as above).
std::expected<void, std::string> launch_task(App& app, const TaskStart& start, TaskWork work, TaskFailure failure,
                                             const WorkerSpawner& spawner = {});
// The error a task that could not start ends with: "internal error: {}" (logged).
StatusMessage task_start_failure(std::string_view error);
bool start_task_with(App& app, const TaskStart& start, TaskWork work, TaskFailure failure,
                     const WorkerSpawner& spawner);

}  // namespace tvl::app
