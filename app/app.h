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
#include "app/build/model/build_state.h"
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
#include "app/wardrobe/model/wardrobe.h"
#include "app/windows/model/secondary.h"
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

// The Settings window's verdict on the game folder or the WolvenKit CLI path.
struct PathCheck {
  enum class State : uint8_t { Unchecked, Valid, Problem };
  State state = State::Unchecked;
  std::string problem;  // the problem text when state is Problem

  static PathCheck unchecked() { return {}; }
  static PathCheck valid() { return {State::Valid, {}}; }
  static PathCheck refused(std::string text) { return {State::Problem, std::move(text)}; }
  bool operator==(const PathCheck&) const = default;
};

// The tab the Settings window shows.
enum class SettingsTab : uint8_t { General = 0, Display = 1, Advanced = 2 };

// The tab the side panel shows.
enum class SideTab : uint8_t { Body = 0, Wardrobe = 1, Physics = 2, Inspector = 3 };

// "body", "wardrobe", "physics" or "inspector".
std::string_view side_tab_name(SideTab tab);

// The texture the Send Feedback window draws the form's screenshot with ("feedback_shot"), and
// the preview image it was made from: remade when the form's screenshot changes.
struct FeedbackShotTexture {
  uint64_t texture = 0;                                // the host's texture id
  std::shared_ptr<const feedback::RgbaImage> preview;  // the form screenshot's preview it shows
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
  std::string game_dir_text;        // the game folder as the Settings window's field shows it
  std::string wolvenkit_cli_text;   // the CLI's executable path as shown
  PathCheck game_dir_check;
  PathCheck wolvenkit_cli_check;
  std::optional<red4::GameInstall> game;
  std::shared_ptr<const red4::WolvenKitCli> wolvenkit_cli;  // material depot: data_folder()/depot
  // The Phantom Liberty flag last applied to the body list; none until the first frame.
  std::optional<bool> phantom_liberty_seen;
  std::optional<std::string> gl_renderer;  // the GL_RENDERER text; none without OpenGL

  // Bodies.
  std::vector<BodyEntry> bodies;
  std::map<std::string, app::bodies::BodyEdits> other_bodies; // body key -> stored edits
  bool body_loading = false;                              // a game body's worker runs
  std::optional<app::bodies::ImportDialogState> import_dialog;  // Import Body open with this scan
  std::optional<app::bodies::EditBodyForm> edit_body_form;      // Edit Body open with this form
  std::optional<app::bodies::ManageBodiesState> manage_bodies_window;  // Manage Bodies open with this state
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

  // The build, deploy and export (app/build/model/build_state.h).
  build::BuildState build;
  // The monotonic clock in seconds that the banner, the Build pane and the deploy check's age
  // read (`monotonic_now`); the steady clock's seconds, or a test's own.
  preview::PreviewClock clock = preview::steady_seconds;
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

  // Secondary windows (app/windows/secondary.h): the open states of those without a state of
  // their own (the bodies' three windows hold theirs above); whether they are embedded is the
  // host's.
  bool settings_open = false;
  bool export_body_open = false;
  bool manage_wardrobe_open = false;
  bool feedback_open = false;
  // The Send Feedback form; outlives its window (a sent report stays shown). None at start.
  std::optional<feedback::FeedbackForm> feedback;
  // The texture of the form's screenshot; none without a screenshot or a window host.
  std::optional<FeedbackShotTexture> feedback_shot;
  std::optional<HelpDialog> help_dialog;  // the help slot: the About dialog or Check for Updates
  std::optional<uint64_t> cache_size;  // the data folder's size in bytes, as last measured
  SettingsTab settings_tab = SettingsTab::General;  // the Settings window's tab; General on every opening
  // The garment colour changed and is saved once no pointer button is held any more.
  bool garment_color_unsaved = false;
  // The UI scale slider's per cent while its handle is dragged; the scale applies at the end.
  std::optional<int> ui_scale_dragged;
  windows::WindowHooks window_hooks;   // what each window's owner plugs into its row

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
