// Project and slider-set file tools: the File menu's commands with paths from the agent.
#include "app/project/tools.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/dispatcher.h"
#include "app/kit/agent/replies.h"
#include "app/base/app.h"
#include "app/project/commands.h"
#include "app/project/fingerprint.h"
#include "app/project/open.h"
#include "app/project/save.h"
#include "app/project/slider_set_files.h"

namespace tvl::app::project {

namespace {

// With unsaved changes and `discard` not true: the refusal naming the project; the flag is
// not read otherwise.
std::optional<std::string> unsaved_refusal(const App& app, const Json& arguments) {
  if (!has_unsaved_changes(app)) return std::nullopt;
  // A missing flag counts as false, so dropping unsaved work takes an explicit discard: true.
  if (agent::optional_bool_argument(arguments, "discard").value_or(false)) return std::nullopt;
  return fmt::format("{} has unsaved changes; save_project, or pass discard: true", project_title(app));
}

}  // namespace

// The busy check comes first, so a call made during a task gets the busy refusal even when discard
// is true.
mcp::ToolReply new_project_tool(App& app, const Json& arguments) {
  if (auto busy = agent::busy_refusal(app)) return std::unexpected(std::move(*busy));
  if (auto refused = unsaved_refusal(app, arguments)) return std::unexpected(std::move(*refused));
  return agent::outcome_reply(app, reset_to_new_project(app), agent::StatusAnswer::Reply);
}

mcp::ToolReply open_project_tool(App& app, const Json& arguments) {
  if (auto busy = agent::busy_refusal(app)) return std::unexpected(std::move(*busy));
  // The path is checked before the unsaved changes, so a bad path is reported without first
  // sending the agent off to save or discard.
  auto path = agent::absolute_path_argument(arguments);
  if (!path) return std::unexpected(std::move(path.error()));
  if (auto refused = unsaved_refusal(app, arguments)) return std::unexpected(std::move(*refused));
  return agent::outcome_reply(app, open_project_from(app, *path), agent::StatusAnswer::Reply);
}

mcp::ToolReply save_project_tool(App& app, const Json& arguments) {
  std::filesystem::path target;
  // The presence of the argument picks the branch. A path that is given but does not parse is an
  // error and does not fall back to the open project file.
  if (agent::find_argument(arguments, "path")) {
    auto path = agent::absolute_path_argument(arguments);
    if (!path) return std::unexpected(std::move(path.error()));
    target = ensure_extension(std::move(*path), "corv");
  } else if (app.project.path) {
    // The open project's path is used as it stands; ensure_extension is applied just to a path
    // from the agent.
    target = *app.project.path;
  } else {
    return std::unexpected(std::string("no project file is open; pass a path (Save As)"));
  }
  return agent::outcome_reply(app, save_project_to(app, target), agent::StatusAnswer::Message);
}

// Unlike new and open, this makes no busy or unsaved check of its own; the result of the export
// goes straight into the reply.
mcp::ToolReply export_sliders_tool(App& app, const Json& arguments) {
  auto path = agent::absolute_path_argument(arguments);
  if (!path) return std::unexpected(std::move(path.error()));
  return agent::outcome_reply(app, export_slider_set_to(app, ensure_extension(std::move(*path), "corvs")),
                              agent::StatusAnswer::Message);
}

// The path is handed on as given. No extension is added here, because the file has to exist
// already under its own name.
mcp::ToolReply import_sliders_tool(App& app, const Json& arguments) {
  auto path = agent::absolute_path_argument(arguments);
  if (!path) return std::unexpected(std::move(path.error()));
  return agent::outcome_reply(app, import_slider_set_file(app, std::move(*path)), agent::StatusAnswer::Message);
}

std::span<const agent::ToolRow> tool_rows() {
  // The rows are static because the returned span just points at them; a local array would be gone
  // once the function returns.
  static constexpr agent::ToolRow kRows[] = {
      {"new_project", new_project_tool},
      {"open_project", open_project_tool},
      {"save_project", save_project_tool},
      {"export_sliders", export_sliders_tool},
      {"import_sliders", import_sliders_tool},
  };
  return kRows;
}

}  // namespace tvl::app::project
