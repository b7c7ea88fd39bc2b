// A window context driven without a display: the theme's fonts built once, frames run with
// a fixed time step, input queued as the host queues it. For tests of widgets, the
// recorder and input feeding.
#pragma once

#include "gui/fonts.h"
#include "gui/theme.h"
#include "gui/window_context.h"

#include <functional>

namespace tvl::gui::testing {

class HeadlessWindow {
 public:
  explicit HeadlessWindow(Vec2 size = {800.0f, 600.0f}) : size_(size) {
    fonts_.set_definitions(theme_font_definitions());
    fonts_.ensure_built(1.0f);
    context_ = std::make_unique<WindowContext>(kRootViewport, fonts_);
    // Tooltips show in the first frames over a widget, as tests read them; the hover delay
    // has tests of its own.
    context_->set_tooltip_delay(0.0);
  }

  // Runs one frame drawing `content` in the full-window area; time advances 1/60 s.
  void frame(const std::function<void()>& content) {
    context_->begin_frame({.size = size_, .pixels_per_point = 1.0f, .time = time_, .recording = true});
    content();
    context_->end_frame();
    time_ += 1.0 / 60.0;
  }
  // Runs frames until the queued input is used up (at least one).
  void frames_until_idle(const std::function<void()>& content, int limit = 20) {
    do frame(content);
    while (context_->has_pending_input() && --limit > 0);
  }

  void push(InputEvent event) { context_->push_input(std::move(event)); }
  // Pointer move, press, release at `p`: one frame each, as a click arrives from a user, then
  // the frames until the release was taken (a button waits for a list the press opened).
  void click(Vec2 p, const std::function<void()>& content) {
    push(PointerMoved{p});
    frame(content);
    push(PointerButtonEvent{p, PointerButton::Left, true, {}});
    frame(content);
    push(PointerButtonEvent{p, PointerButton::Left, false, {}});
    frames_until_idle(content);
  }

  WindowContext& context() { return *context_; }
  const WindowWidgets& widgets() const { return *context_->widgets(); }
  // The row with this label (and role, when given); fails the test when missing.
  const WidgetRow* find(std::string_view label, std::string_view role = {}) const {
    for (const WidgetRow& row : widgets().rows)
      if (row.label && *row.label == label && (role.empty() || row.role == role)) return &row;
    return nullptr;
  }
  double time() const { return time_; }
  // The window's size from the next frame on (points), as a resize of its native window.
  void set_size(Vec2 size) { size_ = size; }
  void set_time(double t) { time_ = t; }

 private:
  Vec2 size_;
  FontSet fonts_;
  std::unique_ptr<WindowContext> context_;
  double time_ = 1.0;
};

}  // namespace tvl::gui::testing
