// Agent answer forms.
#include "app/kit/agent/replies.h"

#include <fmt/format.h>

#include "app/base/app.h"
#include "core/base/text.h"

namespace tvl::app::agent {

// The JSON travels as the text of one item, so a client has to parse it again.
mcp::ToolReply json_reply(const Json& value) { return text_reply(dump_pretty(value)); }

mcp::ToolReply text_reply(std::string text) {
  // The one-element vector becomes the success side of the reply; tools return refusals as
  // `std::unexpected` instead.
  return std::vector<mcp::ToolContent>{mcp::ToolText{std::move(text)}};
}

std::optional<std::string> busy_refusal(const App& app) {
  // A returned text is the refusal itself, so a caller may go on only when it gets none.
  if (!app.tasks.busy) return std::nullopt;
  return fmt::format("busy: {}; poll get_state until busy is null", *app.tasks.busy);
}

std::string log_read_error(std::string_view error) { return fmt::format("could not read the log: {}", error); }

std::string path_text(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

Json path_json(const std::filesystem::path& path) { return Json(path_text(path)); }

Json path_json(const std::optional<std::filesystem::path>& path) {
  return path ? path_json(*path) : Json(nullptr);
}

Json scaled_f32_json(float value, float scale) {
  // one f32 product, as the interface shows it, never widened before the multiplication
  const float product = value * scale;
  // A product too large for f32 becomes infinite, and so null: 1e36 times 1000 does.
  return json_f32(product);
}

}  // namespace tvl::app::agent
