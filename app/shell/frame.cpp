// The per-frame update: the order of the frame's duties and the main window's panels.
#include "app/shell/frame.h"

#include <chrono>
#include <mutex>

#include "app/kit/agent/drive.h"
#include "app/kit/agent/server_control.h"
#include "app/kit/agent/tool_pump.h"
#include "app/base/app.h"
#include "app/shell/central_pane.h"
#include "app/feedback/results.h"
#include "app/shell/job_pump.h"
#include "app/base/jobs.h"
#include "app/shell/main_window/header.h"
#include "app/shell/main_window/menu_bar.h"
#include "app/shell/main_window/side_panel.h"
#include "app/preview/body_follow.h"
#include "app/preview/walk_frame.h"
#include "app/project/commands.h"
#include "app/project/fingerprint.h"
#include "app/base/status.h"
#include "app/base/status_row.h"
#include "app/updates/update_badge.h"
#include "app/wardrobe/garment_preview.h"
#include "app/wardrobe/listing.h"
#include "app/model/agent/user_only_widgets.h"
#include "app/model/wardrobe/wardrobe.h"
#include "app/wardrobe/showcase.h"
#include "app/kit/windows/frames.h"
#include "core/base/log.h"
#include "gui/palette.h"
#include "gui/user_only.h"

