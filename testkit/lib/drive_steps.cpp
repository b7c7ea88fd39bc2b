// Drive job steps as short texts for tests.
#include "testkit/lib/drive_steps.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/kit/agent/agent_windows.h"

namespace tvl::testkit {

namespace {

// Whole coordinates print without a decimal point, so 10 and 20 give "10,20".
std::string point(gui::Vec2 at) { return fmt::format("{},{}", at.x, at.y); }

std::string button_name(gui::PointerButton button) {
  switch (button) {
    case gui::PointerButton::Left: return "left";
    case gui::PointerButton::Right: return "right";
    case gui::PointerButton::Middle: return "middle";
  }
  // Reached just for a value outside the enumerators handled above.
  return "?";
}

// Adds the separating space together with the names, so a text without modifiers has no trailing
// space to upset a comparison.
std::string with_modifiers(std::string text, const gui::Modifiers& modifiers) {
  if (modifiers.any()) text += " " + describe_modifiers(modifiers);
  return text;
}

// Visitor with one overload per event type; an event type that no overload accepts stops the build
// at the `std::visit` calls.
struct EventText {
  std::string operator()(const gui::PointerMoved& e) const { return "move " + point(e.pos); }
  std::string operator()(const gui::PointerButtonEvent& e) const {
    // A left press at 10, 20 with shift becomes "press left 10,20", and with_modifiers then adds "
    // shift".
    return with_modifiers(fmt::format("{} {} {}", e.pressed ? "press" : "release", button_name(e.button), point(e.pos)),
                          e.modifiers);
  }
  std::string operator()(const gui::PointerGone&) const { return "pointer gone"; }
  std::string operator()(const gui::ModifiersChanged& e) const {
    return e.modifiers.any() ? "mods " + describe_modifiers(e.modifiers) : "mods none";
  }
  std::string operator()(const gui::KeyEvent& e) const {
    // A held key's repeated press reads "down S repeat", with the modifiers after it, so it
    // differs from the first press.
    return with_modifiers(fmt::format("{} {}{}", e.pressed ? "down" : "up", gui::key_name(e.key), e.repeat ? " repeat" : ""),
                          e.modifiers);
  }
  std::string operator()(const gui::TextEvent& e) const { return "text " + e.text; }
  std::string operator()(const gui::WheelEvent& e) const { return "wheel " + point(e.delta); }
  std::string operator()(const gui::AccessRequest& e) const {
    switch (e.action) {
      case gui::AccessAction::Click: return fmt::format("click #{}", e.widget);
      case gui::AccessAction::ScrollIntoView: return fmt::format("scroll #{}", e.widget);
      case gui::AccessAction::SetValue: return fmt::format("set #{} = {}", e.widget, e.value);
      case gui::AccessAction::Focus: return fmt::format("focus #{}", e.widget);
    }
    return "?";
  }
  std::string operator()(const gui::WindowFocus& e) const { return e.focused ? "window focused" : "window unfocused"; }
};

// Idle, Time and ClickGap give fixed words, so two waits of one of these kinds look the same in a
// compared plan.
struct WaitText {
  std::string operator()(const app::agent::DriveWait::Idle&) const { return "Idle"; }
  std::string operator()(const app::agent::DriveWait::Widget& w) const {
    // The role and "gone" appear just when set, so the fullest form reads "Widget `Boots` role
    // button gone".
    return fmt::format("Widget `{}`{}{}", w.label, w.role ? " role " + *w.role : "", w.gone ? " gone" : "");
  }
  std::string operator()(const app::agent::DriveWait::Status& w) const { return fmt::format("Status `{}`", w.text); }
  std::string operator()(const app::agent::DriveWait::Frames& w) const { return fmt::format("Frames {}", w.count); }
  std::string operator()(const app::agent::DriveWait::Visible& w) const { return fmt::format("Visible #{}", w.id); }
  std::string operator()(const app::agent::DriveWait::Time&) const { return "Time"; }
  std::string operator()(const app::agent::DriveWait::ClickGap&) const { return "ClickGap"; }
};

struct StepText {
  // Collects the parts in the order focus, then events, and adds the window last, in front of the
  // joined text. Focus 7 with a click on 7 in the settings window gives "[settings] focus #7,
  // click #7". Without focus and events the text is empty.
  std::string operator()(const app::agent::DriveStep::Input& input) const {
    std::vector<std::string> parts;
    // Widget id 0 means that the step has no focus widget.
    if (input.focus != 0) parts.push_back(fmt::format("focus #{}", input.focus));
    for (const gui::InputEvent& event : input.events) parts.push_back(std::visit(EventText{}, event));
    std::string text = fmt::format("{}", fmt::join(parts, ", "));
    if (input.viewport != gui::kRootViewport) text = fmt::format("[{}] {}", app::agent::window_short_name(input.viewport), text);
    return text;
  }
  // The text says nothing about what is called, so a test that cares must look at the step itself.
  std::string operator()(const app::agent::DriveStep::Call&) const { return "call"; }
  std::string operator()(const app::agent::DriveStep::Wait& wait) const {
    return "wait " + std::visit(WaitText{}, wait.wait.kind);
  }
  std::string operator()(const app::agent::DriveStep::Note& note) const { return "note: " + note.text; }
};

}  // namespace

// The names come in this fixed order, not in the order the keys went down, and expected texts
// depend on it: ctrl with command is "ctrl+command". Nothing held gives an empty string, which is
// why callers ask `any()` first.
std::string describe_modifiers(const gui::Modifiers& modifiers) {
  // The views point at string literals, so they stay valid without copies.
  std::vector<std::string_view> held;
  if (modifiers.alt) held.push_back("alt");
  if (modifiers.ctrl) held.push_back("ctrl");
  if (modifiers.shift) held.push_back("shift");
  if (modifiers.mac_cmd) held.push_back("mac_cmd");
  if (modifiers.command) held.push_back("command");
  return fmt::format("{}", fmt::join(held, "+"));
}

std::string describe_event(const gui::InputEvent& event) { return std::visit(EventText{}, event); }

std::string describe_step(const app::agent::DriveStep& step) { return std::visit(StepText{}, step.kind); }

// Text i belongs to step i; an empty plan gives an empty list.
std::vector<std::string> describe_steps(const std::vector<app::agent::DriveStep>& steps) {
  std::vector<std::string> texts;
  texts.reserve(steps.size());
  for (const app::agent::DriveStep& step : steps) texts.push_back(describe_step(step));
  return texts;
}

// The same for a queue of steps; keep it in line with the vector overload so both give equal texts
// for equal steps.
std::vector<std::string> describe_steps(const std::deque<app::agent::DriveStep>& steps) {
  std::vector<std::string> texts;
  texts.reserve(steps.size());
  for (const app::agent::DriveStep& step : steps) texts.push_back(describe_step(step));
  return texts;
}

// Uses `rect` for the layout and the interaction area alike, so the whole widget can be hit.
// Fields not set here keep the defaults of `WidgetRow`.
gui::WidgetRow widget_row(uint64_t id, std::string role, std::optional<std::string> label, gui::Rect rect) {
  gui::WidgetRow row;
  row.id = id;
  row.role = std::move(role);
  row.label = std::move(label);
  row.rect = rect;
  row.interact_rect = rect;
  return row;
}

}  // namespace tvl::testkit
