// The include ticks' agent tool.
#include "app/project/include_tool.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/dispatcher.h"
#include "app/kit/agent/replies.h"
#include "app/base/app.h"
#include "app/bodies/groups.h"
#include "app/bodies/include_ticks.h"
#include "app/bodies/tools.h"
#include "app/project/fingerprint.h"

namespace tvl::app::project {

namespace {

// Lets an agent tick or untick bodies for the build, either by a list of names or by one group.
// set_include_tool checks the arguments, resolves names to bodies, applies the ticks and passes
// the status texts to include_answer. That function reads the summary and the unsaved flag from
// the App afterwards, so the reply describes the state after the ticks.
constexpr std::string_view kBodiesOrGroup = "pass `bodies` (labels, depot paths or indexes) or `group`";

// The answer after the ticks: their status texts, the summary and the unsaved flag.
mcp::ToolReply include_answer(const App& app, std::vector<std::string> status) {
  Json answer = Json::object();
  answer["status"] = std::move(status);
  const std::optional<std::string> summary = bodies::included_body_groups_summary(app);
  // An explicit null keeps the key in the reply when no summary exists.
  answer["includes"] = summary ? Json(*summary) : Json(nullptr);
  answer["unsaved_changes"] = has_unsaved_changes(app);
  return agent::json_reply(answer);
}

}  // namespace

mcp::ToolReply set_include_tool(App& app, const Json& arguments) {
  const auto include = agent::required_bool_argument(arguments, "include");
  if (!include) return std::unexpected(include.error());
  const std::vector<std::string> names = agent::text_list_argument(arguments, "bodies");
  const std::optional<std::string> group_text = agent::optional_text_argument(arguments, "group");

  if (group_text) {
    // Giving both selectors is refused with the same text as giving neither, so neither silently
    // wins.
    if (!names.empty()) return std::unexpected(std::string(kBodiesOrGroup));
    const std::optional<bodies::BodyGroup> group = bodies::parse_body_group(*group_text);
    if (!group) return std::unexpected(fmt::format("no group `{}` (see get_state's groups)", *group_text));
    // The tick runs while the argument list is built, before include_answer reads the App.
    return include_answer(
        app, {agent::outcome_reply_text(app, bodies::tick_body_group(app, *group, *include), agent::StatusAnswer::Reply)});
  }
  if (names.empty()) return std::unexpected(std::string(kBodiesOrGroup));

  // every name first: one unknown name ticks nothing
  std::vector<BodyEntry> entries;
  entries.reserve(names.size());
  for (const std::string& name : names) {
    std::optional<BodyEntry> entry = bodies::find_body_by_argument(app, name);
    // Returning here is still free of side effects, because ticking starts only after this loop
    // has resolved the last name.
    if (!entry) return std::unexpected(fmt::format("no body matches `{}`; see list_bodies", name));
    entries.push_back(std::move(*entry));
  }
  std::vector<std::string> status;
  status.reserve(entries.size());
  for (const BodyEntry& entry : entries) {
    // One text per entry in the order of `bodies`, so a body named twice is set twice to the same
    // value and answers twice.
    status.push_back(
        agent::outcome_reply_text(app, bodies::tick_body(app, entry, *include).outcome, agent::StatusAnswer::Reply));
  }
  return include_answer(app, std::move(status));
}

std::span<const agent::ToolRow> include_tool_rows() {
  static constexpr agent::ToolRow kRows[] = {
      {"set_include", set_include_tool},
  };
  return kRows;
}

}  // namespace tvl::app::project
