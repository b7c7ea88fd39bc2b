// Tool-call hand-off between the agent server's thread "mcp" and the user-interface thread:
// the request and reply records, the wake-up, and the server side's bounded wait for a reply.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/channel.h"
#include "core/base/json.h"

namespace tvl::mcp {

// A text content item: plain text or pretty-printed JSON, as the tool chose.
struct ToolText {
  std::string text;
};

// An image content item: the bytes of a PNG file.
struct ToolImage {
  std::vector<uint8_t> png;
};

// One item of a tool's answer.
using ToolContent = std::variant<ToolText, ToolImage>;

// A tool's answer: its content items in order (as a rule one), or the whole error text shown
// to the agent.
using ToolReply = std::expected<std::vector<ToolContent>, std::string>;

// One tool call on its way to the user-interface thread. `reply` carries at most one answer;
// dropping the request unanswered closes it.
struct ToolRequest {
  std::string name;               // exactly as the client sent it, possibly empty
  Json arguments;                 // an empty object when the client sent none
  OneshotSender<ToolReply> reply;
};

// Asks the user-interface thread to run a frame soon. Callable from any thread.
using WakeUi = std::function<void()>;

// Everything the server thread needs to hand calls over: the agent request channel's sending
// end, the wake-up and the server's stop flag.
struct McpHandoff {
  Sender<ToolRequest> requests;
  WakeUi wake_ui;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // How long a call waits in one slice and at most in all; a stop is noticed within a slice.
  std::chrono::milliseconds poll_slice{100};
  std::chrono::milliseconds reply_limit{60'000};
};

// Hand-off failure texts, as the agent reads them.
inline constexpr std::string_view kAppShuttingDown = "the app is shutting down";
inline constexpr std::string_view kServerStopping = "the MCP server is stopping";
inline constexpr std::string_view kAppDidNotAnswer =
    "the app did not answer in time (a file dialog or other window may be open in the app; close it and retry)";

// Sends the call to the user-interface thread, wakes it, and waits for the reply in slices.
// Returns the reply unchanged, or one of the three failure texts above. Blocks the caller.
ToolReply call_tool_on_ui_thread(const McpHandoff& handoff, std::string_view name, const Json& arguments);

// The JSON object of one content item: {"type":"text","text":...} or
// {"type":"image","mimeType":"image/png","data":<Base64>}.
Json tool_content_json(const ToolContent& content);

}  // namespace tvl::mcp
