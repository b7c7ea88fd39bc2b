// The standard controls, themed by the style and recorded: every label, button, box, field,
// slider, list entry and picker the program draws goes through these, so each appears in
// the window's widget rows and answers accessibility requests. Labels may carry a "##id"
// suffix that is not shown; the row's label is the part before it.
#pragma once

#include "gui/fonts.h"
#include "gui/palette.h"
#include "gui/ui.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tvl::gui {

// A text with an optional font and colour (the style's default font and text colour when
// absent).
struct StyledText {
  std::string text;
  std::optional<FontId> font;
  std::optional<Color> color;
};

// A line of text (role label, its text as value). An empty text records nothing.
Response label(std::string_view text);
Response label(const StyledText& text);
// Text that wraps at the available width.
Response wrapped_label(std::string_view text);
Response wrapped_label(const StyledText& text);
// One line of text at most `max_width` points wide: a longer text is cut and ends in an
// ellipsis, or with `Cut::Middle` loses its middle so its start and its end (a file name, an
// outcome) stay (gui/text_fit.h). The recorded value keeps the whole text.
enum class Cut : uint8_t { End, Middle };
Response truncated_label(const StyledText& text, float max_width, Cut cut = Cut::End);

// The margin inside a menu's list, in points: menus and context menus keep it whatever the
// panel they open from uses.
inline constexpr Vec2 kMenuPadding{8.0f, 6.0f};

// A push button in the style's look, at least `min_size` points large.
Response button(std::string_view label, bool enabled = true, Vec2 min_size = {});
// A check box bound to `value`; `changed` when it toggled.
Response checkbox(std::string_view label, bool& value);
// A check box without visible text: its toolkit id comes from `id`, agents and tests find it
// by `accessible_label`. `mixed` draws the indeterminate look (some of a group ticked); the
// row then carries no on/off state. `changed` (and `clicked`) when it toggled.
Response tick_box(std::string_view id, std::string_view accessible_label, bool& value, bool mixed = false);
// A radio button; `clicked` when chosen.
Response radio_button(std::string_view label, bool selected);
// A selectable row (role listitem, toggled = selected); `clicked` when chosen.
Response selectable(std::string_view label, bool selected, Vec2 size = {});
// A horizontal slider bound to `value` within [min, max]; its rail is filled up to the
// handle. Takes accessibility SetValue requests.
// `accessible_label`, when given, is the recorded label of a slider whose `label` is only an
// id ("##..."); the same holds for value boxes and text fields.
// `step`, when positive, keeps the value on min + k * step (dragged, set or typed).
// `value_text` Hidden leaves the value off the rail, for a slider whose value shows beside it
// (the slider row's number box); the value is still rounded to `format`.
enum class SliderValueText : uint8_t { Shown, Hidden };
Response slider(std::string_view label, float& value, float min, float max, const char* format = "%.2f",
                std::string_view accessible_label = {}, float step = 0.0f,
                SliderValueText value_text = SliderValueText::Shown);
// A value box (role spinbutton): drag to change, click to type a value. Takes SetValue.
Response value_box(std::string_view label, float& value, float speed, float min, float max, const char* format = "%.2f",
                   std::string_view accessible_label = {});
// A one-line text field bound to `text`; `hint` is shown while it is empty and stands in as
// its label when the label is empty. `changed` when the text changed. `max_chars`, when not 0,
// is the most characters the field holds: typing and pasting insert only what fits (a paste
// keeps its beginning); a longer text set from outside stays as it is.
Response text_field(std::string_view label, std::string& text, std::string_view hint = {}, float width = 0.0f,
                    std::string_view accessible_label = {}, size_t max_chars = 0);
// A password field (characters hidden).
Response password_field(std::string_view label, std::string& text, std::string_view hint = {});
// A multi-line text area of `size` points (0 for the available width / five lines high), with
// the hint, accessible label and character limit of a text field.
Response text_area(std::string_view label, std::string& text, Vec2 size = {}, std::string_view hint = {},
                   std::string_view accessible_label = {}, size_t max_chars = 0);
// A drop-down list over `entries`; `selected` is the chosen index (-1 for none).
Response combo_box(std::string_view label, int& selected, std::span<const std::string> entries);
// A drop-down list showing `shown` whose open list `list` draws (selectable rows and what
// they paint); the caller tells a change from the rows' clicks. `accessible_label`, when
// given, is the recorded label of a box whose `label` is only an id ("##...").
Response combo_box(std::string_view label, std::string_view shown, const std::function<void()>& list,
                   std::string_view accessible_label = {});
// A progress bar filled to `fraction` (0..1) with an optional text on it.
Response progress_bar(float fraction, std::string_view overlay = {}, Vec2 size = {});
// A text link in the accent colour; `clicked` when followed.
Response hyperlink(std::string_view label);
// An image of a texture at `size` points, described by `description`.
Response image(uint64_t texture, Vec2 size, std::string_view description);
// A click-sensing area of `size` points for custom painting (the 3D preview).
Response canvas(std::string_view label, Vec2 size);
// A colour well with the colour picker; `rgb` in sRGB bytes.
Response color_edit(std::string_view label, uint8_t rgb[3]);
// A horizontal separator line.
void separator();

// A menu: its button (role button) and, while open, the popup its entries draw into, below
// the button; drawn inside another menu, an entry with an arrow whose popup opens beside it
// when it is pointed at or clicked. Returns true while open; then `end_menu` must follow.
bool begin_menu(std::string_view label, bool enabled = true);
void end_menu();
// An entry of an open menu; `clicked` when chosen (the menu closes).
Response menu_item(std::string_view label, std::string_view shortcut = {}, bool enabled = true);

// The toolkit draws frames with the interactive widgets' idle border (`idle_widget_border`)
// while alive, instead of the windows' border; for widgets drawn by the toolkit outside the
// wrappers here.
class WidgetBorderScope {
 public:
  WidgetBorderScope();
  ~WidgetBorderScope();
  WidgetBorderScope(const WidgetBorderScope&) = delete;
  WidgetBorderScope& operator=(const WidgetBorderScope&) = delete;
};

// Draws the following widgets disabled while alive.
class DisabledScope {
 public:
  explicit DisabledScope(bool disabled);
  ~DisabledScope();
  DisabledScope(const DisabledScope&) = delete;
  DisabledScope& operator=(const DisabledScope&) = delete;

 private:
  bool disabled_;
};

}  // namespace tvl::gui
