// The words of the ui_* tools' arguments and the input plans, one step per frame.
#include "app/kit/agent/synthetic_input.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "core/base/number_text.h"
#include "core/base/text.h"

namespace tvl::app::agent {

namespace {

// Integral numbers below this magnitude are typed without a decimal point.
constexpr double kIntegralTextLimit = 1e15;
// A drag moves the pointer over at most this many frames.
constexpr uint32_t kMaxDragFrames = 240;

// Events passed together arrive in one step, in vector order. The plans below put events in
// separate steps where the interface should see them in different frames, such as a press and its
// release.
DriveStep input_step(gui::ViewportId viewport, std::vector<gui::InputEvent> events) {
  return DriveStep{DriveStep::Input{viewport, std::move(events), 0}};
}

// A flag set on either side stays set, so naming a modifier twice is harmless and the order of the
// words does not matter.
gui::Modifiers joined(gui::Modifiers a, gui::Modifiers b) {
  return {.alt = a.alt || b.alt,
          .ctrl = a.ctrl || b.ctrl,
          .shift = a.shift || b.shift,
          .mac_cmd = a.mac_cmd || b.mac_cmd,
          .command = a.command || b.command};
}

// The parts of `text` between "+" signs, each trimmed, empty ones left out.
std::vector<std::string_view> plus_parts(std::string_view text) {
  // The parts are views into `text`, which must outlive them. " Ctrl + a " gives "Ctrl" and "a".
  std::vector<std::string_view> parts;
  size_t start = 0;
  // `start` may equal the size, for an empty text or after a closing "+". The part is then empty
  // and dropped, and `start` moves past the size, which ends the loop.
  while (start <= text.size()) {
    // With no "+" left, `find` gives npos, and the minimum turns that into the end of the text.
    const size_t end = std::min(text.find('+', start), text.size());
    const std::string_view part = trim_white_space(text.substr(start, end - start));
    if (!part.empty()) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// The key a combination's last part names: as written, upper-cased, then with only its first
// letter upper-cased ("enter" -> "Enter").
std::optional<gui::Key> key_named(std::string_view part) {
  // The name as written goes first, so a correctly spelled key is found before any change of case.
  // No try lower-cases anything: "ENTER" is looked up as "ENTER" all three times.
  if (const auto key = gui::key_from_name(part)) return key;
  if (const auto key = gui::key_from_name(ascii_upper(part))) return key;
  // `part[0]` below needs at least one character.
  if (part.empty()) return std::nullopt;
  std::string first_upper(part);
  first_upper[0] = ascii_upper(part[0]);
  return gui::key_from_name(first_upper);
}

// The opening events of a plan: the modifiers first when any is held, then `event`.
std::vector<gui::InputEvent> with_modifiers(gui::Modifiers modifiers, gui::InputEvent event) {
  std::vector<gui::InputEvent> events;
  // Both events share one step, with the modifiers in front so that they are already held when
  // `event` is handled.
  if (modifiers.any()) events.emplace_back(gui::ModifiersChanged{modifiers});
  events.push_back(std::move(event));
  return events;
}

// The closing step that lets go of the modifiers, when any was held.
void release_modifiers(std::vector<DriveStep>& steps, gui::ViewportId viewport, gui::Modifiers modifiers) {
  // The test is the same as in `with_modifiers`, so a plan that pressed modifiers also lets them
  // go, and they do not stay held for later input.
  if (modifiers.any()) steps.push_back(input_step(viewport, {gui::ModifiersChanged{}}));
}

}  // namespace

std::expected<gui::PointerButton, std::string> parse_button(const Json* value) {
  // A missing button or one of another JSON kind means the left button; only an unknown word is an
  // error.
  if (value == nullptr || !value->is_string()) return gui::PointerButton::Left;
  const std::string word = to_lower(value->get_ref<const std::string&>());
  if (word == "left" || word == "primary") return gui::PointerButton::Left;
  if (word == "right" || word == "secondary") return gui::PointerButton::Right;
  if (word == "middle") return gui::PointerButton::Middle;
  return std::unexpected(fmt::format("unknown button `{}`", word));
}

std::expected<gui::Modifiers, std::string> parse_modifier_word(std::string_view word) {
  const std::string lower = to_lower(word);
  // Ctrl and Cmd words set the same two flags, so "cmd+c" and "ctrl+c" ask for the same thing;
  // `mac_cmd` is left unset.
  if (lower == "ctrl" || lower == "control" || lower == "cmd" || lower == "command")
    return gui::Modifiers{.ctrl = true, .command = true};
  if (lower == "alt") return gui::Modifiers{.alt = true};
  if (lower == "shift") return gui::Modifiers{.shift = true};
  return std::unexpected(fmt::format("unknown modifier `{}`", lower));
}

std::expected<gui::Modifiers, std::string> parse_modifiers(const Json* value) {
  gui::Modifiers modifiers;
  // Each accepted form of the argument feeds its words through here. The first unknown word ends
  // the parse with its error, and the flags gathered so far are discarded.
  const auto add = [&](std::string_view word) -> std::expected<void, std::string> {
    const auto flags = parse_modifier_word(word);
    if (!flags) return std::unexpected(flags.error());
    modifiers = joined(modifiers, *flags);
    return {};
  };
  if (value == nullptr || value->is_null()) return modifiers;
  if (value->is_string()) {
    // One string may name several modifiers, as "ctrl+shift" does; an empty string names none.
    for (const std::string_view part : plus_parts(value->get_ref<const std::string&>()))
      if (auto added = add(part); !added) return std::unexpected(added.error());
    return modifiers;
  }
  if (value->is_array()) {
    // Elements are not split at "+", so "ctrl+shift" as a single element is an unknown modifier.
    for (const Json& element : *value) {
      if (!element.is_string()) return std::unexpected("modifiers must be strings");
      if (auto added = add(element.get_ref<const std::string&>()); !added) return std::unexpected(added.error());
    }
    return modifiers;
  }
  if (value->is_object()) {
    // Only keys whose value is true are read: {"ctrl": true, "shift": false} holds Ctrl alone. A
    // key with any other value is passed over without checking its name.
    for (const auto& [key, held] : value->items())
      if (held.is_boolean() && held.get<bool>())
        if (auto added = add(key); !added) return std::unexpected(added.error());
    return modifiers;
  }
  return std::unexpected("modifiers must be an array of names");
}

// The last part is the key and those before it are modifiers: "ctrl+shift+a" gives Ctrl and Shift
// with the key named by "a".
std::expected<std::pair<gui::Modifiers, gui::Key>, std::string> parse_key_combo(std::string_view text) {
  std::vector<std::string_view> parts = plus_parts(text);
  if (parts.empty()) {
    // "+" alone (blanks around it or not) is the plus key itself
    if (text.find('+') == std::string_view::npos) return std::unexpected("empty key");
    parts.push_back("+");
  }
  gui::Modifiers modifiers;
  // Writing `i + 1 < size` stops before the last part, so a lone part is never tried as a
  // modifier.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto flags = parse_modifier_word(parts[i]);
    if (!flags) return std::unexpected(flags.error());
    modifiers = joined(modifiers, *flags);
  }
  const std::string_view key_part = parts.back();
  const std::optional<gui::Key> key = key_named(key_part);
  if (!key) return std::unexpected(fmt::format("unknown key `{}`", key_part));
  return std::pair{modifiers, *key};
}

std::string value_to_text(const Json& value) {
  // The unsigned test comes before the integer one, which is also true for unsigned values.
  // Integers are printed as integers, so large ones keep all their digits, which a double could
  // lose.
  if (value.is_number_unsigned()) return fmt::format("{}", value.get<uint64_t>());
  if (value.is_number_integer()) return fmt::format("{}", value.get<int64_t>());
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // 3.0 is typed as "3", while 2.5 and 1e15 go to `f64_text`. The finite and magnitude tests
    // also keep the cast to int64 within range.
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < kIntegralTextLimit)
      return fmt::format("{}", static_cast<int64_t>(number));
    return f64_text(number);
  }
  // A string is returned bare, since the JSON dump below would put quotes around it.
  if (value.is_string()) return value.get<std::string>();
  return dump_compact(value);
}

