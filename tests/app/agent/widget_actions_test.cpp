/*
 * Checks how a request to click or set a widget becomes a list of drive steps, with no real window
 * involved. Tests put widget rows into a fake host as if a frame had drawn them, plan an action
 * and compare the steps as text; planning describes the input and sends none. Where the action
 * depends on a later frame, the list ends in a Call step: the test swaps the rows, runs that step
 * by its index and compares the steps it returns. A refusal is the error of the planned steps and
 * reads as a single "refused: " line. The clock stands still, so that deadlines can be compared
 * exactly.
 */
#include "app/kit/agent/widget_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/kit/windows/secondary.h"
#include "testkit/lib/drive_steps.h"
#include "testkit/lib/fake_host_ctx.h"

namespace tvl::app::agent::widget_actions_test {

using testkit::describe_steps;
using Strings = std::vector<std::string>;

const gui::ViewportId kMain = gui::kRootViewport;
const gui::ViewportId kSettings = windows::window_viewport(windows::WindowId::Settings);
const gui::ViewportId kWardrobe = windows::window_viewport(windows::WindowId::ManageWardrobe);
// The fixture's clock and seconds_after_now both build on this number; they must agree for the
// deadline checks to hold.
constexpr double kNowSeconds = 500.0;

constexpr auto widget = testkit::widget_row;

// The same widget scrolled out of its scroll area.
gui::WidgetRow scrolled_away(gui::WidgetRow row) {
  // Only the part that can be interacted with shrinks to nothing. `rect` keeps its full size, so
  // the widget still has a place and a centre to report.
  row.interact_rect = {row.rect.min, row.rect.min};
  return row;
}

// An App with a fake host and a clock standing still; the Settings window is open.
struct Fixture {
  Fixture() {
    app.main_window.ctx = host;
    app.env.clock = [] { return kNowSeconds; };
    // The other windows stay closed unless a test opens them, and the refusal for the closed
    // wardrobe window rests on that.
    windows::open(app.windows.settings);
  }
  // Replaces the whole list of the viewport, as a new frame would. A viewport never passed here
  // has no list at all, which is how a window that has not drawn yet is told from one without a
  // match.
  void show(gui::ViewportId viewport, std::vector<gui::WidgetRow> rows) {
    host->window_widgets[viewport].rows = std::move(rows);
  }
  // Finds the widget and plans its value in one go. A failed search comes back in the same
  // "refused: " form as a failed plan, so a test need not care which of the two refused.
  std::vector<std::string> run(const SetValueRequest& request) {
    const auto row = find_target_widget(app, request.target);
    if (!row) return {"refused: " + row.error()};
    return texts(set_widget_value(request, app, *row));
  }
  // Turns both outcomes into strings, so that steps and refusals can be compared in the same way.
  static std::vector<std::string> texts(const PlannedSteps& steps) {
    if (!steps) return {"refused: " + steps.error()};
    return describe_steps(*steps);
  }
  // Runs the Call step at `index` of `steps`.
  PlannedSteps run_call(Steps& steps, size_t index) {
    // A wrong index or a step of another kind throws, which fails the test. The action reads the
    // app as it is at this moment, so the rows for the later frame must be shown first.
    auto& call = std::get<DriveStep::Call>(steps.at(index).kind);
    return call.action->run(app);
  }
  std::shared_ptr<testkit::FakeHostCtx> host = std::make_shared<testkit::FakeHostCtx>();
  App app;
};

SetValueRequest set_value(gui::ViewportId viewport, std::string label, Json value,
                          std::optional<std::string> method = std::nullopt,
                          std::optional<std::string> role = std::nullopt) {
  // Braces fill the request by position: the value, the method, then the target with viewport,
  // label, role and index. The index is always left out here.
  return {std::move(value), std::move(method), {viewport, std::move(label), std::move(role), std::nullopt}};
}

// Gives the instant that the fixture's clock would show this many seconds later: 5 means 505 s. A
// negative number gives an instant in the past.
DriveInstant seconds_after_now(int seconds) {
  return DriveInstant(std::chrono::duration_cast<DriveClock::duration>(std::chrono::duration<double>(kNowSeconds))) +
         std::chrono::seconds(seconds);
}

TEST(FindTargetWidget, OneMatchOrTheRefusalThatSaysWhatToPass) {
  Fixture f;
  // The two Save buttons differ only in their place, so a label and a role together would still
  // match both.
  f.show(kSettings, {widget(1, "button", "Save", {{10, 10}, {50, 30}}), widget(2, "button", "Save", {{60, 10}, {100, 30}}),
                     widget(3, "checkbox", "Reduce motion and effects", {{10, 40}, {200, 60}})});
  struct Case {
    TargetQuery query;
    std::expected<uint64_t, std::string> id;
  };
  // Part of a label is enough and case does not matter: `reduce motion` finds widget 3. A role may
  // be written with a space, as in `check box`. Indexes count from zero, so 1 picks the second
  // Save and 2 is already past the end. Places in the refusal are centres: (10 + 50) / 2 = 30 and
  // (10 + 30) / 2 = 20. The last two cases separate a closed window from an open one without a
  // frame.
  const Case cases[] = {
      {{kSettings, std::nullopt, std::nullopt, std::nullopt}, std::unexpected("pass a label, a role, or both")},
      {{kSettings, "reduce motion", std::nullopt, std::nullopt}, 3},
      {{kSettings, std::nullopt, "check box", std::nullopt}, 3},
      {{kSettings, "Save", std::nullopt, std::nullopt},
       std::unexpected("2 widgets match `Save`: button `Save` at (30, 20), button `Save` at (80, 20); pass role or index")},
      {{kSettings, "Save", std::nullopt, 1}, 2},
      {{kSettings, "Save", std::nullopt, 2}, std::unexpected("index 2 is past the 2 matches")},
      {{kSettings, "Quit", "button", std::nullopt},
       std::unexpected("no widget labelled `Quit` with role button in the settings window; see ui_find")},
      {{kSettings, "Quit", std::nullopt, std::nullopt},
       std::unexpected("no widget labelled `Quit` in the settings window; see ui_find")},
      {{kWardrobe, "Quit", std::nullopt, std::nullopt},
       std::unexpected("the wardrobe window is not open; use show_window")},
      {{kMain, "Quit", std::nullopt, std::nullopt},
       std::unexpected("the main window has not drawn a frame yet; ui_wait for a label in it, then retry")},
  };
  for (const Case& c : cases) {
    const auto found = find_target_widget(f.app, c.query);
    // Keeps just the id of a found row, so that matches and refusals go through one comparison.
    const std::expected<uint64_t, std::string> id =
        found ? std::expected<uint64_t, std::string>(found->id) : std::unexpected(found.error());
    EXPECT_EQ(id, c.id) << c.query.label.value_or("<no label>");
  }
}

TEST(DescribeWidgetMatch, RoleShownNameAndCentreWithoutDecimals) {
  // The row has no label, so its value takes the place of the name. Its centre is (50.5, 10.5),
  // which is written as (50, 10).
  gui::WidgetRow row = widget(1, "combobox", std::nullopt, {{0, 0}, {101, 21}});
  row.value = "Female V";
  EXPECT_EQ(describe_widget_match(row), "combobox `Female V` at (50, 10)");
}

TEST(WidgetAtPoint, AWidgetBeatsALabelThenTheSmallerAreaThenTheEarlierRow) {
  const std::vector<gui::WidgetRow> rows = {
      widget(1, "label", "Caption", {{0, 0}, {300, 100}}),
      widget(2, "button", "Big", {{0, 0}, {200, 100}}),
      widget(3, "button", "Small", {{10, 10}, {60, 40}}),
      widget(4, "button", "Small twin", {{10, 10}, {60, 40}}),
      widget(5, "label", "Tiny label", {{250, 10}, {260, 20}}),
  };
  struct Case {
    gui::Vec2 at;
    std::optional<uint64_t> id;
  };
  // At (20, 20) all of the first four rows overlap. The label drops out, Big covers 20000 square
  // points against 1500 for each small one, and the tie between the twins goes to row 3. The point
  // (60, 40) is the very corner of Small.
  const Case cases[] = {
      {{100, 80}, 2},   // a button drawn over a label
      {{20, 20}, 3},    // two buttons: the smaller; of equal ones the earlier
      {{60, 40}, 3},    // edges count
      {{255, 15}, 5},   // only labels: the smaller label
      {{290, 90}, 1},
      {{400, 400}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = widget_at_point(rows, c.at.x, c.at.y);
    // Compares ids, with an empty optional for a point that hits nothing.
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.id) << c.at.x << "," << c.at.y;
  }
}

TEST(PlanClickOnWidget, RealInputInTheMainWindowOrEmbeddedOtherwiseOnlyAPlainAccessibilityClick) {
  Fixture f;
  // Passed to the planner directly, so no rows need to be shown in the host.
  const gui::WidgetRow apply = widget(7, "button", "Apply", {{10, 10}, {50, 30}});
  gui::WidgetRow disabled = apply;
  disabled.enabled = false;
  const ClickParams plain{};
  const ClickParams right{gui::PointerButton::Right, 1, {}};
  const ClickParams shift{gui::PointerButton::Left, 1, {.shift = true}};
  const ClickParams twice{gui::PointerButton::Left, 2, {}};
  const std::string refusal = "refused: only a plain click reaches the settings window (see the ui_click notes)";

  // The disabled check applies in the main window too, where real input could reach the button.
  EXPECT_EQ(Fixture::texts(plan_click_on_widget(f.app, kMain, disabled, plain)),
            Strings{"refused: button `Apply` is disabled"});
  // The main window gets real pointer events at the centre of the widget, so any button can be
  // used.
  EXPECT_EQ(Fixture::texts(plan_click_on_widget(f.app, kMain, apply, right)),
            (Strings{"move 30,20", "press right 30,20", "release right 30,20"}));
  // A window of its own gets an accessibility click, which names the widget by id instead of a
  // point.
  EXPECT_EQ(Fixture::texts(plan_click_on_widget(f.app, kSettings, apply, plain)), Strings{"[settings] click #7"});
  // That click carries no button, modifier or count, so a right, shifted or double click is
  // refused rather than turned into a plain one.
  for (const ClickParams& click : {right, shift, twice})
    EXPECT_EQ(Fixture::texts(plan_click_on_widget(f.app, kSettings, apply, click)), Strings{refusal});

  f.host->embedded = true;  // the window's rows are main-window points now
  EXPECT_EQ(Fixture::texts(plan_click_on_widget(f.app, kSettings, apply, right)),
            (Strings{"move 30,20", "press right 30,20", "release right 30,20"}));
}

TEST(ClickFoundWidget, TheNoteNamesTheWidgetThenTheClick) {
  Fixture f;
  gui::WidgetRow entry = widget(9, "listitem", std::nullopt, {{0, 40}, {100, 60}});
  entry.value = "Female V";
  // The empty click parameters stand for a plain click, the one kind that reaches a window of its
  // own.
  EXPECT_EQ(Fixture::texts(click_found_widget({}, f.app, kSettings, entry)),
            (Strings{"note: clicked listitem `Female V` at (50, 50)", "[settings] click #9"}));
  // The note repeats the text that was asked for, `female v`, and not the spelling of the row.
  EXPECT_EQ(Fixture::texts(plan_pick_combo_entry(f.app, kSettings, entry, "female v")),
            (Strings{"note: picked `female v`", "[settings] click #9"}));
}

TEST(SetWidgetValue, ChecksAndRadiosAreClickedOnlyWhenTheirStateDiffers) {
  Fixture f;
  gui::WidgetRow on = widget(3, "checkbox", "Reduce motion and effects", {{10, 40}, {200, 60}});
  on.toggled = true;
  // `toggled` is left unset here, unlike a box that is known to be off.
  gui::WidgetRow unknown = widget(4, "radiobutton", "Dark", {{10, 70}, {200, 90}});
  f.show(kSettings, {on, unknown});
  // Nothing is clicked when the state already fits, since a click would flip it. The second note
  // says why no click follows.
  EXPECT_EQ(f.run(set_value(kSettings, "reduce motion", true)),
            (Strings{"note: checkbox `Reduce motion and effects` set to true",
                     "note: `Reduce motion and effects` was already on"}));
  // The words on and off work as well as true and false. The box is on, so one click turns it off.
  EXPECT_EQ(f.run(set_value(kSettings, "reduce motion", "off")),
            (Strings{"note: checkbox `Reduce motion and effects` set to off", "[settings] click #3"}));
  // a state the widget does not tell is never taken as already set
  EXPECT_EQ(f.run(set_value(kSettings, "Dark", false)),
            (Strings{"note: radiobutton `Dark` set to false", "[settings] click #4"}));
  // A value that cannot be read refuses the whole plan, so not even the note about setting it is
  // left.
  EXPECT_EQ(f.run(set_value(kSettings, "Dark", "maybe")), Strings{"refused: `maybe` is not on or off"});
}

TEST(SetWidgetValue, TextFieldsAreFocusedSelectedRetypedAndEntered) {
  Fixture f;
  f.show(kMain, {widget(1, "textinput", "Mod name", {{0, 0}, {100, 20}}),
                 widget(2, "multilinetextinput", "Notes", {{0, 30}, {100, 90}})});
  f.show(kSettings, {widget(3, "textinput", "Game folder", {{0, 0}, {100, 20}})});
  // Holds ctrl and command together, so the shortcut does not depend on which of them the platform
  // uses. The modifiers are cleared at the end, or they would still be held for the keys and text
  // that follow.
  const Strings select_all = {"mods ctrl+command, down A ctrl+command", "up A ctrl+command", "mods none"};
  const Strings enter = {"down Enter", "up Enter"};
  // Glues the shared key sequences to the parts that differ, in order.
  const auto join = [](std::initializer_list<Strings> parts) {
    Strings all;
    for (const Strings& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // an empty text: select all, Backspace, Enter
  EXPECT_EQ(f.run(set_value(kMain, "Mod name", "")),
            join({{"note: textinput `Mod name` set to ", "move 50,10", "press left 50,10", "release left 50,10"},
                  select_all,
                  {"down Backspace", "up Backspace"},
                  enter}));
  // several lines: no Enter
  EXPECT_EQ(f.run(set_value(kMain, "Notes", "a\nb")),
            join({{"note: multilinetextinput `Notes` set to a\nb", "move 50,60", "press left 50,60", "release left 50,60"},
                  select_all,
                  {"text a\nb"}}));
  // a window of its own: focused without any pointer event
  const Strings settings = f.run(set_value(kSettings, "Game folder", 42));
  // Every input step names the settings window, so the keys go there and not to the main window.
  EXPECT_EQ(settings, (Strings{"note: textinput `Game folder` set to 42", "[settings] focus #3",
                               "[settings] mods ctrl+command, down A ctrl+command", "[settings] up A ctrl+command",
                               "[settings] mods none", "[settings] text 42", "[settings] down Enter",
                               "[settings] up Enter"}));
}

TEST(SetWidgetValue, SlidersTypeIntoTheirValueBoxOrUseTheAccessibilityValue) {
  Fixture f;
  gui::WidgetRow slider = widget(1, "slider", "Waist", {{10, 10}, {210, 30}});
  slider.range = std::pair{-1.0, 1.0};
  slider.number = 0.0;
  // No spin button lies on the line of this slider, which runs from y 50 to 70, so it has no value
  // box.
  gui::WidgetRow lone = widget(4, "slider", "Hips", {{10, 50}, {210, 70}});
  lone.range = std::pair{0.0, 2.0};
  f.show(kMain, {slider, widget(2, "spinbutton", "Waist value", {{215, 8}, {275, 32}}),
                 widget(3, "spinbutton", "Far box", {{300, 8}, {360, 32}}), lone});
  // The role rules out the spin button `Waist value`, whose label also contains `Waist`. Of the
  // two boxes on the slider's line the nearer one is used, and its centre is ((215 + 275) / 2, (8
  // + 32) / 2) = (245, 20).
  EXPECT_EQ(f.run(set_value(kMain, "Waist", 0.5, std::nullopt, "slider")),
            (Strings{"note: slider `Waist` set to 0.5", "move 245,20", "press left 245,20", "release left 245,20",
                     "note: typed 0.5 into the value box at (245, 20)", "text 0.5", "down Enter", "up Enter"}));
  // Method `action` skips the value box even though there is one. The string is read as a number
  // first, since the accessibility value is numeric.
  EXPECT_EQ(f.run(set_value(kMain, "Waist", "0.5", "action", "slider")),
            (Strings{"note: slider `Waist` set to 0.5", "set #1 = 0.5"}));
  // no value box: the accessibility value even with method type
  EXPECT_EQ(f.run(set_value(kMain, "Hips", 1.25, "type")), (Strings{"note: slider `Hips` set to 1.25", "set #4 = 1.25"}));
  // The text is checked before any step is planned, so nothing is half done.
  EXPECT_EQ(f.run(set_value(kMain, "Hips", "wide")), Strings{"refused: `wide` is not a number"});
  // a value box named itself is typed into
  EXPECT_EQ(f.run(set_value(kMain, "Far box", " 3 ")),
            (Strings{"note: spinbutton `Far box` set to  3 ", "move 330,20", "press left 330,20", "release left 330,20",
                     "note: typed  3  into the value box at (330, 20)", "text  3 ", "down Enter", "up Enter"}));
}

TEST(SetWidgetValue, ADragMovesTheHandleBetweenTheRectMinusItsInsetInTheMainWindowOnly) {
  Fixture f;
  gui::WidgetRow slider = widget(1, "slider", "Waist", {{10, 10}, {210, 35}});  // inset 25 / 2.5 * 0.45 = 4.5
  slider.range = std::pair{-1.0, 1.0};
  // Without a range there is no way to turn a value into a place on the slider, which the last
  // check relies on.
  gui::WidgetRow no_range = widget(2, "slider", "Hips", {{10, 50}, {210, 70}});
  f.show(kMain, {slider, no_range, widget(3, "spinbutton", "Box", {{300, 0}, {340, 20}})});
  f.show(kSettings, {slider});

  // 1 is the top of the range from -1 to 1, so the handle has to travel the whole way.
  const Strings drag = f.run(set_value(kMain, "Waist", 1, "drag"));
  // Stops the test when the count is off, because the lines below index into the list.
  ASSERT_EQ(drag.size(), 12u);  // note, move, press, 8 moves, release
  // The left end is 10 + 4.5 = 14.5, and the height is the middle of the slider, (10 + 35) / 2 =
  // 22.5.
  EXPECT_EQ(drag[1], "move 14.5,22.5");  // no number: from the minimum
  // Index 10 is the last of the eight moves, at 210 - 4.5 = 205.5. The release comes at the same
  // point, so the value cannot change on letting go.
  EXPECT_EQ(drag[10], "move 205.5,22.5");
  EXPECT_EQ(drag[11], "release left 205.5,22.5");

  const std::string refusal = "refused: method drag works on sliders in the main window";
  // A drag needs both a slider and real pointer events, so a spin button and a slider in a window
  // of its own get the same refusal.
  EXPECT_EQ(f.run(set_value(kMain, "Box", 1, "drag")), Strings{refusal});
  EXPECT_EQ(f.run(set_value(kSettings, "Waist", 1, "drag")), Strings{refusal});
  EXPECT_EQ(f.run(set_value(kMain, "Hips", 1, "drag")), Strings{"refused: the slider's range is unknown; use method type"});
}

TEST(SetWidgetValue, ComboBoxesOpenWaitAFrameAndPickTheirEntry) {
  Fixture f;
  gui::WidgetRow combo = widget(5, "combobox", "Body", {{0, 0}, {100, 20}});
  combo.value = "Female V";
  f.show(kSettings, {combo});
  auto steps = set_widget_value(set_value(kSettings, "Body", "Male V"), f.app, combo);
  ASSERT_TRUE(steps) << steps.error();
  // The entries of the list exist only once it has been opened and drawn. The plan therefore
  // clicks, waits for a frame and leaves the search for the entry to the call.
  EXPECT_EQ(describe_steps(*steps),
            (Strings{"note: combobox `Body` set to Male V", "[settings] click #5", "wait Frames 1", "call"}));
  // The wait gives up 5 seconds after the clock's time, so a window that stops drawing cannot hold
  // the job forever.
  EXPECT_EQ(std::get<DriveStep::Wait>((*steps)[2].kind).deadline, seconds_after_now(5));

  // the list did not open
  EXPECT_EQ(Fixture::texts(f.run_call(*steps, 3)),
            Strings{"refused: the list has no entry `Male V` (is the combo box open?)"});

  gui::WidgetRow shown = combo;
  shown.value = "Male V";  // the combo box itself and a label repeating the text are never the entry
  // Three rows show the same text; the list item, number 7, is the one to click.
  f.show(kSettings, {shown, widget(6, "label", "Male V", {{0, 20}, {100, 40}}),
                     widget(7, "listitem", "Male V", {{0, 40}, {100, 60}})});
  auto again = set_widget_value(set_value(kSettings, "Body", "Male V"), f.app, combo);
  EXPECT_EQ(Fixture::texts(f.run_call(*again, 3)), (Strings{"note: picked `Male V`", "[settings] click #7"}));

  // The entry exists but cannot be clicked yet, so the call returns a second plan that scrolls
  // first and ends in a call of its own.
  f.show(kSettings, {combo, scrolled_away(widget(7, "listitem", "Male V", {{0, 40}, {100, 60}}))});
  auto scrolled = set_widget_value(set_value(kSettings, "Body", "Male V"), f.app, combo);
  auto entry = f.run_call(*scrolled, 3);
  EXPECT_EQ(Fixture::texts(entry), (Strings{"note: scrolled listitem `Male V` into view", "[settings] scroll #7",
                                            "wait Visible #7", "call"}));
  f.show(kSettings, {combo, widget(7, "listitem", "Male V", {{0, 40}, {100, 60}})});
  // Index 3 now refers to the second plan, not to the first: the pick happens only after the entry
  // is in view.
  EXPECT_EQ(Fixture::texts(f.run_call(*entry, 3)), (Strings{"note: picked `Male V`", "[settings] click #7"}));
}

TEST(SetWidgetValue, OtherRolesAreRefusedAndButtonsClicked) {
  Fixture f;
  f.show(kSettings, {widget(1, "label", "Theme", {{0, 0}, {50, 20}}), widget(2, "tab", "Display", {{60, 0}, {120, 20}})});
  // The label is found; it is its role that is refused.
  EXPECT_EQ(f.run(set_value(kSettings, "Theme", "x")), Strings{"refused: ui_set_value does not handle a label"});
  // For a role that is simply clicked the value shows up in the note but does not change the
  // steps.
  EXPECT_EQ(f.run(set_value(kSettings, "Display", true)),
            (Strings{"note: tab `Display` set to true", "[settings] click #2"}));
}

TEST(ScrollIntoView, AWidgetOutOfViewIsScrolledToWaitedForThenActedOnUnlessItWentAway) {
  Fixture f;
  // The centre still comes from the full rectangle, (50, 910), and this is what the notes below
  // report.
  const gui::WidgetRow hidden = scrolled_away(widget(8, "button", "Clear cache", {{0, 900}, {100, 920}}));
  f.show(kSettings, {hidden});
  const ClickParams plain{};
  struct Case {
    std::string name;
    PlannedSteps planned;
    Strings after;
  };
  // Three ways in with one shared detour: each starts with the same scroll and wait and differs
  // only in what its call does afterwards. `after` holds those later steps.
  Case cases[] = {
      {"ui_click", plan_widget_click(f.app, kSettings, hidden, plain), {"[settings] click #8"}},
      {"ui_click_label",
       plan_label_click(f.app, kSettings, hidden, plain),
       {"note: clicked button `Clear cache` at (50, 910)", "[settings] click #8"}},
      {"ui_set_value",
       plan_widget_set_value(f.app, kSettings, hidden, set_value(kSettings, "Clear cache", true)),
       {"note: button `Clear cache` set to true", "[settings] click #8"}},
  };
  for (Case& c : cases) {
    ASSERT_TRUE(c.planned) << c.name << ": " << c.planned.error();
    // The click itself must not be in the plan yet, since the place of the widget changes while
    // scrolling.
    EXPECT_EQ(describe_steps(*c.planned),
              (Strings{"note: scrolled button `Clear cache` into view", "[settings] scroll #8", "wait Visible #8", "call"}))
        << c.name;
    // Scrolling gets 3 seconds, against 5 for the list of a combo box to open.
    EXPECT_EQ(std::get<DriveStep::Wait>((*c.planned)[2].kind).deadline, seconds_after_now(3)) << c.name;
  }
  // the widget went away meanwhile: every after-scroll action fails the job
  f.show(kSettings, {widget(9, "button", "Other", {{0, 0}, {100, 20}})});
  // The call looks at the current rows again instead of trusting the one it was planned with, so a
  // widget that is gone is not clicked.
  for (Case& c : cases)
    EXPECT_EQ(Fixture::texts(f.run_call(*c.planned, 3)), Strings{"refused: the widget went away while scrolling to it"})
        << c.name;
  // it showed: the action acts on it as it would have at once
  for (Case& c : cases) {
    // Planned afresh, because the calls of the first plans have already been run in the loop
    // above.
    auto replanned = c.name == "ui_click"         ? plan_widget_click(f.app, kSettings, hidden, plain)
                     : c.name == "ui_click_label" ? plan_label_click(f.app, kSettings, hidden, plain)
                                                  : plan_widget_set_value(f.app, kSettings, hidden,
                                                                          set_value(kSettings, "Clear cache", true));
    // The same widget, id 8, now with its full area in view.
    f.show(kSettings, {widget(8, "button", "Clear cache", {{0, 900}, {100, 920}})});
    EXPECT_EQ(Fixture::texts(f.run_call(*replanned, 3)), c.after) << c.name;
  }
}

TEST(GarmentListRows, ARowNotLaidOutIsScrolledToWaitedForAndThenActedOn) {
  Fixture f;
  windows::open(f.app.windows.manage_wardrobe);
  // The app knows three garments, but the frame below has laid out only the first. Boots can be
  // found in this list alone, at row 1.
  f.app.wardrobe.manage_rows = {"Jacket", "Boots", "Hat"};
  f.show(kWardrobe, {widget(1, "listitem", "Jacket", {{0, 0}, {200, 20}}),
                     widget(2, "checkbox", "Include Jacket", {{210, 0}, {230, 20}})});
  // Ten seconds before the clock's time, to tell a deadline counted from this instant from one
  // counted from now.
  const DriveInstant read_at = seconds_after_now(-10);

  // No checkbox has this label yet. The text after `include` leads to the garment Boots, whose row
  // has to be drawn before its checkbox exists.
  auto steps = plan_set_value(f.app, set_value(kWardrobe, "include boots", true, std::nullopt, "checkbox"), read_at);
  ASSERT_TRUE(steps) << steps.error();
  // The first call asks the list to scroll, the wait ends when the row's widget turns up, and the
  // second call does what was asked in the first place.
  EXPECT_EQ(describe_steps(*steps),
            (Strings{"note: scrolled the list to `Boots` (row 1)", "call", "wait Widget `Boots`", "call"}));
  // 490 + 3 = 493 s. Counted from the clock it would be 503.
  EXPECT_EQ(std::get<DriveStep::Wait>((*steps)[2].kind).deadline, read_at + std::chrono::seconds(3));

  // Starts the count again, so that the repaint checked below can come only from the call.
  f.host->clear_repaints();
  EXPECT_EQ(Fixture::texts(f.run_call(*steps, 1)), Strings{});
  // The window and the tab have separate lists. Only the window's list may scroll here, or the
  // wait would look for a row that never shows.
  EXPECT_EQ(f.app.wardrobe.manage_scroll_to, 1u);
  EXPECT_FALSE(f.app.wardrobe.tab_scroll_to);
  EXPECT_GT(f.host->repaints, 0);

  gui::WidgetRow include = widget(4, "checkbox", "Include Boots", {{210, 40}, {230, 60}});
  // A known state that differs from the wanted one, so the plan must click.
  include.toggled = false;
  f.show(kWardrobe, {widget(3, "listitem", "Boots", {{0, 40}, {200, 60}}), include});
  // The later call searches the new rows, so it uses id 4, which did not exist when the plan was
  // made.
  EXPECT_EQ(Fixture::texts(f.run_call(*steps, 3)),
            (Strings{"note: checkbox `Include Boots` set to true", "[wardrobe] click #4"}));

  // ui_click_label in the Wardrobe tab of the main window, list 0
  f.app.main_window.side_tab = SideTab::Wardrobe;
  f.app.wardrobe.tab_rows = {"Tab Jacket", "Tab Boots"};
  f.show(kMain, {widget(1, "listitem", "Tab Jacket", {{0, 0}, {200, 20}})});
  // The same detour for a click in the main window, this time through the rows of the tab.
  auto click = plan_click_label(f.app, {kMain, "tab boots", std::nullopt, std::nullopt}, {}, read_at);
  ASSERT_TRUE(click) << click.error();
  EXPECT_EQ(describe_steps(*click),
            (Strings{"note: scrolled the list to `Tab Boots` (row 1)", "call", "wait Widget `Tab Boots`", "call"}));
  EXPECT_EQ(Fixture::texts(f.run_call(*click, 1)), Strings{});
  EXPECT_EQ(f.app.wardrobe.tab_scroll_to, 1u);
  // The row appears under a new id and in a new place, and the click has to follow it there.
  f.show(kMain, {widget(5, "listitem", "Tab Boots", {{0, 40}, {200, 60}})});
  // The main window takes real pointer events, so the click goes to the centre of the row, ((0 +
  // 200) / 2, (40 + 60) / 2) = (100, 50).
  EXPECT_EQ(Fixture::texts(f.run_call(*click, 3)),
            (Strings{"note: clicked listitem `Tab Boots` at (100, 50)", "move 100,50", "press left 100,50",
                     "release left 100,50"}));

  // no row either: the search's refusal; several matches are never followed into the list
  EXPECT_EQ(Fixture::texts(plan_click_label(f.app, {kMain, "scarf", std::nullopt, std::nullopt}, {}, read_at)),
            Strings{"refused: no widget labelled `scarf` in the main window; see ui_find"});
  // Two garments with one name. Scrolling to either would be a guess, so the caller is asked to
  // choose.
  f.show(kMain, {widget(5, "listitem", "Tab Boots", {{0, 40}, {200, 60}}),
                 widget(6, "listitem", "Tab Boots", {{0, 60}, {200, 80}})});
  EXPECT_EQ(Fixture::texts(plan_click_label(f.app, {kMain, "tab boots", std::nullopt, std::nullopt}, {}, read_at)),
            Strings{"refused: 2 widgets match `tab boots`: listitem `Tab Boots` at (100, 50), listitem `Tab Boots` at "
                    "(100, 70); pass role or index"});
}

TEST(FindValueBox, TheLeftmostSpinButtonRightOfTheSliderOnItsLine) {
  const gui::WidgetRow slider = widget(1, "slider", "Waist", {{10, 10}, {210, 30}});
  struct Case {
    std::string name;
    std::vector<gui::WidgetRow> rows;
    std::optional<uint64_t> id;
  };
  // The slider ends at x 210 and spans y 10 to 30. A box that starts at 209.5 still counts as
  // beside it, so a small overlap is allowed. With two boxes the one at 220 wins over the one at
  // 300 although it comes later in the list. A box that ends at x 9 or starts at y 40 belongs to
  // something else.
  const Case cases[] = {
      {"beside", {slider, widget(2, "spinbutton", "", {{209.5f, 8}, {260, 32}})}, 2},
      {"leftmost of two", {slider, widget(3, "spinbutton", "", {{300, 8}, {360, 32}}),
                           widget(2, "spinbutton", "", {{220, 8}, {260, 32}})}, 2},
      {"left of the slider", {slider, widget(2, "spinbutton", "", {{0, 8}, {9, 32}})}, std::nullopt},
      {"on another line", {slider, widget(2, "spinbutton", "", {{220, 40}, {260, 60}})}, std::nullopt},
      {"not a value box", {slider, widget(2, "button", "", {{220, 8}, {260, 32}})}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto box = find_value_box(c.rows, slider);
    EXPECT_EQ(box ? std::optional(box->id) : std::nullopt, c.id) << c.name;
  }
}

TEST(SliderValueX, TheValueBetweenTheInsetEndsClampedToTheRange) {
  const gui::Rect rect{{10, 0}, {210, 25}};  // inset 4.5
  // The lowest value sits at the left end moved in by the inset, 10 + 4.5, and not at the edge of
  // the rectangle.
  EXPECT_FLOAT_EQ(slider_value_x(rect, 0, 10, 0), 14.5f);
  // Half of the range is half of the way between the ends: 14.5 + (205.5 - 14.5) * 5 / 10 = 110.
  EXPECT_FLOAT_EQ(slider_value_x(rect, 0, 10, 5), 110.0f);
  // 99 is taken as 10, so the handle never leaves the slider.
  EXPECT_FLOAT_EQ(slider_value_x(rect, 0, 10, 99), 205.5f);
  // With both ends at 1 the share of the way would be a division by zero; the left end is the
  // answer instead.
  EXPECT_FLOAT_EQ(slider_value_x(rect, 1, 1, 5), 14.5f);  // no range to speak of
}

}  // namespace tvl::app::agent::widget_actions_test
