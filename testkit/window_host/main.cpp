// corvane-window-host: the application's real per-frame update over the real window host,
// drawing the eight secondary windows through their real frames with a test content in each, driven by tests through the
// control channel of testkit/lib/gui_control.h. Window names are the windows' id texts.
// Its own commands:
//   {"cmd":"state"}   the App's window fields, the program's switches, the held pointer and the
//                     repaint delays asked for since the last state (then forgotten)
//   {"cmd":"set", ...} any of: settings_open, export_body_open, manage_wardrobe_open,
//                     feedback_open (bools), help_dialog ("none"|"about"|"updates"),
//                     body_loaded, import_open, edit_open, reimport, bodies_open,
//                     feedback_form, update_checking (bools), candidates (count)
//   {"cmd":"sdl_windows"}  every SDL window: title, size, size limits, resizable, borderless
//   {"cmd":"system_close","window":w}  the window system's close request for window w
//   {"cmd":"press","window":w,"x":x,"y":y,"down":b}  a left button press (or release)
//   {"cmd":"resize","window":w,"width":x,"height":y}  sets a native window's inner size (points),
//                     as a user's drag of its edges does
//   {"cmd":"set","keep_main_open":b}  while on, the main window's close requests are cancelled
//                     (and counted in the state's "main_closes_cancelled")
#include <SDL.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/shell/frame.h"
#include "app/base/host_ctx.h"
#include "app/kit/windows/secondary.h"
#include "red4/shared_types.h"
#include "core/base/json.h"
#include "testkit/lib/forwarding_host_ctx.h"
#include "gui/controls.h"
#include "gui/host.h"
#include "gui/theme.h"
#include "testkit/lib/gui_control.h"

namespace {

using namespace tvl;
using app::windows::WindowId;

// The measured size the Settings stand-in reports, in bytes.
constexpr uint64_t kMeasuredCacheSize = 4096;

// What the owners of the windows would hold: the program's switches. The three body windows'
// open states are the App's own (`import_open` and the like set and read them).
struct Owners {
  bool body_loaded = false;
  size_t candidates = 0;
  bool reimport = false;
  bool feedback_form = false;
  int measurements = 0;  // Settings' data folder measurements
  bool keep_main_open = false;
  int main_closes_cancelled = 0;
  std::vector<std::string> closes;  // windows closed, in order
};

// The real host handle, with the repaint delays asked for kept for the "state" answer.
class RecordingCtx final : public testkit::ForwardingHostCtx {
 public:
  explicit RecordingCtx(gui::Host& host) : ForwardingHostCtx(app::make_host_ctx(host)) {}

  void request_repaint_after(double seconds) override {
    repaint_afters.push_back(seconds);
    real_->request_repaint_after(seconds);
  }

