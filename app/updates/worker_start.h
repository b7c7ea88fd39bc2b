// Starting the update flow's workers (the check and the download) through the task helper on
// the App's own thread starter, keeping the reason a thread could not start.
#pragma once

#include <expected>
#include <string>

#include "app/base/tasks.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::updates {

// launch_task over `app.env.update_services.start_thread`; the error is the thread starter's text
// when no thread started (the flag undone; the status line left to the caller).
std::expected<void, std::string> start_update_worker(App& app, const TaskStart& start, TaskWork work,
                                                     TaskFailure failure);

}  // namespace tvl::app::updates
