// The application state: the one App record the user-interface thread owns and hands by
// reference to every panel, agent tool and task starter, and the body list. Its creation at
// start-up and the host's callbacks are app/startup.h's.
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

#include "app/agent/model/drive.h"
#include "app/agent/model/screenshot_request.h"
#include "app/agent/model/tool_row.h"
#include "app/bodies/model/body.h"
#include "app/bodies/model/body_windows.h"
#include "app/bodies/model/edit_body.h"
#include "app/bodies/model/group_settings.h"
#include "app/bodies/model/import_scan.h"
#include "app/bodies/model/include_ticks.h"
#include "app/bodies/model/inspector.h"
#include "app/bodies/model/manage_bodies.h"
#include "app/bodies/model/shaping.h"
#include "app/host_ctx.h"
#include "app/jobs.h"
#include "app/preview/model/head.h"
#include "app/preview/model/nipple_preview.h"
#include "app/preview/model/panel.h"
#include "app/preview/model/renderer.h"
#include "app/preview/model/walk.h"
#include "app/project/model/fingerprint.h"
#include "app/project/model/project.h"
#include "app/settings/model/settings.h"
#include "app/status.h"
#include "app/wardrobe/model/refit_cache.h"
#include "app/build/model/output_state.h"
#include "app/wardrobe/model/showcase.h"
#include "app/wardrobe/model/wardrobe.h"
#include "app/settings/model/settings_window.h"
#include "app/windows/model/open_windows.h"
#include "app/windows/model/status_chip.h"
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

// The tab the side panel shows.
enum class SideTab : uint8_t { Body = 0, Wardrobe = 1, Physics = 2, Inspector = 3 };

// "body", "wardrobe", "physics" or "inspector".
std::string_view side_tab_name(SideTab tab);

// The banner over the preview while a build runs and as it fades out after.
struct BannerState {
  std::chrono::steady_clock::time_point started;               // when the build started
  std::optional<std::chrono::steady_clock::time_point> ended;  // when its result arrived; none while it runs
  bool exporting = false;  // the build exports an archive to a chosen file instead of deploying

  bool operator==(const BannerState&) const = default;
};

// Frame durations kept for the agents' performance report.
inline constexpr size_t kFrameTimesKept = 240;

// The application state. Fields are grouped by concern; each concern's functions live in
// their own files.
struct App {
  // Every field at its initial value, with new job and agent request channels.
  App();

  // Configuration and environment.
  // The 3D preview's renderer, shared with its paint callback; null without OpenGL.
  std::shared_ptr<preview::SharedPreviewRenderer> renderer;
  settings::Settings settings;
  settings::SettingsForm settings_form;  // the Settings window's path rows, kept between openings
  std::optional<red4::GameInstall> game;
  std::shared_ptr<const red4::WolvenKitCli> wolvenkit_cli;  // material depot: data_folder()/depot
  // The Phantom Liberty flag last applied to the body list; none until the first frame.
  std::optional<bool> phantom_liberty_seen;
  std::optional<std::string> gl_renderer;  // the GL_RENDERER text; none without OpenGL

  // Bodies.
  std::vector<BodyEntry> bodies;
  std::map<std::string, app::bodies::BodyEdits> other_bodies; // body key -> stored edits
  bool body_loading = false;                              // a game body's worker runs
  app::bodies::BodyWindowAnswers body_window_answers;           // the body windows' answers of the frame

  // The loaded body, its slider sets and its shape (app/bodies/model/shaping.h).
  app::bodies::Shaping shaping;
  bool garment_refit_pending = false;             // refit the previewed garment on a later frame
  // The shaping revision the garment refit was last asked for; none before the first ask.
  std::optional<uint64_t> garment_refit_revision;
  // The key ("{name}\n{depot path}") of the garment mesh the preview step last handed to the
  // renderer; none when it handed none (or an empty slot).
  std::optional<std::string> shown_garment_key;
  app::wardrobe::BodyTargetCache body_target_cache;  // the shaped body's refit target, kept
  app::wardrobe::PreviewGarmentCache preview_garment_cache;  // the previewed garment read against the body
  std::optional<app::wardrobe::ShowcaseState> showcase;  // a build's garment showcase while it runs

  // Body groups, build include ticks and the Inspector.
  app::bodies::IncludeMap include_map;                // body key -> ticked for builds
  app::bodies::GroupSettingsMap group_settings;       // stored per group; the rest take defaults
  std::optional<app::bodies::BodyGroup> live_group;   // the V group the wardrobe's live fields hold
  app::bodies::InspectorState inspector;

