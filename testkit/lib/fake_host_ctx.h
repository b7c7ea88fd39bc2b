// A recording stand-in for the App's host handle: counts repaint requests and restyles,
// keeps the zoom, the recording switch and the screenshot requests, records the window
// operations of the drawn frames (close requests, inner sizes, resize cursors), the main
// window's close, titles, focus requests and its minimise, maximise and restore commands and
// the secondary windows shown (drawing each at once in the current frame) and the textures
// uploaded and freed, keeps a journal of
// the commands in their order, and plays a minimised main window and its size, maximised or
// full-screen windows, held pointer buttons, embedding, each window's widget rows and the window system's close of a
// window on request. For table tests of code that talks to the host.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/host_ctx.h"

namespace tvl::testkit {

class FakeHostCtx final : public app::HostCtx {
 public:
  void request_repaint() override { ++repaints; }
  void request_repaint_after(double seconds) override {
    repaint_afters.push_back(seconds);
    journal.push_back("repaint_after " + std::to_string(seconds));
  }
  bool main_minimized() const override { return minimized; }
  void request_screenshot(gui::ViewportId id, gui::ScreenshotCallback callback) override {
    screenshots.push_back({id, std::move(callback)});
  }
  // Like the host's: a change of the switch empties every window's rows.
  void set_recording(bool on) override {
    if (on != recording_on) window_widgets.clear();
    recording_on = on;
  }
  bool recording() const override { return recording_on; }
  const gui::WindowWidgets* widgets(gui::ViewportId id) const override {
    auto it = window_widgets.find(id);
    return it == window_widgets.end() ? nullptr : &it->second;
  }
  const std::map<gui::ViewportId, gui::EmbeddedWindowFrame>& embedded_frames() const override { return frames; }
  void set_zoom(float value) override { zoom_value = value; }
  float zoom() const override { return zoom_value; }
  void restyle() override { ++restyles; }
  void install_fonts() override { ++font_installs; }
  app::WakeFn waker() const override {
    return [count = wakes_] { count->fetch_add(1); };
  }
  void request_close(gui::ViewportId id) override { close_requests.push_back(id); }
  bool is_maximized(gui::ViewportId id) const override { return maximized.contains(id); }
  bool is_fullscreen(gui::ViewportId id) const override { return fullscreen.contains(id); }
  void set_inner_size(gui::ViewportId id, gui::Vec2 size) override { inner_sizes.push_back({id, size, zoom_value}); }
  void set_resize_cursor(gui::HitZone zone) override { cursors.push_back(zone); }
  bool close_requested() const override { return close_request; }
  void cancel_close() override {
    ++cancel_closes;
    journal.push_back("cancel_close");
  }
  void close() override { ++closes; }
  void set_title(std::string_view title) override {
    titles.emplace_back(title);
    journal.push_back("set_title");
  }
  void focus(gui::ViewportId id) override { focused.push_back(id); }
  // The main window's commands act on the played states and are journaled ("minimize",
  // "toggle_maximize", "restore") like the host's: a minimised window is maximised by
  // toggle_maximize; restore only un-minimises.
  void minimize() override {
    minimized = true;
    journal.push_back("minimize");
  }
  void toggle_maximize() override {
    journal.push_back("toggle_maximize");
    if (minimized) {
      minimized = false;
      maximized.insert(gui::kRootViewport);
    } else if (!maximized.erase(gui::kRootViewport)) {
      maximized.insert(gui::kRootViewport);
    }
  }
  void restore() override {
    journal.push_back("restore");
    minimized = false;
  }
  gui::Vec2 window_size() const override { return main_size; }
  bool pointer_held() const override;
  // Runs `content` at once inside a toolkit window of the current frame (the main window's
  // context), with the window system's close request when `system_closes` holds the id.
  void show_window(gui::ViewportId id, const gui::WindowOptions& options, const gui::WindowContent& content) override;
  bool embed_windows() const override { return embedded; }
  // Like the host's: a change empties every window's rows and the embedded frames, and is
  // journaled ("set_embed_windows on" / "set_embed_windows off").
  void set_embed_windows(bool on) override;
  // Keeps the events per window, in the order they came (`queued_input`), and journals
  // "queue_input <id>".
  void queue_input(gui::ViewportId id, std::vector<gui::InputEvent> events) override;
  std::optional<uint64_t> icon_texture() override { return std::nullopt; }
  // Records the upload ("upload_texture <width>x<height>" in the journal) and hands out the
  // next id, from 1.
  uint64_t upload_texture(const gui::Image& image, gui::TextureFilter filter) override;
  // Records the release ("free_texture <id>" in the journal).
  void free_texture(uint64_t texture) override;

