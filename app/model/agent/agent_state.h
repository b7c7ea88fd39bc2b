// What the agents' side of the App holds: the tool request channel and the server that feeds it,
// the tool table the dispatcher answers from, and the agents' queued screenshots and ui_* calls.
#pragma once

#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/model/agent/drive.h"
#include "app/model/agent/screenshot_request.h"
#include "app/model/agent/tool_row.h"
#include "core/base/channel.h"
#include "mcp/handoff.h"
#include "mcp/server.h"

namespace tvl::app::agent {

// The agents' record on the App (`app.agents`).
struct AgentState {
  Sender<mcp::ToolRequest> tool_sender;
  Receiver<mcp::ToolRequest> tool_receiver;
  std::optional<mcp::McpServer> mcp_server;
  std::optional<std::string> mcp_error;  // why the server failed to start
  // A start refused because the port was still held: when to try again, and the tries left.
  std::optional<DriveInstant> mcp_retry_at;
  int mcp_retries_left = 0;
  std::span<const ToolRow> tools;        // what the dispatcher answers: app/tool_table.h's table
  // Screenshots of secondary windows, in order of arrival, each until its window is next drawn.
  std::vector<ScreenshotRequest> pending_screenshots;
  // The agents' queued ui_* calls, first in first out; only the first advances.
  std::deque<DriveJob> drive_jobs;
  // When the last pointer-button release of an agent's input was handed to a window.
  std::optional<DriveInstant> last_pointer_release;
};

}  // namespace tvl::app::agent
