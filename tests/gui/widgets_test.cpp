/*
 * Drives the widgets one by one in a headless window and checks three things: the value the caller
 * holds, the response returned, and the row recorded for accessibility. A typical test draws a
 * frame, finds a widget by label and role, pushes pointer, key, text or accessibility events, and
 * draws again before checking. Events take effect only when a frame is drawn, so the number and
 * order of frames matter. Tests about colours and the gliding underline read the vertices ImGui
 * produced. Those that change the display switches create a SwitchesGuard first, so that the old
 * switches come back.
 */
#include "gui/controls.h"
#include "gui/widgets.h"
#include "headless.h"
#include "switches_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>
#include <imgui.h>
#include <imgui_internal.h>

namespace tvl::gui {
namespace {

using testing::HeadlessWindow;

using testing::SwitchesGuard;

// The x range of the yellow underline bar in the last frame: vertices in the theme's yellow
// below the tab labels.
std::pair<float, float> underline_span(float below_y) {
  // The draw data belongs to the current ImGui context and holds the last rendered frame, so a
  // frame must have been drawn first.
  const ImDrawData* data = ImGui::GetDrawData();
  const ImU32 yellow = to_packed(palette().yellow);
  // Inverted bounds mean "nothing yet". If no yellow vertex is found they are returned as they
  // are, and the callers' comparisons fail.
  float lo = 1e9f, hi = -1e9f;
  for (int n = 0; n < data->CmdListsCount; ++n)
    for (const ImDrawVert& v : data->CmdLists[n]->VtxBuffer)
      if (v.col == yellow && v.pos.y > below_y) {
        lo = std::min(lo, v.pos.x);
        hi = std::max(hi, v.pos.x);
      }
  return {lo, hi};
}

// Follows one selection change from the click to the end of the animation. One result is stored
// for every frame, so a change reported twice would show in the count.
TEST(TabBar, ReportsAChangeOnceAndGlidesItsUnderline) {
  SwitchesGuard guard;
  // The glide needs motion to be on, so the switches are set here instead of being taken from
  // whatever ran before.
  set_display_switches({});
  HeadlessWindow window;
  int selected = 0;
  std::vector<bool> changes;
  auto draw = [&] { changes.push_back(tab_bar_settings(selected)); };
  window.frame(draw);
  const WidgetRow* general = window.find("General", "tab");
  const WidgetRow* display = window.find("Display", "tab");
  ASSERT_TRUE(general && display);
  EXPECT_EQ(general->toggled, true);
  EXPECT_EQ(display->toggled, false);
  const Rect general_rect = general->rect, display_rect = display->rect;
  // One point above the tabs' lower edge: vertices higher up, such as those of the labels, are
  // ignored and the underline is left.
  const float strip_y = general_rect.max.y - 1.0f;

  // Clicking the tab that is already selected changes nothing.
  changes.clear();
  window.click(general_rect.center(), draw);
  EXPECT_EQ(std::count(changes.begin(), changes.end(), true), 0);
  EXPECT_EQ(selected, 0);

  changes.clear();
  // A click takes several frames, yet only one of them may report the change.
  window.click(display_rect.center(), draw);
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(std::count(changes.begin(), changes.end(), true), 1);
  EXPECT_TRUE(changes.back());  // the release frame

  // 0.18 s glide from the frame the new tab is drawn selected: soon the bar is between the
  // two tabs, then it arrives.
  window.frame(draw);
  window.frame(draw);
  auto [left, right] = underline_span(strip_y);
  EXPECT_GT(left, general_rect.min.x + 1.0f);
  EXPECT_LT(left, display_rect.min.x - 1.0f);
  // Enough frames for the rest of the glide; after them the bar must match the tab's edges to half
  // a point.
  for (int i = 0; i < 15; ++i) window.frame(draw);
  std::tie(left, right) = underline_span(strip_y);
  EXPECT_NEAR(left, display_rect.min.x, 0.5f);
  EXPECT_NEAR(right, display_rect.max.x, 0.5f);
}

// With reduced motion a single frame is enough for the bar to reach its new place, both for a real
// tab and for a value that names none.
TEST(TabBar, JumpsWithReduceMotionAndSpansTheRowWhenNothingIsSelected) {
  SwitchesGuard guard;
  set_display_switches({.reduce_motion = true});
  HeadlessWindow window;
  int selected = 0;
  auto draw = [&] { tab_bar_side(selected); };
  window.frame(draw);
  const Rect body = window.find("Body", "tab")->rect;
  const Rect inspector = window.find("Inspector", "tab")->rect;
  // The value is changed by the caller and not by a click, so the underline has to follow the
  // variable itself.
  selected = 3;
  window.frame(draw);
  auto [left, right] = underline_span(body.max.y - 1.0f);
  EXPECT_NEAR(left, inspector.min.x, 0.5f);

  // 42 belongs to no tab, so the bar runs from the left edge of the first tab to the right edge of
  // the last.
  selected = 42;
  window.frame(draw);
  std::tie(left, right) = underline_span(body.max.y - 1.0f);
  EXPECT_NEAR(left, body.min.x, 0.5f);
  EXPECT_NEAR(right, inspector.max.x, 0.5f);
}

// These buttons are found by their hover text, which serves as their recorded label.
TEST(IconButtons, RecordTheirHoverTextAndSelection) {
  HeadlessWindow window;
  int clicks = 0;
  auto draw = [&] {
    shading_mode_button(Shading::Mesh, true, "Mesh: wireframe");
    if (reset_view_button(false, "Reset view (Home)").clicked) ++clicks;
  };
  window.frame(draw);
  const WidgetRow* mesh = window.find("Mesh: wireframe", "button");
  const WidgetRow* home = window.find("Reset view (Home)", "button");
  ASSERT_TRUE(mesh && home);
  EXPECT_EQ(mesh->toggled, true);
  EXPECT_EQ(home->toggled, false);
  EXPECT_EQ(mesh->rect.size(), (Vec2{28.0f, 26.0f}));
  // Copied now, because the click below draws new frames and the position is needed again for the
  // hover.
  const Vec2 home_center = home->rect.center();
  window.click(home_center, draw);
  EXPECT_EQ(clicks, 1);
  // Hovering shows the hover text as a tooltip, recorded on the tooltip layer.
  window.push(PointerMoved{home_center});
  window.frame(draw);
  window.frame(draw);
  // The button's own row has the same text as its label, so the tooltip is recognised by role,
  // value and layer together.
  bool tooltip = false;
  for (const WidgetRow& row : window.widgets().rows)
    tooltip |= row.role == "label" && row.value == "Reset view (Home)" && row.layer && row.layer->order == kLayerTooltip;
  EXPECT_TRUE(tooltip);
}

// Sends a disabled button a pointer click and an accessibility click, then enables it and repeats
// the request.
TEST(PrimaryButton, DisabledIgnoresClicksAndRequestsAndIsRecordedDisabled) {
  HeadlessWindow window;
  bool enabled = false;
  int clicks = 0;
  auto draw = [&] {
    if (primary_button("DEPLOY MOD", enabled).clicked) ++clicks;
  };
  window.frame(draw);
  const WidgetRow* row = window.find("DEPLOY MOD", "button");
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->enabled);
  EXPECT_EQ(row->rect.height(), 36.0f);
  EXPECT_EQ(row->rect.width(), 800.0f);
  // The same id is used before and after enabling, so a request can be addressed to the button in
  // either state.
  const uint64_t id = row->id;
  window.click(row->rect.center(), draw);
  window.push(AccessRequest{id, AccessAction::Click, 0.0});
  window.frame(draw);
  EXPECT_EQ(clicks, 0);

