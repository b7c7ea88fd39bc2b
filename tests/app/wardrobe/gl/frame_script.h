// A script of steps played on the real frame loop of the wardrobe's GL tests: before each
// main-window frame the steps run in order until one is not done yet; each frame runs the
// program's update_frame, then the test's own windows. Screenshots go to
// <build>/e2e-screens/<folder>/. Also the lookups and pointer input the steps use.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/base/app.h"
#include "app/shell/frame.h"
#include "gui/host.h"
#include "gui/image.h"
#include "gui/recorder.h"

namespace tvl::app::wardrobe::gl_script {

// A step: true when done (the script moves on), false to run it again on the next frame.
using Step = std::function<bool()>;

class FrameScript final : public gui::App {
 public:
  FrameScript(tvl::app::App& app, gui::Host& host, std::string screens_folder)
      : app_(app), host_(host), screens_folder_(std::move(screens_folder)) {}

  // The test's windows, shown after the program's frame.
  std::function<void(gui::Host&)> test_windows;

  void add(std::string name, Step step) { steps_.push_back({std::move(name), std::move(step)}); }
  // Lets `frames` frames be drawn before the next step.
  void wait(int frames) {
    auto left = std::make_shared<int>(frames);
    add("wait", [left] { return (*left)-- <= 0; });
  }
  // Runs until `ready`, failing the test after `limit`.
  void wait_for(std::string name, std::function<bool()> ready, std::chrono::seconds limit = std::chrono::seconds(120)) {
    auto start = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    add(std::move(name), [this, start, ready, limit] {
      if (!*start) *start = std::chrono::steady_clock::now();
      if (std::chrono::steady_clock::now() - **start > limit) {
        ADD_FAILURE() << "timed out: " << current_;
        return true;
      }
      return ready();
    });
  }
  // The window's next frame as <name>.png; the pointer leaves the window first unless it
  // should rest where it is (a hover text in the picture).
  void screenshot(gui::ViewportId window, std::string name, bool pointer_away = true) {
    if (pointer_away) {
      add("pointer away", [this, window] {
        host_.queue_input(window, {gui::PointerGone{}});
        return true;
      });
      wait(3);
    }
    auto done = std::make_shared<bool>(false);
    auto asked = std::make_shared<bool>(false);
    add("screenshot " + name, [this, window, name, done, asked] {
      if (!*asked) {
        *asked = true;
        host_.request_screenshot(window, [this, done, name](gui::Image image) {
          EXPECT_GT(image.width, 0u) << name;
          if (auto png = gui::encode_png(image)) {
            std::ofstream out(screens_dir() / (name + ".png"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
          }
          *done = true;
        });
      }
      host_.request_repaint();
      return *done;
    });
  }
  std::filesystem::path screens_dir() const {
    const std::filesystem::path dir = std::filesystem::path(CORVANE_BUILD_DIR) / "e2e-screens" / screens_folder_;
    std::filesystem::create_directories(dir);
    return dir;
  }

  void before_main_frame(gui::Host& host) override {
    while (!steps_.empty()) {
      current_ = steps_.front().first;
      if (!steps_.front().second()) break;
      steps_.pop_front();
    }
    if (steps_.empty()) host.close();
    host.request_repaint();
  }
  void update(gui::Host& host) override {
    update_frame(app_);
    if (test_windows) test_windows(host);
  }

 private:
  tvl::app::App& app_;
  gui::Host& host_;
  std::string screens_folder_;
  std::deque<std::pair<std::string, Step>> steps_;
  std::string current_;
};

// The row of the window's last frame with this label and role, or null.
inline const gui::WidgetRow* find_row(gui::Host& host, gui::ViewportId window, std::string_view label,
                                      std::string_view role) {
  const gui::WindowWidgets* widgets = host.widgets(window);
  if (widgets == nullptr) return nullptr;
  for (const gui::WidgetRow& row : widgets->rows)
    if (row.label && *row.label == label && row.role == role) return &row;
  return nullptr;
}

// A pointer click at `at`: move, press and release, each reaching its own frame.
inline void click_at(gui::Host& host, gui::ViewportId window, gui::Vec2 at, gui::Modifiers modifiers = {}) {
  host.queue_input(window, {gui::PointerMoved{at}, gui::ModifiersChanged{modifiers}});
  host.queue_input(window, {gui::PointerButtonEvent{at, gui::PointerButton::Left, true, modifiers}});
  host.queue_input(window, {gui::PointerButtonEvent{at, gui::PointerButton::Left, false, modifiers}});
}

}  // namespace tvl::app::wardrobe::gl_script
