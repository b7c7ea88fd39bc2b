// The App's handle of the window host: the few host commands the application state uses
// (repaints, the main window's minimised state, close and title, focus, the held pointer,
// screenshots, widget recording, zoom and style, the cross-thread wake-up, the secondary
// windows, synthetic input, and the window operations of the drawn window frames). One interface, so that the
// App runs over the real host, over a recording fake in tests, or without any (a headless App
// has no handle).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "gui/host.h"
#include "gui/image.h"
#include "gui/input.h"
#include "gui/recorder.h"
#include "gui/viewport.h"
#include "gui/window_context.h"

namespace tvl::app {

// Wakes the user-interface loop; callable from any thread, harmless once the host is gone.
using WakeFn = std::function<void()>;

class HostCtx {
 public:
  virtual ~HostCtx() = default;

  // Asks for the next frame as soon as possible.
  virtual void request_repaint() = 0;
  // Asks for the next frame within `seconds`.
  virtual void request_repaint_after(double seconds) = 0;
  // True while the main window is minimised (the host then runs `logic` but draws nothing).
  virtual bool main_minimized() const = 0;
  // Takes a screenshot of the window after its next frame; `callback` receives the image.
  virtual void request_screenshot(gui::ViewportId id, gui::ScreenshotCallback callback) = 0;
  // Switches the recording of every window's widget rows.
  virtual void set_recording(bool on) = 0;
  virtual bool recording() const = 0;
  // The rows window `id` recorded in its last frame; null when it has none (not open, or not
  // drawn since the recording started or the embedding changed).
  virtual const gui::WindowWidgets* widgets(gui::ViewportId id) const = 0;
  // The secondary windows drawn inside the main window in the last frame.
  virtual const std::map<gui::ViewportId, gui::EmbeddedWindowFrame>& embedded_frames() const = 0;
  // The zoom factor (points to pixels) of every window.
  virtual void set_zoom(float zoom) = 0;
  virtual float zoom() const = 0;
  // Re-applies the theme's style to every window (after the display switches changed).
  virtual void restyle() = 0;
  // Installs the theme's fonts and style; once, before the first frame.
  virtual void install_fonts() = 0;
  // The host's cross-thread wake-up.
  virtual WakeFn waker() const = 0;

  // Window operations of the drawn frames (see app/kit/windows/frames.h).
  // Asks to close window `id`: a secondary window's content sees `close_requested` on its
  // next frame.
  virtual void request_close(gui::ViewportId id) = 0;
  // Whether the native window `id` is maximised / full screen (false when it is not open).
  virtual bool is_maximized(gui::ViewportId id) const = 0;
  virtual bool is_fullscreen(gui::ViewportId id) const = 0;
  // Sets the native window's inner size, in points.
  virtual void set_inner_size(gui::ViewportId id, gui::Vec2 size) = 0;
  // Shows the resize cursor of `zone` over the window being drawn, for this frame.
  virtual void set_resize_cursor(gui::HitZone zone) = 0;

  // The main window's close.
  // True when the main window's close was asked for in this frame's input.
  virtual bool close_requested() const = 0;
  // Keeps the main window open despite this frame's close request.
  virtual void cancel_close() = 0;
  // Closes the main window after this frame.
  virtual void close() = 0;
  // Sets the main window's system title.
  virtual void set_title(std::string_view title) = 0;
  // Brings window `id` to the front with the keyboard focus.
  virtual void focus(gui::ViewportId id) = 0;
  // The main window's commands: minimise it; maximise it, or un-maximise it while it is
  // maximised (a minimised window is maximised); un-minimise it (nothing when it is not
  // minimised).
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void restore() = 0;
  // The main window's content size in points.
  virtual gui::Vec2 window_size() const = 0;
  // True while any pointer button is held in any native window, synthetic input included.
  virtual bool pointer_held() const = 0;

  // Secondary windows.
  // Shows window `id` for this frame, drawing it at once with `content` (see gui::Host).
  virtual void show_window(gui::ViewportId id, const gui::WindowOptions& options, const gui::WindowContent& content) = 0;
  // True while the secondary windows are drawn inside the main window.
  virtual bool embed_windows() const = 0;
  // Draws the secondary windows inside the main window (or as windows of their own again)
  // from the next frame; every window's rows and the embedded frames start again empty.
  virtual void set_embed_windows(bool on) = 0;
  // Queues input for window `id`'s next frame, fed after the window's real input as that frame
  // begins (to the main window while the secondary windows are embedded).
  virtual void queue_input(gui::ViewportId id, std::vector<gui::InputEvent> events) = 0;
  // The program icon's texture for the title bars; none when it could not be loaded.
  virtual std::optional<uint64_t> icon_texture() = 0;

  // Textures shared by every window.
  // Uploads `image` as a texture drawn with `filter`; returns its id.
  virtual uint64_t upload_texture(const gui::Image& image, gui::TextureFilter filter) = 0;
  // Releases a texture upload_texture made.
  virtual void free_texture(uint64_t texture) = 0;
};

// The handle over a real host; the host must outlive it.
std::shared_ptr<HostCtx> make_host_ctx(gui::Host& host);

}  // namespace tvl::app
