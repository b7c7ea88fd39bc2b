// Input events as a window receives them before its frame: pointer, wheel, keys, text and
// accessibility requests. The host turns the system's events into these, and synthetic
// input (tests, agents) is queued in the same form, so widgets cannot tell the two apart.
#pragma once

#include "gui/geometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tvl::gui {

// Keys by name. The values index the toolkit's key-down table.
enum class Key : uint16_t {
  None = 0,
  ArrowDown, ArrowLeft, ArrowRight, ArrowUp,
  Escape, Tab, Backspace, Enter, Space, Insert, Delete, Home, End, PageUp, PageDown,
  Copy, Cut, Paste,
  Colon, Comma, Backslash, Slash, Pipe, Questionmark, OpenBracket, CloseBracket, Backtick,
  Minus, Period, Plus, Equals, Semicolon, Quote,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
  Count,
};

// The key's name ("ArrowDown", "Enter", "A", "Num1", "F5").
std::string_view key_name(Key key);
// The key with that name, case-sensitive: the names of `key_name`, single characters
// (letters of either case, digits, punctuation such as "+"), and the aliases "Down", "Up",
// "Left", "Right", "Esc", "Return", "Del", "Digit1", "KeyA" and the like. None if unknown.
std::optional<Key> key_from_name(std::string_view name);

// Pointer buttons, numbered as the toolkit numbers them.
enum class PointerButton : uint8_t { Left = 0, Right = 1, Middle = 2 };

// Held modifier keys. `command` is Ctrl on this platform; `mac_cmd` is never set here.
struct Modifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool mac_cmd = false;
  bool command = false;
  bool any() const { return alt || ctrl || shift || mac_cmd || command; }
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// What an accessibility request asks a widget to do the next time it is drawn.
enum class AccessAction : uint8_t {
  Click,           // act as if clicked (press a button, toggle a box, open a combo box)
  ScrollIntoView,  // scroll the enclosing scroll areas until the widget is in view
  SetValue,        // set a slider or value box to `value`
  Focus,           // give the widget keyboard focus (a text field starts editing)
};

struct PointerMoved {
  Vec2 pos;  // points of the window
};
struct PointerButtonEvent {
  Vec2 pos;
  PointerButton button = PointerButton::Left;
  bool pressed = false;
  Modifiers modifiers;
  // When the button changed, in seconds of the host's clock (the window system's own event
  // time); none for synthetic input, whose frame's time stands in. Double-clicks are told by
  // these times, so they do not depend on how fast frames are drawn.
  std::optional<double> time{};
};

// The longest time between the presses of a double-click: the desktops' default on this
// platform (GTK and KDE both use 400 ms), which the window system does not report itself.
inline constexpr double kDoubleClickSeconds = 0.4;
// The pointer left the window.
struct PointerGone {};
struct ModifiersChanged {
  Modifiers modifiers;
};
struct KeyEvent {
  Key key = Key::None;
  bool pressed = false;
  bool repeat = false;
  Modifiers modifiers;
};
struct TextEvent {
  std::string text;  // UTF-8
};
struct WheelEvent {
  Vec2 delta;  // points; positive y moves the content down (scrolls towards the top)
};
struct AccessRequest {
  uint64_t widget = 0;  // the widget's id
  AccessAction action = AccessAction::Click;
  double value = 0.0;   // for SetValue
};
// The window gained or lost the system's keyboard focus.
struct WindowFocus {
  bool focused = false;
};

using InputEvent = std::variant<PointerMoved, PointerButtonEvent, PointerGone, ModifiersChanged, KeyEvent,
                                TextEvent, WheelEvent, AccessRequest, WindowFocus>;

// True when the event is a pointer-button release.
bool is_pointer_release(const InputEvent& event);

// True when `key` went down in this frame of the current window (repeats included when
// `repeat` is set).
bool key_pressed(Key key, bool repeat = false);
// The modifiers held in this frame of the current window.
Modifiers current_modifiers();

}  // namespace tvl::gui