  // The open project and its unsaved-change baseline.
  std::optional<std::filesystem::path> project_path;      // the project file saved or opened; none: unsaved
  std::optional<project::Project> pending_project;        // opened, waiting for its body to be installed
  std::optional<uint64_t> saved_fingerprint;              // the fingerprint that last counted as saved
  std::optional<UnsavedReason> held_action;               // waiting behind the unsaved-changes prompt
  // Carries out a held InstallUpdate; the update feature's install, plugged in at creation.
  std::function<void(App&)> install_held_update;
  bool close_confirmed = false;                           // the main window may close without asking

  // Build output choices.
  std::string mod_name = "corvane-mod";
  red4::ModLayout mod_layout = red4::ModLayout::Archive;
  OutputTab output_tab = OutputTab::Deploy;
  bool unique_v_rig = true;  // build V's physics from the Unique V rig framework's files
  // The Unique V rig framework found in the game folder; none without a game folder.
  std::optional<red4::UniqueVFramework> unique_v_framework;
  bool reveal_after_build = false;           // show the next deployed archive in the file manager
  std::optional<BannerState> build_banner;   // the running (or fading) build's banner
  // The monotonic clock in seconds that the banner, the Build pane and the deploy check's age
  // read (`monotonic_now`); the steady clock's seconds, or a test's own.
  preview::PreviewClock clock = preview::steady_seconds;
  build::BuildPaneState build_pane;          // the Build pane's slide; closed at start

  // The deploy flow: the last accepted check, the two prompts while they are open, and whether
  // the deploy under way was started by an agent (its build is never revealed).
  std::optional<red4::DeployCheckReport> deploy_check;
  std::optional<build::ConflictPrompt> conflict_prompt;    // "Before deploying"
  std::optional<red4::ArchiveTarget> overwrite_prompt;     // "Replace the mod?": its destination
  bool deploy_started_by_agent = false;

  // Export Body's choices; they last while the program runs.
  build::ExportFormat export_format = build::ExportFormat::Mesh;
  bool export_include_morphtarget = true;
  bool export_include_nipples = true;
  // How the App shows a file in the file manager or opens it; tests put in a recorder.
  platform::ShellOpener shell = platform::system_shell_opener();

  // Wardrobe.
  app::wardrobe::WardrobeState wardrobe = app::wardrobe::new_wardrobe_state();
  bool garment_listing_running = false;  // a garment listing worker runs
  bool garment_import_running = false;  // a garment import's worker runs

  // Tasks, status and channels.
  JobSender job_sender;
  JobReceiver job_receiver;
  std::optional<std::string> busy;  // busy text of the running task; none when idle
  StatusMessage status;
  std::optional<TaskRun> task_run;
  std::optional<TaskOutcome> last_outcome;

  // 3D preview.
  preview::PreviewView view;
  preview::Motion motion;  // the loaded body's walk and springs
  std::optional<preview::ReferenceHead> head;  // the grey head fitted to the loaded body
  // The loaded body's nipple overlay once bound; none while it loads and for bodies without one.
  std::optional<preview::NippleOverlayPreview> nipple_overlay;

    // Frames.
  std::deque<float> frame_times;    // milliseconds, oldest first, at most kFrameTimesKept
  uint64_t frame_count = 0;

  // Windows: the host handle; null without a window.
  std::shared_ptr<HostCtx> ctx;
  SideTab side_tab = SideTab::Body;
  std::string window_title;  // the main window's title last sent to the host
  windows::StatusChips status_chips = windows::initial_status_chips();  // the header's chips

  // The open secondary windows and dialogs, each with its state (app/windows/model/open_windows.h).
  windows::OpenWindows windows;
  // Send Feedback's form and its screenshot's texture; they outlive the window.
  windows::FeedbackState feedback;

  // Updates.
  update::UpdatesState updates;
  // The manifest check, the registry, the setup's start, the wall clock and the thread start
  // the update flow uses; tests put in fakes.
  update::UpdateServices update_services = update::system_update_services();

  // Agents.
  Sender<mcp::ToolRequest> tool_sender;
  Receiver<mcp::ToolRequest> tool_receiver;
  std::optional<mcp::McpServer> mcp_server;
  std::optional<std::string> mcp_error;  // why the server failed to start
  std::span<const agent::ToolRow> tools;  // what the dispatcher answers: app/tool_table.h's table
  // Screenshots of secondary windows, in order of arrival, each until its window is next drawn.
  std::vector<agent::ScreenshotRequest> pending_screenshots;
  // The agents' queued ui_* calls, first in first out; only the first advances.
  std::deque<agent::DriveJob> drive_jobs;
  // When the last pointer-button release of an agent's input was handed to a window.
  std::optional<agent::DriveInstant> last_pointer_release;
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
