// Applying a build's result on the user-interface thread: the busy state, the showcase and the
// banner end, a deployed archive is shown in the file manager when the user asked for it, and
// the status line tells what was built or why not.
#pragma once

#include "app/base/jobs.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::build {

// Applies a ModBuilt message: busy ends, the showcase stops, the banner gets its end instant
// (an existing one is kept), reveal_after_build is read and cleared and a deployed archive
// revealed when it was set (warn "could not show {}: {}" when that cannot start); an error is
// the error status "Mod failed: {}" with its causes, a summary logs each left-out part at warn
// as "left out of the mod: {}" and shows its text as info (nothing left out) or error status;
// then the Unique V framework is detected again.
void apply_mod_built(App& app, job::ModBuilt&& message);

}  // namespace tvl::app::build