std::expected<bool, std::string> parse_on_off(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // Any number but zero means on, so 0.5 and -1 do too.
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) {
    // Blanks and case are ignored, so " Yes " means on. The error below quotes the word in this
    // trimmed, lower-cased form.
    const std::string word = to_lower(trim_white_space(value.get_ref<const std::string&>()));
    for (const std::string_view yes : {"1", "on", "yes", "true", "checked"})
      if (word == yes) return true;
    for (const std::string_view no : {"0", "no", "off", "false", "unchecked"})
      if (word == no) return false;
    return std::unexpected(fmt::format("`{}` is not on or off", word));
  }
  return std::unexpected("value must be true or false");
}

std::vector<DriveStep> plan_hover(gui::ViewportId viewport, float x, float y) {
  std::vector<DriveStep> steps;
  steps.push_back(input_step(viewport, {gui::PointerMoved{{x, y}}}));
  return steps;
}

std::vector<DriveStep> plan_scroll(gui::ViewportId viewport, float x, float y, float dx, float dy) {
  std::vector<DriveStep> steps;
  // The pointer moves a step ahead of the wheel, so the interface has had a frame to find what
  // lies under it before the scroll arrives.
  steps.push_back(input_step(viewport, {gui::PointerMoved{{x, y}}}));
  steps.push_back(input_step(viewport, {gui::WheelEvent{{dx, dy}}}));
  return steps;
}

