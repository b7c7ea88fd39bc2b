// Answering the open prompt or task window for agents: `answer_dialog` learns what is open from
// describe_open_dialog, checks the answer against it and presses the button, each button's
// action being one function here that the windows' own buttons may share. MOVE ASIDE and
// DEPLOY ANYWAY change the game folder and stay the user's. User-interface thread only.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "app/model/agent/tool_row.h"
#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {

struct App;

// [SECTION] The buttons' actions

// The unsaved-changes prompt's SAVE: saves to the open project file, then carries out the held
// action (dropped when the project is still unsaved). Without a project path refused with
// "SAVE would open a file dialog, which has no place over MCP: save_project with a path first,
// then answer again", the prompt kept.
std::expected<void, std::string> answer_unsaved_save(App& app);
// DON'T SAVE: the held action goes ahead without saving.
void answer_unsaved_dont_save(App& app);
// SAVE (`save_first`) or DON'T SAVE from the prompt: the project carries out the held action,
// and a held update install starts here.
void resume_after_unsaved_prompt(App& app, bool save_first);
// CANCEL: the prompt closes and the held action is dropped.
void answer_unsaved_cancel(App& app);

// "Replace the mod?" REPLACE: the held destination's deploy build (deploy_from_ui; its refusal
// becomes the error status).
void answer_overwrite_replace(App& app);
// "Replace the mod?" CANCEL: the prompt closes and its destination is dropped.
void answer_overwrite_cancel(App& app);

// "Before deploying" CHECK AGAIN: the prompt closes, its report is discarded and the deploy
// check runs again for the held target; start_deploy's refusal (the prompt already gone).
std::expected<void, std::string> answer_conflict_check_again(App& app);
// "Before deploying" CANCEL: the held report becomes the last deploy check, the target is
// dropped and the status reads "Deploy cancelled".
void answer_conflict_cancel(App& app);

// About's CLOSE: the About dialog closes.
void answer_about_close(App& app);
// About's PROJECT PAGE: the project's page (project_page_url) opened in the browser; About
// stays open.
void answer_about_open_page(App& app);

// Import Body's IMPORT (bodies::import_ticked_bodies) and CANCEL (the window closed, its state
// dropped).
std::expected<void, std::string> answer_import_import(App& app);
void answer_import_cancel(App& app);

// Edit Body's SAVE (bodies::save_edited_body) and CANCEL (the window closed, the form dropped).
std::expected<void, std::string> answer_edit_save(App& app);
void answer_edit_cancel(App& app);

// [SECTION] The tool

// An answer as the tool compares it: trimmed of White_Space, lower case, and each space,
// hyphen and apostrophe turned into "_" (" Dont-Save " -> "dont_save").
std::string normalize_dialog_answer(std::string_view answer);

// `answer_dialog`: `answer` (required text) and `dialog` (optional text, compared exactly with
// the open dialog's kind). Refuses with "no dialog is open", "the open dialog is `{}`, not
// `{}`", "`{}` is not an answer of the {} dialog; it takes {}" (the answers as compact JSON)
// or the button's own refusal; else presses it and answers "{kind}: {answer}; {status}" with
// the status reply after the action.
mcp::ToolReply answer_dialog_tool(App& app, const Json& arguments);

// The dialog answers' rows of the tool table: `answer_dialog`.
std::span<const agent::ToolRow> dialog_answer_tool_rows();

}  // namespace tvl::app