namespace tvl::app {

namespace {

constexpr gui::Color kMenuFill = gui::Color::rgb(14, 16, 24);
constexpr gui::Color kTitleFill = gui::Color::rgb(8, 9, 14);
constexpr gui::Color kFrameBorder = gui::Color::rgb(42, 49, 66);
constexpr gui::Color kFrameBorderHighContrast = gui::Color::rgb(106, 120, 144);

gui::Color frame_border() {
  return gui::display_switches().high_contrast ? kFrameBorderHighContrast : kFrameBorder;
}

void record_frame_time(App& app, std::chrono::steady_clock::time_point started) {
  const auto span = std::chrono::steady_clock::now() - started;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(span);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(span - whole);
  const float ms = (static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f) * 1000.0f;
  if (ms > kSlowFrameMs) TVL_DEBUG(kAppLogTarget, "slow frame: {:.1f} ms", ms);
  if (app.main_window.frame_times.size() >= kFrameTimesKept) app.main_window.frame_times.pop_front();
  app.main_window.frame_times.push_back(ms);
}

void layout_panels(App& app) {
  gui::PanelLayout layout;
  // The menu bar, the header, the side panel, the status row and the central area.
  layout.top(kMenuPanel, menu_panel_frame(), [&app] { main_window::show_menu_bar(app); });
  layout.top(kTitlePanel, title_panel_frame(), [&app] { main_window::show_header(app); });
  layout.bottom(kStatusPanel, title_panel_frame(), [&app] {
    show_status_panel(app, {.width = updates::update_badge_width, .draw = updates::draw_update_badge});
  });
  layout.side(kSlidersPanel, gui::SideOfWindow::Right, gui::SidePanelWidth{}, sliders_panel_frame(),
              [&app] { main_window::show_side_panel(app); });
  layout.central(central_panel_frame(), [&app] { show_central_pane(app); });
}

// True while an upload waits for the preview's next picture.
bool preview_upload_waiting(const App& app) {
  if (!app.preview.renderer) return false;
  std::lock_guard lock(app.preview.renderer->mutex);
  const preview::PreviewRenderer& r = app.preview.renderer->renderer;
  return r.queued_body || r.queued_head || r.queued_nipple_overlay || r.queued_garment || r.queued_skin;
}

}  // namespace

gui::PanelFrame menu_panel_frame() { return {.fill = kMenuFill, .inner_margin = {8.0f, 0.0f, 6.0f, 2.0f}}; }

gui::PanelFrame title_panel_frame() {
  return {.fill = kTitleFill, .inner_margin = {12.0f, 12.0f, 6.0f, 6.0f}, .border_width = 1.0f, .border = frame_border()};
}

gui::PanelFrame sliders_panel_frame() {
  return {.fill = kMenuFill, .inner_margin = gui::Margins::all(12.0f), .border_width = 1.0f, .border = frame_border()};
}

gui::PanelFrame central_panel_frame() { return {.fill = kTitleFill, .inner_margin = gui::Margins::all(10.0f)}; }

void watch_phantom_liberty(App& app) {
  const bool installed = app.env.game && app.env.game->phantom_liberty;
  if (app.env.phantom_liberty_seen == installed) return;
  app.env.phantom_liberty_seen = installed;
  TVL_INFO(kAppLogTarget, "Phantom Liberty {}", installed ? "installed" : "not installed");
  app.body_list.entries = collect_body_entries(app.settings.imported_bodies, installed);
  wardrobe::set_phantom_liberty(app.wardrobe, installed);
}

void send_window_title(App& app, std::string_view title) {
  if (title == app.main_window.title) return;
  app.main_window.title = std::string(title);
  if (app.main_window.ctx) app.main_window.ctx->set_title(title);
}

void update_frame(App& app, void (*draw_windows)(App& app)) {
  const auto started = std::chrono::steady_clock::now();
  ++app.main_window.frame_count;

  pump_job_messages(app);
  // the listing a body load's result calls for starts in the frame that applied it, before
  // any call reads the state: an agent never sees `busy` null between the two
  wardrobe::auto_list_garments(app);
  // the preview follows a body the messages installed before any call reads the view
  preview::follow_loaded_body(app);
  track_task_status(app);
  project::settle_saved_fingerprint(app);
  project::guard_close(app, app.main_window.ctx && app.main_window.ctx->close_requested());
  agent::pump_tool_requests(app);
  project::run_project_shortcuts(app);
  // and what the calls and the shortcuts installed or reshaped, before the walk poses the body
  preview::follow_loaded_body(app);
  send_window_title(app, project::main_window_title(app));
  // A build's showcase holds the garment slot; the previewed garment waits until it stops.
  if (app.build.showcase)
    wardrobe::update_showcase(app, std::chrono::steady_clock::now());
  else
    wardrobe::update_garment_preview(app);
  preview::update_walk_frame(app);
  // and the one a call's change calls for (an imported body installs within the call)
  wardrobe::auto_list_garments(app);
  watch_phantom_liberty(app);
  agent::retry_mcp_server(app);
  // input that may be an agent's never presses a button reserved for the user
  gui::set_user_only_widgets(agent::kUserOnlyWidgets);
  gui::set_agent_input(!app.agents.drive_jobs.empty());
  // what waits now is drawn by this frame's picture, which the panel schedules
  const bool upload_waiting = preview_upload_waiting(app);
  layout_panels(app);
  draw_windows(app);
  record_main_window_widgets(app);
  // after the Send Feedback window, whether it showed or not
  feedback_window::feedback_tick(app);

  // once every window has laid out and read the input it was given
  agent::advance_drive_jobs(app);
  // An upload queued after the preview was laid out (a pick's highlight, a change made in a
  // window or by an agent's UI action) waits for the next picture: that frame comes at once
  // rather than with the next input.
  if (!upload_waiting && preview_upload_waiting(app) && app.main_window.ctx) app.main_window.ctx->request_repaint();
  // last, so that the frame's time holds the agents' UI actions too
  record_frame_time(app, started);
}

void record_main_window_widgets(App& app) {
  // The main window is resizable like Manage Bodies and Manage Wardrobe; it is never embedded.
  if (app.main_window.ctx) windows::draw_window_outline(*app.main_window.ctx, true, false);
}

void app_logic(App& app) {
  // While the main window draws, update_frame runs the agents' calls itself.
  if (!app.main_window.ctx || !app.main_window.ctx->main_minimized()) return;
  // no frame advances the queued UI actions now: each is answered before the calls that
  // arrived meanwhile are refused by the pump
  agent::flush_drive_jobs_minimized(app);
  agent::pump_tool_requests(app);
  // a body a call installed is followed at once, as a drawn frame would
  preview::follow_loaded_body(app);
  // the minimised main window answers no screenshot: its capture is given up all the same
  feedback_window::feedback_tick(app);
}

void app_on_exit(App& app, bool gl_context) {
  // Calls still waiting for an answer end now rather than when the App is dropped.
  app.agents.mcp_server.reset();
  // GL objects die with their context; without it there is nothing to free them with.
  if (gl_context && app.preview.renderer) {
    std::lock_guard lock(app.preview.renderer->mutex);
    preview::destroy_preview_renderer(app.preview.renderer->renderer);
  }
}

}  // namespace tvl::app
