// The secondary windows and the modal prompts, top to bottom.
#include "app/shell/show_windows.h"

#include <utility>

#include "app/base/app.h"
#include "app/bodies/body_windows.h"
#include "app/build/export_body.h"
#include "app/feedback/actions.h"
#include "app/feedback/window.h"
#include "app/shell/prompts/prompts.h"
#include "app/kit/settings/cache_folder.h"
#include "app/shell/settings_window/settings_window.h"
#include "app/updates/updates_window.h"
#include "app/wardrobe/garment_mods.h"
#include "app/wardrobe/garment_preview.h"
#include "app/wardrobe/manage_wardrobe.h"
#include "app/kit/windows/secondary.h"

namespace tvl::app {

namespace {

using windows::WindowId;

void show_settings(App& app) {
  if (!windows::window_shown(app, WindowId::Settings)) return;
  // each opening measures the data folder once
  settings::measure_cache_size(app);
  // the window closes from its title bar only
  if (windows::show_secondary_window(app, WindowId::Settings, [&](bool&) { settings::show_settings_window(app); }))
    windows::close_window(app, WindowId::Settings);
}

void show_export_body(App& app) {
  if (!windows::window_shown(app, WindowId::ExportBody)) return;
  build::ExportBodyAction action = build::ExportBodyAction::Nothing;
  const bool close = windows::show_secondary_window(app, WindowId::ExportBody, [&](bool& close) {
    action = build::show_export_body_window(app);
    if (action != build::ExportBodyAction::Nothing) close = true;
  });
  if (action == build::ExportBodyAction::Export) build::export_from_window(app);
  if (close) windows::close_window(app, WindowId::ExportBody);
}

// Import Body and Edit Body: the content draws the window's form until the footer answers,
// which ends the window; the confirm runs the window's action (which takes the form), and a
// cancel or a close leaves the form to the window's close.
template <typename Form, typename Confirm>
void show_form_window(App& app, WindowId id, std::optional<Form>& form,
                      gui::ConfirmAnswer (*show)(Form&), Confirm confirm) {
  if (!windows::window_shown(app, id)) return;
  gui::ConfirmAnswer answer = gui::ConfirmAnswer::None;
  const bool close = windows::show_secondary_window(app, id, [&](bool& close) {
    answer = show(*form);
    if (answer != gui::ConfirmAnswer::None) close = true;
  });
  if (answer == gui::ConfirmAnswer::Confirm) (void)confirm(app);
  if (close) windows::close_window(app, id);
}

void show_manage_bodies(App& app) {
  if (!windows::window_shown(app, WindowId::ManageBodies)) return;
  const bool close =
      windows::show_secondary_window(app, WindowId::ManageBodies, [&](bool&) { bodies::show_manage_bodies_window(app); });
  bodies::answer_manage_bodies(app);
  if (close) windows::close_window(app, WindowId::ManageBodies);
}

void show_manage_wardrobe(App& app) {
  if (windows::window_shown(app, WindowId::ManageWardrobe)) {
    wardrobe::WardrobeAction action;
    const bool close = windows::show_secondary_window(app, WindowId::ManageWardrobe, [&](bool&) {
      action = wardrobe::show_manage_wardrobe(app.wardrobe, wardrobe::manage_wardrobe_context(app, wardrobe::preview_garment_at));
    });
    if (action.kind != wardrobe::WardrobeAction::Kind::Nothing) wardrobe::apply_wardrobe_action(app, action);
    if (close) windows::close_window(app, WindowId::ManageWardrobe);
  }
  // shown or not: the garment rows only this window records are emptied while it is closed,
  // and an update check or download keeps the frames coming
  if (!app.windows.manage_wardrobe) app.wardrobe.manage_rows.clear();
  if (windows::update_in_progress(app)) app.main_window.ctx->request_repaint_after(windows::kUpdateProgressRepaint);
}

void show_check_for_updates(App& app) {
  if (!windows::window_shown(app, WindowId::Updates)) return;
  const bool close = windows::show_secondary_window(app, WindowId::Updates, [&](bool& close) {
    if (updates::show_updates_window(app)) close = true;
  });
  if (!close) return;
  // the title bar's close and the system's close lower the notice too
  app.updates.notice = false;
  windows::close_window(app, WindowId::Updates);
}

void show_send_feedback(App& app) {
  if (!windows::window_shown(app, WindowId::Feedback)) return;
  const bool close = windows::show_secondary_window(app, WindowId::Feedback, [&](bool& close) {
    if (feedback_window::show_feedback_window(app, feedback_window::feedback_input_by_agent(app))) close = true;
  });
  // the close, whichever way it came, drops a sent form
  if (close) feedback_window::close_feedback_window(app);
}

}  // namespace

void show_windows(App& app) {
  if (!app.main_window.ctx) return;
  show_settings(app);
  show_export_body(app);
  show_form_window(app, WindowId::ImportBody, app.windows.import_body, bodies::show_import_body, bodies::import_ticked_bodies);
  show_form_window(app, WindowId::EditBody, app.windows.edit_body, bodies::show_edit_body, bodies::save_edited_body);
  show_manage_bodies(app);
  show_manage_wardrobe(app);
  show_unsaved_changes(app);
  show_replace_mod(app);
  show_before_deploying(app);
  show_check_for_updates(app);
  show_about_box(app);
  show_send_feedback(app);
}

}  // namespace tvl::app
