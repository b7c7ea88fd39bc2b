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

#include "app/agent/model/agent_state.h"
#include "app/bodies/model/body.h"
#include "app/bodies/model/body_list.h"
#include "app/bodies/model/body_windows.h"
#include "app/bodies/model/edit_body.h"
#include "app/bodies/model/group_settings.h"
#include "app/bodies/model/import_scan.h"
#include "app/bodies/model/include_ticks.h"
#include "app/bodies/model/inspector.h"
#include "app/bodies/model/manage_bodies.h"
#include "app/bodies/model/shaping.h"
#include "app/environment.h"
#include "app/host_ctx.h"
#include "app/jobs.h"
#include "app/main_window/model/main_window.h"
#include "app/preview/model/head.h"
#include "app/preview/model/nipple_preview.h"
#include "app/preview/model/panel.h"
#include "app/preview/model/preview_state.h"
#include "app/preview/model/renderer.h"
#include "app/preview/model/walk.h"
#include "app/project/model/fingerprint.h"
#include "app/project/model/project.h"
#include "app/project/model/project_state.h"
#include "app/settings/model/settings.h"
#include "app/status.h"
#include "app/wardrobe/model/garment_preview.h"
#include "app/wardrobe/model/refit_cache.h"
#include "app/build/model/output_state.h"
#include "app/wardrobe/model/showcase.h"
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

// The banner over the preview while a build runs and as it fades out after.
struct BannerState {
  std::chrono::steady_clock::time_point started;               // when the build started
  std::optional<std::chrono::steady_clock::time_point> ended;  // when its result arrived; none while it runs
  bool exporting = false;  // the build exports an archive to a chosen file instead of deploying

  bool operator==(const BannerState&) const = default;
};

// The texture the Send Feedback window draws the form's screenshot with ("feedback_shot"), and
// the preview image it was made from: remade when the form's screenshot changes.
struct FeedbackShotTexture {
  uint64_t texture = 0;                                // the host's texture id
  std::shared_ptr<const feedback::RgbaImage> preview;  // the form screenshot's preview it shows
};

// The application state. Fields are grouped by concern; each concern's functions live in
// their own files.
struct App {
  // Every field at its initial value, with new job and agent request channels.
  App();

  // Configuration and environment.
  settings::Settings settings;
  Environment env;  // the game, the CLI, the GL renderer, the clock, the shell, the update services
  std::string game_dir_text;        // the game folder as the Settings window's field shows it
  std::string wolvenkit_cli_text;   // the CLI's executable path as shown
  PathCheck game_dir_check;
  PathCheck wolvenkit_cli_check;

  // Bodies: the body list, the stored edits, the groups, the include ticks, the Inspector.
  app::bodies::BodyList body_list;
  std::optional<app::bodies::ImportDialogState> import_dialog;  // Import Body open with this scan
  std::optional<app::bodies::EditBodyForm> edit_body_form;      // Edit Body open with this form
  std::optional<app::bodies::ManageBodiesState> manage_bodies_window;  // Manage Bodies open with this state

  // The loaded body, its slider sets and its shape (app/bodies/model/shaping.h).
  app::bodies::Shaping shaping;
  app::wardrobe::GarmentPreviewState garment_preview;  // what the previewed garment was refitted for
  std::optional<app::wardrobe::ShowcaseState> showcase;  // a build's garment showcase while it runs

  // The open project and its unsaved-change baseline.
  project::ProjectState project;

  // Build output choices.
  std::string mod_name = "corvane-mod";
  red4::ModLayout mod_layout = red4::ModLayout::Archive;
  OutputTab output_tab = OutputTab::Deploy;
  bool unique_v_rig = true;  // build V's physics from the Unique V rig framework's files
  // The Unique V rig framework found in the game folder; none without a game folder.
  std::optional<red4::UniqueVFramework> unique_v_framework;
  bool reveal_after_build = false;           // show the next deployed archive in the file manager
  std::optional<BannerState> build_banner;   // the running (or fading) build's banner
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

  // Wardrobe.
  app::wardrobe::WardrobeState wardrobe = app::wardrobe::new_wardrobe_state();

  // Tasks, status and the job channel.
  TaskState tasks;

  // 3D preview.
  preview::PreviewState preview;

  // The main window: the host handle, the side tab, the title, the status chips, the frames.
  MainWindowState main_window;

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
