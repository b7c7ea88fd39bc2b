// corvane-physics-host: the program's own App on a real window (create_app and update_frame
// with its preview renderer, drawing the whole main window) on the game and WolvenKit CLI the
// environment names, with the side panel's tab set to Physics, driven by tests through the
// control channel of testkit/lib/gui_control.h. Its own commands:
//   {"cmd":"state"}                       the loaded body, the busy text, the garment list's size,
//                                         the walk's weight, whether a showcase runs and whether
//                                         this App has a walking frame, and how many garments
//                                         the showcase has put on since it started
//   {"cmd":"side_tab","tab":t}            "body", "wardrobe", "physics" or "inspector"
//   {"cmd":"showcase","step":b}           starts a build's garment showcase over the wardrobe; with
//                                         step, it holds after each garment it puts on (the next
//                                         stays away, so a settled garment can be looked at)
//   {"cmd":"showcase_next"}               lets a held showcase put on its next garment
//   {"cmd":"showcase_step","step":b}      turns holding after each garment on or off
//   {"cmd":"stop_showcase"}               ends it, as a finished build does
//   {"cmd":"switches","reduce_motion":b}  the reduce-motion setting
// The App's log goes where the program's does (TVL_LOG filters it).
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/app.h"
#include "app/shell/frame.h"
#include "app/base/logging.h"
#include "app/render/scan.h"
#include "app/kit/settings/display.h"
#include "app/shell/startup.h"
#include "app/wardrobe/garment_preview.h"
#include "app/wardrobe/showcase.h"
#include "core/base/json.h"
#include "gui/host.h"
#include "testkit/lib/gui_control.h"

namespace {

using namespace tvl;

std::expected<app::SideTab, std::string> side_tab_named(std::string_view name) {
  for (app::SideTab tab : {app::SideTab::Body, app::SideTab::Wardrobe, app::SideTab::Physics, app::SideTab::Inspector})
    if (app::side_tab_name(tab) == name) return tab;
  return std::unexpected("no side tab " + std::string(name));
}

// Counts the garments a showcase puts on: each one taken moves its next due instant. In step
// mode the showcase is held after each one: its next due instant is pushed out of reach until
// the test lets it go on.
struct ShowcaseWatch {
  using Clock = std::chrono::steady_clock;
  int garments = 0;
  bool step = false;
  bool held = false;
  std::optional<Clock::time_point> due;