  // `draw` reads this variable by reference, so the next frame draws the button enabled.
  enabled = true;
  window.push(AccessRequest{id, AccessAction::Click, 0.0});
  window.frame(draw);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(window.find("DEPLOY MOD")->enabled);
}

TEST(CaptionButtons, RecordOnlyTheirLabel) {
  HeadlessWindow window;
  window.frame([] {
    close_x_button("Close", true);
    maximize_button("Maximize", false, false);
  });
  const WidgetRow* close = window.find("Close", "button");
  ASSERT_NE(close, nullptr);
  // No toggle state at all, unlike the icon buttons above, which record true or false.
  EXPECT_FALSE(close->toggled.has_value());
  EXPECT_EQ(close->rect.size(), (Vec2{46.0f, 30.0f}));
}

// Goes through the three ways to change the box in turn: the pointer turns it on, a Click request
// turns it off, and SetValue with 1.0 turns it on again.
TEST(Checkbox, TogglesOnAClickAndOnAccessibilityRequests) {
  HeadlessWindow window;
  bool value = false;
  auto draw = [&] { checkbox("Enable preview blur", value); };
  window.frame(draw);
  const WidgetRow* row = window.find("Enable preview blur", "checkbox");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->toggled, false);
  const uint64_t id = row->id;
  window.click(row->rect.center(), draw);
  EXPECT_TRUE(value);
  window.push(AccessRequest{id, AccessAction::Click, 0.0});
  window.frame(draw);
  EXPECT_FALSE(value);
  window.push(AccessRequest{id, AccessAction::SetValue, 1.0});
  window.frame(draw);
  EXPECT_TRUE(value);
  EXPECT_EQ(window.find("Enable preview blur")->toggled, true);
}

