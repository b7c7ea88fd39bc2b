// Starting the update flow's workers (the check and the download) through the task helper on
// the App's own thread starter, keeping the reason a thread could not start.
#pragma once

#include <expected>
#include <string>

#include "app/tasks.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::updates {

// start_task_with over `app.env.update_services.start_thread`; the error is the thread starter's
// text when no thread started (the task helper has then undone its flag and set its status).
std::expected<void, std::string> start_update_worker(App& app, const TaskStart& start, TaskWork work,
                                                     TaskFailure failure);

}  // namespace tvl::app::updates
