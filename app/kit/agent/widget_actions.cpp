// Acting on named widgets: finding the target, the widget under a point, clicks on found
// widgets, bringing widgets and garment-list rows into view first, and setting a widget to a
// value by its kind.
//
// [SECTION] steps and small helpers
// [SECTION] the deferred actions
// [SECTION] finding the target
// [SECTION] clicking
// [SECTION] setting a value
#include "app/kit/agent/widget_actions.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/kit/agent/agent_windows.h"
#include "app/kit/agent/list_rows.h"
#include "app/kit/agent/synthetic_input.h"
#include "app/kit/agent/widget_search.h"
#include "app/base/app.h"
#include "core/base/text.h"

namespace tvl::app::agent {

// [SECTION] steps and small helpers

namespace {

// How long a widget brought into view, or a garment-list row scrolled to, may take to show.
constexpr auto kScrollDeadline = std::chrono::seconds(3);
// How long the frame after opening a combo box may take.
constexpr auto kComboOpenDeadline = std::chrono::seconds(5);
// The list numbers of list_scroll_requests: the Wardrobe tab's list, Manage Wardrobe's.
constexpr size_t kWardrobeTabList = 0;
constexpr size_t kManageWardrobeList = 1;

const ClickParams kPlainClick{};

DriveStep note_step(std::string text) { return DriveStep{DriveStep::Note{std::move(text)}}; }

DriveStep single_input_step(gui::ViewportId viewport, gui::InputEvent event) {
  return DriveStep{DriveStep::Input{viewport, {std::move(event)}, 0}};
}

DriveStep wait_step(DriveWait wait, DriveInstant deadline) {
  return DriveStep{DriveStep::Wait{std::move(wait), deadline}};
}

DriveStep call_step(std::unique_ptr<DriveAction> action) { return DriveStep{DriveStep::Call{std::move(action)}}; }

void append_steps(Steps& steps, Steps&& more) {
  for (DriveStep& step : more) steps.push_back(std::move(step));
}

// The label, or an empty text.
std::string label_text(const gui::WidgetRow& row) { return row.label.value_or(""); }

// The label, else the value, else an empty text.
std::string shown_name(const gui::WidgetRow& row) {
  if (row.label) return *row.label;
  return row.value.value_or("");
}

// The row with widget id `id` in the window's last list.
std::expected<gui::WidgetRow, std::string> row_with_id(const App& app, gui::ViewportId viewport, uint64_t id) {
  const auto widgets = window_widgets(app, viewport);
  if (!widgets) return std::unexpected(widgets.error());
  for (const gui::WidgetRow& row : (*widgets)->rows)
    if (row.id == id) return row;
  return std::unexpected("the widget went away while scrolling to it");
}

// The note, the accessibility request that scrolls the row into view, the wait until it shows
// and `after`, which acts on it once it does.
Steps scroll_into_view(const App& app, gui::ViewportId viewport, const gui::WidgetRow& row,
                       std::unique_ptr<DriveAction> after) {
  Steps steps;
  steps.push_back(note_step(fmt::format("scrolled {} `{}` into view", row.role, label_text(row))));
  steps.push_back(single_input_step(input_window(app, viewport), gui::AccessRequest{row.id, gui::AccessAction::ScrollIntoView}));
  steps.push_back(wait_step(DriveWait{DriveWait::Visible{viewport, row.id}}, monotonic_now(app) + kScrollDeadline));
  steps.push_back(call_step(std::move(after)));
  return steps;
}

// A row of a garment list that is not laid out: the note, the list asked to scroll to it, the
// wait until the window shows a widget with its text, and `refind`, which searches again.
Steps scroll_list_to(gui::ViewportId viewport, const ListRow& row, DriveInstant now,
                     std::unique_ptr<DriveAction> refind);

// [SECTION] the deferred actions

// Asks a garment list to bring one of its rows into view on its next frame.
class ScrollListAction final : public DriveAction {
 public:
  ScrollListAction(size_t row, size_t list) : row_(row), list_(list) {}
  std::expected<Steps, std::string> run(App& app) override {
    (list_ == kManageWardrobeList ? app.wardrobe.manage_scroll_to : app.wardrobe.tab_scroll_to) = row_;
    if (app.main_window.ctx) app.main_window.ctx->request_repaint();
    return Steps{};
  }

