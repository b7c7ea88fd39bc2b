// The start-up sequence and the native window system.
#include "app/shell/entry.h"

#include <cstdio>

#include "app/base/logging.h"
#include "app/shell/startup.h"
#include "core/base/log.h"
#include "gui/theme.h"

namespace tvl::app {

namespace {

class NativeWindowSystem final : public WindowSystem {
 public:
  explicit NativeWindowSystem(std::vector<std::string> args) : args_(std::move(args)) {}

  std::expected<std::optional<std::string>, gui::HostOpenFailure> open(const gui::MainWindowOptions& options) override {
    auto opened = gui::open_host(options);
    if (!opened) return std::unexpected(std::move(opened.error()));
    host_ = std::move(opened->host);
    return std::move(opened->multisample_error);
  }

  std::expected<void, std::string> run(const AppCreator& create) override {
    if (!host_) return std::unexpected(std::string("the main window is not open"));
    // The host's main window has its OpenGL context current from here on.
    std::unique_ptr<AppCallbacks> callbacks = create({.ctx = make_host_ctx(*host_), .args = args_, .gl_context = true});
    auto result = host_->run(*callbacks);
    // The App goes before the host it holds a handle of.
    callbacks.reset();
    return result;
  }

 private:
  std::vector<std::string> args_;
  std::unique_ptr<gui::Host> host_;
};

}  // namespace

std::unique_ptr<WindowSystem> native_window_system(std::vector<std::string> args) {
  return std::make_unique<NativeWindowSystem>(std::move(args));
}

gui::MainWindowOptions main_window_options() {
  gui::MainWindowOptions options;
  // A damaged icon leaves the system's default icon.
  if (auto icon = gui::decode_app_icon()) options.window.icon = std::make_shared<const gui::Image>(std::move(*icon));
  return options;
}

std::unique_ptr<AppCallbacks> app_creator(const CreationContext& context) {
  return std::make_unique<AppCallbacks>(create_app(context));
}

std::expected<void, std::string> run_window(WindowSystem& windows) {
  auto opened = windows.open(main_window_options());
  const std::optional<std::string>& multisample_error = opened ? *opened : opened.error().multisample_error;
  if (multisample_error)
    TVL_WARN(kStartLogTarget, "could not open the window with 4x MSAA ({}), retrying without", *multisample_error);
  if (!opened) {
    TVL_ERROR(kStartLogTarget, "could not open the app window: {}", opened.error().error);
    return std::unexpected(opened.error().error);
  }
  // A failure once the window is open is not retried: the loop may already have run frames.
  auto ran = windows.run(app_creator);
  if (!ran) {
    TVL_ERROR(kStartLogTarget, "could not open the app window: {}", ran.error());
    return ran;
  }
  return {};
}

std::expected<void, std::string> main_body(WindowSystem& windows) {
  LoggerHandle logger = init_logging();
  return run_window(windows);
}

int run_program(WindowSystem& windows) {
  auto result = main_body(windows);
  if (result) return 0;
  // A windowed process shows no console; the text is for whoever started it from one.
  std::fprintf(stderr, "%s\n", result.error().c_str());
  return 1;
}

}  // namespace tvl::app
