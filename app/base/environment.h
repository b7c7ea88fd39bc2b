// What the program runs against: the game folder and the WolvenKit CLI it linked, the GL
// renderer, and the clock, file manager and update services it reads (tests put in fakes).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/render/renderer.h"
#include "platform/shell.h"
#include "red4/game/install.h"
#include "red4/wolvenkit/runner.h"
#include "update/update_services.h"

namespace tvl::app {

// The environment's record on the App (`app.env`).
struct Environment {
  std::optional<red4::GameInstall> game;
  std::shared_ptr<const red4::WolvenKitCli> wolvenkit_cli;  // material depot: data_folder()/depot
  // The Phantom Liberty flag last applied to the body list; none until the first frame.
  std::optional<bool> phantom_liberty_seen;
  std::optional<std::string> gl_renderer;  // the GL_RENDERER text; none without OpenGL
  // The monotonic clock in seconds that the banner, the Build pane and the deploy check's age
  // read (`monotonic_now`); the steady clock's seconds, or a test's own.
  preview::PreviewClock clock = preview::steady_seconds;
  // How the App shows a file in the file manager or opens it; tests put in a recorder.
  platform::ShellOpener shell = platform::system_shell_opener();
  // The manifest check, the registry, the setup's start, the wall clock and the thread start
  // the update flow uses; tests put in fakes.
  update::UpdateServices update_services = update::system_update_services();

  // The linked game's folder, none without one (save dialogs keep out of it).
  std::optional<std::filesystem::path> game_folder() const {
    return game ? std::optional<std::filesystem::path>(game->dir) : std::nullopt;
  }
};

}  // namespace tvl::app
