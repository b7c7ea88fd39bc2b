// corvane-app-host: the program's own App on a real window (create_app and update_frame with
// its preview renderer, drawing the whole main window and the secondary windows) on the game
// and WolvenKit CLI the environment names. Driven by tests through the control channel of
// testkit/lib/gui_control.h; the secondary windows are named by their id texts ("export_body",
// "settings", ...).
// Its own commands:
//   {"cmd":"state"}                         the host's summary: the loaded body, the busy text,
//                                           the status message, the garment listing, the pane's
//                                           slide, the open windows, the banner, whether a
//                                           deploy check is held, the frame count
//   {"cmd":"get_state"}                     the agents' whole state snapshot
//   {"cmd":"tool","name":n,"arguments":a}   runs the agent tool `n` as an agent's call would;
//                                           answers its content items and whether it refused
//   {"cmd":"side_tab","tab":t}              shows the side tab "body", "wardrobe", "physics" or
//                                           "inspector"
//   {"cmd":"switches", ...}                 reduce_motion, high_contrast, colorblind (bools)
//   {"cmd":"window","window":w,"open":b}    opens or closes the secondary window `w`
//   {"cmd":"build_pane","open":b}           opens or closes the Build pane as the agents' tools do
//   {"cmd":"deploy_check"}                  starts a deploy check without a deploy (CHECK NOW)
//   {"cmd":"build","destination":d}         starts a build: d is "archive" or "redmod" (into
//                                           the game) or an absolute path (an export)
//   {"cmd":"clock", ...}                    the App's monotonic clock (the banner, the pane's
//                                           check age): "real":true runs it on the steady
//                                           clock again; otherwise it stops at "seconds", or
//                                           at "since_banner_start" or "since_banner_end"
//                                           seconds after the banner's start or end; answers
//                                           the reading in "seconds"
//   {"cmd":"dialog","paths":[...]}          queues the next file dialog's answer ("paths"
//                                           absent: a cancel)
//   {"cmd":"double_click_time","seconds":s} the longest time between the two clicks of a
//                                           double-click in the secondary windows (the
//                                           toolkit's 0.3 s measured on frames that a busy
//                                           machine can stretch); absent: the toolkit's own
// The App's log goes where the program's does (TVL_LOG filters it).
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/kit/agent/dispatcher.h"
#include "app/base/app.h"
#include "app/build/build_pane.h"
#include "app/build/deploy.h"
#include "app/build/start_build.h"
#include "app/shell/frame.h"
#include "app/base/logging.h"
#include "app/render/renderer.h"
#include "app/kit/settings/display.h"
#include "app/shell/startup.h"
#include "app/shell/state_snapshot.h"
#include "app/kit/windows/file_dialog.h"
#include "app/kit/windows/secondary.h"
#include "core/base/json.h"
#include "testkit/lib/forwarding_host_ctx.h"
#include "gui/host.h"
#include "mcp/handoff.h"
#include "testkit/lib/gui_control.h"

