// The job pump: once per frame it applies every message the background workers sent, each
// through the apply function of its feature.
#pragma once

namespace tvl::app {

struct App;

// Applies every waiting message in arrival order without waiting; while a task is busy asks
// for the next frame within 100 ms.
void pump_job_messages(App& app);

}  // namespace tvl::app
