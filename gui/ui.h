// The per-frame services widgets and panels use inside a window's frame: the response of a
// widget, allocating a rectangle in the layout, spacing, the window's fonts, recording a
// widget and taking its accessibility requests, repaint requests, the input time, value
// animation, drag regions of drawn title bars, cursors, pointer and wheel input, tooltips and
// GL paint callbacks. Everything here acts on the window whose frame is being laid out.
#pragma once

#include "gui/fonts.h"
#include "gui/geometry.h"
#include "gui/input.h"
#include "gui/painter.h"
#include "gui/recorder.h"
#include "gui/viewport.h"
#include "gui/window_context.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tvl::gui {

// How a widget reacted in this frame.
struct Response {
  uint64_t id = 0;
  Rect rect{};
  bool hovered = false;         // the pointer is over it (also while disabled)
  bool pressed = false;         // held down
  bool clicked = false;         // released over it, or activated by keyboard or accessibility request
  bool double_clicked = false;
  bool changed = false;         // its value changed this frame
  bool enabled = true;
  // It was being edited or held and let go this frame: a text field left by Enter, Tab or a
  // click elsewhere, a slider released or left after keyboard use.
  bool lost_focus = false;
  // A drag of it by the pointer ended this frame (a press and its release count as a drag).
  bool drag_stopped = false;
};

// What an allocated rectangle reacts to.
enum class Sense : uint8_t { Hover, Click };

// The toolkit id of `text` in the current id scope (what a widget labelled so would get).
uint64_t widget_id(std::string_view text);
// A fresh id for an unlabelled widget of this kind, distinct per use within the frame.
uint64_t next_auto_id(std::string_view kind);
// Lays out a rectangle of `size` points at the cursor and senses the pointer on it. A
// click-sensing rectangle also takes a pending accessibility click as a click.
Response allocate(uint64_t id, Vec2 size, Sense sense);
// The width left in the current layout row, in points.
float available_width();
// Moves the layout cursor down by `points` (up for negative values).
void add_space(float points);

// The font for `id` in the current window (null outside a frame).
ImFont* font(FontId id);
// The row height of text in that font, in points.
float font_line_height(FontId id);

// Records the widget just laid out in the current window: its id and rectangle with the
// given description. Carries out a pending scroll-into-view request for it, and keeps its
// rectangle out of the window's drag regions when it is interactive.
void record_widget(uint64_t id, const Rect& rect, const WidgetInfo& info);
// Same, for the toolkit's last item (its id and rectangle).
void record_last_item(const WidgetInfo& info);
// Takes a click, set-value or focus request for the widget in the current window.
std::optional<AccessRequest> take_access_request(uint64_t widget);

// Asks for the next frame as soon as possible / within `seconds`.
void request_repaint();
void request_repaint_after(double seconds);
// Seconds since the host started, as the current frame sees it.
float input_time();
// `target`, approached linearly over `seconds` from the value it had when the target last
// changed; the first call for an id returns the target. Asks for frames while it moves.
float animate_value(uint64_t id, float target, float seconds);

// The window being drawn, its pixels per point, and whether it is drawn inside the main one.
ViewportId current_viewport();
float pixels_per_point();

// Marks a rectangle of the window as a drawn title bar: dragging it (where no widget lies)
// moves the native window.
void mark_drag_region(const Rect& rect);
// Shows the pointing-hand cursor this frame.
void set_pointing_hand();
// Shows the crosshair cursor this frame (the 3D preview).
void set_crosshair();

// Pointer input of this frame, in points of the current window.
// The pointer's position; none while it is outside the window.
std::optional<Vec2> pointer_position();
// How far the pointer moved since the last frame.
Vec2 pointer_delta();
// The wheel's scroll: one notch is kPointsPerWheelStep; positive y turns the wheel away from
// the user (content scrolls towards its top).
Vec2 scroll_points();
// True while `button` is held after being pressed on the response's widget (a drag that
// began on it; the primary button only for a click-sensing widget that took the press).
bool dragged_by(const Response& response, PointerButton button);
// True when the response's click is a primary click that did not turn into a drag (the
// pointer stayed within the toolkit's drag threshold), or an accessibility click.
bool clicked_in_place(const Response& response);
// Shows `text` as a tooltip next to the pointer while the response is hovered.
void hover_text(const Response& response, std::string_view text);
// The copy-text command: hands `text` to the system clipboard at the end of the frame.
void copy_text(std::string_view text);
// A painter for the current window's layer.
DrawListPainter painter();

// Runs `paint` with raw OpenGL while the window's frame is rendered, clipped to `rect` (and
// the current clip region); the GL viewport is set to `rect`. The toolkit's GL state is
// restored afterwards. Used for the 3D preview.
void add_paint_callback(const Rect& rect, PaintCallback paint);
// Shows a GL texture of exactly `pixels`' size over those pixels of the current window, texel
// for pixel, its bottom row at the bottom (as a framebuffer's colour texture holds a picture),
// clipped like the widgets around it. The texture must be opaque and filter by nearest texel.
void add_texture_picture(uint32_t texture, const PixelRect& pixels);

}  // namespace tvl::gui
