// The agents' tools over the settings: set_paths, set_options and clear_cache, each doing
// what the Settings window's rows do.
#pragma once

#include <span>

#include "app/model/agent/tool_row.h"

namespace tvl::app::settings {

// set_paths (`game`, `wolvenkit_cli`: each applied as its row applies it; answers both rows
// as {path, check}), set_options (ui_scale, the booleans, garment_color, on_start: stored in
// that order, then saved and applied; answers settings_json) and clear_cache (refused while
// busy; answers with the status reply).
std::span<const agent::ToolRow> tool_rows();

}  // namespace tvl::app::settings
