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

void plug_import_body(windows::WindowRowHooks& hooks) {
  hooks.open = [](const App& app) { return app.import_dialog.has_value(); };
  hooks.candidate_count = [](const App& app) { return app.import_dialog ? app.import_dialog->candidates.size() : 0; };
  hooks.content = [](App& app, bool& close) {
    app.body_window_answers.import = show_import_body(*app.import_dialog);
    if (app.body_window_answers.import != ImportBodyResult::None) close = true;
  };
  // Import takes the form to the import; a cancel or a close drops it.
  hooks.answer = [](App& app) {
    const ImportBodyResult result = std::exchange(app.body_window_answers.import, ImportBodyResult::None);
    if (result == ImportBodyResult::Import && app.import_dialog) {
      ImportDialogState state = std::move(*app.import_dialog);
      app.import_dialog.reset();
      start_body_import(app, std::move(state));
    }
  };
  hooks.closed = [](App& app) {
    if (app.body_window_answers.import != ImportBodyResult::Import) app.import_dialog.reset();
  };
}

void plug_edit_body(windows::WindowRowHooks& hooks) {
  hooks.open = [](const App& app) { return app.edit_body_form.has_value(); };
  hooks.reimport_planned = reimport_planned;
  hooks.content = [](App& app, bool& close) {
    app.body_window_answers.edit = show_edit_body(*app.edit_body_form);
    if (app.body_window_answers.edit != EditBodyResult::None) close = true;
  };
  hooks.answer = [](App& app) {
    const EditBodyResult result = std::exchange(app.body_window_answers.edit, EditBodyResult::None);
    if (result == EditBodyResult::Save && app.edit_body_form) {
      EditBodyForm form = std::move(*app.edit_body_form);
      app.edit_body_form.reset();
      start_body_update(app, std::move(form));
    }
  };
  hooks.closed = [](App& app) {
    if (app.body_window_answers.edit != EditBodyResult::Save) app.edit_body_form.reset();
  };
}

void plug_manage_bodies(windows::WindowRowHooks& hooks) {
  hooks.open = [](const App& app) { return app.manage_bodies_window.has_value(); };
  hooks.content = [](App& app, bool&) { show_manage_bodies_window(app); };
  hooks.closed = [](App& app) { app.body_window_answers.manage_closed = true; };
  // The request first, then the state stays only while the window stays open.
  hooks.answer = [](App& app) {
    const ManageBodiesAction action = std::exchange(app.body_window_answers.manage, manage_bodies_action::Nothing{});
    const bool closed = std::exchange(app.body_window_answers.manage_closed, false);
    if (!app.manage_bodies_window) return;
    const bool loaded = apply_manage_bodies_action(app, *app.manage_bodies_window, action);
    if (closed || loaded) app.manage_bodies_window.reset();
  };
}

}  // namespace

void plug_body_windows(windows::WindowHooks& hooks) {
  plug_import_body(row(hooks, windows::WindowId::ImportBody));
  plug_edit_body(row(hooks, windows::WindowId::EditBody));
  plug_manage_bodies(row(hooks, windows::WindowId::ManageBodies));
}

}  // namespace tvl::app::bodies
