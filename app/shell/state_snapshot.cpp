// The state snapshot, built in one pass in key order.
#include "app/shell/state_snapshot.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "app/kit/agent/replies.h"
#include "app/kit/agent/service_tools.h"
#include "app/base/app.h"
#include "app/bodies/groups_json.h"
#include "app/bodies/tools.h"
#include "app/build/tools.h"
#include "app/shell/main_window/window_tool.h"
#include "app/shell/prompts/open_dialog.h"
#include "app/preview/physics_state.h"
#include "app/preview/view_state.h"
#include "app/project/commands.h"
#include "app/project/fingerprint.h"
#include "app/render/scan.h"
#include "app/model/settings/settings.h"
#include "app/kit/settings/settings_json.h"
#include "app/wardrobe/listing_tools.h"
#include "feedback/state.h"
#include "net/endpoints.h"
#include "net/url.h"
#include "update/updates_state.h"

namespace tvl::app::agent {

namespace {

// Builds the answer to get_state as one JSON object read from a const App. get_state_json assigns
// the keys one after another, and the order of those assignments is the order of the answer. Small
// helpers here shape the sections that belong to the shell, while bodies, build, wardrobe,
// preview, project and settings supply their own. A part the App lacks becomes null or false
// instead of dropping its key. Only busy_json takes a lock, the preview renderer's, and perf_json
// sorts a copy of the frame times.
Json status_json(const StatusMessage& status) {
  Json object = Json::object();
  object["kind"] = status.kind == StatusKind::Error ? "error" : "info";
  object["message"] = status.text;
  return object;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// tab added later. The return after it covers a value outside the enumerators.
std::string_view settings_tab_text(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::General: return "general";
    case SettingsTab::Display: return "display";
    case SettingsTab::Advanced: return "advanced";
  }
  return "general";
}

// The About dialog or Check for Updates, whichever is open.
Json help_json(const windows::OpenWindows& open) {
  // About is tested first, so it is the one named if both are open; with neither open the answer
  // is null.
  if (open.about) return "about";
  if (open.updates) return "updates";
  return nullptr;
}

Json windows_json(const App& app) {
  Json object = Json::object();
  object["settings"] = app.windows.settings.has_value();
  // A closed Settings window has no tab to read, so "general" is given then; only `settings` tells
  // whether the window is open.
  object["settings_tab"] = settings_tab_text(app.windows.settings ? app.windows.settings->tab : SettingsTab::General);
  object["bodies"] = app.windows.manage_bodies.has_value();
  object["wardrobe"] = app.windows.manage_wardrobe.has_value();
  object["import"] = app.windows.import_body.has_value();
  object["edit"] = app.windows.edit_body.has_value();
  object["help"] = help_json(app.windows);
  object["export_body"] = app.windows.export_body.has_value();
  object["feedback"] = app.windows.feedback.has_value();
  // The build entry follows a flag of its pane; the entries above test whether a window's optional
  // state is filled.
  object["build"] = app.build.pane.open;
  return object;
}

Json mcp_json(const App& app) {
  Json object = Json::object();
  // A null port means that no server object exists.
  object["port"] = app.agents.mcp_server ? Json(app.agents.mcp_server->port()) : Json(nullptr);
  // The UI-driving calls not answered yet: the queued jobs, the one advancing included.
  object["ui_tools_running"] = app.agents.drive_jobs.size();
  // The handle is tested before the call because the App can run without a window; the answer is
  // then false.
  object["embedded_windows"] = app.main_window.ctx != nullptr && app.main_window.ctx->embed_windows();
  object["file_dialog_queued"] = queued_dialog_answer_json();
  return object;
}

Json updates_json(const App& app) {
  return update::updates_state_json(app.updates, settings::update_settings_of(app.settings));
}

// The whole section is null until a form exists. The form and its window are held apart, so a form
// can be reported with `open` false.
Json feedback_json(const App& app) {
  if (!app.feedback.form) return nullptr;
  Json object = feedback::feedback_state_json(*app.feedback.form);
  // Set by name: a key the form's object already has keeps its place.
  const std::string endpoint = net::feedback_endpoint();
  object["open"] = app.windows.feedback.has_value();
  object["endpoint"] = endpoint;
  object["endpoint_is_local"] = net::is_loopback_url(endpoint);
  return object;
}

// The order key of an f32 in IEEE total order: negatives (sign set) reversed below the
// positives, NaNs at both ends by their sign.
uint32_t total_order_key(float value) {
  // Flipping all bits of a negative makes larger magnitudes sort lower, and setting the top bit of
  // a positive lifts it above them. For example -1.0 (0xBF800000) becomes 0x407FFFFF, -0.0 becomes
  // 0x7FFFFFFF, +0.0 becomes 0x80000000 and 1.0 becomes 0xBF800000.
  const auto bits = std::bit_cast<uint32_t>(value);
  return (bits & 0x8000'0000u) != 0 ? ~bits : bits | 0x8000'0000u;
}

// Milliseconds to 2 decimals, halves away from zero (std::round); null when not finite.
Json rounded_ms_json(float value) {
  // Widening to double first keeps a very large float from overflowing in the multiplication.
  // 16.666 becomes 1666.6, rounds to 1667 and ends as 16.67. NaN and infinity pass through the
  // rounding and are caught by the next test, since JSON has no number for them.
  const double rounded = std::round(static_cast<double>(value) * 100.0) / 100.0;
  if (!std::isfinite(rounded)) return nullptr;
  return rounded;
}

}  // namespace

Json perf_json(const std::deque<float>& frame_times) {
  // Leaving here on no samples also protects the indexing below, where n - 1 would wrap around for
  // n = 0.
  if (frame_times.empty()) return nullptr;
  std::vector<float> sorted(frame_times.begin(), frame_times.end());
  // Comparing the integer keys gives std::sort the strict weak ordering it requires; a plain < on
  // floats breaks that as soon as a NaN is among the times.
  std::sort(sorted.begin(), sorted.end(),
            [](float a, float b) { return total_order_key(a) < total_order_key(b); });
  const size_t n = sorted.size();
  Json object = Json::object();
  object["frames"] = n;
  // With an even count this takes the upper of the two middle values, not their mean: for n = 4 it
  // is index 2.
  object["frame_ms_median"] = rounded_ms_json(sorted[n / 2]);
  // The integer division rounds the index down, so it stays within range: n = 120 gives 95 * 119 /
  // 100 = 113, and n = 1 gives 0.
  object["frame_ms_p95"] = rounded_ms_json(sorted[95 * (n - 1) / 100]);
  object["frame_ms_max"] = rounded_ms_json(sorted[n - 1]);
  return object;
}

namespace {

// What `busy` says: the running task's text; else, while the preview hands over to the
// garment last asked for, that, so a screenshot after `busy` turns null shows the garment.
Json busy_json(const App& app) {
  // A running task's text wins, and returning here avoids waiting for the renderer's mutex.
  if (app.tasks.busy) return Json(*app.tasks.busy);
  if (app.preview.renderer) {
    // The lock is held while both the renderer and its clock are read, so the two belong to the
    // same moment.
    std::lock_guard lock(app.preview.renderer->mutex);
    const preview::PreviewRenderer& renderer = app.preview.renderer->renderer;
    if (preview::garment_hand_over_running(renderer, renderer.clock())) return Json(std::string(kPreviewHandOverText));
  }
  return Json(nullptr);
}

}  // namespace

Json get_state_json(const App& app) {
  Json state = Json::object();
  state["busy"] = busy_json(app);
  state["status"] = status_json(app.tasks.status);
  state["game"] = app.env.game ? path_json(app.env.game->dir) : Json(nullptr);
  state["phantom_liberty"] = app.env.game && app.env.game->phantom_liberty;
  state["wolvenkit_cli"] = app.env.wolvenkit_cli ? path_json(app.env.wolvenkit_cli->exe) : Json(nullptr);
  state["body"] = bodies::loaded_body_state_json(app);
  state["slider_set"] = bodies::slider_set_state_json(app);
  state["sliders"] = bodies::get_sliders_rows(app);
  state["modified_bodies"] = bodies::modified_bodies_json(app);
  // This call writes its keys straight into the state object, so its place between the
  // neighbouring lines decides where they appear.
  bodies::add_body_group_keys(state, app);
  state["output"] = build::output_state_json(app);
  state["wardrobe"] = wardrobe::wardrobe_state_json(app);
  state["view"] = preview::view_state_json(app);
  state["inspector"] = bodies::inspector_json(app);
  state["physics"] = preview::physics_state_json(app);
  state["project"] = path_json(app.project.path);
  state["project_title"] = project::project_title(app);
  state["unsaved_changes"] = project::has_unsaved_changes(app);
  state["settings"] = settings::settings_json(app);
  state["windows"] = windows_json(app);
  state["export_body"] = build::export_body_state_json(app);
  state["dialog"] = describe_open_dialog(app);
  state["window"] = main_window::window_state_json(app);
  state["deploy_check"] = build::deploy_check_section_json(app);
  state["mcp"] = mcp_json(app);
  state["updates"] = updates_json(app);
  state["feedback"] = feedback_json(app);
  state["frame"] = app.main_window.frame_count;
  state["perf"] = perf_json(app.main_window.frame_times);
  return state;
}

}  // namespace tvl::app::agent
