/*
 * Follows input from key names and queued events to what a widget sees during a frame. Events are
 * pushed into a headless window, and the callbacks sample Dear ImGui's state while the frame is
 * open. Several events may wait in the queue at once, and the tests fix how they are spread over
 * frames so that quick presses are not lost.
 */
#include "gui/input.h"
#include "headless.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace tvl::gui {
namespace {

TEST(KeyNames, NamesCharactersAndWebAliases) {
  struct Case {
    const char* name;
    std::optional<Key> key;
  };
  // Named keys are case-sensitive, so "enter" is refused although "a" and "A" both work. The "Key"
  // prefix takes exactly one letter, which rules out "KeyAB".
  const Case cases[] = {
      {"Enter", Key::Enter},       {"Return", Key::Enter},  {"ArrowDown", Key::ArrowDown}, {"Down", Key::ArrowDown},
      {"Escape", Key::Escape},     {"Esc", Key::Escape},    {"A", Key::A},                 {"a", Key::A},
      {"KeyA", Key::A},            {"s", Key::S},           {"1", Key::Num1},              {"Digit1", Key::Num1},
      {"Num0", Key::Num0},         {"+", Key::Plus},        {"Plus", Key::Plus},           {"-", Key::Minus},
      {"F5", Key::F5},             {"Home", Key::Home},     {"PageUp", Key::PageUp},       {" ", Key::Space},
      {"enter", std::nullopt},     {"Hyper", std::nullopt}, {"", std::nullopt},            {"KeyAB", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(key_from_name(c.name), c.key) << c.name;
  // Starts at 1 to leave out the enum's zero value, and checks that the name of each remaining key
  // leads back to that key.
  for (int k = 1; k < static_cast<int>(Key::Count); ++k)
    EXPECT_EQ(key_from_name(key_name(static_cast<Key>(k))), static_cast<Key>(k)) << key_name(static_cast<Key>(k));
}

TEST(InputFeeding, APressAndReleaseQueuedTogetherSpanTwoFrames) {
  testing::HeadlessWindow window;
  window.frame([] {});
  window.push(PointerButtonEvent{{10, 10}, PointerButton::Left, true, {}});
  window.push(PointerButtonEvent{{10, 10}, PointerButton::Left, false, {}});
  std::vector<bool> down;
  // Takes one sample per frame; handling both events in a single frame would leave no frame in
  // which the button is down.
  window.frames_until_idle([&] { down.push_back(ImGui::IsMouseDown(ImGuiMouseButton_Left)); });
  EXPECT_EQ(down, (std::vector<bool>{true, false}));
}

TEST(InputFeeding, KeysWithModifiersAndTextReachTheFrame) {
  testing::HeadlessWindow window;
  window.push(KeyEvent{Key::S, true, false, {.ctrl = true, .command = true}});
  window.push(TextEvent{"x"});
  bool pressed = false;
  Modifiers held;
  int characters = 0;
  window.frame([&] {
    pressed = key_pressed(Key::S);
    held = current_modifiers();
    // Read inside the callback because Dear ImGui empties the character queue when the frame ends.
    characters = ImGui::GetIO().InputQueueCharacters.Size;
  });
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(held.ctrl);
  EXPECT_TRUE(held.command);
  EXPECT_FALSE(held.shift);
  EXPECT_EQ(characters, 1);
  // A release of the right button counts as well as the left, while a key release does not.
  EXPECT_TRUE(is_pointer_release(PointerButtonEvent{{}, PointerButton::Right, false, {}}));
  EXPECT_FALSE(is_pointer_release(KeyEvent{Key::A, false, false, {}}));
}

TEST(InputFeeding, AShortcutTypedWithinOneFrameKeepsItsModifier) {
  testing::HeadlessWindow window;
  window.frame([] {});
  const Modifiers ctrl{.ctrl = true, .command = true};
  // Ctrl goes down, S is pressed, Ctrl is let go before S: all between two frames.
  window.push(ModifiersChanged{ctrl});
  window.push(KeyEvent{Key::S, true, false, ctrl});
  window.push(ModifiersChanged{{}});
  window.push(KeyEvent{Key::S, false, false, {}});
  std::vector<std::pair<bool, bool>> seen;  // (S pressed, Ctrl held) per frame
  window.frames_until_idle([&] { seen.emplace_back(key_pressed(Key::S), current_modifiers().ctrl); });
  ASSERT_FALSE(seen.empty());
  // The first frame must see S together with Ctrl, so the queued release of Ctrl has to wait for a
  // later frame; applied at once, it would turn the shortcut into a plain S.
  EXPECT_EQ(seen.front(), std::make_pair(true, true));
  EXPECT_FALSE(seen.back().second);
}

TEST(InputFeeding, WheelDeltasArePoints) {
  testing::HeadlessWindow window;
  window.push(WheelEvent{{0.0f, 85.0f}});
  float wheel = 0.0f;
  window.frame([&] { wheel = ImGui::GetIO().MouseWheel; });
  // 85 points of vertical movement become one unit of Dear ImGui's wheel.
  EXPECT_FLOAT_EQ(wheel, 1.0f);
}

}  // namespace
}  // namespace tvl::gui
