// Agent tools over imported bodies.
#include "app/bodies/import_tools.h"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/dispatcher.h"
#include "app/kit/agent/replies.h"
#include "app/base/app.h"
#include "app/bodies/body_import.h"
#include "app/bodies/body_rows.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/imported_bodies.h"
#include "app/bodies/tools.h"
#include "core/base/text.h"
#include "red4/error.h"

namespace tvl::app::bodies {

// The refusals come before the scan, so a refused call leaves the App's import window as it was.
// What follows is scan, answer, then handing the state over, in that order.
mcp::ToolReply import_body_tool(App& app, const Json& arguments) {
  if (auto busy = agent::busy_refusal(app)) return std::unexpected(std::move(*busy));
  if (Outcome refused = tools_not_linked(app))
    return agent::outcome_reply(app, std::move(refused), agent::StatusAnswer::Reply);
  auto path = agent::absolute_path_argument(arguments);
  if (!path) return std::unexpected(std::move(path.error()));
  // the scan names a body after any .mesh path, so a path that is not there stops here
  std::error_code ec;
  // symlink_status does not follow a link, so a link counts as present even if its target is gone.
  // With the error code it does not throw, and a path whose status cannot be read is answered as
  // not found.
  if (!std::filesystem::exists(std::filesystem::symlink_status(*path, ec)))
    return std::unexpected(red4::Red4Error::not_found(red4::display_path(*path)).display());

  ImportDialogState state = scan_import_source(*path);
  Json answer = Json::object();
  Json found = Json::array();
  // The answer is filled before `state` is moved away below. It reports what the scan found, not
  // how an import went.
  for (const ImportCandidate& candidate : state.candidates) found.push_back(import_scan_row(candidate));
  answer["found"] = std::move(found);
  answer["error"] = state.error ? Json(*state.error) : Json(nullptr);

  // A missing `import` counts as false, so by default the user gets the window and decides there.
  if (agent::optional_bool_argument(arguments, "import").value_or(false)) {
    // start_body_import closes an Import Body window left open by an earlier scan, which
    // would otherwise import the same bodies again
    start_body_import(app, std::move(state));
  } else {
    // Replaces the state of an Import Body window that is already open.
    app.windows.import_body = std::move(state);
  }
  return agent::json_reply(answer);
}

// Starts from the form that the Edit Body window would show and overwrites only the fields given
// as arguments, so the others keep their filled-in values. Validation errors return before
// start_body_update is called.
mcp::ToolReply edit_body_tool(App& app, const Json& arguments) {
  if (auto busy = agent::busy_refusal(app)) return std::unexpected(std::move(*busy));
  if (loaded_imported_body(app) == nullptr) return std::unexpected(std::string("load an imported body first"));
  open_edit_body(app);
  // The form is taken out and the window slot cleared at once, so neither an error nor a success
  // below leaves the Edit Body window open.
  EditBodyForm form = std::move(*app.windows.edit_body);
  app.windows.edit_body.reset();

  if (const std::optional<std::string> name = agent::optional_text_argument(arguments, "name")) form.name = *name;
  if (const std::optional<std::string> source = agent::optional_text_argument(arguments, "path")) {
    // The parsed path serves only as a check that the text is acceptable; the form stores the text
    // as given.
    auto path = agent::absolute_path_text(*source);
    if (!path) return std::unexpected(std::move(path.error()));
    form.source = *source;
  }
  if (const std::optional<std::string> replaces = agent::optional_text_argument(arguments, "replaces")) {
    // The form holds a catalogue row number, so a label or depot path has to be resolved here and
    // an unknown one is refused.
    const std::optional<size_t> row = find_game_body_row(*replaces);
    if (!row) return std::unexpected(fmt::format("unknown body `{}`", *replaces));
    form.replaces = *row;
  }
  if (const std::optional<std::string> skin = agent::optional_text_argument(arguments, "skin")) {
    // empty: the automatic skin
    if (!skin->empty())
      if (auto path = agent::absolute_path_text(*skin); !path) return std::unexpected(std::move(path.error()));
    form.skin = *skin;
  }
  // Checked last so that it covers the name finally in the form, whether it was given or filled
  // in. A name of blanks alone is refused too.
  if (trim_white_space(form.name).empty()) return std::unexpected(std::string("the name cannot be empty"));

  return agent::outcome_reply(app, start_body_update(app, std::move(form)), agent::StatusAnswer::Reply);
}

// Names are resolved to positions first and removed in a single call, so one unknown name or one
// game body in the list means nothing is removed.
mcp::ToolReply remove_bodies_tool(App& app, const Json& arguments) {
  if (auto busy = agent::busy_refusal(app)) return std::unexpected(std::move(*busy));
  const std::vector<std::string> names = agent::text_list_argument(arguments, "bodies");
  // A missing argument and an empty list are answered alike.
  if (names.empty()) return std::unexpected(std::string("missing array argument `bodies`"));

  std::vector<size_t> positions;
  for (const std::string& name : names) {
    std::optional<BodyEntry> entry = find_body_by_argument(app, name);
    if (!entry) return std::unexpected(fmt::format("no body matches `{}`; see list_bodies", name));
    if (!entry->imported) return std::unexpected(fmt::format("{} is a game body; it cannot be removed", entry->label));
    // Positions index the current body list. Removing bodies inside this loop would shift the
    // later ones.
    if (auto position = body_entry_position(app.body_list.entries, *entry)) positions.push_back(*position);
  }
  return agent::outcome_reply(app, remove_imported_bodies(app, positions), agent::StatusAnswer::Reply);
}

std::span<const agent::ToolRow> import_tool_rows() {
  // The array is static so that the returned span stays valid after the call. A new tool over
  // imported bodies needs a row here to be offered with these.
  static constexpr agent::ToolRow kRows[] = {
      {"import_body", import_body_tool},
      {"edit_body", edit_body_tool},
      {"remove_bodies", remove_bodies_tool},
  };
  return kRows;
}

}  // namespace tvl::app::bodies