namespace {

using namespace tvl;
using app::windows::WindowId;
using Answer = std::expected<Json, std::string>;

std::expected<app::SideTab, std::string> side_tab_named(std::string_view name) {
  for (app::SideTab tab : {app::SideTab::Body, app::SideTab::Wardrobe, app::SideTab::Physics, app::SideTab::Inspector})
    if (app::side_tab_name(tab) == name) return tab;
  return std::unexpected("no side tab " + std::string(name));
}

std::optional<WindowId> window_named(std::string_view name) {
  for (const app::windows::SecondaryWindow& row : app::windows::secondary_windows())
    if (row.id_text == name) return row.id;
  return std::nullopt;
}

double seconds_of(std::chrono::steady_clock::time_point instant) {
  return std::chrono::duration<double>(instant.time_since_epoch()).count();
}

// The number at `key` of a command, when it holds one.
std::optional<double> number_at(const Json& command, std::string_view key) {
  const auto it = command.find(key);
  if (it == command.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Sets the App's clock as the "clock" command asks.
Answer set_clock(app::App& app, const Json& command) {
  std::optional<double> reading;
  if (command.value("real", false)) {
    app.env.clock = app::preview::steady_seconds;
  } else if (auto seconds = number_at(command, "seconds")) {
    reading = *seconds;
  } else if (auto since = number_at(command, "since_banner_start")) {
    if (!app.build.banner) return std::unexpected(std::string("no banner"));
    reading = seconds_of(app.build.banner->started) + *since;
  } else if (auto since_end = number_at(command, "since_banner_end")) {
    if (!app.build.banner || !app.build.banner->ended) return std::unexpected(std::string("no ended banner"));
    reading = seconds_of(*app.build.banner->ended) + *since_end;
  } else {
    return std::unexpected(std::string("the clock takes real, or a number in seconds, since_banner_start or since_banner_end"));
  }
  if (reading) app.env.clock = [at = *reading] { return at; };
  if (app.main_window.ctx) app.main_window.ctx->request_repaint();
  return Json{{"seconds", app.env.clock()}};
}

// Opens a secondary window as its menu entry would: the flag set, or its owner's state made.
std::optional<std::string> open_window(app::App& app, WindowId id) {
  switch (id) {
    case WindowId::Settings: app::windows::open(app.windows.settings); return std::nullopt;
    case WindowId::ExportBody: app::windows::open(app.windows.export_body); return std::nullopt;
    case WindowId::ManageWardrobe: app::windows::open(app.windows.manage_wardrobe); return std::nullopt;
    case WindowId::ManageBodies:
      if (!app.windows.manage_bodies) app.windows.manage_bodies.emplace();
      return std::nullopt;
    case WindowId::Updates: app::windows::open_updates(app.windows); return std::nullopt;
    default: return std::string("this host cannot open that window");
  }
}

Json open_windows_json(app::App& app) {
  Json open = Json::array();
  for (const app::windows::SecondaryWindow& row : app::windows::secondary_windows())
    if (app::windows::window_open(app, row.id)) open.push_back(std::string(row.id_text));
  return open;
}

Json banner_json(const app::App& app) {
  if (!app.build.banner) return nullptr;
  const double now = app.env.clock();
  const auto& banner = *app.build.banner;
  return Json{{"exporting", banner.exporting},
              {"t", now - seconds_of(banner.started)},
              {"since_end", banner.ended ? Json(now - seconds_of(*banner.ended)) : Json(nullptr)}};
}

Json state_json(app::App& app) {
  return Json{{"loaded", app.shaping.loaded ? Json(app.shaping.loaded->entry.label) : Json(nullptr)},
              {"busy", app.tasks.busy ? Json(*app.tasks.busy) : Json(nullptr)},
              {"status", app.tasks.status.text},
              {"status_error", app.tasks.status.kind == app::StatusKind::Error},
              {"garments", app.wardrobe.garments.size()},
              {"listing", app.wardrobe.listing_running},
              {"side_tab", app::side_tab_name(app.main_window.side_tab)},
              {"pane", Json{{"open", app.build.pane.open}, {"start", app.build.pane.start}, {"progress", app.build.pane.progress}}},
              {"windows", open_windows_json(app)},
              {"banner", banner_json(app)},
              {"deploy_check", app.build.deploy.last_check.has_value()},
              {"frames", app.main_window.frame_count}};
}

Answer run_tool_command(app::App& app, const Json& command) {
  const std::string name = command.value("name", std::string());
  const Json arguments = command.contains("arguments") ? command["arguments"] : Json::object();
  mcp::ToolReply reply = app::agent::run_tool(app, name, arguments);
  if (!reply) return Json{{"is_error", true}, {"content", Json::array({Json{{"type", "text"}, {"text", reply.error()}}})}};
  Json content = Json::array();
  for (const mcp::ToolContent& item : *reply) content.push_back(mcp::tool_content_json(item));
  return Json{{"is_error", false}, {"content", std::move(content)}};
}

std::expected<app::build::BuildDestination, std::string> destination_named(const std::string& text) {
  if (text == "archive") return app::build::BuildDestination{red4::ArchiveTarget::Install{red4::ModLayout::Archive}};
  if (text == "redmod") return app::build::BuildDestination{red4::ArchiveTarget::Install{red4::ModLayout::Redmod}};
  const std::filesystem::path path(text);
  if (!path.is_absolute()) return std::unexpected("the destination is \"archive\", \"redmod\" or an absolute path");
  return app::build::BuildDestination{red4::ArchiveTarget::Export{path}};
}

// The double-click time the secondary windows use, when a test set one.
struct DoubleClickTime {
  std::optional<float> seconds;
  float toolkit = -1.0f;  // the toolkit's own, read before the first change
};

// The double-click time the host handle and the control command share.
const std::shared_ptr<DoubleClickTime>& the_double_click_time() {
  static const auto time = std::make_shared<DoubleClickTime>();
  return time;
}

// The real host handle, each secondary window's content run with the test's double-click time
// when it set one.
class DoubleClickCtx final : public testkit::ForwardingHostCtx {
 public:
  DoubleClickCtx(std::shared_ptr<app::HostCtx> real, std::shared_ptr<DoubleClickTime> time)
      : ForwardingHostCtx(std::move(real)), time_(std::move(time)) {}

  void show_window(gui::ViewportId id, const gui::WindowOptions& options, const gui::WindowContent& content) override {
    real_->show_window(id, options, [&](const gui::WindowFrame& frame) {
      ImGuiIO& io = ImGui::GetIO();
      if (time_->toolkit < 0.0f) time_->toolkit = io.MouseDoubleClickTime;
      io.MouseDoubleClickTime = time_->seconds.value_or(time_->toolkit);
      content(frame);
    });
  }

 private:
  std::shared_ptr<DoubleClickTime> time_;
};

// The host's zoom as the frames saw it.
struct ZoomWatch {
  std::optional<float> last;
  int changes = 0;
  void frame(float zoom) {
    if (last && *last != zoom) ++changes;
    last = zoom;
  }
};

testkit::ControlHooks host_hooks(app::App& app, const std::shared_ptr<ZoomWatch>& zoom) {
  testkit::ControlHooks hooks;
  hooks.commands["zoom_watch"] = [zoom](const Json&) -> Answer {
    return Json{{"zoom", zoom->last.value_or(0.0f)}, {"changes", zoom->changes}};
  };
  const std::shared_ptr<DoubleClickTime> double_click = the_double_click_time();
  hooks.commands["double_click_time"] = [double_click](const Json& command) -> Answer {
    if (auto seconds = number_at(command, "seconds")) double_click->seconds = static_cast<float>(*seconds);
    else double_click->seconds.reset();
    return Json::object();
  };
  for (const app::windows::SecondaryWindow& row : app::windows::secondary_windows())
    hooks.windows[std::string(row.id_text)] = app::windows::window_viewport(row.id);
  const auto repaint = [&app] {
    if (app.main_window.ctx) app.main_window.ctx->request_repaint();
  };
  hooks.commands["state"] = [&app](const Json&) -> Answer { return Json{{"state", state_json(app)}}; };
  hooks.commands["get_state"] = [&app](const Json&) -> Answer {
    return Json{{"state", app::agent::get_state_json(app)}};
  };
  hooks.commands["tool"] = [&app, repaint](const Json& command) -> Answer {
    Answer answer = run_tool_command(app, command);
    repaint();
    return answer;
  };
  hooks.commands["side_tab"] = [&app, repaint](const Json& command) -> Answer {
    auto tab = side_tab_named(command.value("tab", std::string()));
    if (!tab) return std::unexpected(tab.error());
    app.main_window.side_tab = *tab;
    repaint();
    return Json::object();
  };
  hooks.commands["switches"] = [&app, repaint](const Json& command) -> Answer {
    app.settings.reduce_motion = command.value("reduce_motion", app.settings.reduce_motion);
    app.settings.high_contrast = command.value("high_contrast", app.settings.high_contrast);
    app.settings.colorblind = command.value("colorblind", app.settings.colorblind);
    app::settings::apply_display_settings(app);
    repaint();
    return Json::object();
  };
  hooks.commands["window"] = [&app, repaint](const Json& command) -> Answer {
    const std::string name = command.value("window", std::string());
    const auto id = window_named(name);
    if (!id) return std::unexpected("no window " + name);
    if (command.value("open", true)) {
      if (auto refused = open_window(app, *id)) return std::unexpected(*refused);
    } else {
      app::windows::close_window(app, *id);
    }
    repaint();
    return Json::object();
  };
  hooks.commands["build_pane"] = [&app](const Json& command) -> Answer {
    if (command.value("open", true)) app::build::open_build_pane(app);
    else app::build::close_build_pane(app);
    return Json::object();
  };
  hooks.commands["deploy_check"] = [&app, repaint](const Json&) -> Answer {
    if (auto refused = app::build::begin_deploy_check(app, std::nullopt)) return std::unexpected(*refused);
    repaint();
    return Json::object();
  };
  hooks.commands["build"] = [&app, repaint](const Json& command) -> Answer {
    auto destination = destination_named(command.value("destination", std::string()));
    if (!destination) return std::unexpected(destination.error());
    if (auto refused = app::build::start_build(app, std::move(*destination))) return std::unexpected(*refused);
    repaint();
    return Json::object();
  };
  hooks.commands["clock"] = [&app](const Json& command) { return set_clock(app, command); };
  hooks.commands["dialog"] = [](const Json& command) -> Answer {
    if (!command.contains("paths")) {
      app::windows::queue_dialog_answer(app::windows::DialogAnswer::cancel());
      return Json::object();
    }
    std::vector<std::filesystem::path> paths;
    for (const Json& path : command["paths"]) paths.emplace_back(path.get<std::string>());
    app::windows::queue_dialog_answer(app::windows::DialogAnswer::with_paths(std::move(paths)));
    return Json::object();
  };
  // a field of the wrong JSON kind is the command's error, not the end of the program
  for (auto& [name, command] : hooks.commands) {
    command = [run = std::move(command)](const Json& fields) -> Answer {
      try {
        return run(fields);
      } catch (const Json::exception& error) {
        return std::unexpected(std::string(error.what()));
      }
    };
  }
  return hooks;
}

class HostApp final : public gui::App {
 public:
  HostApp(gui::Host& host, std::unique_ptr<app::App> state)
      : state_(std::move(state)), zoom_(std::make_shared<ZoomWatch>()), control_(host, host_hooks(*state_, zoom_)) {}
  void start() { control_.start_reader(); }
  void logic(gui::Host&) override { app::app_logic(*state_); }
  void before_main_frame(gui::Host&) override { control_.before_frame(); }
  void update(gui::Host& host) override {
    zoom_->frame(host.zoom());
    app::update_frame(*state_);
  }
  void on_exit(gui::Host&) override { app::app_on_exit(*state_, true); }

 private:
  std::unique_ptr<app::App> state_;
  std::shared_ptr<ZoomWatch> zoom_;
  testkit::GuiControl control_;
};

}  // namespace

int main(int argc, char** argv) {
  app::LoggerHandle logger = app::init_logging();
  gui::MainWindowOptions options;
  options.window.title = "Corvane app host";
  auto opened = gui::open_host(options);
  if (!opened) {
    std::fprintf(stderr, "could not open the app window: %s\n", opened.error().error.c_str());
    return 1;
  }
  gui::Host& host = *opened->host;
  std::unique_ptr<app::App> state = app::create_app(
      {.ctx = std::make_shared<DoubleClickCtx>(app::make_host_ctx(host), the_double_click_time()), .args = std::vector<std::string>(argv, argv + argc), .gl_context = true});
  host.set_recording(true);
  {
    HostApp callbacks(host, std::move(state));
    callbacks.start();
    if (auto ran = host.run(callbacks); !ran) {
      std::fprintf(stderr, "%s\n", ran.error().c_str());
      return 1;
    }
  }
  return 0;
}
