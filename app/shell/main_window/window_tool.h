// The main window for agents: the `app_window` tool (close through the unsaved-changes guard,
// minimize, maximize, restore) and the `window` section of get_state (size, scale, maximized
// and minimized state).
#pragma once

#include <span>

#include "app/model/agent/tool_row.h"
#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::main_window {

// "close", "minimize", "maximize" or "restore" (un-minimise a minimised window, else
// un-maximise) sent to the main window through the host handle; any other action is refused
// with "unknown window action `{}`". Answers "sent; get_state's window and dialog show the
// result next frame".
mcp::ToolReply app_window_tool(App& app, const Json& arguments);

// The main window's rows of the tool table: `app_window`.
std::span<const agent::ToolRow> tool_rows();

// get_state's `window`: {size: [w, h] points rounded to 1/32, pixels_per_point, maximized,
// minimized}; the size is [0, 0] and the states null without a window.
Json window_state_json(const App& app);

}  // namespace tvl::app::main_window
