// The send_feedback tool, the Send Feedback window's answers and the Help menu's agent actions.
#include "app/feedback/agent_tools.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/dispatcher.h"
#include "app/kit/agent/replies.h"
#include "app/kit/agent/resolvers.h"
#include "app/base/app.h"
#include "app/feedback/actions.h"
#include "app/kit/settings/guide.h"
#include "app/base/status_row.h"
#include "feedback/report.h"
#include "net/endpoints.h"
#include "net/url.h"

namespace tvl::app::feedback_window {

namespace {

// The single {} takes the endpoint. The text is formatted through fmt::runtime, so a placeholder
// that does not match the argument shows up only when the refusal is built, not at compile time.
constexpr std::string_view kToolRemoteRefusal =
    "refused: the feedback endpoint is {}, not a local test server. Agents never send real reports; start the "
    "Worker's local server and run the app with TVL_FEEDBACK_URL=http://127.0.0.1:<port>/v1/report, or pass send: "
    "false to only fill the form";
constexpr std::string_view kSaveRefusal =
    "SAVE REPORT opens a file dialog: queue its answer with ui_file_dialog and ui_click `SAVE REPORT...`";
constexpr std::string_view kFeedbackWindowOpened =
    "Send Feedback window opened (window `feedback`); it appears on the next frame and captures the main window";

// tool_rows hands out a span over this array, so it has to keep static storage.
const agent::ToolRow kRows[] = {
    {"send_feedback", handle_send_feedback},
    {"help_action", help_action_tool},
};

mcp::ToolReply refuse(std::string text) { return std::unexpected(std::move(text)); }

// The string under `key`, when it is one.
const std::string* text_value(const Json& arguments, std::string_view key) {
  // A value of another type counts as absent: a number under `title` leaves the form's title
  // alone. The pointer reaches into `arguments` without a copy and is valid only as long as they
  // are.
  const Json* value = agent::find_argument(arguments, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// Fills the form from the tool's arguments in their fixed order; the first problem ends it.
std::expected<void, std::string> fill_form(feedback::FeedbackForm& form, const Json& arguments) {
  // Parsed before any field is written, so an unknown kind leaves the form as it was. A problem
  // with the images comes last and leaves the earlier fields already filled in.
  if (const std::string* kind = text_value(arguments, "kind")) {
    const std::optional<feedback::FeedbackKind> parsed = feedback::parse_feedback_kind(*kind);
    if (!parsed) return std::unexpected(fmt::format("`{}` is not a kind: bug, idea or other", *kind));
    form.kind = *parsed;
  }
  // as given: the window and the send checks apply the limits
  if (const std::string* title = text_value(arguments, "title")) form.title = *title;
  if (const std::string* description = text_value(arguments, "description")) form.description = *description;
  if (const std::string* contact = text_value(arguments, "contact")) form.contact = *contact;
  // A flag that is not given keeps the form's present choice; only a given one overwrites it.
  if (auto on = agent::optional_bool_argument(arguments, "include_screenshot")) form.include_screenshot = *on;
  if (auto on = agent::optional_bool_argument(arguments, "include_log")) form.include_log = *on;
  if (auto on = agent::optional_bool_argument(arguments, "include_system")) form.include_system = *on;
  if (const Json* images = agent::find_argument(arguments, "images"); images && images->is_array()) {
    const std::vector<std::filesystem::path> paths = agent::json_path_list(*images);
    // A given list replaces the attached images instead of adding to them, so an empty array
    // removes them all. They are gone even when loading the new ones then reports problems.
    form.images.clear();
    const std::vector<std::string> problems = feedback::load_feedback_images(form, paths);
    if (!problems.empty()) return std::unexpected(fmt::format("{}", fmt::join(problems, "; ")));
  }
  return {};
}

}  // namespace

mcp::ToolReply handle_send_feedback(App& app, const Json& arguments) {
  // Sending is the default: a caller who only wants the form filled has to pass false.
  const bool send = agent::optional_bool_argument(arguments, "send").value_or(true);
  const std::string endpoint = net::feedback_endpoint();
  // refused before anything is touched: no window, no filled form
  if (send && !net::is_loopback_url(endpoint)) return refuse(fmt::format(fmt::runtime(kToolRemoteRefusal), endpoint));
  // An open window is left alone, because opening it again would ask for another screenshot and
  // replace a sent form.
  if (!app.windows.feedback.has_value()) open_feedback_window(app);
  if (!app.feedback.form) return refuse("the Send Feedback window did not open");
  feedback::FeedbackForm& form = *app.feedback.form;
  // Has to come before fill_form: a send waiting for its screenshot builds its report from the
  // form only when it starts, so filling now would change what goes out.
  if (std::holds_alternative<feedback::FeedbackSending>(form.state) || form.send_when_ready)
    return refuse("a report is already being sent");
  if (std::holds_alternative<feedback::FeedbackSendError>(form.state)) form.state = feedback::FeedbackEditing{};
  if (auto filled = fill_form(form, arguments); !filled) return refuse(std::move(filled.error()));
  if (!send) return agent::text_reply("form filled; nothing sent (get_state's feedback shows it)");
  // No refusal also covers a send that still waits for the screenshot and one whose worker could
  // not start; the latter shows as failed in the form's state, which is why the reply tells the
  // caller to poll.
  if (std::optional<std::string> refusal = check_and_send_feedback(app, true)) return refuse(std::move(*refusal));
  return agent::text_reply(
      fmt::format("sending to {}; poll get_state until feedback.state.state is sent or failed", endpoint));
}

std::optional<std::string> answer_feedback_dialog(App& app, std::string_view answer) {
  // Both words take the same path, and no earlier failure is needed for try_again. The refusal
  // goes back to the caller, whereas the window's button puts it into the form's note.
  if (answer == "send" || answer == "try_again") return check_and_send_feedback(app, true);
  if (answer == "cancel") {
    // Harmless with no send running: the next send lowers the cancel flag before it starts.
    handle_feedback_action(app, {FeedbackAction::CancelSend{}}, true);
  } else if (answer == "close") {
    // Closed directly, since handle_feedback_action only returns true for Close and leaves the
    // closing to its caller.
    close_feedback_window(app);
  } else if (answer == "new" || answer == "send_another") {
    handle_feedback_action(app, {FeedbackAction::NewReport{}}, true);
  } else if (answer == "save" || answer == "save_report") {
    return std::string(kSaveRefusal);
  } else {
    return fmt::format("`{}` is not an answer of the feedback window; it takes send, cancel, try_again, close and new",
                       answer);
  }
  return std::nullopt;
}

mcp::ToolReply help_action_tool(App& app, const Json& arguments) {
  auto action = agent::required_text_argument(arguments, "action");
  if (!action) return refuse(std::move(action.error()));
  if (*action == "documentation") {
    // a failure to hand the guide to the desktop is the call's error, not a success
    const Outcome opened = settings::open_documentation();
    // An empty outcome counts as success here; only a status of kind Error turns into a refusal,
    // and it is shown in the program as well.
    if (opened && opened->kind == StatusKind::Error) {
      show_outcome(app, opened);
      return refuse(opened->text);
    }
    return agent::text_reply(fmt::format("opened in the browser; {}",
                                         agent::outcome_reply_text(app, opened, agent::StatusAnswer::Reply)));
  }
  if (*action == "send_feedback") {
    open_feedback_window(app);
    return agent::text_reply(std::string(kFeedbackWindowOpened));
  }
  return refuse(fmt::format("unknown help action `{}`", *action));
}

std::span<const agent::ToolRow> tool_rows() { return kRows; }

}  // namespace tvl::app::feedback_window
