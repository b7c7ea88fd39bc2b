// Key names and the per-frame key queries.
#include "gui/input.h"

#include <imgui.h>

#include <array>

namespace tvl::gui {

namespace {

// Indexed by the value of `Key`, so the names must stay in the enum's order. Surplus names fail to
// compile, but a forgotten one shifts those after it and leaves the last entry empty without an
// error. Entry 0 belongs to Key::None.
constexpr std::array<std::string_view, static_cast<size_t>(Key::Count)> kKeyNames = {
    "",
    "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp",
    "Escape", "Tab", "Backspace", "Enter", "Space", "Insert", "Delete", "Home", "End", "PageUp", "PageDown",
    "Copy", "Cut", "Paste",
    "Colon", "Comma", "Backslash", "Slash", "Pipe", "Questionmark", "OpenBracket", "CloseBracket", "Backtick",
    "Minus", "Period", "Plus", "Equals", "Semicolon", "Quote",
    "Num0", "Num1", "Num2", "Num3", "Num4", "Num5", "Num6", "Num7", "Num8", "Num9",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T",
    "U", "V", "W", "X", "Y", "Z",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16",
    "F17", "F18", "F19", "F20",
};

struct Alias {
  std::string_view name;
  Key key;
};

// Exact, case-sensitive spellings that `key_from_name` tries after the main names. They serve
// lookup only, since `key_name` reads the other table: "Esc" is found as Key::Escape, whose name
// comes back as "Escape".
constexpr Alias kAliases[] = {
    {"Down", Key::ArrowDown}, {"Left", Key::ArrowLeft}, {"Right", Key::ArrowRight}, {"Up", Key::ArrowUp},
    {"Esc", Key::Escape},     {"Return", Key::Enter},   {"Del", Key::Delete},     {" ", Key::Space},
    {":", Key::Colon},        {",", Key::Comma},        {"\\", Key::Backslash},   {"/", Key::Slash},
    {"|", Key::Pipe},         {"?", Key::Questionmark}, {"[", Key::OpenBracket},  {"]", Key::CloseBracket},
    {"`", Key::Backtick},     {"-", Key::Minus},        {".", Key::Period},       {"+", Key::Plus},
    {"=", Key::Equals},       {";", Key::Semicolon},    {"'", Key::Quote},        {"Backquote", Key::Backtick},
    {"BracketLeft", Key::OpenBracket}, {"BracketRight", Key::CloseBracket},
};

}  // namespace

std::string_view key_name(Key key) {
  const auto index = static_cast<size_t>(key);
  // Key::Count and values cast from beyond the enum get an empty name instead of reading past the
  // table.
  return index < kKeyNames.size() ? kKeyNames[index] : std::string_view{};
}

std::optional<Key> key_from_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // Starts at 1 because entry 0 is the empty name of Key::None, which is not a key to be found.
  for (size_t i = 1; i < kKeyNames.size(); ++i)
    if (kKeyNames[i] == name) return static_cast<Key>(i);
  for (const Alias& alias : kAliases)
    if (alias.name == name) return alias.key;
  // Single letters of either case and digits.
  if (name.size() == 1) {
    const char c = name[0];
    // Relies on A to Z being consecutive in the enum: 'c' is 2 past 'a', which gives Key::A + 2,
    // Key::C.
    if (c >= 'a' && c <= 'z') return static_cast<Key>(static_cast<int>(Key::A) + (c - 'a'));
    if (c >= 'A' && c <= 'Z') return static_cast<Key>(static_cast<int>(Key::A) + (c - 'A'));
    if (c >= '0' && c <= '9') return static_cast<Key>(static_cast<int>(Key::Num0) + (c - '0'));
  }
  // Web key codes: "KeyA".."KeyZ", "Digit0".."Digit9".
  if (name.size() == 4 && name.starts_with("Key") && name[3] >= 'A' && name[3] <= 'Z')
    return static_cast<Key>(static_cast<int>(Key::A) + (name[3] - 'A'));
  // The length test makes name[5] valid and rejects longer names such as "Digit10". "Digit7" gives
  // Key::Num0 + 7, Key::Num7, which needs the digits to be consecutive in the enum.
  if (name.size() == 6 && name.starts_with("Digit") && name[5] >= '0' && name[5] <= '9')
    return static_cast<Key>(static_cast<int>(Key::Num0) + (name[5] - '0'));
  return std::nullopt;
}

bool is_pointer_release(const InputEvent& event) {
  // get_if yields null when the event holds another alternative, so other events answer false.
  const auto* button = std::get_if<PointerButtonEvent>(&event);
  return button != nullptr && !button->pressed;
}

bool key_pressed(Key key, bool repeat) {
  // The toolkit's key query reads its current context, so without one the answer is false.
  if (ImGui::GetCurrentContext() == nullptr) return false;
  // The enum value is passed on unchanged as the toolkit's key index, so renumbering `Key` changes
  // which key is queried.
  return ImGui::IsKeyPressed(static_cast<int>(key), repeat);
}

Modifiers current_modifiers() {
  // GetIO needs a current context; without one all modifiers read as released.
  if (ImGui::GetCurrentContext() == nullptr) return {};
  const ImGuiIO& io = ImGui::GetIO();
  return {.alt = io.KeyAlt, .ctrl = io.KeyCtrl, .shift = io.KeyShift, .mac_cmd = false, .command = io.KeyCtrl};
}

}  // namespace tvl::gui
