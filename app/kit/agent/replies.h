// The forms of the agent tools' answers: a JSON answer, the busy refusal of the tools that
// would start work, a path as display text and the value writers of the state snapshot's
// sections.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::agent {

// A successful answer of one text item: `value` as pretty JSON (two-space indent, ": " after
// keys, [] and {} when empty), keys in insertion order.
mcp::ToolReply json_reply(const Json& value);

// A successful answer of one plain text item.
mcp::ToolReply text_reply(std::string text);

// None while no task runs; otherwise "busy: {}; poll get_state until busy is null" with the
// busy text. Tools that would start a task, replace the body or project, or delete files ask
// this first.
std::optional<std::string> busy_refusal(const App& app);

// The refusal of a tool that reads the log file: "could not read the log: {}" with the reading
// error's text.
std::string log_read_error(std::string_view error);

// A path's display text: its bytes as UTF-8, each undecodable sequence shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// A path as its display text (undecodable bytes shown as U+FFFD).
Json path_json(const std::filesystem::path& path);
// The same, or null when there is no path.
Json path_json(const std::optional<std::filesystem::path>& path);

// `value * scale` multiplied in f32 (millimetres: 1000, centimetres: 100, degrees: 57.29578),
// then written like json_f32: the exactly widened double, null when not finite.
Json scaled_f32_json(float value, float scale);

}  // namespace tvl::app::agent
