// The Build pane's own line: the last result of a build, a deploy or an export, recorded by
// those operations as they end, and the work of theirs that runs now.
#pragma once

#include <optional>

#include "app/base/status.h"
#include "app/base/status_row.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::build {

// Records `outcome` (when it says something) as the last result the Build pane shows and
// passes it on to the caller, who shows it or answers with it.
Outcome build_result(App& app, Outcome outcome);

// True while a build, a deploy check or a body export runs.
bool build_work_running(const App& app);

// The Build pane's line: "> busy text" in cyan while the build side's work runs; else its last
// result ("> text", or "! text" in the error colour) with the timing text while that result is
// the one the last task ended with; none before the first result.
std::optional<StatusLine> build_pane_line(const App& app);

}  // namespace tvl::app::build
