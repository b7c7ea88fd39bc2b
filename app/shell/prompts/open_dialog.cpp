// The open dialog's description: the sources tried in the order in which one hides another,
// then each kind's object with its keys in their fixed order.
#include "app/shell/prompts/open_dialog.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "app/kit/agent/replies.h"
#include "app/base/app.h"
#include "app/bodies/body_rows.h"
#include "app/project/fingerprint.h"
#include "app/model/settings/settings.h"
#include "feedback/state.h"
#include "red4/game/mod_output.h"
#include "update/updates_state.h"

namespace tvl::app {

namespace {

// The note shown with Send Feedback: agents never send a report to the real service.
constexpr std::string_view kFeedbackNote = "send goes to a local test server only (TVL_FEEDBACK_URL)";

Json texts(std::initializer_list<std::string_view> words) {
  Json list = Json::array();
  for (std::string_view word : words) list.push_back(std::string(word));
  return list;
}

Json dialog_of_kind(std::string_view kind) {
  Json dialog = Json::object();
  dialog["kind"] = std::string(kind);
  return dialog;
}

Json unsaved_dialog(const App& app, UnsavedReason reason) {
  Json dialog = dialog_of_kind("unsaved");
  dialog["answers"] = texts({"save", "dont_save", "cancel"});
  dialog["before"] = std::string(unsaved_reason_text(reason));
  dialog["project"] = agent::path_json(app.project.path);
  return dialog;
}

// The archive a REPLACE would overwrite: the mod's archive in the linked game for a deploy
// (null without a game folder), the chosen file for an export.
Json replaced_archive(const App& app, const red4::ArchiveTarget& target) {
  if (const auto* install = std::get_if<red4::ArchiveTarget::Install>(&target.where)) {
    if (!app.env.game) return nullptr;
    return agent::path_json(red4::mod_archive_path(*app.env.game, install->layout, app.build.mod_name));
  }
  return agent::path_json(std::get<red4::ArchiveTarget::Export>(target.where).path);
}

Json overwrite_dialog(const App& app, const red4::ArchiveTarget& target) {
  Json dialog = dialog_of_kind("overwrite");
  dialog["answers"] = texts({"replace", "cancel"});
  dialog["archive"] = replaced_archive(app, target);
  return dialog;
}

Json conflict_dialog(const build::ConflictPrompt& prompt) {
  Json dialog = dialog_of_kind("conflict");
  dialog["answers"] = texts({"check_again", "cancel"});
  // These two change the game folder; only the user presses them.
  dialog["user_only"] = texts({"move_aside", "deploy_anyway"});
  Json problems = Json::array();
  if (prompt.report)
    for (const std::string& problem : prompt.report->problems) problems.push_back(problem);
  dialog["problems"] = std::move(problems);
  return dialog;
}

// `about`: the About dialog, else Check for Updates.
Json help_dialog(const App& app, bool about) {
  Json dialog = dialog_of_kind("help");
  if (about) {
    dialog["which"] = "about";
    dialog["answers"] = texts({"close", "open_page"});
    return dialog;
  }
  dialog["which"] = "updates";
  dialog["answers"] = texts({"close", "check", "download", "cancel", "skip"});
  // Installing closes and replaces the running application; only the user starts it.
  dialog["user_only"] = texts({"install"});
  dialog["updates"] = update::updates_state_json(app.updates, settings::update_settings_of(app.settings));
  return dialog;
}

Json feedback_dialog(const feedback::FeedbackForm& form) {
  Json dialog = dialog_of_kind("feedback");
  dialog["answers"] = texts({"send", "cancel", "try_again", "close", "new"});
  dialog["note"] = std::string(kFeedbackNote);
  dialog["feedback"] = feedback::feedback_state_json(form);
  return dialog;
}

Json import_dialog(const bodies::ImportDialogState& state) {
  Json dialog = dialog_of_kind("import");
  dialog["answers"] = texts({"import", "cancel"});
  dialog["source"] = agent::path_json(state.source);
  Json rows = Json::array();
  for (const bodies::ImportCandidate& candidate : state.candidates) rows.push_back(bodies::import_window_row(candidate));
  dialog["bodies"] = std::move(rows);
  return dialog;
}

Json edit_dialog(const bodies::EditBodyForm& form) {
  Json dialog = dialog_of_kind("edit");
  dialog["answers"] = texts({"save", "cancel"});
  dialog["name"] = form.name;
  dialog["path"] = form.source;
  dialog["replaces"] = std::string(bodies::game_body_label(form.replaces));
  dialog["skin"] = form.skin;
  return dialog;
}

}  // namespace

Json describe_open_dialog(const App& app) {
  if (app.project.held_action) return unsaved_dialog(app, *app.project.held_action);
  if (app.build.deploy.overwrite_prompt()) return overwrite_dialog(app, app.build.deploy.overwrite_prompt()->destination);
  if (app.build.deploy.conflict_prompt()) return conflict_dialog(*app.build.deploy.conflict_prompt());
  if (app.windows.about || app.windows.updates) return help_dialog(app, app.windows.about.has_value());
  if (app.windows.feedback.has_value() && app.feedback.form) return feedback_dialog(*app.feedback.form);
  if (app.windows.import_body) return import_dialog(*app.windows.import_body);
  if (app.windows.edit_body) return edit_dialog(*app.windows.edit_body);
  return nullptr;
}

}  // namespace tvl::app
