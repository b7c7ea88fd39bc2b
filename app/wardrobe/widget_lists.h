// The tool ui_find over a window's recorded widgets and the garment list rows it has not laid
// out yet (app/kit/agent/list_rows.h).
#pragma once

#include <span>

#include "app/model/agent/tool_row.h"
#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::wardrobe {

// The tool ui_find: `window`, `label`, `role` (texts) and `exact` (true only as the JSON
// true); answers with the window's matching widgets and offscreen rows, or the window's
// error text.
mcp::ToolReply find_widgets(App& app, const Json& arguments);

// The agent tool rows of this file: ui_find.
std::span<const agent::ToolRow> widget_find_tool_rows();

}  // namespace tvl::app::wardrobe