TEST(TextField, TypesReplacesAndErases) {
  HeadlessWindow window;
  std::string text;
  auto draw = [&] { text_field("##mod", text, "Mod name"); };
  window.frame(draw);
  const WidgetRow* row = window.find("Mod name", "textinput");
  ASSERT_NE(row, nullptr);  // the placeholder stands in for the label
  window.click(row->rect.center(), draw);
  // Each character gets its own frame, as with ordinary typing.
  for (const char* c : {"h", "e", "l", "l", "o"}) {
    window.push(TextEvent{c});
    window.frame(draw);
  }
  EXPECT_EQ(text, "hello");
  window.push(KeyEvent{Key::Backspace, true, false, {}});
  window.frame(draw);
  window.push(KeyEvent{Key::Backspace, false, false, {}});
  window.frame(draw);
  EXPECT_EQ(text, "hell");
  // Select-all, with both ctrl and command set, so that the next text replaces "hell" and is not
  // added to it.
  window.push(KeyEvent{Key::A, true, false, {.ctrl = true, .command = true}});
  window.frame(draw);
  window.push(KeyEvent{Key::A, false, false, {}});
  window.push(TextEvent{"new"});
  // The key release and the text are queued together, and ImGui may spread queued events over
  // several frames, so two are drawn.
  window.frame(draw);
  window.frame(draw);
  EXPECT_EQ(text, "new");
  EXPECT_EQ(window.find("Mod name")->value, "new");
}

// Clicks a one-widget window's field, moves to the end of its text and types `typed`.
std::string typed_into(bool multiline, const std::string& start, const std::string& typed) {
  // Both kinds of field get the same limit of 5 and the same accessible label, so one set of cases
  // covers single-line and multi-line input.
  HeadlessWindow window;
  std::string text = start;
  auto draw = [&] {
    if (multiline) text_area("##limited", text, {}, "hint", "Limited", 5);
    else text_field("##limited", text, {}, 0.0f, "Limited", 5);
  };
  window.frame(draw);
  window.click(window.find("Limited")->rect.center(), draw);
  // The click may put the cursor anywhere in the text; End moves it behind the last character, so
  // that `typed` is appended.
  window.push(KeyEvent{Key::End, true, false, {}});
  window.frame(draw);
  window.push(KeyEvent{Key::End, false, false, {}});
  // The whole string arrives as one event, so the limit has to cut inside it and not just refuse
  // later events.
  window.push(TextEvent{typed});
  window.frame(draw);
  window.frame(draw);
  return text;
}