std::vector<DriveStep> plan_type(gui::ViewportId viewport, std::string_view text) {
  std::vector<DriveStep> steps;
  // Empty text gives a plan with no steps. The plan does not set the focus either, so the field to
  // type in must have it already.
  if (!text.empty()) steps.push_back(input_step(viewport, {gui::TextEvent{std::string(text)}}));
  return steps;
}

// Every press and release gets its own step. A double click without modifiers takes five steps,
// one move and two pairs, and a sixth lets go of modifiers when some are held.
std::vector<DriveStep> plan_click(gui::ViewportId viewport, float x, float y, gui::PointerButton button,
                                  uint32_t count, gui::Modifiers modifiers) {
  const gui::Vec2 at{x, y};
  std::vector<DriveStep> steps;
  steps.push_back(input_step(viewport, with_modifiers(modifiers, gui::PointerMoved{at})));
  // A count of 0 still clicks once.
  for (uint32_t i = 0; i < std::max(count, 1u); ++i) {
    steps.push_back(input_step(viewport, {gui::PointerButtonEvent{at, button, true, modifiers}}));
    steps.push_back(input_step(viewport, {gui::PointerButtonEvent{at, button, false, modifiers}}));
  }
  release_modifiers(steps, viewport, modifiers);
  return steps;
}

std::vector<DriveStep> plan_drag(gui::ViewportId viewport, gui::Vec2 from, gui::Vec2 to, uint32_t frames,
                                 gui::PointerButton button, gui::Modifiers modifiers) {
  // At least one move is needed to reach the target, so 0 frames becomes 1; 1000 becomes 240.
  const uint32_t moves = std::clamp(frames, 1u, kMaxDragFrames);
  std::vector<DriveStep> steps;
  steps.push_back(input_step(viewport, with_modifiers(modifiers, gui::PointerMoved{from})));
  steps.push_back(input_step(viewport, {gui::PointerButtonEvent{from, button, true, modifiers}}));
  // The moves are evenly spaced: from x 0 to x 100 in 4 moves, the pointer stops at 25, 50, 75 and
  // 100. With the opening move, the press and the release, that makes seven steps, or eight with
  // modifiers.
  for (uint32_t i = 1; i <= moves; ++i) {
    // the last move lands exactly on the target, whatever the rounding on the way
    const gui::Vec2 at = i == moves ? to : from + (to - from) * (static_cast<float>(i) / static_cast<float>(moves));
    steps.push_back(input_step(viewport, {gui::PointerMoved{at}}));
  }
  // The release comes a step after the last move and at the same point, so the interface has seen
  // the pointer on the target before the button goes up.
  steps.push_back(input_step(viewport, {gui::PointerButtonEvent{to, button, false, modifiers}}));
  release_modifiers(steps, viewport, modifiers);
  return steps;
}

std::vector<DriveStep> key_press_events(gui::ViewportId viewport, gui::Key key, gui::Modifiers modifiers) {
  std::vector<DriveStep> steps;
  // The modifiers and the key press share the first step and the release follows in the next. A
  // plain key takes two steps; one with modifiers takes three, as they are let go only after the
  // key is up.
  steps.push_back(input_step(viewport, with_modifiers(modifiers, gui::KeyEvent{key, true, false, modifiers})));
  steps.push_back(input_step(viewport, {gui::KeyEvent{key, false, false, modifiers}}));
  release_modifiers(steps, viewport, modifiers);
  return steps;
}

}  // namespace tvl::app::agent
