// Tool-call hand-off: one fresh reply slot per call, a wake-up, then 100 ms waits so that a
// stopping server is noticed quickly and a silent user-interface thread is given up on.
#include "mcp/handoff.h"

#include "core/base/base64.h"

namespace tvl::mcp {

ToolReply call_tool_on_ui_thread(const McpHandoff& handoff, std::string_view name, const Json& arguments) {
  auto [reply_tx, reply_rx] = make_oneshot<ToolReply>();
  if (!handoff.requests.send(ToolRequest{std::string(name), arguments, std::move(reply_tx)}))
    return std::unexpected(std::string(kAppShuttingDown));
  if (handoff.wake_ui) handoff.wake_ui();

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    ToolReply reply;
    const RecvStatus status = reply_rx.recv_for(reply, handoff.poll_slice);
    // A reply wins over a stop that came meanwhile.
    if (status == RecvStatus::Value) return reply;
    if (handoff.stop && handoff.stop->load()) return std::unexpected(std::string(kServerStopping));
    // The user-interface side dropped the request unanswered: no point in waiting on.
    if (status == RecvStatus::Closed) break;
    if (std::chrono::steady_clock::now() - start >= handoff.reply_limit) break;
  }
  return std::unexpected(std::string(kAppDidNotAnswer));
}

Json tool_content_json(const ToolContent& content) {
  Json item = Json::object();
  if (const auto* text = std::get_if<ToolText>(&content)) {
    item["type"] = "text";
    item["text"] = text->text;
  } else {
    const auto& image = std::get<ToolImage>(content);
    item["type"] = "image";
    item["mimeType"] = "image/png";
    item["data"] = base64_encode(image.png);
  }
  return item;
}

}  // namespace tvl::mcp
