// The model-tool dispatcher: runs one agent tool against the App on the user-interface
// thread, within the frame that received it, and the answers the tools give from the status
// line and from an operation's outcome.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/base/status.h"
#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::agent {

// Runs the tool of `app.agents.tools` named exactly `name` (byte for byte, same length) with
// `arguments` (an empty object when the client sent none); an unmatched name, the empty one
// included, is refused with "unknown tool `{}`". Logs nothing: the request pump logs each call and each error.
mcp::ToolReply run_tool(App& app, std::string_view name, const Json& arguments);

// The answer of a tool that started or finished something: "busy: {}" with the busy text
// while a task runs, else "error: {}" with an error status's message, else the message.
std::string status_reply_text(const App& app);

// The same without the busy case: "error: {}" for an error status, else the message.
std::string status_message_text(const App& app);

// How a status operation's success reads: the status reply or the status message text.
enum class StatusAnswer { Reply, Message };

// Shows `outcome` on the status line and reads it as `answer` reads the line: "busy: {}" with
// the busy text while a task runs (StatusAnswer::Reply only), else the outcome's message
// ("error: {}" for an error); with no outcome, the line's as it stands.
std::string outcome_reply_text(App& app, Outcome outcome, StatusAnswer answer);

// The answer of a tool that ran an operation, from the outcome it ended with, which goes on the
// status line: an error outcome is the call's failure ("error: {}", an error answer); any other
// outcome is answered with `answer`'s text. An operation that said nothing leaves the line as it
// was and is answered with `quiet` when given, else with `answer`'s text of the line.
mcp::ToolReply outcome_reply(App& app, Outcome outcome, StatusAnswer answer,
                             std::optional<std::string> quiet = std::nullopt);

}  // namespace tvl::app::agent
