// The body windows' rows of the secondary-window host.
#include "app/bodies/body_windows.h"

#include <string>
#include <utility>

#include "app/app.h"
#include "app/bodies/body_import.h"
#include "app/bodies/imported_bodies.h"
#include "app/status_row.h"
#include "core/base/text.h"

namespace tvl::app::bodies {

namespace {

windows::WindowRowHooks& row(windows::WindowHooks& hooks, windows::WindowId id) {
  return hooks[static_cast<size_t>(id)];
}

bool reimport_planned(const App& app) {
  return app.edit_body_form && !std::holds_alternative<edit_body_change::Unchanged>(apply_edit_body(*app.edit_body_form));
}

// Import Body and Edit Body: the content draws the App's `Form` until the footer answers, which
// ends the window; the confirm runs the window's action, and a cancel or a close leaves the form
// to the window's close. The footer offers the confirm only when the action cannot refuse.
template <auto Form, auto Answer, auto show, auto confirm>
void plug_form_window(windows::WindowRowHooks& hooks) {
  hooks.content = [](App& app, bool& close) {
    app.body_list.window_answers.*Answer = show(*(app.*Form));
    if (app.body_list.window_answers.*Answer != gui::ConfirmAnswer::None) close = true;
  };
  hooks.answer = [](App& app) {
    const gui::ConfirmAnswer answer = std::exchange(app.body_list.window_answers.*Answer, gui::ConfirmAnswer::None);
    if (answer == gui::ConfirmAnswer::Confirm) (void)confirm(app);
  };
}

void plug_manage_bodies(windows::WindowRowHooks& hooks) {
  hooks.content = [](App& app, bool&) { show_manage_bodies_window(app); };
  // The request over the state; a load ends the window, as its close does after the answer.
  hooks.answer = [](App& app) {
    const ManageBodiesAction action = std::exchange(app.body_list.window_answers.manage, manage_bodies_action::Nothing{});
    if (!app.manage_bodies_window) return;
    if (apply_manage_bodies_action(app, *app.manage_bodies_window, action)) app.manage_bodies_window.reset();
  };
}

}  // namespace

void plug_body_windows(windows::WindowHooks& hooks) {
  windows::WindowRowHooks& import = row(hooks, windows::WindowId::ImportBody);
  import.candidate_count = [](const App& app) { return app.import_dialog ? app.import_dialog->candidates.size() : 0; };
  plug_form_window<&App::import_dialog, &BodyWindowAnswers::import, show_import_body, import_ticked_bodies>(import);
  windows::WindowRowHooks& edit = row(hooks, windows::WindowId::EditBody);
  edit.reimport_planned = reimport_planned;
  plug_form_window<&App::edit_body_form, &BodyWindowAnswers::edit, show_edit_body, save_edited_body>(edit);
  plug_manage_bodies(row(hooks, windows::WindowId::ManageBodies));
}

std::expected<void, std::string> import_ticked_bodies(App& app) {
  if (!app.import_dialog) return std::unexpected(std::string("the Import Body window is not open"));
  if (!import_rows_ready(*app.import_dialog))
    return std::unexpected(std::string("tick at least one body, and give each a name"));
  start_body_import(app, *std::exchange(app.import_dialog, std::nullopt));
  return {};
}

std::expected<void, std::string> save_edited_body(App& app) {
  if (!app.edit_body_form) return std::unexpected(std::string("the Edit Body window is not open"));
  EditBodyForm form = *std::exchange(app.edit_body_form, std::nullopt);
  if (trim_white_space(form.name).empty()) {
    app.edit_body_form = std::move(form);
    return std::unexpected(std::string("the name cannot be empty"));
  }
  show_outcome(app, start_body_update(app, std::move(form)));
  return {};
}

}  // namespace tvl::app::bodies
