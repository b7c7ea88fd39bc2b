// The modal prompts: their texts, their contents drawn top to bottom, and the per-frame
// drivers that open each one over the main window and carry out its answer.
#include "app/shell/prompts/prompts.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <span>
#include <utility>

#include "app/base/app.h"
#include "app/build/build_result.h"
#include "app/build/output_target.h"
#include "app/shell/prompts/dialog_answers.h"
#include "app/shell/main_window/header.h"
#include "app/project/commands.h"
#include "app/project/fingerprint.h"
#include "app/base/status.h"
#include "app/base/status_row.h"
#include "gui/controls.h"
#include "gui/modal.h"
#include "gui/palette.h"
#include "gui/panels.h"
#include "gui/ui.h"
#include "gui/widgets.h"
#include "red4/error.h"
#include "red4/mods/conflicts.h"

namespace tvl::app {

namespace {

// Drawn only under the Vortex section. MOVE ASIDE appears only for hand-installed mods, so the way
// on for these is to change them in Vortex and press CHECK AGAIN.
constexpr std::string_view kVortexHint =
    "Corvane never moves Vortex's files. Disable these mods in Vortex and deploy there, then press Check again.";
// Drawn only under the by-hand section, whose mods are also the condition for the MOVE ASIDE
// button it explains.
constexpr std::string_view kByHandHint =
    "Move aside puts them in Corvane's data folder; Settings > Advanced restores them.";

std::string joined_reasons(std::span<const std::string> reasons) { return fmt::format("{}", fmt::join(reasons, "; ")); }

// The distinct names of `mods` in the order they first occur.
std::vector<std::string> distinct_names(std::span<const red4::ConflictingMod* const> mods) {
  // A linear search keeps the order of first occurrence, which a sorted set would lose: names A,
  // B, A give A, B.
  std::vector<std::string> names;
  for (const red4::ConflictingMod* mod : mods)
    if (std::find(names.begin(), names.end(), mod->name) == names.end()) names.push_back(mod->name);
  return names;
}

// A button of a prompt's row with its hover text (none when empty); true when pressed.
bool row_button(std::string_view label, std::string_view hover, bool first) {
  // The first button starts the row on its own line and each later one joins the line before it.
  // The row must therefore begin with a button that is always drawn, since an optional one marked
  // first could be missing.
  if (!first) ImGui::SameLine();
  const gui::Response response = gui::button(label);
  if (!hover.empty()) gui::hover_text(response, hover);
  return response.clicked;
}

void section_heading(std::string_view text) {
  // The gap belongs to the heading, so a section that is skipped for having no entries leaves no
  // empty space behind.
  gui::add_space(kConflictSectionGap);
  gui::label(gui::field_label(text));
}

void hint(std::string_view text) { gui::wrapped_label(gui::colored_text_from_str(text, gui::palette().text_secondary)); }

}  // namespace

gui::PanelFrame prompt_frame() {
  const gui::Palette& palette = gui::palette();
  return gui::PanelFrame{
      .fill = palette.window, .inner_margin = gui::Margins::all(16.0f), .border_width = 1.0f, .border = palette.outline};
}

// [SECTION] Texts

std::string unsaved_project_name(const App& app) {
  if (app.project.path) {
    // A path that ends in a separator, such as "mods/", has an empty file name; it falls through
    // to the same words as a project without a path.
    const std::filesystem::path name = app.project.path->filename();
    if (!name.empty()) return red4::display_path(name);
  }
  return "This project";
}

std::string unsaved_prompt_label(std::string_view project_name, std::string_view reason_words) {
  return fmt::format("{} has changes that are not saved. Save them before {}?", project_name, reason_words);
}

OverwriteTarget overwrite_target(const App& app) {
  OverwriteTarget out;
  if (!app.build.deploy.overwrite_prompt()) return out;
  // Without a resolvable target, as for a deploy with no game folder, the empty result goes back
  // instead of a partly filled one.
  const std::optional<std::filesystem::path> target = build::mod_output_target(app, app.build.deploy.overwrite_prompt()->destination);
  if (!target) return out;
  out.file_name = red4::display_path(target->filename());
  out.folder = red4::display_path(target->parent_path());
  return out;
}

ConflictBody conflict_body(const red4::DeployCheckReport& report) {
  ConflictBody body;
  body.problems = report.problems;
  // These are pointers to the report's entries, not copies, so the report has to stay alive while
  // the body is built. The finished body holds its own strings.
  const std::vector<const red4::ConflictingMod*> vortex = red4::mods_managed_by_vortex(report.conflicts);
  // One mod can appear in several entries, so its reasons are gathered over all entries of the
  // same name. Two entries named "Body" with the reasons "a" and "b" become the single line "Body:
  // a; b". A reason that occurs twice is listed twice.
  for (const std::string& name : distinct_names(vortex)) {
    std::vector<std::string> reasons;
    for (const red4::ConflictingMod* mod : vortex)
      if (mod->name == name) reasons.insert(reasons.end(), mod->reasons.begin(), mod->reasons.end());
    body.vortex.push_back(fmt::format("{}: {}", name, joined_reasons(reasons)));
  }
  // Entries are not merged by name here: each keeps its own line because the path tells them
  // apart, and the name moves to the hover text.
  for (const red4::ConflictingMod* mod : red4::mods_installed_by_hand(report.conflicts))
    body.by_hand.push_back({fmt::format("{}: {}", red4::display_path(mod->path), joined_reasons(mod->reasons)), mod->name});
  body.used_as_installed = distinct_names(red4::mods_used_as_installed(report.conflicts));
  return body;
}

// [SECTION] The prompts' contents

void show_unsaved_prompt(std::string_view project_name, std::string_view reason_words, UnsavedAnswer& answer) {
  gui::window_heading("Unsaved changes");
  gui::wrapped_label(unsaved_prompt_label(project_name, reason_words));
  gui::add_space(kPromptButtonGap);
  // A press only records the answer. The reference stays untouched when nothing is pressed, so the
  // caller must start it at None, and it carries out the action after the modal has finished
  // drawing.
  if (row_button("SAVE", "Save the project, then carry on", true)) answer = UnsavedAnswer::Save;
  if (row_button("DON'T SAVE", "Carry on and lose the changes", false)) answer = UnsavedAnswer::DontSave;
  if (row_button("CANCEL", "Go back to the project", false)) answer = UnsavedAnswer::Cancel;
}

void show_overwrite_prompt(std::string_view file_name, std::string_view folder, build::OverwriteAnswer& answer) {
  gui::window_heading("Replace the mod?");
  gui::wrapped_label(fmt::format("{} is already in {}. Replace it?", file_name, folder));
  gui::add_space(kPromptButtonGap);
  if (row_button("REPLACE", "Build the mod and write it over the one there", true))
    answer = build::OverwriteAnswer::Replace;
  if (row_button("CANCEL", "Keep the archive there; change the mod name to deploy beside it", false))
    answer = build::OverwriteAnswer::Cancel;
}

void conflict_prompt_body(const red4::DeployCheckReport& report) {
  // The lines are built again from the report on each draw, so no cached copy can fall out of step
  // with a newer check.
  const ConflictBody body = conflict_body(report);
  const gui::Palette& palette = gui::palette();
  for (const std::string& problem : body.problems)
    gui::wrapped_label(gui::colored_text_from_string(problem, palette.yellow));
  if (!body.vortex.empty()) {
    section_heading("Managed by Vortex");
    for (const std::string& line : body.vortex) gui::wrapped_label(line);
    hint(kVortexHint);
  }
  if (!body.by_hand.empty()) {
    section_heading("Installed by hand");
    // The hover text hangs on the response of the label just drawn, which is why the two calls are
    // nested.
    for (const ConflictLine& line : body.by_hand) gui::hover_text(gui::wrapped_label(line.text), line.hover);
    hint(kByHandHint);
  }
  if (!body.used_as_installed.empty()) {
    section_heading("Used as installed");
    for (const std::string& name : body.used_as_installed)
      gui::label(gui::colored_text_from_string(name, palette.text_secondary));
  }
}

void show_conflict_prompt(const red4::DeployCheckReport& report, build::ConflictAnswer& answer) {
  gui::window_heading("Before deploying");
  // Only the body scrolls. The heading and the buttons stay outside the area, so the answers
  // remain in reach however many conflicts the report lists.
  gui::shrinking_scroll_area("conflict_body", kConflictBodyMaxHeight, ImGui::GetTextLineHeight(),
                             [&] { conflict_prompt_body(report); });
  gui::add_space(kPromptButtonGap);
  if (row_button("CHECK AGAIN", "Look again after changing mods in Vortex", true))
    answer = build::ConflictAnswer::CheckAgain;
  // The short circuit keeps the button from being drawn at all without hand-installed mods; DEPLOY
  // ANYWAY then follows CHECK AGAIN directly on the same line.
  if (!red4::mods_installed_by_hand(report.conflicts).empty() &&
      row_button("MOVE ASIDE", "Move the hand-installed mods to a backup folder and check again", false))
    answer = build::ConflictAnswer::MoveAside;
  if (row_button("DEPLOY ANYWAY", "Deploy with these mods in place; the game's load order decides", false))
    answer = build::ConflictAnswer::DeployAnyway;
  if (row_button("CANCEL", {}, false)) answer = build::ConflictAnswer::Cancel;
}

void show_about_prompt(App& app, AboutAnswer& answer) {
  main_window::show_about(app);
  gui::add_space(kPromptButtonGap);
  if (row_button("PROJECT PAGE", "Open the project's page in your browser", true)) answer = AboutAnswer::OpenPage;
  if (row_button("CLOSE", {}, false)) answer = AboutAnswer::Close;
}

// [SECTION] The prompts in the frame

void show_unsaved_changes(App& app) {
  if (!app.project.held_action) return;
  // Name and words are fetched before the modal draws, because an answer carried out below may
  // change the project and the held action.
  const std::string name = unsaved_project_name(app);
  const std::string_view words = unsaved_reason_text(*app.project.held_action);
  UnsavedAnswer answer = UnsavedAnswer::None;
  // The contents run inside this call and write `answer` through the captured reference, so it is
  // final once the call returns.
  const bool dismissed = gui::modal_area(kUnsavedPromptId, kUnsavedPromptWidth, prompt_frame(),
                                         [&] { show_unsaved_prompt(name, words, answer); });
  switch (answer) {
    // SAVE asks for a file when the project has none; only the agents' SAVE refuses then.
    case UnsavedAnswer::Save: resume_after_unsaved_prompt(app, true); break;
    case UnsavedAnswer::DontSave: answer_unsaved_dont_save(app); break;
    case UnsavedAnswer::Cancel: answer_unsaved_cancel(app); break;
    case UnsavedAnswer::None:
      // A dismissal counts only when no button was pressed in the same frame; a pressed button
      // always wins.
      if (dismissed) answer_unsaved_cancel(app);
      break;
  }
}

void show_replace_mod(App& app) {
  if (!app.build.deploy.overwrite_prompt()) return;
  // The target holds its own strings, so the text does not depend on the pending prompt while the
  // modal draws.
  const OverwriteTarget target = overwrite_target(app);
  build::OverwriteAnswer answer = build::OverwriteAnswer::None;
  const bool dismissed = gui::modal_area(kOverwritePromptId, kOverwritePromptWidth, prompt_frame(),
                                         [&] { show_overwrite_prompt(target.file_name, target.folder, answer); });
  // Replace is tested first, so a press of REPLACE is carried out even if the modal also reports a
  // dismissal in that frame.
  if (answer == build::OverwriteAnswer::Replace)
    answer_overwrite_replace(app);
  else if (answer == build::OverwriteAnswer::Cancel || dismissed)
    answer_overwrite_cancel(app);
}

void show_before_deploying(App& app, const red4::MoveSeams& seams) {
  if (!app.build.deploy.conflict_prompt()) return;
  // Out of the App while it draws; back in before its answer, which acts on the slot.
  build::ConflictPrompt prompt = std::move(*app.build.deploy.conflict_prompt());
  // The slot's prompt has just been moved from. Setting the stage to idle means that nothing
  // called during the drawing finds that emptied prompt in the App.
  app.build.deploy.stage = build::DeployIdle{};
  // Static because `report` below may be a reference to it. A prompt without a report then draws
  // an empty body and no MOVE ASIDE button.
  static const red4::DeployCheckReport kNoReport;
  const red4::DeployCheckReport& report = prompt.report ? *prompt.report : kNoReport;
  build::ConflictAnswer answer = build::ConflictAnswer::None;
  const bool dismissed = gui::modal_area(kConflictPromptId, kConflictPromptWidth, prompt_frame(),
                                         [&] { show_conflict_prompt(report, answer); });
  // This must come before the switch, and it happens without an answer too, or the prompt would be
  // gone in the next frame. `report` may refer into the prompt moved here, so it must not be read
  // from this point on.
  app.build.deploy.stage = std::move(prompt);
  // Dismissal is folded into Cancel here, so the switch needs no separate case for it.
  if (answer == build::ConflictAnswer::None && dismissed) answer = build::ConflictAnswer::Cancel;
  switch (answer) {
    case build::ConflictAnswer::None: break;
    case build::ConflictAnswer::CheckAgain:
      // Only a refusal is shown from here: the error becomes a status outcome, while a check that
      // could start needs no message at this place.
      if (auto checked = answer_conflict_check_again(app); !checked)
        show_outcome(app, build::build_result(app, status_error(checked.error())));
      break;
    case build::ConflictAnswer::MoveAside:
    // Both answers go through one call that receives the answer itself. The seams are handed on so
    // that a caller can replace the system's file moves with its own.
    case build::ConflictAnswer::DeployAnyway: show_outcome(app, build::answer_conflict_prompt(app, answer, seams)); break;
    case build::ConflictAnswer::Cancel: answer_conflict_cancel(app); break;
  }
}

void show_about_box(App& app) {
  if (!app.windows.about) return;
  AboutAnswer answer = AboutAnswer::None;
  // Unlike the other prompts, this one draws from the App directly, so its contents receive `app`
  // and not texts prepared beforehand.
  const bool dismissed =
      gui::modal_area(kAboutPromptId, kAboutPromptWidth, prompt_frame(), [&] { show_about_prompt(app, answer); });
  if (answer == AboutAnswer::OpenPage)
    answer_about_open_page(app);
  else if (answer == AboutAnswer::Close || dismissed)
    answer_about_close(app);
}

}  // namespace tvl::app