  std::vector<double> repaint_afters;
};

// A test content: the row's name, a line of its own, and a DONE button closing the window
// as the windows' own buttons do.
void test_content(const app::windows::SecondaryWindow& row, const std::string& line, bool& close) {
  gui::label(fmt::format("{} test content", row.title_bar));
  gui::label(line);
  if (gui::button("DONE").clicked) close = true;
}

// The harness's switches, read by show_test_windows (the frame takes a plain function).
Owners* test_owners = nullptr;

// What the owners' switches stand for, written into the App's state before the windows draw:
// a loaded body, Import Body's candidate rows, whether saving Edit Body imports the body again,
// and Send Feedback's form.
void apply_owner_switches(app::App& app, const Owners& owners) {
  if (owners.body_loaded && !app.shaping.loaded) app.shaping.loaded.emplace();
  if (!owners.body_loaded) app.shaping.loaded.reset();
  if (app.windows.import_body) app.windows.import_body->candidates.resize(owners.candidates);
  if (app.windows.edit_body) {
    app::bodies::EditBodyForm& form = *app.windows.edit_body;
    form.replaces = 0;
    form.record.depot_path = std::string(red4::GAME_BODIES[0].depot_path);
    form.source = owners.reimport ? "/elsewhere/body.glb" : "";
  }
  if (owners.feedback_form && !app.feedback.form) app.feedback.form = feedback::FeedbackForm{};
  if (!owners.feedback_form) app.feedback.form.reset();
}

// The open windows as the frame draws them, each with its test content: Settings measures the
// data folder once per opening first, a close is journaled and drops the window, and after
// Manage Wardrobe's place an update check or download asks for the next frame.
void show_test_windows(app::App& app) {
  if (!app.main_window.ctx) return;
  Owners& owners = *test_owners;
  apply_owner_switches(app, owners);
  for (const app::windows::SecondaryWindow& row : app::windows::secondary_windows()) {
    if (app::windows::window_shown(app, row.id)) {
      std::string line = fmt::format("window id: {}", row.id_text);
      if (row.id == WindowId::Settings) {
        if (!app.windows.settings->cache_size) {
          app.windows.settings->cache_size = kMeasuredCacheSize;
          ++owners.measurements;
        }
        line = fmt::format("cache size: {} bytes", *app.windows.settings->cache_size);
      }
      if (row.id == WindowId::ImportBody) line = fmt::format("candidates: {}", owners.candidates);
      if (row.id == WindowId::EditBody) line = owners.reimport ? "saving imports the body again" : "no import planned";
      if (app::windows::show_secondary_window(app, row.id, [&](bool& close) { test_content(row, line, close); })) {
        owners.closes.push_back(std::string(row.id_text));
        app::windows::close_window(app, row.id);
      }
    }
    if (row.id == WindowId::ManageWardrobe && app::windows::update_in_progress(app))
      app.main_window.ctx->request_repaint_after(app::windows::kUpdateProgressRepaint);
  }
}

std::string_view help_dialog_name(const app::windows::OpenWindows& open) {
  if (open.about) return "about";
  return open.updates ? "updates" : "none";
}

// Opens (an empty state) or closes one of the body windows.
template <typename State>
void set_open(std::optional<State>& state, bool open) {
  if (open && !state) state.emplace();
  if (!open) state.reset();
}

Json state_json(app::App& app, Owners& owners, RecordingCtx& ctx) {
  Json state{{"settings_open", app.windows.settings.has_value()},
             {"export_body_open", app.windows.export_body.has_value()},
             {"manage_wardrobe_open", app.windows.manage_wardrobe.has_value()},
             {"feedback_open", app.windows.feedback.has_value()},
             {"help_dialog", help_dialog_name(app.windows)},
             {"cache_size", app.windows.settings && app.windows.settings->cache_size ? Json(*app.windows.settings->cache_size) : Json(nullptr)},
             {"import_open", app.windows.import_body.has_value()},
             {"edit_open", app.windows.edit_body.has_value()},
             {"bodies_open", app.windows.manage_bodies.has_value()},
             {"measurements", owners.measurements},
             {"closes", owners.closes},
             {"main_closes_cancelled", owners.main_closes_cancelled},
             {"embed", ctx.embed_windows()},
             {"pointer_held", app::pointer_held(app)},
             {"frame_count", app.main_window.frame_count},
             {"repaint_afters", ctx.repaint_afters}};
  ctx.repaint_afters.clear();
  return state;
}

std::expected<Json, std::string> set_fields(app::App& app, Owners& owners, const Json& command) {
  for (const auto& [key, value] : command.items()) {
    if (key == "cmd" || key == "id") continue;
    if (key == "settings_open") set_open(app.windows.settings, value.get<bool>());
    else if (key == "export_body_open") set_open(app.windows.export_body, value.get<bool>());
    else if (key == "manage_wardrobe_open") set_open(app.windows.manage_wardrobe, value.get<bool>());
    else if (key == "feedback_open") set_open(app.windows.feedback, value.get<bool>());
    else if (key == "help_dialog") {
      const std::string name = value.get<std::string>();
      app::windows::close_help(app.windows);
      if (name == "about") app::windows::open_about(app.windows);
      if (name == "updates") app::windows::open_updates(app.windows);
    } else if (key == "body_loaded") owners.body_loaded = value.get<bool>();
    else if (key == "import_open") set_open(app.windows.import_body, value.get<bool>());
    else if (key == "candidates") owners.candidates = value.get<size_t>();
    else if (key == "edit_open") set_open(app.windows.edit_body, value.get<bool>());
    else if (key == "reimport") owners.reimport = value.get<bool>();
    else if (key == "bodies_open") set_open(app.windows.manage_bodies, value.get<bool>());
    else if (key == "feedback_form") owners.feedback_form = value.get<bool>();
    else if (key == "update_checking") app.updates.checking = value.get<bool>();
    else if (key == "keep_main_open") owners.keep_main_open = value.get<bool>();
    else return std::unexpected("unknown field " + key);
  }
  return Json::object();
}

// Every SDL window the program has, read back from SDL.
Json sdl_windows_json() {
  Json windows = Json::array();
  for (uint32_t id = 1; id < 256; ++id) {
    SDL_Window* window = SDL_GetWindowFromID(id);
    if (window == nullptr) continue;
    int w = 0, h = 0, min_w = 0, min_h = 0, max_w = 0, max_h = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GetWindowMinimumSize(window, &min_w, &min_h);
    SDL_GetWindowMaximumSize(window, &max_w, &max_h);
    const uint32_t flags = SDL_GetWindowFlags(window);
    windows.push_back(Json{{"title", SDL_GetWindowTitle(window)},
                           {"size", {w, h}},
                           {"min", {min_w, min_h}},
                           {"max", {max_w, max_h}},
                           {"resizable", (flags & SDL_WINDOW_RESIZABLE) != 0},
                           {"borderless", (flags & SDL_WINDOW_BORDERLESS) != 0}});
  }
  return windows;
}

testkit::ControlHooks window_host_hooks(gui::Host& host, app::App& app, Owners& owners, RecordingCtx& ctx) {
  testkit::ControlHooks hooks;
  for (const app::windows::SecondaryWindow& row : app::windows::secondary_windows())
    hooks.windows[std::string(row.id_text)] = app::windows::window_viewport(row.id);
  const auto viewport_of = [windows = hooks.windows](const Json& command) -> std::optional<gui::ViewportId> {
    const std::string name = command.value("window", std::string());
    if (name == "main") return gui::kRootViewport;
    if (auto it = windows.find(name); it != windows.end()) return it->second;
    return std::nullopt;
  };
  hooks.commands["state"] = [&](const Json&) -> std::expected<Json, std::string> {
    return Json{{"state", state_json(app, owners, ctx)}};
  };
  hooks.commands["set"] = [&](const Json& command) {
    host.request_repaint();
    return set_fields(app, owners, command);
  };
  hooks.commands["sdl_windows"] = [](const Json&) -> std::expected<Json, std::string> {
    return Json{{"windows", sdl_windows_json()}};
  };
  hooks.commands["system_close"] = [&host, viewport_of](const Json& command) -> std::expected<Json, std::string> {
    const auto viewport = viewport_of(command);
    if (!viewport) return std::unexpected(std::string("unknown window"));
    host.request_close(*viewport);
    return Json::object();
  };
  hooks.commands["resize"] = [&host, viewport_of](const Json& command) -> std::expected<Json, std::string> {
    const auto viewport = viewport_of(command);
    if (!viewport) return std::unexpected(std::string("unknown window"));
    host.set_inner_size(*viewport, {command.value("width", 0.0f), command.value("height", 0.0f)});
    return Json::object();
  };
  hooks.commands["press"] = [&host, viewport_of](const Json& command) -> std::expected<Json, std::string> {
    const auto viewport = viewport_of(command);
    if (!viewport) return std::unexpected(std::string("unknown window"));
    const gui::Vec2 pos{command.value("x", 10.0f), command.value("y", 10.0f)};
    host.queue_input(*viewport, {gui::PointerMoved{pos}, gui::PointerButtonEvent{.pos = pos, .button = gui::PointerButton::Left, .pressed = command.value("down", true), .modifiers = {}}});
    return Json::object();
  };
  return hooks;
}

class WindowHostApp final : public gui::App {
 public:
  WindowHostApp(gui::Host& host, app::App& state, Owners& owners, RecordingCtx& ctx)
      : control_(host, window_host_hooks(host, state, owners, ctx)), state_(state), owners_(owners) {}
  void start() { control_.start_reader(); }
  void logic(gui::Host&) override { app::app_logic(state_); }
  void before_main_frame(gui::Host&) override { control_.before_frame(); }
  void update(gui::Host&) override {
    // The close guard's place in the frame, played by the program.
    if (owners_.keep_main_open && state_.main_window.ctx->close_requested()) {
      state_.main_window.ctx->cancel_close();
      ++owners_.main_closes_cancelled;
    }
    app::update_frame(state_, show_test_windows);
  }
  void on_exit(gui::Host&) override { app::app_on_exit(state_, true); }

 private:
  testkit::GuiControl control_;
  app::App& state_;
  Owners& owners_;
};

}  // namespace

int main() {
  gui::MainWindowOptions options;
  if (auto icon = gui::decode_app_icon()) options.window.icon = std::make_shared<gui::Image>(std::move(*icon));
  auto opened = gui::open_host(options);
  if (!opened) {
    std::fprintf(stderr, "could not open the app window: %s\n", opened.error().error.c_str());
    return 1;
  }
  gui::Host& host = *opened->host;
  auto ctx = std::make_shared<RecordingCtx>(host);
  ctx->install_fonts();
  host.set_recording(true);
  app::App state;
  state.main_window.ctx = ctx;
  Owners owners;
  test_owners = &owners;
  WindowHostApp callbacks(host, state, owners, *ctx);
  callbacks.start();
  if (auto ran = host.run(callbacks); !ran) {
    std::fprintf(stderr, "%s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}
