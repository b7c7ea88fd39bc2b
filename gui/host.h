// The native window host: the main window (borderless, OpenGL 3.3 with multisampling and a
// depth buffer) and any number of secondary native windows sharing its GL objects, each
// with its own toolkit context and one shared font atlas; the event loop that sleeps until
// input, a wake-up or a requested repaint time; hit-testing so drawn title bars move and
// drawn edges resize the windows; close requests; a mode that draws the secondary windows
// as floating windows inside the main one; synthetic input per window; the widget rows of
// each window's last frame; screenshots; and the theme's fonts and the program icon put
// into it.
//
// Threading: everything runs on the thread that opened the host, except `Waker`, which any
// thread may call.
#pragma once

#include "gui/fonts.h"
#include "gui/frame_pacing.h"
#include "gui/geometry.h"
#include "gui/image.h"
#include "gui/input.h"
#include "gui/recorder.h"
#include "gui/viewport.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::gui {

// How a native window looks to the window system. Sizes are in points.
struct WindowOptions {
  std::string title;                      // the system's title (task bar, window lists)
  Vec2 inner_size{800.0f, 600.0f};        // when the window is created
  std::optional<Vec2> min_inner_size{};
  std::optional<Vec2> max_inner_size{};
  bool resizable = true;                  // the drawn edges resize it
  bool decorations = false;               // the system's title bar and border
  std::shared_ptr<const Image> icon{};    // the window icon; none for the system's default
};

// The main window and its OpenGL surface.
struct MainWindowOptions {
  WindowOptions window{.title = "Corvane", .inner_size = {1400.0f, 900.0f}, .min_inner_size = Vec2{900.0f, 600.0f}};
  // Multisampling of the window's own surface; retried at 0 when the system has no such
  // surface. None by default: the 3D preview multisamples in a target of its own, and the
  // chrome smooths its own edges, so a multisampled surface would only make every frame's
  // clear and present cost more.
  uint16_t samples = 0;
  int depth_bits = 24;       // no stencil buffer
  std::string app_name = "tavrel";
};

enum class TextureFilter : uint8_t { Nearest, Linear, LinearMipmaps };

class Host;

// The application driven by the host's loop.
class App {
 public:
  virtual ~App() = default;
  // Every turn of the loop that draws a frame, and also while the main window is minimised
  // (when `update` does not run).
  virtual void logic(Host& host) { (void)host; }
  // Before each main-window frame: the place to queue input for it.
  virtual void before_main_frame(Host& host) { (void)host; }
  // Draws the main window's frame (its toolkit context is current, the full-window area is
  // open) and shows the secondary windows with `Host::show_window`.
  virtual void update(Host& host) = 0;
  // Once, after the last frame.
  virtual void on_exit(Host& host) { (void)host; }
};

// What a secondary window's content callback is given.
struct WindowFrame {
  ViewportId id = 0;
  bool embedded = false;         // drawn as a floating window inside the main window
  Rect content{};                // the area to draw in (main-window points when embedded)
  bool close_requested = false;  // the window system asked to close it (never when embedded)
};
using WindowContent = std::function<void(const WindowFrame& frame)>;

// Receives one screenshot: the window's RGBA pixels after its frame (0 x 0 when the window
// was not drawn in the frame the request waited for).
using ScreenshotCallback = std::function<void(Image image)>;

// Wakes the host's loop from any thread; does nothing once the host is gone.
class Waker {
 public:
  void operator()() const;

 private:
  friend class Host;
  struct State;
  std::shared_ptr<State> state_;
};

struct OpenedHost;

class Host {
 public:
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Runs frames until the main window is closed (and the close was not cancelled).
  std::expected<void, std::string> run(App& app);

  // Loop.
  Waker waker() const;
  void request_repaint();
  void request_repaint_after(double seconds);
  uint64_t frame_number() const { return frame_number_; }
  // Seconds since the host opened.
  double time() const;

  // Main window.
  bool close_requested() const { return close_requested_; }  // in this frame
  void cancel_close() { close_cancelled_ = true; }
  void close() { closing_ = true; }                          // ends the loop after this frame
  int samples() const { return samples_; }

  // Native windows (main and secondary).
  bool is_minimized(ViewportId id) const;
  bool is_maximized(ViewportId id) const;
  bool is_fullscreen(ViewportId id) const;
  void minimize(ViewportId id);
  void toggle_maximize(ViewportId id);
  // Un-minimises the native window (back to its size before, maximised or not); nothing when
  // it is not minimised.
  void restore(ViewportId id);
  void set_title(ViewportId id, std::string_view title);
  // Raises the native window and gives it the keyboard focus.
  void focus(ViewportId id);
  // True while any pointer button is held in any native window (the main one carries the
  // embedded windows), synthetic input included.
  bool pointer_held() const;
  // The content size in points (0 x 0 for a window that has none).
  Vec2 window_size(ViewportId id) const;
  // Sets a native window's content size in points (at the current zoom).
  void set_inner_size(ViewportId id, Vec2 size);
  // Asks to close a window as the window system's close does: a secondary window's content
  // sees `close_requested` on its next frame; the main window's frame sees `close_requested`.
  void request_close(ViewportId id);

