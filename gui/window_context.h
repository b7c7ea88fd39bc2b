// One window's user-interface state, independent of the system window around it: its own
// toolkit context (sharing the font atlas), the input queued for its next frame, the widget
// recorder, value animations, repaint requests, drag regions and paint callbacks. The host
// wraps one around each native window; tests drive one directly, without a display.
#pragma once

#include "gui/fonts.h"
#include "gui/geometry.h"
#include "gui/input.h"
#include "gui/recorder.h"
#include "gui/viewport.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct ImGuiContext;
struct ImDrawData;

namespace tvl::gui {

// Where a point of a window lies for the window system: plain client area, a drawn title
// bar that moves the window, or one of the drawn edges and corners that resize it.
enum class HitZone : uint8_t {
  Normal, Drag, ResizeTop, ResizeBottom, ResizeLeft, ResizeRight,
  ResizeTopLeft, ResizeTopRight, ResizeBottomLeft, ResizeBottomRight,
};

// Width of the resize edges and length of the corner zones, in points.
inline constexpr float kResizeEdge = 5.0f;
inline constexpr float kResizeCorner = 12.0f;

// The resize zone of a point `left`, `right`, `top` and `bottom` points away from the
// window's edges: a corner when the point is within 12 of both its edges and within 5 of one
// (top-left, top-right, bottom-left, bottom-right, in that order), else an edge within 5
// (left, right, top, bottom, in that order); `Normal` for none.
HitZone resize_zone(float left, float right, float top, float bottom);

// Shows the resize cursor of `zone` over the window being laid out, for this frame.
void show_resize_cursor(HitZone zone);

// What the window being laid out does with the pointer and the keyboard so far in its frame.
struct FrameInteraction {
  bool dragging = false;        // a widget is held with the primary button
  bool popup_open = false;      // a menu or a combo box list is open
  bool keyboard_focus = false;  // a widget (a text field) has the keyboard
};
FrameInteraction frame_interaction();

// What a paint callback learns about where it draws, in framebuffer pixels (origin at the
// bottom-left, as OpenGL counts) and in points.
struct PaintInfo {
  Rect rect{};                 // the panel in points of the window
  int viewport[4] = {};        // x, y, width, height of the panel in pixels
  int clip[4] = {};            // x, y, width, height of the visible part in pixels
  float pixels_per_point = 1;
  int framebuffer_width = 0;
  int framebuffer_height = 0;
};
using PaintCallback = std::function<void(const PaintInfo&)>;

// The whole pixels a panel covers in its window's framebuffer, counted from the top-left:
// its rectangle in points times the pixels per point, each edge rounded to the nearest pixel
// (as a paint callback's viewport is placed).
struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right > left ? right - left : 0; }
  int height() const { return bottom > top ? bottom - top : 0; }
  bool operator==(const PixelRect&) const = default;
};
PixelRect panel_pixels(const Rect& rect, float pixels_per_point);

// A paint callback registered for this frame, kept alive until the frame was rendered.
struct PaintCallbackEntry {
  Rect rect{};
  PaintCallback paint{};
  float pixels_per_point = 1;
};

// Successive clicks of one pointer button, told by the presses' own times: the time and
// place of the last press, the count of successive clicks so far (2 for a double-click), and
// whether a press was applied in the frame being started.
struct ClickTrack {
  double last_press = -1.0e9;  // seconds of the host's clock
  Vec2 last_pos{};
  int count = 0;
  bool pressed_this_frame = false;
};

class WindowContext {
 public:
  WindowContext(ViewportId id, FontSet& fonts);
  ~WindowContext();
  WindowContext(const WindowContext&) = delete;
  WindowContext& operator=(const WindowContext&) = delete;

  ViewportId id() const { return id_; }
  ImGuiContext* imgui() const { return imgui_; }
  FontSet& fonts() const { return *fonts_; }

  // Queues input for the window's next frame.
  void push_input(InputEvent event);
  // True when queued input waits (some events wait a frame so each change is seen).
  bool has_pending_input() const { return !pending_.empty(); }
  // True while a pointer button is held as far as the toolkit has seen (real or synthetic).
  bool pointer_held() const;

  struct FrameParams {
    Vec2 size{};                    // content area in points
    float pixels_per_point = 1.0f;
    double time = 0.0;              // seconds since the host started
    bool recording = false;         // keep widget rows this frame
  };
  // Makes this context current, feeds the queued input, starts the toolkit frame and opens
  // the full-window background area the content is drawn in.
  void begin_frame(const FrameParams& params);
  // Closes the area and ends the frame; collects the widget rows while recording. The
  // context stays current.
  void end_frame();
  // The frame's draw data, valid until the next `begin_frame`.
  ImDrawData* draw_data() const;
  // The widgets of the last frame that recorded (none before).
  const std::optional<WindowWidgets>& widgets() const { return widgets_; }
  bool in_frame() const { return in_frame_; }

  // Re-applies the theme's style to this context.
  void restyle();

