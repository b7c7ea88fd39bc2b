// The state snapshot that `get_state` answers: one JSON object describing the application as
// the user sees it, keys in a fixed order, every key always present (null, false, 0 or empty
// where the App has nothing). It only reads the App, and holds no secret (the agent token is
// never part of it). Also the value writers every section uses.
#pragma once

#include <filesystem>
#include <optional>

#include "core/base/json.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::agent {

// The snapshot: `busy`, `status` {`kind`, `message`}, `game`, `phantom_liberty`,
// `wolvenkit_cli`, `body`, `slider_set`, `sliders`, `modified_bodies`, ..., `view`, ..., `frame`, in this relative order.
Json get_state_json(const App& app);

// [SECTION] Value writers

// A path as its display text (undecodable bytes shown as U+FFFD).
Json path_json(const std::filesystem::path& path);
// The same, or null when there is no path.
Json path_json(const std::optional<std::filesystem::path>& path);

// `value * scale` multiplied in f32 (millimetres: 1000, centimetres: 100, degrees: 57.29578),
// then written like json_f32: the exactly widened double, null when not finite.
Json scaled_f32_json(float value, float scale);

}  // namespace tvl::app::agent
