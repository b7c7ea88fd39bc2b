// Model-tool dispatch: an exact-name lookup in the App's table of tool rows.
#include "app/kit/agent/dispatcher.h"

#include <fmt/format.h>

#include <utility>

#include "app/kit/agent/arguments.h"
#include "app/base/app.h"
#include "app/base/status_row.h"

namespace tvl::app::agent {

namespace {

// A message as the tools answer with it: "error: {}" for an error.
std::string message_text(const StatusMessage& message) {
  if (message.kind == StatusKind::Error) return fmt::format("error: {}", message.text);
  return message.text;
}

}  // namespace

mcp::ToolReply run_tool(App& app, std::string_view name, const Json& arguments) {
  for (const ToolRow& tool : app.agents.tools)
    if (names_equal_exact(tool.name, name)) return tool.handler(app, arguments);
  return std::unexpected(fmt::format("unknown tool `{}`", name));
}

std::string status_reply_text(const App& app) {
  if (app.tasks.busy) return fmt::format("busy: {}", *app.tasks.busy);
  return status_message_text(app);
}

std::string status_message_text(const App& app) { return message_text(app.tasks.status); }

std::string outcome_reply_text(App& app, Outcome outcome, StatusAnswer answer) {
  // said nothing: the line keeps what it showed, and the answer reads it
  if (!outcome) return answer == StatusAnswer::Reply ? status_reply_text(app) : status_message_text(app);
  std::string text = message_text(*outcome);
  show_outcome(app, std::move(outcome));
  if (answer == StatusAnswer::Reply && app.tasks.busy) return fmt::format("busy: {}", *app.tasks.busy);
  return text;
}

mcp::ToolReply outcome_reply(App& app, Outcome outcome, StatusAnswer answer, std::optional<std::string> quiet) {
  if (outcome && outcome->kind == StatusKind::Error) {
    std::string text = message_text(*outcome);
    show_outcome(app, std::move(outcome));
    return std::unexpected(std::move(text));
  }
  if (!outcome && quiet) return std::vector<mcp::ToolContent>{mcp::ToolText{std::move(*quiet)}};
  return std::vector<mcp::ToolContent>{mcp::ToolText{outcome_reply_text(app, std::move(outcome), answer)}};
}

}  // namespace tvl::app::agent