  // Frame-time services used by widgets (see gui/ui.h).
  float input_time() const { return static_cast<float>(time_); }
  void request_repaint_after(double seconds);
  // Seconds after the start of the last frame at which it asked to be drawn again.
  std::optional<double> repaint_after() const { return repaint_after_; }
  // True when the last frame measured a window it shows only in the next frame (a menu, list
  // or tooltip that just opened is laid out hidden once to learn its size).
  bool wants_next_frame() const { return wants_next_frame_; }
  float animate_value(uint64_t id, float target, float seconds);
  void mark_drag_region(const Rect& rect) { drag_regions_.push_back(rect); }
  void note_interactive_rect(const Rect& rect) { interactive_rects_.push_back(rect); }
  // The controls' visible rectangles of the last frame.
  const std::vector<Rect>& last_interactive_rects() const { return last_interactive_rects_; }
  // True once the pointer has rested on `widget` for the tooltip delay; until then it asks
  // for the frame at which the delay ends. Called each frame the widget is hovered; a frame
  // in which no widget asks starts the delay anew.
  bool tooltip_due(uint64_t widget);
  // The rest before a tooltip shows (kTooltipDelaySeconds unless set).
  void set_tooltip_delay(double seconds) { tooltip_delay_ = seconds; }
  WidgetRecorder& recorder() { return recorder_; }
  PaintCallbackEntry* add_paint_callback(const Rect& rect, PaintCallback paint);
  float pixels_per_point() const { return pixels_per_point_; }
  // The mouse cursor the last frame asked for (a toolkit cursor number).
  int cursor() const { return cursor_; }
  // Hands `text` to the clipboard at the end of this frame (the last call of a frame wins).
  void copy_text(std::string text) { pending_copy_ = std::move(text); }
  // The text last handed to the clipboard; none before the first copy.
  const std::optional<std::string>& copied_text() const { return copied_text_; }

  // Embedded secondary windows drawn in this frame (main window only).
  std::map<ViewportId, EmbeddedWindowFrame>& embedded_frames() { return embedded_frames_; }

  // Where `point` (points) lies, from the last frame's drag regions and, for a `resizable`
  // window of `size` points, its edges. The edges give no zone while a widget of the window
  // was being dragged or a pop-up was open at the end of the last frame.
  HitZone hit_test(Vec2 point, Vec2 size, bool resizable) const;

 private:
  void apply_event(const InputEvent& event);
  void feed_input();

  ViewportId id_;
  FontSet* fonts_;
  ImGuiContext* imgui_ = nullptr;
  std::deque<InputEvent> pending_;
  WidgetRecorder recorder_;
  std::optional<WindowWidgets> widgets_;
  bool in_frame_ = false;
  bool recording_ = false;
  double time_ = 0.0;
  double last_frame_time_ = -1.0;
  float pixels_per_point_ = 1.0f;
  Vec2 size_;
  std::optional<double> repaint_after_;
  struct Animation {
    float from = 0.0f;
    float to = 0.0f;
    double start = 0.0;
    float duration = 0.0f;
  };
  std::unordered_map<uint64_t, Animation> animations_;
  std::vector<Rect> drag_regions_;
  std::vector<Rect> interactive_rects_;
  std::vector<Rect> last_drag_regions_;
  std::vector<Rect> last_interactive_rects_;
  std::vector<std::unique_ptr<PaintCallbackEntry>> paint_callbacks_;
  std::map<ViewportId, EmbeddedWindowFrame> embedded_frames_;
  int cursor_ = 0;
  std::optional<std::string> pending_copy_;
  std::optional<std::string> copied_text_;
  bool resize_blocked_ = false;  // a drag or a pop-up at the end of the last frame
  bool wants_next_frame_ = false;
  ClickTrack clicks_[3];  // per pointer button
  // The last frame opened a menu or list it has not shown yet; pointer buttons wait
  // for the frame that shows it, at most kMeasureHoldFrames frames in a row.
  bool measuring_ = false;
  int buttons_held_ = 0;
  // The widget the pointer rests on for a tooltip, since when, and whether a widget asked
  // in the frame being laid out.
  double tooltip_delay_;
  std::optional<uint64_t> tooltip_widget_;  // none: the pointer rests on no widget that asked
  double tooltip_since_ = 0.0;
  bool tooltip_asked_ = false;
};

// The window context whose frame is being laid out (null outside frames).
WindowContext* current_window_context();

// One wheel notch in points: the toolkit's own scroll step of five lines at the Body size.
inline constexpr float kPointsPerWheelStep = 5.0f * 17.0f;

// Frames in a row a pointer button may wait for a window that is being opened: a new pop-up
// is opened in one frame, measured unseen in the next and shown in the third.
inline constexpr int kMeasureHoldFrames = 3;

// The crosshair, a mouse cursor the toolkit lacks: the number after its own cursors.
inline constexpr int kCrosshairCursor = 9;

}  // namespace tvl::gui
