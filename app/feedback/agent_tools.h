// The agents' way into Send Feedback: the send_feedback tool, the answers of the window's
// dialog, and the Help menu's actions (help_action: the user guide, the Send Feedback window).
// Everything acts as an agent: a send goes only to a feedback endpoint on this machine.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/model/agent/tool_row.h"
#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::feedback_window {

// The send_feedback tool: opens the window when closed, fills the form from the arguments
// (send, kind, title, description, contact, the three include flags, images) and, unless
// `send` is false, runs the send checks as an agent. The reply text, or the refusal.
mcp::ToolReply handle_send_feedback(App& app, const Json& arguments);

// The Send Feedback window's answer to an agent's (normalised) word: send, try_again, cancel,
// close, new, send_another; save and save_report are refused. None when carried out, else the
// refusal.
std::optional<std::string> answer_feedback_dialog(App& app, std::string_view answer);

// help_action: "documentation" writes and opens the user guide ("opened in the browser; {}"
// with the status reply), "send_feedback" opens the Send Feedback window; any other `action`:
// "unknown help action `{}`".
mcp::ToolReply help_action_tool(App& app, const Json& arguments);

// The rows of the tool table: `send_feedback`, `help_action`.
std::span<const agent::ToolRow> tool_rows();

}  // namespace tvl::app::feedback_window
