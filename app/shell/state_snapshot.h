// The state snapshot that `get_state` answers: one JSON object describing the application as
// the user sees it, keys in a fixed order, every key always present (null, false, 0 or empty
// where the App has nothing). It only reads the App, holds no secret (the agent token is never
// part of it) and cannot fail: paths go through path_json and outside texts reach the answer
// through the JSON writer's replacing mode, so no byte makes it throw. The value writers every
// section uses are the tool kit's (agent/replies.h).
#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/kit/agent/replies.h"
#include "core/base/json.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::agent {

// `busy` while no task runs but the 3D preview still hands over to the garment last asked for
// (its upload or its scan effect): a screenshot taken once `busy` is null shows that garment.
inline constexpr std::string_view kPreviewHandOverText = "Showing the garment in the preview";

// The snapshot's 31 keys, in this order: `busy`, `status`, `game`, `phantom_liberty`,
// `wolvenkit_cli`, `body`, `slider_set`, `sliders`, `modified_bodies`, `included_bodies`,
// `active_bodies`, `groups`, `output`, `wardrobe`, `view`, `inspector`, `physics`, `project`,
// `project_title`, `unsaved_changes`, `settings`, `windows`, `export_body`, `dialog`, `window`,
// `deploy_check`, `mcp`, `updates`, `feedback`, `frame`, `perf`.
Json get_state_json(const App& app);

// `perf` over frame times in milliseconds (oldest first): null when there are none; else
// {frames, frame_ms_median, frame_ms_p95, frame_ms_max}, picked from the times sorted in IEEE
// total order at n/2, 95(n-1)/100 and n-1, each rounded to 2 decimals, halves away from zero.
Json perf_json(const std::deque<float>& frame_times);

}  // namespace tvl::app::agent
