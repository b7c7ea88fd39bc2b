// The program's start: logging, the main window with its multisampling fall-back, the App
// made on it, and the loop; behind a small window-system interface so that tests drive every
// branch without a display.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/shell/startup.h"
#include "gui/host.h"

namespace tvl::app {

// Log target of the program's start.
inline constexpr std::string_view kStartLogTarget = "tavrel";

// Makes the host's application on the open window (the App inside it).
using AppCreator = std::function<std::unique_ptr<AppCallbacks>(const CreationContext& context)>;

// The window system as the start-up sees it.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // Opens the main window: on success the error of the multisampled first attempt when the
  // window had to be opened without multisampling; else the attempts' errors.
  virtual std::expected<std::optional<std::string>, gui::HostOpenFailure> open(const gui::MainWindowOptions& options) = 0;
  // Makes the application with `create` and runs frames until the main window closes; the
  // error when the loop fails. Only after a successful `open`.
  virtual std::expected<void, std::string> run(const AppCreator& create) = 0;
};

// The real window system: open_host and Host::run.
std::unique_ptr<WindowSystem> native_window_system(std::vector<std::string> args);

// The main window's options: the defaults with the program icon (none when it does not
// decode).
gui::MainWindowOptions main_window_options();

// The host's application made with create_app.
std::unique_ptr<AppCallbacks> app_creator(const CreationContext& context);

// Opens the main window (logging "could not open the window with 4x MSAA ({}), retrying
// without" whenever the multisampled attempt failed, whether the retry opened the window or
// not) and runs the App in it; a failure is logged as "could not open the app window: {}" and
// returned.
std::expected<void, std::string> run_window(WindowSystem& windows);

// The whole start: logging first, then run_window; the logger is dropped last.
std::expected<void, std::string> main_body(WindowSystem& windows);

// The process's exit status of main_body: 0, or 1 after writing the failure to stderr.
int run_program(WindowSystem& windows);

}  // namespace tvl::app
