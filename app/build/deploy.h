// The deploy flow: the check on a worker, its result on the user-interface thread, the decision
// after a passed check and the archive export.
#pragma once

#include "app/jobs.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::build {

// Applies a DeployChecked message: busy ends; an error keeps every prompt and the last check;
// a report replaces the Unique V detection, shows "Checked: ..." and either continues the
// deploy, fills the conflict prompt or becomes the last check.
void apply_deploy_checked(App& app, job::DeployChecked&& message);

}  // namespace tvl::app::build
