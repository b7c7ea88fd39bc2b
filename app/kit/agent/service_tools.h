// The agents' service tools that reach no feature: the log's last lines (`get_log`) and the
// answer queued for the next file dialog (`ui_file_dialog`). User-interface thread only. The
// Help menu's `help_action` opens a feature window, so it is app/feedback/agent_tools.h's.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "app/model/agent/tool_row.h"
#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::agent {

// The lines get_log answers with when `lines` is not a non-negative integer.
inline constexpr size_t kDefaultLogLines = 40;
// The most lines get_log answers with.
inline constexpr size_t kMostLogLines = 500;

// How many lines get_log keeps for its `lines` argument: a non-negative integer n gives
// max(1, min(n, 500)); anything else (a fraction, a negative number, a text, no value) 40.
size_t log_line_count(const Json& arguments);

// The last `count` lines of a log text: lines end at "\n" (a "\r" before it dropped), joined
// again with "\n"; a final line feed ends the last line and starts none.
std::string last_log_lines(std::string_view text, size_t count);

// The last lines of the current log file (tavrel_rCURRENT.log in log_dir()), read through the
// bounded reader and decoded lossily; "could not read the log: {}" when it cannot be read.
mcp::ToolReply get_log_tool(App& app, const Json& arguments);

// Queues the answer of the next file dialog: `clear` true drops the queued one; else `cancel`
// true queues Cancel; else the absolute `path` and then each text of `paths` are queued as the
// picked paths ("pass path, paths, cancel: true or clear: true" when there is none). Answers
// {"queued": null | "cancel" | [paths]} with what waits now.
mcp::ToolReply ui_file_dialog_tool(App& app, const Json& arguments);

// The answer waiting for the next file dialog, left in its slot: null when none is queued,
// "cancel" for a queued cancel, else the display texts of the queued paths.
Json queued_dialog_answer_json();

// The service tools' rows of the tool table: `get_log`, `ui_file_dialog`.
std::span<const ToolRow> service_tool_rows();

}  // namespace tvl::app::agent
