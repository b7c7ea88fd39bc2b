/*
 * Checks the two halves of synthetic input. The parsers turn loose text or JSON into keys,
 * buttons, modifiers, texts and switches, or into an error text that is compared word for word.
 * The planners turn a gesture into a list of DriveStep values, one per frame, which describe_steps
 * renders as short texts for comparison. Modifiers are set together with a gesture's first event
 * and cleared in a step of their own at the end, so none stays held.
 */
#include "app/kit/agent/synthetic_input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/kit/windows/secondary.h"
#include "testkit/lib/drive_steps.h"

namespace tvl::app::agent::synthetic_input_test {

using testkit::describe_steps;
using Strings = std::vector<std::string>;

const gui::Modifiers kNone{};
// The parsers set ctrl and command together for ctrl, control and command words, so expected
// values need both flags.
const gui::Modifiers kCtrl{.ctrl = true, .command = true};
const gui::Modifiers kShift{.shift = true};

TEST(ParseKeyCombo, ModifierWordsThenTheKeyFoundAsWrittenUpperCasedOrWithItsFirstLetterUpperCased) {
  struct Case {
    std::string text;
    std::expected<std::pair<gui::Modifiers, gui::Key>, std::string> result;
  };
  // A "+" alone is the Plus key and not a separator. The key is tried in up to three spellings:
  // "f12" is found upper-cased, "enter" with its first letter raised. Error texts give a modifier
  // in lower case but a key as it was written.
  const Case cases[] = {
      {"ctrl+s", std::pair{kCtrl, gui::Key::S}},
      {"Ctrl+Shift+F5", std::pair{gui::Modifiers{.ctrl = true, .shift = true, .command = true}, gui::Key::F5}},
      {" alt + tab ", std::pair{gui::Modifiers{.alt = true}, gui::Key::Tab}},
      {"+", std::pair{kNone, gui::Key::Plus}},
      {" + ", std::pair{kNone, gui::Key::Plus}},
      {"", std::unexpected("empty key")},
      {"   ", std::unexpected("empty key")},
      {"Hyper+S", std::unexpected("unknown modifier `hyper`")},
      {"ArrowDown", std::pair{kNone, gui::Key::ArrowDown}},
      {"KeyA", std::pair{kNone, gui::Key::A}},
      {"enter", std::pair{kNone, gui::Key::Enter}},
      {"esc", std::pair{kNone, gui::Key::Escape}},
      {"f12", std::pair{kNone, gui::Key::F12}},
      {"cmd+Bogus", std::unexpected("unknown key `Bogus`")},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_key_combo(c.text), c.result) << "'" << c.text << "'";
}

TEST(ParseButton, ButtonWordsIgnoreCaseAndAnythingButATextIsLeft) {
  struct Case {
    std::optional<Json> value;
    std::expected<gui::PointerButton, std::string> result;
  };
  // Only a text can be refused; a number or no value at all means the left button.
  const Case cases[] = {
      {std::nullopt, gui::PointerButton::Left},
      {Json(2), gui::PointerButton::Left},
      {Json("Primary"), gui::PointerButton::Left},
      {Json("right"), gui::PointerButton::Right},
      {Json("secondary"), gui::PointerButton::Right},
      {Json("MIDDLE"), gui::PointerButton::Middle},
      {Json("Back"), std::unexpected("unknown button `back`")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_button(c.value ? &*c.value : nullptr), c.result) << (c.value ? c.value->dump() : "<absent>");
}

TEST(ParseModifiers, TextsArraysAndObjectsOfWordsJoinTheirFlags) {
  struct Case {
    std::optional<Json> value;
    std::expected<gui::Modifiers, std::string> result;
  };
  // Empty parts between plus signs are skipped, so "alt++" is just alt. In an object only the
  // value true sets a flag: "yes" does not turn ctrl on. An array is stricter and refuses an
  // element that is not a text.
  const Case cases[] = {
      {std::nullopt, kNone},
      {Json(nullptr), kNone},
      {Json("control + Shift"), gui::Modifiers{.ctrl = true, .shift = true, .command = true}},
      {Json("alt++"), gui::Modifiers{.alt = true}},
      {Json::array({"Command", "alt"}), gui::Modifiers{.alt = true, .ctrl = true, .command = true}},
      {Json::array({"shift", 1}), std::unexpected("modifiers must be strings")},
      {Json::array({"Hyper"}), std::unexpected("unknown modifier `hyper`")},
      {Json{{"shift", true}, {"alt", false}, {"ctrl", "yes"}}, kShift},
      {Json(5), std::unexpected("modifiers must be an array of names")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_modifiers(c.value ? &*c.value : nullptr), c.result) << (c.value ? c.value->dump() : "<absent>");
}

TEST(ValueToText, IntegralNumbersWithoutAPointOthersShortestTextsAsThemselvesTheRestAsJson) {
  // Whole floating-point values lose their point and never use an exponent, even at 1e20.
  // Fractions take the shortest text that reads back as the same number, so 0.1 stays "0.1".
  const std::pair<Json, std::string> cases[] = {
      {Json(3.0), "3"},
      {Json(0.25), "0.25"},
      {Json(0.1), "0.1"},
      {Json(-7.5), "-7.5"},
      {Json(42), "42"},
      {Json(-3), "-3"},
      {Json(1e15), "1000000000000000"},
      {Json(1e20), "100000000000000000000"},
      {Json(true), "true"},
      {Json("Female V"), "Female V"},
      {Json(nullptr), "null"},
      {Json::array({1, "a"}), "[1,\"a\"]"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value_to_text(value), text) << value.dump();
}

TEST(ParseOnOff, BooleansNumbersAndTheOnOffWords) {
  // Texts are trimmed and lower-cased before the lookup, and the error quotes that form: " Maybe "
  // is reported as `maybe`. For numbers, 0 is off and other values are on, including 0.5.
  const std::pair<Json, std::expected<bool, std::string>> cases[] = {
      {Json(true), true},
      {Json(false), false},
      {Json(" Checked "), true},
      {Json("OFF"), false},
      {Json("unchecked"), false},
      {Json(2), true},
      {Json(0), false},
      {Json(0.0), false},
      {Json(0.5), true},
      {Json(" Maybe "), std::unexpected("`maybe` is not on or off")},
      {Json(nullptr), std::unexpected("value must be true or false")},
      {Json::array({true}), std::unexpected("value must be true or false")},
  };
  for (const auto& [value, result] : cases) EXPECT_EQ(parse_on_off(value), result) << value.dump();
}

TEST(Plans, OneStepPerFrameModifiersOnlyWhenHeld) {
  const gui::ViewportId main = gui::kRootViewport;
  struct Case {
    std::string name;
    std::vector<DriveStep> steps;
    Strings expected;
  };
  // Positions in a drag divide the way evenly: 80,40 over 8 frames moves by 10,5 each time and
  // ends on the target. Zero frames still needs one move, or the release would come without the
  // pointer having travelled. Typing nothing gives no step, while a click count of 0 is raised to
  // one.
  const Case cases[] = {
      {"hover", plan_hover(main, 10, 20), {"move 10,20"}},
      {"scroll", plan_scroll(main, 10, 20, 0, -40), {"move 10,20", "wheel 0,-40"}},
      {"type", plan_type(main, "héllo"), {"text héllo"}},
      {"type nothing", plan_type(main, ""), {}},
      {"click",
       plan_click(main, 10, 20, gui::PointerButton::Left, 1, kNone),
       {"move 10,20", "press left 10,20", "release left 10,20"}},
      {"count 0 is one click",
       plan_click(main, 10, 20, gui::PointerButton::Left, 0, kNone),
       {"move 10,20", "press left 10,20", "release left 10,20"}},
      {"shift-click",
       plan_click(main, 10, 20, gui::PointerButton::Left, 1, kShift),
       {"mods shift, move 10,20", "press left 10,20 shift", "release left 10,20 shift", "mods none"}},
      {"double right click",
       plan_click(main, 1, 2, gui::PointerButton::Right, 2, kNone),
       {"move 1,2", "press right 1,2", "release right 1,2", "press right 1,2", "release right 1,2"}},
      {"key", key_press_events(main, gui::Key::Enter, kNone), {"down Enter", "up Enter"}},
      {"key with ctrl",
       key_press_events(main, gui::Key::S, kCtrl),
       {"mods ctrl+command, down S ctrl+command", "up S ctrl+command", "mods none"}},
      {"drag of 8 frames",
       plan_drag(main, {0, 0}, {80, 40}, 8, gui::PointerButton::Left, kNone),
       {"move 0,0", "press left 0,0", "move 10,5", "move 20,10", "move 30,15", "move 40,20", "move 50,25", "move 60,30",
        "move 70,35", "move 80,40", "release left 80,40"}},
      {"drag of 0 frames moves once",
       plan_drag(main, {0, 0}, {80, 40}, 0, gui::PointerButton::Middle, kShift),
       {"mods shift, move 0,0", "press middle 0,0 shift", "move 80,40", "release middle 80,40 shift", "mods none"}},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_steps(c.steps), c.expected) << c.name;
}

TEST(Plans, ADragKeepsWithin240FramesAndLandsOnTheTarget) {
  const std::vector<DriveStep> steps =
      plan_drag(gui::kRootViewport, {0.1f, 0.3f}, {333.3f, 77.7f}, 500, gui::PointerButton::Left, kNone);
  ASSERT_EQ(steps.size(), 243u);  // move, press, 240 moves, release
  // Index 0 is the first move and 1 the press, so the 240 drag moves fill 2 to 241 and the release
  // is at 242.
  EXPECT_EQ(testkit::describe_step(steps[241]), "move 333.3,77.7");
  EXPECT_EQ(testkit::describe_step(steps[242]), "release left 333.3,77.7");
}

TEST(Plans, EveryStepAddressesTheGivenWindowWithoutFocus) {
  // A window other than the root, so a planner that ignored its viewport argument would fail here.
  const gui::ViewportId settings = windows::window_viewport(windows::WindowId::Settings);
  // The ctrl combination gives three steps, so the final one that clears the modifiers is checked
  // too. std::get throws if a step is of another kind than Input, which fails the test.
  for (const DriveStep& step : key_press_events(settings, gui::Key::A, kCtrl)) {
    const auto& input = std::get<DriveStep::Input>(step.kind);
    EXPECT_EQ(input.viewport, settings);
    EXPECT_EQ(input.focus, 0u);
  }
}

}  // namespace tvl::app::agent::synthetic_input_test
