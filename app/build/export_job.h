// The Export Body job: starting one export from the App, the worker that writes the files and
// its result on the user-interface thread.
#pragma once

#include "app/jobs.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::build {

// Applies a BodyExported message: busy ends; the written files become the info status that
// describes them, an error the error status "Body export failed: {}" with its causes.
void apply_body_exported(App& app, job::BodyExported&& message);

}  // namespace tvl::app::build
