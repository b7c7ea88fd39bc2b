// The App's creation at start-up, the linking of the game folder and the WolvenKit CLI, and
// the callbacks through which the window host drives the App.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "gui/host.h"

namespace tvl::app {

// What create_app is given: the host handle (none without a window), whether the window's
// OpenGL context is current, and the command line.
struct CreationContext {
  std::shared_ptr<HostCtx> ctx{};
  std::vector<std::string> args{};  // program path first
  bool gl_context = false;
};

// Builds the App at start-up; never fails (failures are logged or become the status).
// Without a host handle the steps that need a window are skipped.
std::unique_ptr<App> create_app(const CreationContext& context);

// Deletes the temporaries of writes that a killed or crashed run left behind
// ("<name>.tmp-<pid>-<n>", remove_stray_temporaries): beside the settings file, among the
// user's slider sets, beside the last project and below the imported bodies; and the deploy
// temporaries in the game's mod folders (red4::remove_stray_deploy_temporaries) when a game is
// linked. Run at start-up before anything is written there.
void clear_stray_temporaries(const settings::Settings& settings, const std::optional<red4::GameInstall>& game);

// The game folder: the settings' one when open_game_install accepts it, else the detected one.
std::optional<red4::GameInstall> link_game_dir(const settings::Settings& settings);
// The WolvenKit CLI: the settings' one when the probe accepts it, else the one found; its
// material depot is data_folder()/depot.
std::optional<red4::WolvenKitCli> link_wolvenkit_cli(const settings::Settings& settings);

// The host's application: logic, input, frame and exit hooks over the App.
class AppCallbacks final : public gui::App {
 public:
  // (Inside this class `App` names the host's base class; the state is spelled in full.)
  explicit AppCallbacks(std::unique_ptr<tvl::app::App> state) : app(std::move(state)) {}
  void logic(gui::Host& host) override;
  // Hands the first queued agent job's input step for the main window to its coming frame.
  void before_main_frame(gui::Host& host) override;
  void update(gui::Host& host) override;
  void on_exit(gui::Host& host) override;

  std::unique_ptr<tvl::app::App> app;
};

}  // namespace tvl::app
