// Model-tool dispatch: an exact-name lookup in the App's table of tool rows.
#include "app/agent/dispatcher.h"

#include <fmt/format.h>

#include <utility>

#include "app/agent/arguments.h"
#include "app/app.h"

namespace tvl::app::agent {

// Finds a tool's row by a linear search and hands its handler the App and the arguments; a name
// without a row becomes an error reply. The other functions turn the status line into answers:
// status_operation_reply empties it, runs an operation and reads what that left there.
mcp::ToolReply run_tool(App& app, std::string_view name, const Json& arguments) {
  for (const ToolRow& tool : app.agents.tools)
    if (names_equal_exact(tool.name, name)) return tool.handler(app, arguments);
  return std::unexpected(fmt::format("unknown tool `{}`", name));
}

std::string status_reply_text(const App& app) {
  if (app.tasks.busy) return fmt::format("busy: {}", *app.tasks.busy);
  return status_message_text(app);
}

std::string status_message_text(const App& app) {
  if (app.tasks.status.kind == StatusKind::Error) return fmt::format("error: {}", app.tasks.status.text);
  return app.tasks.status.text;
}

mcp::ToolReply status_operation_reply(App& app, const std::function<void()>& operation, StatusAnswer answer,
                                      std::optional<std::string> quiet) {
  // an empty message never comes from an operation: it marks "set nothing" here
  StatusMessage earlier = std::exchange(app.tasks.status, StatusMessage{});
  operation();
  // The line was emptied first, so an operation that repeats the earlier message word for word
  // still counts as told.
  const bool told = app.tasks.status != StatusMessage{};
  if (!told) app.tasks.status = std::move(earlier);
  // Tested before the busy text can apply, so a running task can't hide the error.
  if (told && app.tasks.status.kind == StatusKind::Error) return std::unexpected(status_message_text(app));
  if (!told && quiet) return std::vector<mcp::ToolContent>{mcp::ToolText{std::move(*quiet)}};
  // With nothing told and no quiet text, an earlier error reads "error: ..." here yet is returned
  // as a successful answer.
  std::string text = answer == StatusAnswer::Reply ? status_reply_text(app) : status_message_text(app);
  return std::vector<mcp::ToolContent>{mcp::ToolText{std::move(text)}};
}

}  // namespace tvl::app::agent
