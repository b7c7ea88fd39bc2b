// The widget recorder: each themed widget writes one row per frame describing itself (role,
// label, value, state, rectangles, layer), so tests and agents can find and press widgets
// exactly where the user sees them; and the queue of accessibility requests (click, scroll
// into view, set value, focus) that a widget carries out the next time it is drawn.
#pragma once

#include "gui/geometry.h"
#include "gui/input.h"
#include "gui/viewport.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tvl::gui {

// The drawing order of a layer: 0 is the background (panels); higher orders float above.
enum LayerOrder : uint8_t { kLayerBackground = 0, kLayerMiddle = 1, kLayerForeground = 2, kLayerTooltip = 3 };

// The area a widget was drawn on: its top-level toolkit window and that window's order.
struct Layer {
  uint64_t id = 0;
  uint8_t order = kLayerBackground;
  friend bool operator==(const Layer&, const Layer&) = default;
};

// Widget kinds, named as the inventory writes them.
enum class Role : uint8_t {
  Button, Checkbox, RadioButton, TextInput, MultilineTextInput, PasswordInput, Slider, SpinButton,
  ComboBox, Tab, ListItem, Label, Canvas, DisclosureTriangle, Link, Image, ProgressIndicator, ColorWell,
};

// "button", "checkbox", "radiobutton", "textinput", ... (lower case, words run together).
std::string_view role_name(Role role);

// One widget of a window's last frame.
struct WidgetRow {
  uint64_t id = 0;                               // unique within the window's list
  std::string role;                              // `role_name`
  std::optional<std::string> label;              // label, else placeholder; absent without both
  std::optional<std::string> value;              // text of fields, shown entry, label text
  std::optional<double> number;                  // sliders, value boxes, progress
  std::optional<std::pair<double, double>> range;  // (minimum, maximum)
  std::optional<bool> toggled;                   // on/off or selected state
  bool enabled = true;
  Rect rect;                                     // bounds in points of the window
  Rect interact_rect;                            // `rect` cut to the clip region (empty when scrolled away)
  std::optional<Layer> layer;
};

// What a widget tells the recorder about itself besides its rectangle.
struct WidgetInfo {
  Role role = Role::Label;
  std::optional<std::string> label{};
  std::optional<std::string> value{};
  std::optional<double> number{};
  std::optional<std::pair<double, double>> range{};
  std::optional<bool> toggled{};
};

// What one window's last frame left: its rows in reading order and its geometry.
struct WindowWidgets {
  std::vector<WidgetRow> rows;
  Vec2 size;                     // content area in points
  bool embedded = false;         // drawn inside the main window
  Vec2 origin;                   // top-left of the embedded content, main-window points
  float pixels_per_point = 1.0f;
};

// A secondary window drawn inside the main window in this frame.
struct EmbeddedWindowFrame {
  Layer layer;
  Rect rect;  // content area in main-window points
};

// True when `interact_rect` has positive width and height.
bool is_visible(const WidgetRow& row);
// The centre of `interact_rect` when visible, else of `rect`.
Vec2 widget_center(const WidgetRow& row);

// Sorts into reading order: by (top, left) rounded to whole points (halves away from zero),
// then by id; stable. Rows whose top or left is not finite come last, by id.
void sort_widget_rows(std::vector<WidgetRow>& rows);

// Shares the main window's rows out among the windows drawn embedded in it: each embedded
// window gets the rows on its layer plus floating rows (not background, not another embedded
// window's layer) overlapping its rectangle; the main window keeps every row that is not on
// an embedded window's layer.
struct SplitWidgets {
  WindowWidgets main;
  std::map<ViewportId, WindowWidgets> embedded;
};
SplitWidgets split_embedded_widgets(WindowWidgets main, const std::map<ViewportId, EmbeddedWindowFrame>& frames);

// The recorder of one window's toolkit context.
class WidgetRecorder {
 public:
  // Starts a frame; rows are kept only while `recording`.
  void begin_frame(bool recording);
  bool recording() const { return recording_; }
  // Adds a row (only while recording).
  void add(WidgetRow row);
  // The rows of the frame in reading order; the recorder is left empty.
  std::vector<WidgetRow> take_sorted_rows();
  // An id for a widget the toolkit gives no id (labels): `base` for its first use in the
  // frame, a derived id for later ones, so equal texts stay distinct and stable.
  uint64_t distinct_id(uint64_t base);

  // Queues an accessibility request for the widget's next appearance.
  void queue_request(const AccessRequest& request);
  // Takes the first queued request of one of the given actions for the widget.
  std::optional<AccessRequest> take_request(uint64_t widget, std::initializer_list<AccessAction> actions);
  // Ends the frame: a request whose widget was not drawn for a few frames is dropped.
  void end_frame();
  bool has_requests() const { return !requests_.empty(); }

 private:
  struct Pending {
    AccessRequest request;
    int frames_waited = 0;
  };
  bool recording_ = false;
  std::vector<WidgetRow> rows_;
  std::unordered_map<uint64_t, uint32_t> id_uses_;
  std::vector<Pending> requests_;
};

// The layer of the toolkit window being laid out.
Layer current_layer();
// The part of a label before "##" (the toolkit's id suffix).
std::string_view visible_label(std::string_view label);

}  // namespace tvl::gui
