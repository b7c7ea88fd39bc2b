// The App record's creation at start-up, the linking of the game folder and the WolvenKit
// CLI, and the host callbacks.
#include "app/shell/startup.h"

#include "app/kit/agent/server_control.h"
#include "app/base/app.h"
#include "app/bodies/body_import.h"
#include "app/bodies/body_load.h"
#include "app/bodies/body_windows.h"
#include "app/bodies/slider_sets.h"
#include "app/build/export_body.h"
#include "app/build/unique_v.h"
#include "app/base/drive_input.h"
#include "app/feedback/window.h"
#include "app/shell/frame.h"
#include "app/base/logging.h"
#include "app/project/commands.h"
#include "app/shell/prompts/prompts.h"
#include "app/kit/settings/cache_folder.h"
#include "app/kit/settings/display.h"
#include "app/kit/settings/settings_file.h"
#include "app/kit/settings/shading_setting.h"
#include "app/kit/settings/user_folders.h"
#include "app/shell/settings_window/settings_window.h"
#include "app/model/agent/tool_row.h"
#include "app/updates/check.h"
#include "app/updates/download.h"
#include "app/updates/updates_window.h"
#include "app/wardrobe/garment_mods.h"
#include "app/wardrobe/garment_preview.h"
#include "app/wardrobe/imported_garments.h"
#include "app/wardrobe/manage_wardrobe.h"
#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "red4/game/mod_output.h"
#include "red4/shared_types.h"

#include <filesystem>
#include <utility>
#include <vector>

#include <epoxy/gl.h>

namespace tvl::app {

namespace {

// A path as the Settings window's text field shows it.
std::string startup_path_text(const std::filesystem::path& path) { return decode_utf8_lossy(path.string()); }

// The preview's renderer on the current OpenGL context, or none with the error line.
std::shared_ptr<preview::SharedPreviewRenderer> make_renderer() {
  auto created = preview::create_preview_renderer();
  if (!created) {
    TVL_ERROR(kAppLogTarget, "3D preview unavailable: {}", created.error());
    return nullptr;
  }
  return std::make_shared<preview::SharedPreviewRenderer>(std::move(*created));
}

// The GL_RENDERER text of the current context.
std::optional<std::string> read_gl_renderer() {
  const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::optional<red4::GameInstall> link_game_dir(const settings::Settings& settings) {
  // A stored folder that no longer checks out is replaced by detection without a message.
  if (settings.game_dir)
    if (auto install = red4::open_game_install(*settings.game_dir)) return std::move(*install);
  return red4::detect_game_dir();
}

std::optional<red4::WolvenKitCli> link_wolvenkit_cli(const settings::Settings& settings) {
  std::optional<red4::WolvenKitCli> cli;
  if (settings.wolvenkit_cli)
    if (auto probed = red4::probe_wolvenkit_cli(*settings.wolvenkit_cli)) cli = std::move(*probed);
  if (!cli) cli = red4::find_wolvenkit_cli();
  if (cli) cli->material_depot = settings::data_folder() / "depot";
  return cli;
}

void clear_stray_temporaries(const settings::Settings& settings, const std::optional<red4::GameInstall>& game) {
  namespace fs = std::filesystem;
  std::vector<std::pair<fs::path, bool>> folders;  // with the folders below or not
  const auto folder_of = [](const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); };
  if (const auto path = settings::settings_path()) folders.emplace_back(folder_of(*path), false);
  if (const auto user = settings::per_user_folders()) folders.emplace_back(user->config / "configs", false);
  if (settings.last_project) folders.emplace_back(folder_of(*settings.last_project), false);
  folders.emplace_back(bodies::imported_folder(), true);
  for (const auto& [folder, below] : folders)
    for (const fs::path& file : remove_stray_temporaries(folder, below))
      TVL_INFO(kAppLogTarget, "deleted the temporary {} of a write that did not finish",
               decode_utf8_lossy(file.native()));
  // and what a killed deploy left in the game's mod folders: our own temporaries only
  if (game)
    for (const fs::path& file : red4::remove_stray_deploy_temporaries(game->dir))
      TVL_INFO(kAppLogTarget, "deleted the temporary {} of a deploy that did not finish",
               decode_utf8_lossy(file.native()));
}

std::unique_ptr<App> create_app(const CreationContext& context) {
  // Fonts and theme, only with a window.
  if (context.ctx) context.ctx->install_fonts();

  auto app = std::make_unique<App>();

  if (context.gl_context) {
    app->preview.renderer = make_renderer();
    app->env.gl_renderer = read_gl_renderer();
  }

  settings::LoadedSettings loaded = settings::load_settings();
  app->settings = std::move(loaded.settings);

  // The expansion's presence is not known yet; the first frame rebuilds the list.
  app->body_list.entries = collect_body_entries(app->settings.imported_bodies, false);

  app->env.game = link_game_dir(app->settings);
  if (auto cli = link_wolvenkit_cli(app->settings))
    app->env.wolvenkit_cli = std::make_shared<const red4::WolvenKitCli>(std::move(*cli));

  if (app->env.game) {
    app->settings_form.game_dir_text = startup_path_text(app->env.game->dir);
    app->settings_form.game_dir_check = PathCheck::valid();
  }
  if (app->env.wolvenkit_cli) {
    app->settings_form.wolvenkit_cli_text = startup_path_text(app->env.wolvenkit_cli->exe);
    app->settings_form.wolvenkit_cli_check = PathCheck::valid();
  }
  // A start without both greets the user with the two path rows.
  if (!app->env.game || !app->env.wolvenkit_cli) app->windows.settings.emplace();

  app->preview.view.shading = settings::shading_from_setting(app->settings.shading);

  app->tasks.status = loaded.notice ? status_error(*loaded.notice) : status_info("Ready");

  app->main_window.ctx = context.ctx;

  bodies::load_slider_sets(*app);
  build::refresh_unique_v_framework(*app);

  // The Inspector starts at its defaults with the App; the wardrobe gets the imported mods.
  app->wardrobe = wardrobe::new_wardrobe_state();
  wardrobe::restore_imported_garments(*app);
  // imports a killed or crashed run left half-made go before any new one starts, and so do the
  // temporaries of its writes
  bodies::clear_stale_import_staging(bodies::imported_folder(), app->settings.imported_bodies);
  clear_stray_temporaries(app->settings, app->env.game);

  if (app->settings.mcp_on_start) agent::restart_mcp_server(*app, true);
  settings::apply_display_settings(*app);
  if (app->settings.debug_logging) set_debug_logging(true);

  project::open_start_project_or_body(*app, context.args);
  updates::check_updates_at_start(*app);
  return app;
}

void AppCallbacks::logic(gui::Host& host) {
  (void)host;
  app_logic(*app);
}

void AppCallbacks::before_main_frame(gui::Host& host) {
  (void)host;
  // queued after the frame's real input, so the window sees it like the system's own
  deliver_main_window_input(*app);
}

void AppCallbacks::update(gui::Host& host) {
  (void)host;
  update_frame(*app);
}

void AppCallbacks::on_exit(gui::Host& host) {
  (void)host;
  // The host calls this with the main window's context current.
  app_on_exit(*app, true);
}

}  // namespace tvl::app