TEST(TextField, ACharacterLimitKeepsTheBeginningOfWhatIsTyped) {
  struct Case {
    const char* name;
    std::string start, typed, expected;
  };
  const Case cases[] = {
      {"fits", "ab", "cd", "abcd"},
      {"cut to the limit, counted in characters", "ab", "\u00e9fghij", "ab\u00e9fg"},
      {"full", "abcde", "x", "abcde"},
      {"longer than the limit from outside: kept, nothing added", "abcdefg", "x", "abcdefg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(typed_into(false, c.start, c.typed), c.expected) << c.name;
    EXPECT_EQ(typed_into(true, c.start, c.typed), c.expected) << c.name << " (multi-line)";
  }
}

TEST(TextField, FocusRequestTakesTextInTheSameFrame) {
  HeadlessWindow window;
  std::string text;
  std::string secret = "hunter2";
  auto draw = [&] {
    text_field("Name", text);
    password_field("Token", secret);
  };
  window.frame(draw);
  // The text is queued right behind the focus request, before any frame has drawn the field with
  // focus. All three letters must still arrive.
  window.push(AccessRequest{window.find("Name")->id, AccessAction::Focus, 0.0});
  window.push(TextEvent{"abc"});
  window.frames_until_idle(draw);
  window.frame(draw);
  EXPECT_EQ(text, "abc");
  // A password's characters never reach the widget rows.
  EXPECT_FALSE(window.find("Token", "passwordinput")->value.has_value());
}

// Scrolls to a button outside the visible part of a list by request, then clicks it by request.
TEST(ScrollIntoView, BringsAWidgetBackAndThenClicksIt) {
  HeadlessWindow window;
  int clicks = 0;
  auto draw = [&] {
    // At 120 points the pane is too low for thirty rows of text, so the button after them starts
    // out of view, though it is still recorded.
    ImGui::BeginChild("##list", ImVec2(300, 120), true);
    for (int i = 0; i < 30; ++i) label("Row " + std::to_string(i));
    if (button("FAR BUTTON").clicked) ++clicks;
    ImGui::EndChild();
  };
  window.frame(draw);
  const WidgetRow* far = window.find("FAR BUTTON");
  ASSERT_NE(far, nullptr);
  EXPECT_FALSE(is_visible(*far));
  const uint64_t id = far->id;
  window.push(AccessRequest{id, AccessAction::ScrollIntoView, 0.0});
  // ImGui applies a scroll position when the window next begins, so the row is read after a second
  // frame.
  window.frame(draw);
  window.frame(draw);
  // Looked up again because the earlier row describes a frame from before the scroll; the id must
  // be unchanged.
  far = window.find("FAR BUTTON");
  ASSERT_NE(far, nullptr);
  EXPECT_TRUE(is_visible(*far));
  EXPECT_EQ(far->id, id);
  window.push(AccessRequest{id, AccessAction::Click, 0.0});
  window.frame(draw);
  EXPECT_EQ(clicks, 1);
}

// Folds only the first of two sections and checks that the second keeps its state and its content.
TEST(CollapsibleSection, EachTitleRemembersItsOwnFolding) {
  HeadlessWindow window;
  auto draw = [&] {
    collapsible_section("Fit", [] { label("fit body"); });
    collapsible_section("Garments", [] { label("garments body"); });
  };
  window.frame(draw);
  const WidgetRow* fit = window.find("Fit", "disclosuretriangle");
  ASSERT_NE(fit, nullptr);
  EXPECT_EQ(fit->toggled, true);
  window.push(AccessRequest{fit->id, AccessAction::Click, 0.0});
  window.frame(draw);
  window.frame(draw);
  EXPECT_EQ(window.find("Fit")->toggled, false);
  EXPECT_EQ(window.find("Garments")->toggled, true);
  // A folded section must not draw its body. Labels carry their text as value, so the bodies are
  // searched for there.
  bool fit_body = false, garments_body = false;
  for (const WidgetRow& row : window.widgets().rows) {
    fit_body |= row.value == "fit body";
    garments_body |= row.value == "garments body";
  }
  EXPECT_FALSE(fit_body);
  EXPECT_TRUE(garments_body);
}

TEST(ComboBox, OpensOnRequestAndListsItsEntriesOnAPopupLayer) {
  HeadlessWindow window;
  const std::vector<std::string> entries = {"body", "project", "nothing"};
  int selected = 0;
  auto draw = [&] { combo_box("On start, open", selected, entries); };
  window.frame(draw);
  const WidgetRow* combo = window.find("On start, open", "combobox");
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->value, "body");
  window.push(AccessRequest{combo->id, AccessAction::Click, 0.0});
  // The first frame handles the request; after the second, the entries are there to be found.
  window.frame(draw);
  window.frame(draw);
  const WidgetRow* entry = window.find("nothing", "listitem");
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(entry->layer.has_value());
  // The entries belong to a layer above the window that holds the combo box.
  EXPECT_EQ(entry->layer->order, kLayerForeground);
  window.click(entry->rect.center(), draw);
  EXPECT_EQ(selected, 2);
  window.frame(draw);
  EXPECT_EQ(window.find("On start, open")->value, "nothing");
  // Picking an entry closes the list, so its rows are gone while the box shows the new value.
  EXPECT_EQ(window.find("nothing", "listitem"), nullptr);
}

