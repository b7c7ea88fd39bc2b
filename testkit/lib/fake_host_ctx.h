// A recording stand-in for the App's host handle: counts repaint requests and restyles,
// keeps the zoom, the recording switch and the screenshot requests, and plays a minimised
// main window on request. For table tests of code that talks to the host.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "app/host_ctx.h"

namespace tvl::testkit {

class FakeHostCtx final : public app::HostCtx {
 public:
  void request_repaint() override { ++repaints; }
  void request_repaint_after(double seconds) override { repaint_afters.push_back(seconds); }
  bool main_minimized() const override { return minimized; }
  void request_screenshot(gui::ViewportId id, gui::ScreenshotCallback callback) override {
    screenshots.push_back({id, std::move(callback)});
  }
  void set_recording(bool on) override { recording_on = on; }
  bool recording() const override { return recording_on; }
  void set_zoom(float value) override { zoom_value = value; }
  float zoom() const override { return zoom_value; }
  void restyle() override { ++restyles; }
  void install_fonts() override { ++font_installs; }
  app::WakeFn waker() const override {
    return [count = wakes_] { count->fetch_add(1); };
  }

  // Delivers `image` to the oldest screenshot request for `id`; false when none waits.
  bool deliver_screenshot(gui::ViewportId id, gui::Image image);
  // How often the waker was called (from any thread).
  int wake_count() const { return wakes_->load(); }
  // Forgets the repaint requests seen so far.
  void clear_repaints() {
    repaints = 0;
    repaint_afters.clear();
  }

  struct Screenshot {
    gui::ViewportId id;
    gui::ScreenshotCallback callback;
  };

  bool minimized = false;
  int repaints = 0;
  std::vector<double> repaint_afters;  // seconds of each request_repaint_after, in order
  std::vector<Screenshot> screenshots;
  bool recording_on = false;
  float zoom_value = 1.0f;
  int restyles = 0;
  int font_installs = 0;

 private:
  std::shared_ptr<std::atomic<int>> wakes_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace tvl::testkit
