// Acting on a widget an agent names by its label and role (or, in a secondary window, by a
// point): finding it in the window's recorded widgets, bringing it into view first, following
// garment-list rows that are not laid out yet, and setting it to a value with the clicks, keys
// and typing its kind needs. The results are steps of a drive job; the deferred parts are
// drive actions run once the window has moved.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/model/agent/drive.h"
#include "core/base/json.h"
#include "gui/geometry.h"
#include "gui/input.h"
#include "gui/recorder.h"
#include "gui/viewport.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::agent {

// A widget as an agent names it.
struct TargetQuery {
  gui::ViewportId viewport = 0;
  std::optional<std::string> label;
  std::optional<std::string> role;
  std::optional<uint64_t> index;
};

// How to click.
struct ClickParams {
  gui::PointerButton button = gui::PointerButton::Left;
  uint32_t count = 1;
  gui::Modifiers modifiers;
};

// What ui_set_value asks: the value, "type", "drag", "action" or none, and the widget.
struct SetValueRequest {
  Json value;
  std::optional<std::string> method;
  TargetQuery target;
};

using Steps = std::vector<DriveStep>;
using PlannedSteps = std::expected<Steps, std::string>;

// The window that receives the input meant for window `viewport`: the main window while the
// secondary windows are drawn inside it, else the window itself.
gui::ViewportId input_window(const App& app, gui::ViewportId viewport);

// The one widget the query names, or the refusal (no label nor role, the window's errors, no
// match, an index past the matches, several matches).
std::expected<gui::WidgetRow, std::string> find_target_widget(const App& app, const TargetQuery& query);

// "{} `{}` at ({:.0}, {:.0})": role, label (else value), centre.
std::string describe_widget_match(const gui::WidgetRow& row);

// The widget under a point of a secondary window: not a label beats a label, then the smaller
// area, then the earlier row.
std::optional<gui::WidgetRow> widget_at_point(const std::vector<gui::WidgetRow>& rows, float x, float y);

// A click on a found widget: real input in the main window or while embedded, else one
// accessibility click (plain clicks only). Refuses a disabled widget.
PlannedSteps plan_click_on_widget(const App& app, gui::ViewportId viewport, const gui::WidgetRow& row,
                                  const ClickParams& click);
// The note "picked `{}`" and a plain click on a combo box's entry.
PlannedSteps plan_pick_combo_entry(const App& app, gui::ViewportId viewport, const gui::WidgetRow& entry,
                                   const std::string& entry_text);
// The note "clicked {} `{}` at ({:.0}, {:.0})", then plan_click_on_widget.
PlannedSteps click_found_widget(const ClickParams& click, const App& app, gui::ViewportId viewport,
                                const gui::WidgetRow& row);
// ui_click at a point of a secondary window: the click, or the scroll-into-view sequence first.
PlannedSteps plan_widget_click(const App& app, gui::ViewportId viewport, const gui::WidgetRow& row,
                               const ClickParams& click);
// ui_click_label on a found widget: click_found_widget, or the scroll-into-view sequence first.
PlannedSteps plan_label_click(const App& app, gui::ViewportId viewport, const gui::WidgetRow& row,
                              const ClickParams& click);
// ui_click_label's whole plan for window `query.viewport`: the widget found and clicked, or a
// garment-list row that is not laid out scrolled to, waited for and then clicked; `now` is
// when the request was read (the waits' deadlines count from it).
PlannedSteps plan_click_label(const App& app, const TargetQuery& query, const ClickParams& click,
                              DriveInstant now);
// ui_set_value on a found widget: set_widget_value, or the scroll-into-view sequence first.
PlannedSteps plan_widget_set_value(const App& app, gui::ViewportId viewport, const gui::WidgetRow& row,
                                   const SetValueRequest& request);
// ui_set_value's whole plan for one window (the garment-list rows included).
PlannedSteps plan_set_value(const App& app, const SetValueRequest& request, DriveInstant now);
// The steps that set the row to the value, by its role.
PlannedSteps set_widget_value(const SetValueRequest& request, const App& app, const gui::WidgetRow& row);

// The value box beside a slider: the spin button right of it at its height, leftmost first.
std::optional<gui::WidgetRow> find_value_box(const std::vector<gui::WidgetRow>& rows, const gui::WidgetRow& slider);
// Where `value` lies on a slider drawn in `rect`.
float slider_value_x(const gui::Rect& rect, double minimum, double maximum, double value);

}  // namespace tvl::app::agent
