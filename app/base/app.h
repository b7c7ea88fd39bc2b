// The application state: the one App record the user-interface thread owns and hands by
// reference to every panel, agent tool and task starter, and the body list. Its creation at
// start-up and the host's callbacks are app/shell/startup.h's.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/agent/agent_state.h"
#include "app/model/bodies/body.h"
#include "app/model/bodies/body_list.h"
#include "app/model/bodies/body_windows.h"
#include "app/model/bodies/edit_body.h"
#include "app/model/bodies/group_settings.h"
#include "app/model/bodies/import_scan.h"
#include "app/model/bodies/include_ticks.h"
#include "app/model/bodies/inspector.h"
#include "app/model/bodies/manage_bodies.h"
#include "app/model/bodies/shaping.h"
#include "app/base/environment.h"
#include "app/base/host_ctx.h"
#include "app/base/jobs.h"
#include "app/model/main_window/main_window.h"
#include "app/model/preview/head.h"
#include "app/model/preview/nipple_preview.h"
#include "app/render/panel.h"
#include "app/model/preview/preview_state.h"
#include "app/render/renderer.h"
#include "app/model/preview/walk.h"
#include "app/model/project/fingerprint.h"
#include "app/model/project/project.h"
#include "app/model/project/project_state.h"
#include "app/model/settings/settings.h"
#include "app/base/status.h"
#include "app/model/wardrobe/garment_preview.h"
#include "app/model/wardrobe/refit_cache.h"
#include "app/model/build/build_state.h"
#include "app/model/wardrobe/wardrobe.h"
#include "app/model/settings/settings_window.h"
#include "app/model/windows/open_windows.h"
#include "app/model/windows/status_chip.h"
#include "core/base/channel.h"
#include "core/config/slider_config.h"
#include "core/morph/morph_model.h"
#include "gui/host.h"
#include "mcp/handoff.h"
#include "mcp/server.h"
#include "platform/shell.h"
#include "red4/game/install.h"
#include "red4/mods/unique_v.h"
#include "red4/shared_types.h"
#include "red4/wolvenkit/runner.h"
#include "feedback/report.h"
#include "update/update_services.h"
#include "update/updates_state.h"

namespace tvl::app {

// The application state. Fields are grouped by concern; each concern's functions live in
// their own files.
struct App {
  // Every field at its initial value, with new job and agent request channels.
  App();

  // Configuration and environment.
  settings::Settings settings;
  Environment env;  // the game, the CLI, the GL renderer, the clock, the shell, the update services
  settings::SettingsForm settings_form;  // the Settings window's path rows, kept between openings

  // Bodies: the body list, the stored edits, the groups, the include ticks, the Inspector.
  app::bodies::BodyList body_list;

  // The loaded body, its slider sets and its shape (app/model/bodies/shaping.h).
  app::bodies::Shaping shaping;
  app::wardrobe::GarmentPreviewState garment_preview;  // what the previewed garment was refitted for

  // The open project and its unsaved-change baseline.
  project::ProjectState project;

  // The build, deploy and export (app/model/build/build_state.h).
  build::BuildState build;

  // Wardrobe.
  app::wardrobe::WardrobeState wardrobe = app::wardrobe::new_wardrobe_state();

  // Tasks, status and the job channel.
  TaskState tasks;

  // 3D preview.
  preview::PreviewState preview;

  // The main window: the host handle, the side tab, the title, the status chips, the frames.
  MainWindowState main_window;

  // The open secondary windows and dialogs, each with its state (app/model/windows/open_windows.h).
  windows::OpenWindows windows;
  // Send Feedback's form and its screenshot's texture; they outlive the window.
  windows::FeedbackState feedback;

  // Updates.
  update::UpdatesState updates;

  // Agents.
  agent::AgentState agents;
};

// The body list: the game bodies, then the imported ones, each without the expansion's
// bodies unless `with_expansion`.
std::vector<BodyEntry> collect_body_entries(const std::vector<settings::ImportedBody>& imported,
                                            bool with_expansion);

// True when a body is loaded and has its skin texture (the preview's textured-available).
bool skin_texture_available(const App& app);

// The App's clock reading as a steady-clock instant.
std::chrono::steady_clock::time_point monotonic_now(const App& app);

// Brings the main window to the front.
void focus_main_window(App& app);

// True while any pointer button is held in any native window (false without a window).
bool pointer_held(const App& app);
// True while one of the modal prompts over the main window shows (its slot is filled): Escape
// is then its dismissal, not the Build pane's.
bool modal_prompt_open(const App& app);

}  // namespace tvl::app