TEST(Slider, RecordsItsNumberAndRangeAndTakesClampedValues) {
  HeadlessWindow window;
  float value = 1.0f;
  auto draw = [&] { slider("Intensity", value, 0.0f, 2.0f); };
  window.frame(draw);
  const WidgetRow* row = window.find("Intensity", "slider");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->number, 1.0);
  EXPECT_EQ(row->range, (std::pair<double, double>{0.0, 2.0}));
  // 5.0 lies above the range 0 to 2, so the value ends at 2.0 and the row reports the same number.
  window.push(AccessRequest{row->id, AccessAction::SetValue, 5.0});
  window.frame(draw);
  EXPECT_EQ(value, 2.0f);
  EXPECT_EQ(window.find("Intensity")->number, 2.0);
}

// Drags over the whole rail, releases near its end, and then sets a value by request. The
// responses of all frames are kept, so that the end of the drag can be counted and placed in the
// right frame.
TEST(Slider, ReportsTheEndOfADragOnceAndKeepsToItsSteps) {
  HeadlessWindow window;
  float value = 100.0f;
  std::vector<Response> seen;
  // The steps of 5 count from the lower end, 75. "##scale" draws no label, so the name "Scale" is
  // passed separately for the recorder.
  auto draw = [&] { seen.push_back(slider("##scale", value, 75.0f, 200.0f, "%.0f", "Scale", 5.0f)); };
  window.frame(draw);
  const Rect rail = window.find("Scale", "slider")->rect;
  const float y = (rail.min.y + rail.max.y) / 2.0f;
  seen.clear();
  window.push(PointerMoved{{rail.min.x + 30.0f, y}});
  window.frame(draw);
  window.push(PointerButtonEvent{{rail.min.x + 30.0f, y}, PointerButton::Left, true, {}});
  window.frame(draw);
  // The pointer moves 17 points at a time, with no regard to the slider's steps, so values on a
  // step come from the rounding and not from the positions.
  for (float x = rail.min.x + 30.0f; x < rail.max.x; x += 17.0f) {
    window.push(PointerMoved{{x, y}});
    window.frame(draw);
    EXPECT_EQ(std::fmod(value - 75.0f, 5.0f), 0.0f) << value;
    EXPECT_TRUE(seen.back().pressed);
    EXPECT_FALSE(seen.back().drag_stopped);
  }
  window.push(PointerButtonEvent{{rail.max.x - 1.0f, y}, PointerButton::Left, false, {}});
  window.frame(draw);
  // One frame takes the release and one follows it, so the release is the second-last response,
  // and a repeated report would raise the count to two.
  window.frame(draw);
  int stops = 0;
  for (const Response& r : seen) stops += r.drag_stopped ? 1 : 0;
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(seen[seen.size() - 2].drag_stopped) << "in the frame of the release";
  EXPECT_TRUE(seen[seen.size() - 2].lost_focus);

  // A value set by request changes it without a drag, onto a step.
  seen.clear();
  window.push(AccessRequest{window.find("Scale", "slider")->id, AccessAction::SetValue, 123.0});
  window.frame(draw);
  // 123 is 48 above the lower end, or 9.6 steps; rounded to 10 steps this gives 75 + 50 = 125.
  EXPECT_EQ(value, 125.0f);
  EXPECT_TRUE(seen.back().changed);
  EXPECT_FALSE(seen.back().drag_stopped);
}