 private:
  size_t row_;
  size_t list_;
};

// After a garment-list row was scrolled to: ui_click_label's search again, then its click.
class RefindClickLabel final : public DriveAction {
 public:
  RefindClickLabel(TargetQuery query, ClickParams click) : query_(std::move(query)), click_(click) {}
  std::expected<Steps, std::string> run(App& app) override {
    const auto row = find_target_widget(app, query_);
    if (!row) return std::unexpected(row.error());
    return plan_label_click(app, query_.viewport, *row, click_);
  }

 private:
  TargetQuery query_;
  ClickParams click_;
};

// After a garment-list row was scrolled to: ui_set_value's search again, then the setting.
class RefindSetValue final : public DriveAction {
 public:
  explicit RefindSetValue(SetValueRequest request) : request_(std::move(request)) {}
  std::expected<Steps, std::string> run(App& app) override {
    const auto row = find_target_widget(app, request_.target);
    if (!row) return std::unexpected(row.error());
    return plan_widget_set_value(app, request_.target.viewport, *row, request_);
  }

 private:
  SetValueRequest request_;
};

// After a widget was scrolled into view: ui_click's click on it.
class ClickAfterScroll final : public DriveAction {
 public:
  ClickAfterScroll(uint64_t id, gui::ViewportId viewport, ClickParams click)
      : id_(id), viewport_(viewport), click_(click) {}
  std::expected<Steps, std::string> run(App& app) override {
    const auto row = row_with_id(app, viewport_, id_);
    if (!row) return std::unexpected(row.error());
    return plan_click_on_widget(app, viewport_, *row, click_);
  }

 private:
  uint64_t id_;
  gui::ViewportId viewport_;
  ClickParams click_;
};

// After a widget was scrolled into view: ui_click_label's noted click on it.
class ClickLabelAfterScroll final : public DriveAction {
 public:
  ClickLabelAfterScroll(uint64_t id, gui::ViewportId viewport, ClickParams click)
      : id_(id), viewport_(viewport), click_(click) {}
  std::expected<Steps, std::string> run(App& app) override {
    const auto row = row_with_id(app, viewport_, id_);
    if (!row) return std::unexpected(row.error());
    return click_found_widget(click_, app, viewport_, *row);
  }

 private:
  uint64_t id_;
  gui::ViewportId viewport_;
  ClickParams click_;
};

// After a widget was scrolled into view: setting it to the value.
class SetValueAfterScroll final : public DriveAction {
 public:
  SetValueAfterScroll(uint64_t id, SetValueRequest request) : id_(id), request_(std::move(request)) {}
  std::expected<Steps, std::string> run(App& app) override {
    const auto row = row_with_id(app, request_.target.viewport, id_);
    if (!row) return std::unexpected(row.error());
    return set_widget_value(request_, app, *row);
  }

 private:
  uint64_t id_;
  SetValueRequest request_;
};

// After a combo box's entry was scrolled into view: the click that picks it.
class ComboEntryAfterScroll final : public DriveAction {
 public:
  ComboEntryAfterScroll(std::string entry, gui::ViewportId viewport, uint64_t id)
      : entry_(std::move(entry)), viewport_(viewport), id_(id) {}
  std::expected<Steps, std::string> run(App& app) override {
    const auto row = row_with_id(app, viewport_, id_);
    if (!row) return std::unexpected(row.error());
    return plan_pick_combo_entry(app, viewport_, *row, entry_);
  }

