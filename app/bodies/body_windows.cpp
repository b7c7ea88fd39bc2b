// The body windows' rows of the secondary-window host.
#include "app/bodies/body_windows.h"

#include <utility>

#include "app/app.h"
#include "app/bodies/body_import.h"
#include "app/bodies/imported_bodies.h"

namespace tvl::app::bodies {

namespace {

windows::WindowRowHooks& row(windows::WindowHooks& hooks, windows::WindowId id) {
  return hooks[static_cast<size_t>(id)];
}

bool reimport_planned(const App& app) {
  return app.edit_body_form && !std::holds_alternative<edit_body_change::Unchanged>(apply_edit_body(*app.edit_body_form));
}

// Import Body and Edit Body: the content draws the App's `Form` until the footer answers, which
// ends the window; the confirm takes the form out to `start`, and a cancel or a close leaves it
// to the window's close.
template <auto Form, auto Answer, auto show, auto start>
void plug_form_window(windows::WindowRowHooks& hooks) {
  hooks.content = [](App& app, bool& close) {
    app.body_window_answers.*Answer = show(*(app.*Form));
    if (app.body_window_answers.*Answer != gui::ConfirmAnswer::None) close = true;
  };
  hooks.answer = [](App& app) {
    const gui::ConfirmAnswer answer = std::exchange(app.body_window_answers.*Answer, gui::ConfirmAnswer::None);
    if (answer == gui::ConfirmAnswer::Confirm && app.*Form) start(app, *std::exchange(app.*Form, std::nullopt));
  };
}

void plug_manage_bodies(windows::WindowRowHooks& hooks) {
  hooks.content = [](App& app, bool&) { show_manage_bodies_window(app); };
  // The request over the state; a load ends the window, as its close does after the answer.
  hooks.answer = [](App& app) {
    const ManageBodiesAction action = std::exchange(app.body_window_answers.manage, manage_bodies_action::Nothing{});
    if (!app.manage_bodies_window) return;
    if (apply_manage_bodies_action(app, *app.manage_bodies_window, action)) app.manage_bodies_window.reset();
  };
}

}  // namespace

void plug_body_windows(windows::WindowHooks& hooks) {
  windows::WindowRowHooks& import = row(hooks, windows::WindowId::ImportBody);
  import.candidate_count = [](const App& app) { return app.import_dialog ? app.import_dialog->candidates.size() : 0; };
  plug_form_window<&App::import_dialog, &BodyWindowAnswers::import, show_import_body, start_body_import>(import);
  windows::WindowRowHooks& edit = row(hooks, windows::WindowId::EditBody);
  edit.reimport_planned = reimport_planned;
  plug_form_window<&App::edit_body_form, &BodyWindowAnswers::edit, show_edit_body, start_body_update>(edit);
  plug_manage_bodies(row(hooks, windows::WindowId::ManageBodies));
}

}  // namespace tvl::app::bodies