// Leaving the field by Tab or by Enter must be reported in exactly one frame, and not at all while
// text is being typed.
TEST(TextField, ReportsLeavingOnceOnTabOrEnter) {
  for (Key leave : {Key::Tab, Key::Enter}) {
    HeadlessWindow window;
    std::string first, second;
    std::vector<Response> seen;
    auto draw = [&] {
      seen.push_back(text_field("First", first));
      // Gives Tab another field to move to.
      text_field("Second", second);
    };
    window.frame(draw);
    window.push(AccessRequest{window.find("First")->id, AccessAction::Focus, 0.0});
    window.push(TextEvent{"abc"});
    window.frames_until_idle(draw);
    window.frame(draw);
    ASSERT_EQ(first, "abc");
    for (const Response& r : seen) EXPECT_FALSE(r.lost_focus);
    // From here on the list holds only the frames of the key press and after it, so the count
    // belongs to leaving.
    seen.clear();
    window.push(KeyEvent{leave, true, false, {}});
    window.frame(draw);
    window.push(KeyEvent{leave, false, false, {}});
    window.frame(draw);
    window.frame(draw);
    int left = 0;
    for (const Response& r : seen) left += r.lost_focus ? 1 : 0;
    EXPECT_EQ(left, 1) << key_name(leave);
  }
}

// Four labels are drawn and three rows recorded, as the empty one is skipped. The two "Twice"
// labels have the same text and still need different ids.
TEST(Labels, CarryTheirTextAsValueAndEmptyOnesAreLeftOut) {
  HeadlessWindow window;
  window.frame([] {
    label("");
    label(field_label("FIELD"));
    label("Twice");
    label("Twice");
  });
  const auto& rows = window.widgets().rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].role, "label");
  EXPECT_FALSE(rows[0].label.has_value());
  EXPECT_EQ(rows[0].value, "FIELD");
  EXPECT_NE(rows[1].id, rows[2].id);
}

TEST(ComboBox, ItsListIsInPlaceInTheFrameThatOpensIt) {
  HeadlessWindow window;
  const std::vector<std::string> entries = {"body", "project", "nothing"};
  int selected = 0;
  auto draw = [&] {
    // Away from the window's corner, so that a list opened at a default place would not pass as
    // being under the box.
    ImGui::SetCursorPos(ImVec2(200.0f, 150.0f));
    combo_box("On start, open", selected, entries);
  };
  window.frame(draw);
  const Rect box = window.find("On start, open", "combobox")->rect;
  // the click's release opens the list: the rows of that very frame are already where the
  // list stays, so an entry read from them is clicked where it is
  window.click(box.center(), draw);
  // Read without drawing another frame, since the point is where the rows are in the frame that
  // opened the list.
  const WidgetRow* entry = window.find("project", "listitem");
  ASSERT_NE(entry, nullptr);
  // The entry must start at or below the box's lower edge, with one point of tolerance; the 12
  // points sideways leave room for the list's padding.
  EXPECT_GE(entry->rect.min.y, box.max.y - 1.0f);
  EXPECT_NEAR(entry->rect.min.x, box.min.x, 12.0f);
  window.click(entry->rect.center(), draw);
  EXPECT_EQ(selected, 1);
}

