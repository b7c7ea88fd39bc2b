// The user-interface side of the agents' tool calls: once per frame every waiting call is
// logged and routed. Calls that need the main window to draw are refused while it is
// minimised, `screenshot` becomes a capture answered after the window's next frame (the main
// window's through the host, a secondary window's queued in the App's pending screenshots),
// the UI-driving calls become queued drive jobs, and every other call runs through the
// model-tool dispatcher and is answered at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/channel.h"
#include "gui/image.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::agent {

// Log target of every tool call.
inline constexpr std::string_view kToolLogTarget = "tavrel::app::mcp_tools";

// The refusal of a drawing tool while the main window is minimised.
inline constexpr std::string_view kMinimizedRefusal =
    "the main window is minimized and draws nothing; app_window restore first";

// Bytes of a tool's arguments (and of its failure text) a log line carries at most: enough to
// see what a call asked, while megabyte arguments logged whole would rotate the log away.
inline constexpr size_t kLoggedToolTextBytes = 1024;

// `text` as the log shows it: whole up to kLoggedToolTextBytes, else cut there (never inside a
// UTF-8 sequence) and followed by "… ({} bytes)" with the whole text's size.
std::string logged_tool_text(std::string_view text);

// True for `screenshot` and for names beginning with "ui_" other than ui_find,
// ui_file_dialog and ui_embed_windows: the tools that need the main window to draw.
bool tool_needs_drawing(std::string_view name);

// Handles every tool call waiting on the App's request channel, in arrival order, without
// waiting; logs "MCP tool {} {}" per call (debug for get_state and get_log, else info) and
// "MCP tool {} failed: {}" (warn) per error from the dispatcher, both cut by logged_tool_text, and asks for a repaint after
// each dispatched answer. A UI-driving call (is_drive_tool) is read into a drive job queued at
// the back of the App's drive_jobs with a repaint, or refused with "MCP tool {} failed: {}"
// (warn, target tavrel::app::drive). A reply nobody waits for any more is dropped. Runs every frame, and
// from the logic hook while the main window is minimised.
void pump_tool_requests(App& app);

// Answers a main-window screenshot: the image as one PNG image item, or the encoder's error
// text ("screenshot has an unexpected size" for an empty capture). A failed send is ignored.
void answer_main_screenshot(OneshotSender<mcp::ToolReply>& reply, const gui::Image& image);

}  // namespace tvl::app::agent
