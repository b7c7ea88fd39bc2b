// The input an agent's ui_* call sends, as a user would: the words for buttons, modifiers,
// keys, values and on/off switches, and the plans that turn a hover, scroll, typed text,
// click, drag or key press into input steps, one step for each frame of the target window.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/model/agent/drive.h"
#include "core/base/json.h"
#include "gui/input.h"
#include "gui/viewport.h"

namespace tvl::app::agent {

// "left"/"primary", "right"/"secondary", "middle" (case ignored); absent or not a text is
// left. Otherwise "unknown button `{}`" with the lower-cased word.
std::expected<gui::PointerButton, std::string> parse_button(const Json* value);

// The flags of one word: "ctrl", "control", "cmd", "command" set ctrl and command; "alt";
// "shift" (case ignored). Otherwise "unknown modifier `{}`" with the lower-cased word.
std::expected<gui::Modifiers, std::string> parse_modifier_word(std::string_view word);

// Absent or null: none; a text split on "+"; an array of texts ("modifiers must be strings");
// an object whose keys with the value true are words; anything else "modifiers must be an
// array of names".
std::expected<gui::Modifiers, std::string> parse_modifiers(const Json* value);

// "Ctrl+Shift+S", "Enter", "+", "KeyA": the modifiers and the key. "empty key", "unknown key
// `{}`", or the modifier word's error.
std::expected<std::pair<gui::Modifiers, gui::Key>, std::string> parse_key_combo(std::string_view text);

// The text typed for a value: integral numbers below 10^15 without a point, other numbers in
// their shortest round-trip form without exponent, texts as themselves, anything else as
// compact JSON.
std::string value_to_text(const Json& value);

// Yes or no: booleans as they are, numbers unless 0, the words "1", "on", "yes", "true",
// "checked" / "0", "no", "off", "false", "unchecked" (trimmed, case ignored). Otherwise
// "`{}` is not on or off" or "value must be true or false".
std::expected<bool, std::string> parse_on_off(const Json& value);

// The plans: input steps for window `viewport`, one per frame, each without focus.
std::vector<DriveStep> plan_hover(gui::ViewportId viewport, float x, float y);
std::vector<DriveStep> plan_scroll(gui::ViewportId viewport, float x, float y, float dx, float dy);
// No steps for an empty text.
std::vector<DriveStep> plan_type(gui::ViewportId viewport, std::string_view text);
// `count` 0 counts as 1.
std::vector<DriveStep> plan_click(gui::ViewportId viewport, float x, float y, gui::PointerButton button,
                                  uint32_t count, gui::Modifiers modifiers);
// `frames` within 1..240; the last move lands on `to`.
std::vector<DriveStep> plan_drag(gui::ViewportId viewport, gui::Vec2 from, gui::Vec2 to, uint32_t frames,
                                 gui::PointerButton button, gui::Modifiers modifiers);
// The key pressed and released with the modifiers held through both frames, cleared in the
// next (no modifier steps without modifiers).
std::vector<DriveStep> key_press_events(gui::ViewportId viewport, gui::Key key, gui::Modifiers modifiers);

}  // namespace tvl::app::agent