// Picks an entry with one held press, first with a frame for each event, then with all events
// queued at once, and last checks that two separate clicks open and close the list.
TEST(ComboBox, APressADragOntoAnEntryAndAReleaseTherePicksIt) {
  HeadlessWindow window;
  const std::vector<std::string> entries = {"Player body (feminine)", "Player body (masculine)", "Panam"};
  int selected = 0;
  auto draw = [&] {
    ImGui::SetCursorPos(ImVec2(100.0f, 50.0f));
    combo_box("Body", selected, entries);
  };
  window.frame(draw);
  const Vec2 box = window.find("Body", "combobox")->rect.center();
  window.push(PointerMoved{box});
  window.frame(draw);
  window.push(PointerButtonEvent{box, PointerButton::Left, true, {}});
  window.frame(draw);
  // the list is there while the button is still held
  window.frame(draw);
  const WidgetRow* second = window.find("Player body (masculine)", "listitem");
  ASSERT_NE(second, nullptr);
  const Vec2 entry = second->rect.center();
  // A stop halfway makes the pointer travel over the list as in a real drag, not jump to the
  // entry.
  window.push(PointerMoved{{box.x, (box.y + entry.y) * 0.5f}});
  window.frame(draw);
  window.push(PointerMoved{entry});
  window.frame(draw);
  window.push(PointerButtonEvent{entry, PointerButton::Left, false, {}});
  window.frames_until_idle(draw);
  window.frame(draw);
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(window.find("Player body (feminine)", "listitem"), nullptr) << "the list closed";

  // on a slow machine the press, the moves and the release reach one frame together: the
  // press is taken where it happened and the release waits for the list it opened
  window.push(PointerMoved{box});
  window.frame(draw);
  // The second entry's centre is about two rows below the box's centre, so half that distance is
  // one row, and adding it to the second entry reaches the third.
  const Vec2 third = {entry.x, entry.y + (entry.y - box.y) * 0.5f};
  window.push(PointerButtonEvent{box, PointerButton::Left, true, {}});
  window.push(PointerMoved{{box.x, (box.y + third.y) * 0.5f}});
  window.push(PointerMoved{third});
  window.push(PointerButtonEvent{third, PointerButton::Left, false, {}});
  // The queued events may need several frames to be taken in, so frames are drawn until nothing is
  // pending.
  window.frames_until_idle(draw);
  window.frame(draw);
  EXPECT_EQ(selected, 2) << "the third body, reached in one burst of events";

  // a click on the box opens the list and a second click on the box closes it again
  window.click(box, draw);
  window.frame(draw);
  EXPECT_NE(window.find("Panam", "listitem"), nullptr);
  window.click(box, draw);
  window.frame(draw);
  window.frame(draw);
  EXPECT_EQ(window.find("Panam", "listitem"), nullptr);
  // Closing the list by the second click on the box leaves the earlier choice alone.
  EXPECT_EQ(selected, 2);
}

// The text is pushed straight after the click, with no frame between, so the box must not lose
// input that arrives as editing starts. Enter then completes the entry.
TEST(ValueBox, TakesAValueTypedRightAfterTheClickThatStartsEditing) {
  HeadlessWindow window;
  float value = 0.0f;
  auto draw = [&] { value_box("##size", value, 0.01f, -1.0f, 1.0f, "%.2f", "Breast size"); };
  window.frame(draw);
  // the click's release asks for editing; the text arrives in the frame that starts it
  window.click(window.find("Breast size", "spinbutton")->rect.center(), draw);
  window.push(TextEvent{"0.5"});
  window.frame(draw);
  window.push(KeyEvent{Key::Enter, true, false, {}});
  window.frame(draw);
  window.push(KeyEvent{Key::Enter, false, false, {}});
  window.frames_until_idle(draw);
  EXPECT_FLOAT_EQ(value, 0.5f);
}

// Whether the last frame drew a vertex of `color` inside `rect` (grown by a point), in the
// window named `only` when given, else in any window.
bool drew_color(ImU32 color, Rect rect, const char* only = nullptr) {
  // Colours are compared exactly, alpha included; this is what separates two borders of the same
  // cyan. It reads the current ImGui context after a frame.
  for (const ImGuiWindow* window : GImGui->Windows) {
    // An inactive window can still hold vertices from an earlier frame, so it is skipped.
    if (!window->Active || (only != nullptr && std::string_view(window->Name) != only)) continue;
    for (const ImDrawVert& v : window->DrawList->VtxBuffer)
      if (v.col == color && v.pos.x >= rect.min.x - 1.0f && v.pos.x <= rect.max.x + 1.0f &&
          v.pos.y >= rect.min.y - 1.0f && v.pos.y <= rect.max.y + 1.0f)
        return true;
  }
  return false;
}