  // Delivers `image` to the oldest screenshot request for `id`; false when none waits.
  bool deliver_screenshot(gui::ViewportId id, gui::Image image);
  // How often the waker was called (from any thread).
  int wake_count() const { return wakes_->load(); }
  // Plays a press (true) or release of a pointer button in window `id`.
  void hold_button(gui::ViewportId id, bool held) {
    if (held) held_in.insert(id);
    else held_in.erase(id);
  }
  // Forgets the repaint requests seen so far.
  void clear_repaints() {
    repaints = 0;
    repaint_afters.clear();
  }

  struct Screenshot {
    gui::ViewportId id;
    gui::ScreenshotCallback callback;
  };
  // One inner-size request, with the zoom in force when it was made.
  struct InnerSize {
    gui::ViewportId id;
    gui::Vec2 size;  // points
    float zoom;
    friend bool operator==(const InnerSize&, const InnerSize&) = default;
  };

  bool minimized = false;
  gui::Vec2 main_size{1400.0f, 900.0f};  // the main window's played content size, points
  int repaints = 0;
  std::vector<double> repaint_afters;  // seconds of each request_repaint_after, in order
  std::vector<Screenshot> screenshots;
  bool recording_on = false;
  float zoom_value = 1.0f;
  int restyles = 0;
  int font_installs = 0;
  std::set<gui::ViewportId> maximized;   // windows that play maximised
  std::set<gui::ViewportId> fullscreen;  // windows that play full screen
  std::vector<gui::ViewportId> close_requests;
  std::vector<InnerSize> inner_sizes;
  std::vector<gui::HitZone> cursors;     // resize cursors asked for, one per request
  // The main window's close.
  bool close_request = false;            // played as this frame's close request
  int cancel_closes = 0;
  int closes = 0;
  std::vector<std::string> titles;       // each title sent, in order
  std::vector<gui::ViewportId> focused;  // each focus request, in order
  std::set<gui::ViewportId> held_in;     // windows with a pointer button held
  // Textures.
  struct Texture {
    uint64_t id = 0;
    int width = 0;
    int height = 0;
    gui::TextureFilter filter = gui::TextureFilter::Nearest;
  };
  std::vector<Texture> uploaded;       // every upload, in order
  std::vector<uint64_t> freed;         // every release, in order
  // Secondary windows.
  struct Shown {
    gui::ViewportId id;
    gui::WindowOptions options;
  };
  std::vector<Shown> shown;              // every show_window call, in order
  // Called as each show_window call begins, before the window's content (tests look at the
  // App's state where the frame draws that window).
  std::function<void(gui::ViewportId)> on_show;
  std::set<gui::ViewportId> system_closes;  // windows the window system asks to close (once)
  bool embedded = false;
  // The synthetic input queued for each window, every call's events appended in order.
  std::map<gui::ViewportId, std::vector<gui::InputEvent>> queued_input;
  // The played widget rows of each window's last frame and the embedded frames.
  std::map<gui::ViewportId, gui::WindowWidgets> window_widgets;
  std::map<gui::ViewportId, gui::EmbeddedWindowFrame> frames;
  // The host commands in the order they came: "show_window <system title>", "repaint_after
  // <seconds>", "set_title", "cancel_close", "minimize", "toggle_maximize", "restore",
  // "queue_input <viewport id>", and what tests append themselves.
  std::vector<std::string> journal;

 private:
  std::shared_ptr<std::atomic<int>> wakes_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace tvl::testkit
