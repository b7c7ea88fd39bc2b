// The job pump: once per frame it applies every message the background workers sent, each
// through the apply function of its feature.
#pragma once

#include <chrono>

namespace tvl::app {

struct App;

// Applies every waiting message in arrival order without waiting; while a task is busy asks
// for the next frame within 100 ms.
void pump_job_messages(App& app);

// Waits up to `wait` for the next message, then applies it and every other waiting one as
// pump_job_messages does; false when none came.
bool pump_job_messages_for(App& app, std::chrono::nanoseconds wait);

}  // namespace tvl::app