  // Shows a secondary window for this frame, drawing it at once with `content` (as its own
  // native window, created on first show, or embedded). Call from `App::update`. A window
  // not shown in a frame is closed at the end of that frame.
  void show_window(ViewportId id, const WindowOptions& options, const WindowContent& content);
  bool embed_windows() const { return embed_windows_; }
  // Switches embedding; the widget lists of every window start again empty.
  void set_embed_windows(bool on);

  // Queues input for the window's next frame (to the main window while it is embedded).
  void queue_input(ViewportId id, std::vector<InputEvent> events);

  // Widget rows: recorded only while on.
  void set_recording(bool on);
  bool recording() const { return recording_; }
  // The window's rows of its last frame, or null (not open, or not drawn since recording
  // started or embedding changed).
  const WindowWidgets* widgets(ViewportId id) const;
  // The secondary windows drawn embedded in the last frame.
  const std::map<ViewportId, EmbeddedWindowFrame>& embedded_frames() const { return embedded_frames_; }

  // Takes a screenshot of the window after its next frame.
  void request_screenshot(ViewportId id, ScreenshotCallback callback);

  // Zoom (points to pixels) and fonts.
  void set_zoom(float zoom);
  float zoom() const { return zoom_; }
  float pixels_per_point() const { return zoom_; }
  void set_fonts(FontDefinitions definitions);
  // Re-applies the theme's style to every window.
  void restyle();

  // Textures shared by every window.
  uint64_t upload_texture(const Image& image, TextureFilter filter);
  void free_texture(uint64_t texture);

  // One native window with its toolkit context (defined by the host's implementation).
  struct NativeWindow;

 private:
  friend std::expected<OpenedHost, struct HostOpenFailure> open_host(const MainWindowOptions& options);
  Host();
  static std::expected<std::unique_ptr<Host>, std::string> create(const MainWindowOptions& options, uint16_t samples);

  NativeWindow* find(ViewportId id) const;
  NativeWindow* find_sdl(uint32_t sdl_window_id) const;
  std::expected<NativeWindow*, std::string> create_secondary(ViewportId id, const WindowOptions& options);
  void destroy_window(NativeWindow& window);
  void configure_context(NativeWindow& window);
  void wait_and_pump();
  void handle_event(const void* sdl_event);
  void run_main_frame(App& app);
  void begin_window_frame(NativeWindow& window);
  void finish_window_frame(NativeWindow& window);
  void draw_embedded(ViewportId id, const WindowOptions& options, const WindowContent& content);
  void render(NativeWindow& window, const std::map<ViewportId, EmbeddedWindowFrame>* embedded);
  void schedule_after_frame(const NativeWindow& window);
  void apply_window_limits(NativeWindow& window);

  struct Screenshot {
    ViewportId id;
    ScreenshotCallback callback;
  };

  std::unique_ptr<FontSet> fonts_;
  std::unique_ptr<NativeWindow> main_;
  std::vector<std::unique_ptr<NativeWindow>> secondary_;
  bool renderer_ready_ = false;
  std::shared_ptr<Waker::State> wake_;
  uint32_t wake_event_ = 0;
  int samples_ = 0;
  float zoom_ = 1.0f;
  bool recording_ = false;
  bool embed_windows_ = false;
  bool running_ = false;
  bool close_requested_ = false;
  bool close_pending_ = false;
  bool close_cancelled_ = false;
  bool closing_ = false;
  bool frame_due_ = true;
  // After input, frames go on until the interface has settled (gui/frame_pacing.h); what
  // this frame's windows told the pacer so far.
  FramePacer pacer_;
  bool frame_changed_ = false;
  bool toolkit_wants_frame_ = false;
  double next_repaint_ = -1.0;  // host time of the next requested frame; negative: none
  uint64_t frame_number_ = 0;
  int64_t start_ticks_ = 0;
  uint32_t start_sdl_ms_ = 0;  // the window system's event clock when the host opened
  std::map<ViewportId, WindowWidgets> widgets_;
  std::map<ViewportId, EmbeddedWindowFrame> embedded_frames_;
  std::vector<Screenshot> screenshots_;
  std::map<ViewportId, std::vector<InputEvent>> early_input_;
  std::vector<void*> cursors_;
  char* clipboard_ = nullptr;
};

// The opened host, and the error of the multisampled attempt when the window had to be
// opened again without multisampling.
struct OpenedHost {
  std::unique_ptr<Host> host;
  std::optional<std::string> multisample_error;
};

// Why the main window could not be opened: the system's error text of the last attempt,
// and that of the multisampled attempt before it when there was a retry without.
struct HostOpenFailure {
  std::string error;
  std::optional<std::string> multisample_error;
};

// Opens the main window with the options' multisampling, retrying once without it; fails
// with the system's error texts when the window or its OpenGL 3.3 context cannot be made.
std::expected<OpenedHost, HostOpenFailure> open_host(const MainWindowOptions& options);

// Installs the theme's fonts into the host and applies the theme style to every window.
// Called once before the first frame.
void install_fonts(Host& host);

// Uploads the program icon as the texture "app_icon" (linear filtering, mipmaps, clamped
// edges); nothing when it does not decode. Needs the host's GL context.
std::optional<uint64_t> load_app_icon_texture(Host& host);

}  // namespace tvl::gui
