// A reply is read whole: its shape decides which text a test gets.
#include "testkit/lib/tool_replies.h"

#include <variant>

namespace tvl::testkit {

std::string reply_text(const mcp::ToolReply& reply) {
  if (!reply) return "refused: " + reply.error();
  if (reply->size() != 1 || !std::holds_alternative<mcp::ToolText>(reply->front())) return "(not one text item)";
  return std::get<mcp::ToolText>(reply->front()).text;
}

std::string refusal_text(const mcp::ToolReply& reply) {
  if (reply) return "(answered: " + reply_text(reply) + ")";
  return reply.error();
}

}  // namespace tvl::testkit
