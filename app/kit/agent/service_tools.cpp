// The agents' service tools: the log's tail and the file-dialog answer queue.
#include "app/kit/agent/service_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/dispatcher.h"
#include "app/kit/agent/replies.h"
#include "app/base/logging.h"
#include "app/kit/windows/file_dialog.h"
#include "core/base/atomic_file.h"
#include "core/base/text.h"
#include "feedback/log_tail.h"

namespace tvl::app::agent {

namespace {

// The log is rotated once it passes 1,000,000 bytes, but a line written across the limit
// and a rotation that failed can leave it longer; a read past this is refused as a fault.
constexpr FileSizeLimit kLogReadLimit{64ull << 20, "the log"};

const ToolRow kRows[] = {
    {"get_log", get_log_tool},
    {"ui_file_dialog", ui_file_dialog_tool},
};

}  // namespace

size_t log_line_count(const Json& arguments) {
  const Json* lines = find_argument(arguments, "lines");
  if (!lines || !lines->is_number_integer()) return kDefaultLogLines;
  uint64_t wanted = 0;
  if (lines->is_number_unsigned()) {
    wanted = lines->get<uint64_t>();
  } else {
    const int64_t signed_count = lines->get<int64_t>();
    if (signed_count < 0) return kDefaultLogLines;
    wanted = static_cast<uint64_t>(signed_count);
  }
  return static_cast<size_t>(std::clamp<uint64_t>(wanted, 1, kMostLogLines));
}

std::string last_log_lines(std::string_view text, size_t count) {
  // split: a line ends at each line feed, which drops the carriage return before it; text
  // after the last line feed is one more line
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t feed = text.find('\n', at);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    std::string_view line = text.substr(at, feed - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = feed + 1;
  }
  // keep the last `count` and join them again
  const size_t first = lines.size() - std::min(count, lines.size());
  std::string joined;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

mcp::ToolReply get_log_tool(App&, const Json& arguments) {
  const size_t count = log_line_count(arguments);
  auto bytes = read_file_bytes(log_dir() / feedback::kCurrentLogFileName, kLogReadLimit);
  if (!bytes) return std::unexpected(log_read_error(bytes.error().text));
  return text_reply(last_log_lines(decode_utf8_lossy(*bytes), count));
}

mcp::ToolReply ui_file_dialog_tool(App&, const Json& arguments) {
  if (optional_bool_argument(arguments, "clear") == true) {
    windows::clear_dialog_answer();
  } else if (optional_bool_argument(arguments, "cancel") == true) {
    windows::queue_dialog_answer(windows::DialogAnswer::cancel());
  } else {
    std::vector<std::filesystem::path> paths;
    if (find_argument(arguments, "path")) {
      auto path = absolute_path_argument(arguments);
      if (!path) return std::unexpected(std::move(path.error()));
      paths.push_back(std::move(*path));
    }
    for (std::string& text : text_list_argument(arguments, "paths")) {
      auto path = absolute_path_text(std::move(text));
      if (!path) return std::unexpected(std::move(path.error()));
      paths.push_back(std::move(*path));
    }
    if (paths.empty()) return std::unexpected(std::string("pass path, paths, cancel: true or clear: true"));
    windows::queue_dialog_answer(windows::DialogAnswer::with_paths(std::move(paths)));
  }
  Json answer = Json::object();
  answer["queued"] = queued_dialog_answer_json();
  return json_reply(answer);
}

Json queued_dialog_answer_json() {
  const std::optional<windows::DialogAnswer> queued = windows::peek_dialog_answer();
  if (!queued) return nullptr;
  if (queued->kind == windows::DialogAnswer::Kind::Cancel) return "cancel";
  Json paths = Json::array();
  for (const std::filesystem::path& path : queued->paths) paths.push_back(path_text(path));
  return paths;
}

std::span<const ToolRow> service_tool_rows() { return kRows; }

}  // namespace tvl::app::agent
