// The dialog answers: each button's action, then the tool that finds the open dialog, checks
// the answer against it and presses the button.
#include "app/shell/prompts/dialog_answers.h"

#include <fmt/format.h>

#include <utility>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/dispatcher.h"
#include "app/kit/agent/replies.h"
#include "app/base/app.h"
#include "app/bodies/body_windows.h"
#include "app/build/deploy.h"
#include "app/feedback/agent_tools.h"
#include "app/shell/prompts/open_dialog.h"
#include "app/project/commands.h"
#include "app/kit/settings/guide.h"
#include "app/kit/settings/project_page.h"
#include "app/base/status_row.h"
#include "app/updates/download.h"
#include "app/updates/updates_window.h"
#include "app/kit/windows/secondary.h"
#include "app/model/agent/user_only_widgets.h"
#include "core/base/text.h"

namespace tvl::app {

namespace {

using Pressed = std::expected<void, std::string>;

// A button press that cannot refuse.
template <void (*action)(App&)>
Pressed always(App& app) {
  // The action is a template argument, so each instantiation is a plain function whose address
  // fits Button::press. The empty result means only that the press was made; an action such as
  // answer_overwrite_replace passes its own outcome to show_outcome instead.
  action(app);
  return {};
}

Pressed refuse(std::string text) { return std::unexpected(std::move(text)); }

// Has its own row so that "open_page" gets this text; without the row the answer would go on to
// answer_updates_dialog.
Pressed updates_page(App&) { return refuse("the updates dialog has no page to open"); }

// The buttons an agent may press, by where they are: the dialog kind, or "help/about" and
// "help/updates" for About and Check for Updates. Every other answer to either of those windows
// is the updates window's (answer_updates_dialog).
struct Button {
  std::string_view place;
  std::string_view answer;
  // An error returned here becomes the tool's error reply, word for word.
  Pressed (*press)(App& app);
};

// A row matches on place and answer together, which lets "cancel" stand for a different action in
// each dialog. Answers must be written as normalize_dialog_answer leaves them, in lower case with
// underscores, or they can never match.
constexpr Button kButtons[] = {
    {"unsaved", "save", answer_unsaved_save},
    {"unsaved", "dont_save", always<answer_unsaved_dont_save>},
    {"unsaved", "dont", always<answer_unsaved_dont_save>},
    {"unsaved", "discard", always<answer_unsaved_dont_save>},
    {"unsaved", "cancel", always<answer_unsaved_cancel>},
    {"overwrite", "replace", always<answer_overwrite_replace>},
    {"overwrite", "cancel", always<answer_overwrite_cancel>},
    {"conflict", "check_again", answer_conflict_check_again},
    {"conflict", "cancel", always<answer_conflict_cancel>},
    {"help/about", "close", always<answer_about_close>},
    {"help/about", "open_page", always<answer_about_open_page>},
    {"help/updates", "open_page", updates_page},
    {"import", "import", answer_import_import},
    {"import", "cancel", always<answer_import_cancel>},
    {"edit", "save", answer_edit_save},
    {"edit", "cancel", always<answer_edit_cancel>},
};

// Where the described dialog is, in kButtons' terms.
std::string dialog_place(const Json& description, const std::string& kind) {
  // With kind "help" and which "about" the place is "help/about". A missing or non-text which
  // gives "help/", which matches no row and so leads to the updates window's answers.
  if (kind != "help") return kind;
  const Json* which = agent::find_argument(description, "which");
  return fmt::format("help/{}", which && which->is_string() ? which->get<std::string>() : std::string());
}

const Button* find_button(std::string_view place, std::string_view answer) {
  // No pair of place and answer occurs twice, so the order of the rows doesn't matter. The
  // returned pointer refers to the static table and stays valid.
  for (const Button& button : kButtons)
    if (button.place == place && button.answer == answer) return &button;
  return nullptr;
}

const agent::ToolRow kRows[] = {{"answer_dialog", answer_dialog_tool}};

}  // namespace

// [SECTION] The buttons' actions

std::expected<void, std::string> answer_unsaved_save(App& app) {
  // SAVE on a never-saved project would ask for a file, which an agent cannot answer here.
  if (!app.project.path)
    return refuse(
        "SAVE would open a file dialog, which has no place over MCP: save_project with a path first, then answer again");
  resume_after_unsaved_prompt(app, true);
  return {};
}

void resume_after_unsaved_prompt(App& app, bool save_first) {
  // The project namespace's function of the same name does the work; its true result tells that an
  // update install was the held action and is now due.
  if (project::resume_after_unsaved_prompt(app, save_first)) updates::install_update(app);
}

void answer_unsaved_dont_save(App& app) { resume_after_unsaved_prompt(app, false); }

void answer_unsaved_cancel(App& app) { project::cancel_unsaved_prompt(app); }

void answer_overwrite_replace(App& app) { show_outcome(app, build::answer_overwrite_prompt(app, build::OverwriteAnswer::Replace)); }

void answer_overwrite_cancel(App& app) { show_outcome(app, build::answer_overwrite_prompt(app, build::OverwriteAnswer::Cancel)); }

std::expected<void, std::string> answer_conflict_check_again(App& app) {
  // The sense is reversed here: a returned value is the refusal text, and an empty one means the
  // check was started.
  if (auto refused = build::check_conflicts_again(app)) return refuse(std::move(*refused));
  return {};
}

void answer_conflict_cancel(App& app) { show_outcome(app, build::answer_conflict_prompt(app, build::ConflictAnswer::Cancel)); }

void answer_about_close(App& app) {
  // Without an open About dialog this does nothing and reports no error.
  if (app.windows.about.has_value()) windows::close_help(app.windows);
}

// The unused App parameter is needed to fit the signature that the always template takes.
void answer_about_open_page(App&) { settings::open_in_explorer(settings::project_page_url()); }

// The result is handed on unchanged, so a refusal reaches the agent in the import's own words.
std::expected<void, std::string> answer_import_import(App& app) { return bodies::import_ticked_bodies(app); }

void answer_import_cancel(App& app) { windows::close_window(app, windows::WindowId::ImportBody); }

std::expected<void, std::string> answer_edit_save(App& app) { return bodies::save_edited_body(app); }

void answer_edit_cancel(App& app) { windows::close_window(app, windows::WindowId::EditBody); }

// [SECTION] The tool

std::string normalize_dialog_answer(std::string_view answer) {
  // Trimming has to come before the replacement, or outer spaces would turn into underscores: "
  // Check Again " becomes "check again" and then "check_again".
  std::string normalized = to_lower(trim_white_space(answer));
  for (char& ch : normalized)
    if (ch == ' ' || ch == '-' || ch == '\'') ch = '_';
  return normalized;
}

// Reads the arguments, finds the open dialog, then routes the answer: feedback to its own window,
// the rest through kButtons, with help answers that have no row going to the updates window. A
// refusal for a missing argument, a wrong dialog or an unknown answer comes before any press, so
// the dialog stays as it was.
mcp::ToolReply answer_dialog_tool(App& app, const Json& arguments) {
  auto given = agent::required_text_argument(arguments, "answer");
  if (!given) return std::unexpected(given.error());
  const std::optional<std::string> expected_kind = agent::optional_text_argument(arguments, "dialog");

  // Taken before the press, because the action may close the dialog and the reply still has to
  // name it.
  const Json description = describe_open_dialog(app);
  const Json* kind_value = agent::find_argument(description, "kind");
  if (!kind_value || !kind_value->is_string()) return std::unexpected(std::string("no dialog is open"));
  const std::string kind = kind_value->get<std::string>();
  // Lets the agent name the dialog it means, so an answer such as "cancel" isn't pressed on
  // another one that has opened meanwhile. Unlike the answer, this text isn't normalized.
  if (expected_kind && *expected_kind != kind)
    return std::unexpected(fmt::format("the open dialog is `{}`, not `{}`", kind, *expected_kind));

  const std::string answer = normalize_dialog_answer(*given);
  // the Send Feedback window answers every word itself, refusals included
  if (kind == "feedback") {
    if (auto refused = feedback_window::answer_feedback_dialog(app, answer)) return std::unexpected(std::move(*refused));
    if (app.main_window.ctx) app.main_window.ctx->request_repaint();
    return agent::text_reply(fmt::format("{}: {}; {}", kind, answer, agent::status_reply_text(app)));
  }
  // These two have no row in kButtons; caught here, they get a refusal of their own instead of the
  // general "is not an answer" text.
  if (kind == "conflict") {
    if (answer == "move_aside") return std::unexpected(std::string(agent::kMoveAsideRefusal));
    if (answer == "deploy_anyway") return std::unexpected(std::string(agent::kDeployAnywayRefusal));
  }
  const Button* button = find_button(dialog_place(description, kind), answer);
  // Only help falls through to the updates window, and this covers About too: any answer without a
  // row for it ends up here.
  if (!button && kind == "help") {
    if (auto answered = updates::answer_updates_dialog(app, answer); !answered)
      return std::unexpected(std::move(answered.error()));
  } else if (!button) {
    // The list comes from the dialog's description, not from kButtons, and reads "[]" when the
    // description has none.
    const Json* answers = agent::find_argument(description, "answers");
    return std::unexpected(fmt::format("`{}` is not an answer of the {} dialog; it takes {}", answer, kind,
                                       answers ? answers->dump() : std::string("[]")));
  } else if (auto pressed = button->press(app); !pressed) {
    return std::unexpected(std::move(pressed.error()));
  }
  // Reached only after a successful press; the new frame shows its effect without waiting for user
  // input.
  if (app.main_window.ctx) app.main_window.ctx->request_repaint();
  // The status text is read after the action, so it includes whatever status the press has just
  // set.
  return agent::text_reply(fmt::format("{}: {}; {}", kind, answer, agent::status_reply_text(app)));
}

std::span<const agent::ToolRow> dialog_answer_tool_rows() { return kRows; }

}  // namespace tvl::app