  // Called after every frame.
  void after_frame(app::App& app) {
    if (!app.build.showcase) {
      due.reset();
      held = false;
      return;
    }
    if (due && app.build.showcase->next_due != *due) {
      ++garments;
      held = step;
    }
    if (held) app.build.showcase->next_due = Clock::time_point::max();
    due = app.build.showcase->next_due;
  }
  // Called when a showcase starts.
  void restart(app::App& app, bool step_mode) {
    garments = 0;
    step = step_mode;
    held = false;
    due.reset();
    after_frame(app);
  }
  // The held showcase takes its next garment when it is due.
  void release(app::App& app) {
    held = false;
    if (!app.build.showcase) return;
    app.build.showcase->next_due = Clock::now();
    due = app.build.showcase->next_due;
  }
};

// Whether the preview's garment slot is still changing: a refit handed over next frame, or a
// scan or fade still running.
bool garment_changing(const app::App& app) {
  if (app::wardrobe::garment_refit_due(app)) return true;
  if (!app.preview.renderer) return false;
  std::lock_guard lock(app.preview.renderer->mutex);
  return app::preview::garment_transition_busy(app.preview.renderer->renderer);
}

Json state_json(const app::App& app, const ShowcaseWatch& watch) {
  return Json{{"loaded", app.shaping.loaded ? Json(app.shaping.loaded->entry.label) : Json(nullptr)},
              {"busy", app.tasks.busy ? Json(*app.tasks.busy) : Json(nullptr)},
              {"garments", app.wardrobe.garments.size()},
              {"listing", app.wardrobe.listing_running},
              {"side_tab", app::side_tab_name(app.main_window.side_tab)},
              {"walk_weight", app.preview.motion.walk.weight},
              {"walk_phase", app.preview.motion.walk.phase},
              {"showcase", app.build.showcase.has_value()},
              {"showcase_garments", watch.garments},
              {"garment_changing", garment_changing(app)},
              {"frames", app.main_window.frame_count}};
}

testkit::ControlHooks host_hooks(app::App& app, ShowcaseWatch& watch) {
  testkit::ControlHooks hooks;
  hooks.commands["state"] = [&app, &watch](const Json&) -> std::expected<Json, std::string> {
    return Json{{"state", state_json(app, watch)}};
  };
  hooks.commands["side_tab"] = [&app](const Json& command) -> std::expected<Json, std::string> {
    auto tab = side_tab_named(command.value("tab", std::string()));
    if (!tab) return std::unexpected(tab.error());
    app.main_window.side_tab = *tab;
    if (app.main_window.ctx) app.main_window.ctx->request_repaint();
    return Json::object();
  };
  hooks.commands["showcase"] = [&app, &watch](const Json& command) -> std::expected<Json, std::string> {
    app::wardrobe::start_build_showcase(app);
    if (!app.build.showcase) return std::unexpected(std::string("no showcase started"));
    watch.restart(app, command.value("step", false));
    if (app.main_window.ctx) app.main_window.ctx->request_repaint();
    return Json::object();
  };
  hooks.commands["showcase_next"] = [&app, &watch](const Json&) -> std::expected<Json, std::string> {
    watch.release(app);
    if (app.main_window.ctx) app.main_window.ctx->request_repaint();
    return Json::object();
  };
  hooks.commands["showcase_step"] = [&app, &watch](const Json& command) -> std::expected<Json, std::string> {
    watch.step = command.value("step", false);
    if (!watch.step) watch.release(app);
    if (app.main_window.ctx) app.main_window.ctx->request_repaint();
    return Json::object();
  };
  hooks.commands["stop_showcase"] = [&app](const Json&) -> std::expected<Json, std::string> {
    app::wardrobe::stop_showcase(app);
    if (app.main_window.ctx) app.main_window.ctx->request_repaint();
    return Json::object();
  };
  hooks.commands["switches"] = [&app](const Json& command) -> std::expected<Json, std::string> {
    app.settings.reduce_motion = command.value("reduce_motion", app.settings.reduce_motion);
    app::settings::apply_display_settings(app);
    if (app.main_window.ctx) app.main_window.ctx->request_repaint();
    return Json::object();
  };
  return hooks;
}

class HostApp final : public gui::App {
 public:
  HostApp(gui::Host& host, std::unique_ptr<app::App> state)
      : state_(std::move(state)), control_(host, host_hooks(*state_, watch_)) {}
  void start() { control_.start_reader(); }
  void logic(gui::Host&) override { app::app_logic(*state_); }
  void before_main_frame(gui::Host&) override { control_.before_frame(); }
  void update(gui::Host&) override {
    app::update_frame(*state_);
    watch_.after_frame(*state_);
  }
  void on_exit(gui::Host&) override { app::app_on_exit(*state_, true); }

 private:
  std::unique_ptr<app::App> state_;
  ShowcaseWatch watch_;
  testkit::GuiControl control_;
};

}  // namespace

int main(int argc, char** argv) {
  app::LoggerHandle logger = app::init_logging();
  gui::MainWindowOptions options;
  options.window.title = "Corvane physics host";
  auto opened = gui::open_host(options);
  if (!opened) {
    std::fprintf(stderr, "could not open the app window: %s\n", opened.error().error.c_str());
    return 1;
  }
  gui::Host& host = *opened->host;
  std::unique_ptr<app::App> state = app::create_app(
      {.ctx = app::make_host_ctx(host), .args = std::vector<std::string>(argv, argv + argc), .gl_context = true});
  state->main_window.side_tab = app::SideTab::Physics;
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
