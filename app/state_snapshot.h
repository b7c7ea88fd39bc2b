// The state snapshot that `get_state` answers: one JSON object describing the application as
// the user sees it, keys in a fixed order, every key always present (null, false, 0 or empty
// where the App has nothing). It only reads the App, and holds no secret (the agent token is
// never part of it). The value writers every section uses are the tool kit's (agent/replies.h).
#pragma once

#include <filesystem>
#include <optional>

#include "app/agent/replies.h"
#include "core/base/json.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::agent {

// The snapshot: `busy`, `status` {`kind`, `message`}, `game`, `phantom_liberty`,
// `wolvenkit_cli`, `body`, `slider_set`, `sliders`, `modified_bodies`, ..., `view`, ..., `frame`, in this relative order.
Json get_state_json(const App& app);

}  // namespace tvl::app::agent
