// The settings as the agents read them: one flat JSON object (the get_state key `settings`
// and set_options' answer), and a path row's check as text.
#pragma once

#include "core/base/json.h"

#include <string>

namespace tvl::app {
struct App;
struct PathCheck;
}

namespace tvl::app::settings {

// The settings as JSON, keys in this order: ui_scale (null when not finite), reduce_motion,
// colorblind, high_contrast, debug_logging, on_start, sync_body, blur_intimate, garment_color
// ("#rrggbb", lower case), mcp_on_start, mcp_port (47823 when none is stored), last_body,
// last_project (null when absent), check_updates_on_start, update_skip_version (null when
// absent), imported_bodies (their count), imported_garments (their names in stored order).
// The agents' token is never part of it.
Json settings_json(const App& app);

// A path row's check as the agents read it: "valid", "empty", or "invalid: {}" with its
// problem text.
std::string path_check_text(const PathCheck& check);

}  // namespace tvl::app::settings
