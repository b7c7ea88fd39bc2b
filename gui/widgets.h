// The themed widgets drawn instead of the toolkit's stock ones where the look matters: text
// builders for the display font and palette colours, square icon buttons, the caption
// buttons of frameless windows, the yellow primary button, tab strips with their gliding
// underline, collapsible sections, window headings and the preview's corner brackets.
// Each lays out its rectangle, paints, records itself and returns its response.
#pragma once

#include "gui/controls.h"
#include "gui/glyphs.h"
#include "gui/painter.h"
#include "gui/ui.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tvl::gui {

// Text builders: a styled text, nothing drawn.
// `display` at 17 points in `cyan`.
StyledText heading_text(std::string_view text);
// `display` at 14 points in `text_secondary`.
StyledText field_label(std::string_view text);
// The style's default font in `color`; the three forms differ only in the text they take.
StyledText colored_text(std::string text, Color color);
StyledText colored_text_from_string(const std::string& text, Color color);
StyledText colored_text_from_str(std::string_view text, Color color);

// Icon buttons, 28 by 26 points: fill and glyph by state (selected wins over hovered), the
// hover text as tooltip and as the recorded label.
Response shading_mode_button(Shading shading, bool selected, std::string_view hover);
Response reset_view_button(bool selected, std::string_view hover);
Response skin_texture_button(bool selected, std::string_view hover);
Response folder_button(bool selected, std::string_view hover);
Response reload_button(bool selected, std::string_view hover);

// Caption buttons of frameless windows, 46 by 30 points; `danger` lights the hover red with
// a white glyph (only the close button is given danger).
Response close_x_button(std::string_view hover, bool danger);
Response maximize_button(std::string_view hover, bool danger, bool maximized);
Response minimize_button(std::string_view hover, bool danger);

// The full-width yellow action button, 36 points high with its top-right corner cut off.
// Disabled: outlined only, no clicks, no hand cursor, recorded as disabled.
Response primary_button(std::string_view label, bool enabled);

// One tab of a tab strip: its value and label.
struct Tab {
  int value = 0;
  std::string_view label;
};
// The tabs of a strip side by side, one `glyph_toggle` each: the selected value is read again
// for every tab, a click (or keyboard or accessibility activation) on a tab selects it, and
// the rectangle of the tab drawn selected goes into `selected_rect`.
void tab_bar_row(std::span<const Tab> tabs, int& selected, std::optional<Rect>& selected_rect);
// A strip of tabs over an underline that glides to the selected tab in 0.18 s (jumps with
// reduce motion). `accent` strips have the yellow line and end tick. Returns true when the
// selection changed in this frame.
bool tab_bar(std::string_view id, std::span<const Tab> tabs, int& selected, bool accent);
// The right panel's strip "right_tabs" (accent): Body 0, Wardrobe 1, Physics 2, Inspector 3.
bool tab_bar_side(int& selected);
// The Settings window's strip "settings_tabs": General 0, Display 1, Advanced 2.
bool tab_bar_settings(int& selected);
// The Build pane's strip "output_tabs": Deploy 0, Export 1.
bool tab_bar_output(int& selected);
// A tab button: its label in `display` at 19 points, yellow when selected, cyan while
// hovered; an empty label paints nothing but keeps its place. It takes keyboard focus from a
// press or an accessibility focus request, and Enter or Space on the focused tab clicks it.
Response glyph_toggle(bool selected, std::string_view label);

// The labelled slider of the side panel's rows (the theme's slider row): a slider at least
// 60 points wide taking the row's width but 64 points and the item spacing, its rail without
// a value text, then a 64-point number box (drag speed (max - min) / 200 per point) showing
// the value with `decimals` decimals, both under the one accessible label, with the hover
// text "Double-click to reset.". A double-click on either puts `reset` back and does nothing
// else (no drag, and the number box does not open for typing); the response is marked
// changed when the value changed.
Response slider_row(float& value, int decimals, std::string_view label, float reset, float min, float max);

// A frameless collapsing header titled in `heading_text`, open by default, remembering its
// open state per title; draws `body` indented below it while open. Returns whether open.
bool collapsible_section(std::string_view title, const std::function<void()>& body);

// A long list of `count` rows of `row_height` pixels inside the current scroll area: only the
// visible rows are drawn (`draw_row` with each row's position); a pending `scroll_to` row is
// brought to the top once and cleared.
void clipped_rows(size_t count, float row_height, std::optional<size_t>& scroll_to,
                  const std::function<void(size_t)>& draw_row);

// A window's title in `display` at 22 points in `yellow` with its accent underline.
void window_heading(std::string_view title);
// The accent underline: a thin yellow line across with a bar at the left and a tick at the right.
void heading_underline();

// The 3D preview's frame: an outline with cyan L-shaped brackets in the corners.
void draw_corner_brackets(Painter& painter, const Rect& rect);

}  // namespace tvl::gui