 private:
  std::string entry_;
  gui::ViewportId viewport_;
  uint64_t id_;
};

// One frame after a combo box was clicked open: the entry with the wanted text, clicked (and
// first brought into view when its list is scrolled).
class PickComboEntry final : public DriveAction {
 public:
  PickComboEntry(std::string entry, gui::ViewportId viewport, uint64_t combo)
      : entry_(std::move(entry)), viewport_(viewport), combo_(combo) {}
  std::expected<Steps, std::string> run(App& app) override {
    const auto widgets = window_widgets(app, viewport_);
    if (!widgets) return std::unexpected(widgets.error());
    for (const gui::WidgetRow& row : match_widgets((*widgets)->rows, entry_, std::nullopt, false)) {
      // the combo box shows the picked text itself, and a label may repeat it beside the list
      if (row.id == combo_ || row.role == "combobox" || row.role == "label") continue;
      if (gui::is_visible(row)) return plan_pick_combo_entry(app, viewport_, row, entry_);
      return scroll_into_view(app, viewport_, row, std::make_unique<ComboEntryAfterScroll>(entry_, viewport_, row.id));
    }
    return std::unexpected(fmt::format("the list has no entry `{}` (is the combo box open?)", entry_));
  }

 private:
  std::string entry_;
  gui::ViewportId viewport_;
  uint64_t combo_;
};

Steps scroll_list_to(gui::ViewportId viewport, const ListRow& row, DriveInstant now,
                     std::unique_ptr<DriveAction> refind) {
  Steps steps;
  steps.push_back(note_step(fmt::format("scrolled the list to `{}` (row {})", row.text, row.index)));
  steps.push_back(call_step(
      std::make_unique<ScrollListAction>(row.index, row.include_box ? kManageWardrobeList : kWardrobeTabList)));
  steps.push_back(
      wait_step(DriveWait{DriveWait::Widget{viewport, row.text, std::nullopt, false}}, now + kScrollDeadline));
  steps.push_back(call_step(std::move(refind)));
  return steps;
}

// [SECTION] finding the target

// A failed search, and whether it failed only because nothing matched (the one case in which
// a garment-list row that is not laid out may be what the agent means).
struct SearchFailure {
  std::string text;
  bool no_match = false;
};

std::expected<gui::WidgetRow, SearchFailure> search_target(const App& app, const TargetQuery& query) {
  if (!query.label && !query.role) return std::unexpected(SearchFailure{"pass a label, a role, or both"});
  const auto widgets = window_widgets(app, query.viewport);
  if (!widgets) return std::unexpected(SearchFailure{widgets.error()});
  const auto matches = match_widgets((*widgets)->rows, query.label, query.role, false);
  if (matches.empty()) {
    const std::string with_role = query.role ? fmt::format(" with role {}", *query.role) : std::string();
    return std::unexpected(SearchFailure{fmt::format("no widget labelled `{}`{} in the {} window; see ui_find",
                                                     query.label.value_or(""), with_role,
                                                     window_short_name(query.viewport)),
                                         true});
  }
  if (query.index) {
    if (*query.index >= matches.size())
      return std::unexpected(SearchFailure{fmt::format("index {} is past the {} matches", *query.index, matches.size())});
    return matches[*query.index].get();
  }
  if (matches.size() == 1) return matches.front().get();
  std::vector<std::string> described;
  described.reserve(matches.size());
  for (const gui::WidgetRow& row : matches) described.push_back(describe_widget_match(row));
  return std::unexpected(SearchFailure{fmt::format("{} widgets match `{}`: {}; pass role or index", matches.size(),
                                                   query.label.value_or(""), fmt::join(described, ", "))});
}

// The garment-list row a failed search may still mean; none when the search failed for any
// other reason than finding nothing.
std::optional<ListRow> offscreen_target(const App& app, const TargetQuery& query, const SearchFailure& failure) {
  if (!failure.no_match) return std::nullopt;
  return find_offscreen_list_row(app, query.viewport, query.label, query.role);
}

// The number a slider or value box is given: the trimmed text as a decimal number.
std::optional<double> decimal_number(std::string_view text) {
  std::string_view digits = trim_white_space(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  double number = 0.0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(number))
    return std::nullopt;
  return number;
}

}  // namespace

gui::ViewportId input_window(const App& app, gui::ViewportId viewport) {
  return app.main_window.ctx && app.main_window.ctx->embed_windows() ? gui::kRootViewport : viewport;
}

std::expected<gui::WidgetRow, std::string> find_target_widget(const App& app, const TargetQuery& query) {
  auto found = search_target(app, query);
  if (!found) return std::unexpected(std::move(found.error().text));
  return std::move(*found);
}

std::string describe_widget_match(const gui::WidgetRow& row) {
  const gui::Vec2 center = gui::widget_center(row);
  return fmt::format("{} `{}` at ({:.0f}, {:.0f})", row.role, shown_name(row), center.x, center.y);
}

std::optional<gui::WidgetRow> widget_at_point(const std::vector<gui::WidgetRow>& rows, float x, float y) {
  const auto area = [](const gui::Rect& rect) {
    return std::max(rect.width(), 0.0f) * std::max(rect.height(), 0.0f);
  };
  const gui::WidgetRow* best = nullptr;
  for (const gui::WidgetRow& row : rows) {
    if (!row.rect.contains({x, y})) continue;
    if (best == nullptr) {
      best = &row;
      continue;
    }
    const bool row_label = row.role == "label";
    const bool best_label = best->role == "label";
    if (row_label != best_label) {
      if (best_label) best = &row;
    } else if (area(row.rect) < area(best->rect)) {
      best = &row;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

// [SECTION] clicking

PlannedSteps plan_click_on_widget(const App& app, gui::ViewportId viewport, const gui::WidgetRow& row,
                                  const ClickParams& click) {
  if (!row.enabled) return std::unexpected(fmt::format("{} `{}` is disabled", row.role, label_text(row)));
  if (input_window(app, viewport) == gui::kRootViewport) {
    const gui::Vec2 center = gui::widget_center(row);
    return plan_click(gui::kRootViewport, center.x, center.y, click.button, click.count, click.modifiers);
  }
  // pointer input does not reach a window of its own: only the accessibility click does
  if (click.modifiers.any() || click.button != gui::PointerButton::Left || click.count > 1)
    return std::unexpected(fmt::format("only a plain click reaches the {} window (see the ui_click notes)",
                                       window_short_name(viewport)));
  Steps steps;
  steps.push_back(single_input_step(viewport, gui::AccessRequest{row.id, gui::AccessAction::Click}));
  return steps;
}

PlannedSteps plan_pick_combo_entry(const App& app, gui::ViewportId viewport, const gui::WidgetRow& entry,
                                   const std::string& entry_text) {
  auto click = plan_click_on_widget(app, viewport, entry, kPlainClick);
  if (!click) return click;
  Steps steps;
  steps.push_back(note_step(fmt::format("picked `{}`", entry_text)));
  append_steps(steps, std::move(*click));
  return steps;
}

PlannedSteps click_found_widget(const ClickParams& click, const App& app, gui::ViewportId viewport,
                                const gui::WidgetRow& row) {
  auto planned = plan_click_on_widget(app, viewport, row, click);
  if (!planned) return planned;
  const gui::Vec2 center = gui::widget_center(row);
  Steps steps;
  steps.push_back(
      note_step(fmt::format("clicked {} `{}` at ({:.0f}, {:.0f})", row.role, shown_name(row), center.x, center.y)));
  append_steps(steps, std::move(*planned));
  return steps;
}

PlannedSteps plan_widget_click(const App& app, gui::ViewportId viewport, const gui::WidgetRow& row,
                               const ClickParams& click) {
  if (gui::is_visible(row)) return plan_click_on_widget(app, viewport, row, click);
  return scroll_into_view(app, viewport, row, std::make_unique<ClickAfterScroll>(row.id, viewport, click));
}

PlannedSteps plan_label_click(const App& app, gui::ViewportId viewport, const gui::WidgetRow& row,
                              const ClickParams& click) {
  if (gui::is_visible(row)) return click_found_widget(click, app, viewport, row);
  return scroll_into_view(app, viewport, row, std::make_unique<ClickLabelAfterScroll>(row.id, viewport, click));
}

PlannedSteps plan_click_label(const App& app, const TargetQuery& query, const ClickParams& click, DriveInstant now) {
  const auto found = search_target(app, query);
  if (found) return plan_label_click(app, query.viewport, *found, click);
  const std::optional<ListRow> list_row = offscreen_target(app, query, found.error());
  if (!list_row) return std::unexpected(found.error().text);
  return scroll_list_to(query.viewport, *list_row, now, std::make_unique<RefindClickLabel>(query, click));
}

// [SECTION] setting a value

PlannedSteps plan_widget_set_value(const App& app, gui::ViewportId viewport, const gui::WidgetRow& row,
                                   const SetValueRequest& request) {
  if (gui::is_visible(row)) return set_widget_value(request, app, row);
  return scroll_into_view(app, viewport, row, std::make_unique<SetValueAfterScroll>(row.id, request));
}

PlannedSteps plan_set_value(const App& app, const SetValueRequest& request, DriveInstant now) {
  const auto found = search_target(app, request.target);
  if (found) return plan_widget_set_value(app, request.target.viewport, *found, request);
  const std::optional<ListRow> list_row = offscreen_target(app, request.target, found.error());
  if (!list_row) return std::unexpected(found.error().text);
  return scroll_list_to(request.target.viewport, *list_row, now, std::make_unique<RefindSetValue>(request));
}

namespace {

bool is_text_field(std::string_view role) {
  return role == "passwordinput" || role == "multilinetextinput" ||
         (role.size() >= 9 && role.ends_with("textinput"));
}

// A slider or value box: the accessibility SetValue, a drag of the handle, or the value typed
// into the value box.
PlannedSteps numeric_steps(const SetValueRequest& request, const App& app, const gui::WidgetRow& row,
                           const std::vector<gui::WidgetRow>& rows, const std::string& text) {
  const gui::ViewportId viewport = request.target.viewport;
  const gui::ViewportId input = input_window(app, viewport);
  const std::optional<double> number = decimal_number(text);
  if (!number) return std::unexpected(fmt::format("`{}` is not a number", text));
  const std::optional<gui::WidgetRow> value_box =
      row.role == "spinbutton" ? std::optional<gui::WidgetRow>(row) : find_value_box(rows, row);
  const std::string method = request.method.value_or("type");
  Steps steps;
  if (method == "drag") {
    if (row.role != "slider" || input != gui::kRootViewport)
      return std::unexpected("method drag works on sliders in the main window");
    if (!row.range) return std::unexpected("the slider's range is unknown; use method type");
    const auto [minimum, maximum] = *row.range;
    const float y = row.rect.center().y;
    const float from_x = slider_value_x(row.rect, minimum, maximum, row.number.value_or(minimum));
    const float to_x = slider_value_x(row.rect, minimum, maximum, *number);
    return plan_drag(gui::kRootViewport, {from_x, y}, {to_x, y}, 8, gui::PointerButton::Left, {});
  }
  if (method == "action" || !value_box) {
    steps.push_back(single_input_step(input, gui::AccessRequest{row.id, gui::AccessAction::SetValue, *number}));
    return steps;
  }
  auto click = plan_click_on_widget(app, viewport, *value_box, kPlainClick);
  if (!click) return click;
  append_steps(steps, std::move(*click));
  const gui::Vec2 center = gui::widget_center(*value_box);
  steps.push_back(note_step(fmt::format("typed {} into the value box at ({:.0f}, {:.0f})", text, center.x, center.y)));
  append_steps(steps, plan_type(input, text));
  append_steps(steps, key_press_events(input, gui::Key::Enter, {}));
  return steps;
}

// A text field: focused (clicked in the main window), everything selected, the text typed
// (an empty text erases the selection), and Enter unless the field takes several lines.
PlannedSteps text_steps(const SetValueRequest& request, const App& app, const gui::WidgetRow& row,
                        const std::string& text) {
  const gui::ViewportId viewport = request.target.viewport;
  const gui::ViewportId input = input_window(app, viewport);
  Steps steps;
  if (input != gui::kRootViewport) {
    steps.push_back(DriveStep{DriveStep::Input{input, {}, row.id}});
  } else {
    auto click = plan_click_on_widget(app, viewport, row, kPlainClick);
    if (!click) return click;
    append_steps(steps, std::move(*click));
  }
  append_steps(steps, key_press_events(input, gui::Key::A, {.ctrl = true, .command = true}));
  append_steps(steps, plan_type(input, text));
  if (text.empty()) append_steps(steps, key_press_events(input, gui::Key::Backspace, {}));
  if (row.role != "multilinetextinput") append_steps(steps, key_press_events(input, gui::Key::Enter, {}));
  return steps;
}

}  // namespace

PlannedSteps set_widget_value(const SetValueRequest& request, const App& app, const gui::WidgetRow& row) {
  const gui::ViewportId viewport = request.target.viewport;
  const auto widgets = window_widgets(app, viewport);
  if (!widgets) return std::unexpected(widgets.error());
  const std::string text = value_to_text(request.value);
  const std::string role = ascii_lower(row.role);

  PlannedSteps planned;
  if (role == "tab" || role == "button" || role == "listitem" || role == "disclosuretriangle") {
    planned = plan_click_on_widget(app, viewport, row, kPlainClick);
  } else if (role == "checkbox" || role == "radiobutton") {
    const std::expected<bool, std::string> on = parse_on_off(request.value);
    if (!on) return std::unexpected(on.error());
    // an absent state is never taken as already set: the box is clicked
    if (row.toggled == *on) {
      Steps already;
      already.push_back(note_step(fmt::format("`{}` was already {}", label_text(row), *on ? "on" : "off")));
      planned = std::move(already);
    } else {
      planned = plan_click_on_widget(app, viewport, row, kPlainClick);
    }
  } else if (role == "combobox") {
    planned = plan_click_on_widget(app, viewport, row, kPlainClick);
    if (planned) {
      planned->push_back(wait_step(DriveWait{DriveWait::Frames{1}}, monotonic_now(app) + kComboOpenDeadline));
      planned->push_back(call_step(std::make_unique<PickComboEntry>(text, viewport, row.id)));
    }
  } else if (role == "slider" || role == "spinbutton") {
    planned = numeric_steps(request, app, row, (*widgets)->rows, text);
  } else if (is_text_field(role)) {
    planned = text_steps(request, app, row, text);
  } else {
    return std::unexpected(fmt::format("ui_set_value does not handle a {}", row.role));
  }
  if (!planned) return planned;

  Steps steps;
  steps.push_back(note_step(fmt::format("{} `{}` set to {}", row.role, shown_name(row), text)));
  append_steps(steps, std::move(*planned));
  return steps;
}

std::optional<gui::WidgetRow> find_value_box(const std::vector<gui::WidgetRow>& rows, const gui::WidgetRow& slider) {
  // the value box is drawn right of the slider on its line; 1 point and 2 points of slack
  // for the spacing and the box's frame
  const gui::WidgetRow* best = nullptr;
  for (const gui::WidgetRow& row : rows) {
    if (row.role != "spinbutton" || row.id == slider.id) continue;
    const float middle = row.rect.center().y;
    if (row.rect.min.x < slider.rect.max.x - 1.0f) continue;
    if (middle < slider.rect.min.y - 2.0f || middle > slider.rect.max.y + 2.0f) continue;
    if (best == nullptr || row.rect.min.x < best->rect.min.x) best = &row;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

float slider_value_x(const gui::Rect& rect, double minimum, double maximum, double value) {
  // the handle's half width: the grab is 0.45 of the frame's height / 2.5 on each side
  const double inset = rect.height() / 2.5 * 0.45;
  const double t = maximum > minimum ? std::clamp((value - minimum) / (maximum - minimum), 0.0, 1.0) : 0.0;
  return static_cast<float>(rect.min.x + inset + (rect.width() - 2.0 * inset) * t);
}

}  // namespace tvl::app::agent
