// The model-tool dispatcher: runs one agent tool against the App on the user-interface
// thread, within the frame that received it, and the two status-line answers the tools give.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// Runs `operation`, which tells its outcome on the status line, and answers with what it told
// in this call, never with a status an earlier call left: an error status it set is the
// call's failure ("error: {}", an error answer); any other answer is `answer`'s text. When the
// operation set no status, the line keeps its earlier message and the answer is `quiet` when
// given, else `answer`'s text.
mcp::ToolReply status_operation_reply(App& app, const std::function<void()>& operation, StatusAnswer answer,
                                      std::optional<std::string> quiet = std::nullopt);

}  // namespace tvl::app::agent