Rect rect_of(const ImGuiWindow* window) {
  return {{window->Pos.x, window->Pos.y}, {window->Pos.x + window->Size.x, window->Pos.y + window->Size.y}};
}

// Draws one of each interactive widget, a floating window, a tooltip and an open combo list
// together, then looks for the two border colours on their rectangles.
TEST(ThemeBorders, WindowsAndPopupsInCyanAt120InteractiveWidgetsInCyanAt70) {
  SwitchesGuard guard;
  set_display_switches({});
  // The two colours differ only in alpha, 120 for windows and popups and 70 for widgets.
  const ImU32 window_border = to_packed(palette().cyan.at_alpha(120));
  const ImU32 widget_border = to_packed(palette().cyan.at_alpha(70));
  EXPECT_EQ(to_packed(idle_widget_border()), widget_border);
  HeadlessWindow window({800.0f, 600.0f});
  bool ticked = false;
  float amount = 0.5f, width = 1.0f;
  std::string name = "text";
  int choice = 0;
  const std::vector<std::string> choices = {"first", "second"};
  // Filled inside `draw`, because a window's rectangle can be asked for while it is the current
  // one. It is cleared in every frame, so it describes the last frame alone.
  std::vector<std::pair<std::string, Rect>> windows;  // the floating windows of the frame
  auto draw = [&] {
    windows.clear();
    button("OK");
    checkbox("Tick", ticked);
    text_field("Name", name);
    slider("Amount", amount, 0.0f, 1.0f);
    value_box("Width", width, 0.1f, 0.0f, 10.0f);
    combo_box("Choice", choice, choices);
    // Placed well away from the widgets at the upper left, so that their borders are not mixed up.
    ImGui::SetNextWindowPos(ImVec2(500.0f, 300.0f));
    ImGui::SetNextWindowSize(ImVec2(200.0f, 120.0f));
    ImGui::Begin("Floating", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
    label("a window");
    windows.push_back({"a window", rect_of(ImGui::GetCurrentWindow())});
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(500.0f, 480.0f));
    ImGui::BeginTooltip();
    label("a tooltip");
    windows.push_back({"a tooltip", rect_of(ImGui::GetCurrentWindow())});
    ImGui::EndTooltip();
  };
  window.frame(draw);
  const WidgetRow* choice_row = window.find("Choice", "combobox");
  ASSERT_NE(choice_row, nullptr);
  // The list is opened by request, which leaves the pointer out of it, so no widget is drawn as
  // hovered.
  window.push(AccessRequest{choice_row->id, AccessAction::Click, 0.0});
  window.frame(draw);
  window.frame(draw);

  struct Widget {
    const char* label;
    const char* role;
  };
  const Widget widgets[] = {{"OK", "button"},     {"Tick", "checkbox"},   {"Name", "textinput"},
                            {"Amount", "slider"}, {"Width", "spinbutton"}, {"Choice", "combobox"}};
  // The search is limited to "##root", since the open list could lie over a widget and bring the
  // windows' colour into its rectangle.
  for (const Widget& w : widgets) {
    const WidgetRow* row = window.find(w.label, w.role);
    ASSERT_NE(row, nullptr) << w.label;
    EXPECT_TRUE(drew_color(widget_border, row->rect, "##root")) << w.label << ": the widgets' border";
    EXPECT_FALSE(drew_color(window_border, row->rect, "##root")) << w.label;
  }
  // the open list: the toolkit's combo popup window ("##Combo_00")
  for (const ImGuiWindow* list : GImGui->Windows)
    if (list->Active && std::string_view(list->Name).starts_with("##Combo_")) windows.push_back({"the open list", rect_of(list)});
  // The floating window, the tooltip and the list. A count of two would mean that no active combo
  // popup was found.
  ASSERT_EQ(windows.size(), 3u) << "the combo box's list is open";
  for (const auto& [element, rect] : windows) {
    // No window name is given here, because each of these rectangles belongs to a window of its
    // own.
    EXPECT_TRUE(drew_color(window_border, rect)) << element << ": the windows' border";
  }
}

}  // namespace
}  // namespace tvl::gui
