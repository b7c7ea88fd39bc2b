#include "gui/controls.h"
#include "gui/widgets.h"
#include "headless.h"
#include "switches_guard.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <vector>

namespace tvl::gui::tab_bar_row_test {

using testing::HeadlessWindow;

constexpr Tab kTabs[] = {{0, "Body"}, {1, "Wardrobe"}, {2, "Physics"}, {3, "Inspector"}};

// One frame's view of the row: which tabs were drawn on, and the rectangle recorded.
struct RowFrame {
  std::vector<bool> on;
  std::optional<Rect> selected_rect;
};

struct Row {
  HeadlessWindow window;
  int selected = 1;
  std::span<const Tab> tabs = kTabs;
  std::vector<RowFrame> frames;

  void draw() {
    RowFrame f;
    tab_bar_row(tabs, selected, f.selected_rect);
    frames.push_back(f);
  }
  void frame() {
    window.frame([&] { draw(); });
    RowFrame& f = frames.back();
    for (const Tab& tab : tabs) {
      const WidgetRow* row = window.find(tab.label, "tab");
      f.on.push_back(row != nullptr && row->toggled == true);
    }
  }
  Rect rect_of(std::string_view label) { return window.find(label, "tab")->rect; }
  // Move, press, release at the tab; the frames of the three steps are kept.
  void click(std::string_view label) {
    const Vec2 at = rect_of(label).center();
    window.push(PointerMoved{at});
    frame();
    window.push(PointerButtonEvent{at, PointerButton::Left, true, {}});
    frame();
    window.push(PointerButtonEvent{at, PointerButton::Left, false, {}});
    frame();
  }
};

TEST(TabBarRow, TheSelectedTabIsDrawnOnAndRecorded) {
  Row r;
  r.frame();
  EXPECT_EQ(r.frames.back().on, (std::vector<bool>{false, true, false, false}));
  ASSERT_TRUE(r.frames.back().selected_rect.has_value());
  EXPECT_EQ(*r.frames.back().selected_rect, r.rect_of("Wardrobe"));
}

TEST(TabBarRow, AClickToTheRightShowsTheOldTabUntilTheNextFrame) {
  Row r;
  r.frame();
  r.click("Physics");
  const RowFrame& release = r.frames.back();
  EXPECT_EQ(r.selected, 2);
  EXPECT_EQ(release.on, (std::vector<bool>{false, true, false, false}));
  EXPECT_EQ(release.selected_rect, r.rect_of("Wardrobe"));
  r.frame();
  EXPECT_EQ(r.frames.back().on, (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(r.frames.back().selected_rect, r.rect_of("Physics"));
}

TEST(TabBarRow, AClickToTheLeftDrawsNoTabOnInItsFrame) {
  Row r;
  r.frame();
  r.click("Body");
  const RowFrame& release = r.frames.back();
  EXPECT_EQ(r.selected, 0);
  EXPECT_EQ(release.on, (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(release.selected_rect, std::nullopt);
  r.frame();
  EXPECT_EQ(r.frames.back().on, (std::vector<bool>{true, false, false, false}));
}

TEST(TabBarRow, AValueOfNoTabDrawsAllOffAndAClickSelects) {
  Row r;
  r.selected = 9;
  r.frame();
  EXPECT_EQ(r.frames.back().on, (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(r.frames.back().selected_rect, std::nullopt);
  r.click("Inspector");
  EXPECT_EQ(r.selected, 3);
}

TEST(TabBarRow, AnEmptyListDrawsNothing) {
  Row r;
  r.tabs = {};
  r.frame();
  EXPECT_TRUE(r.window.widgets().rows.empty());
  EXPECT_EQ(r.frames.back().selected_rect, std::nullopt);
}

TEST(TabBarRow, KeyboardAndAccessibilityActivationSelect) {
  Row r;
  r.frame();
  // Focus by an accessibility request, then Enter.
  r.window.context().recorder().queue_request({r.window.find("Physics", "tab")->id, AccessAction::Focus});
  r.frame();
  r.window.push(KeyEvent{Key::Enter, true, false, {}});
  r.frame();
  r.window.push(KeyEvent{Key::Enter, false, false, {}});
  r.frame();
  EXPECT_EQ(r.selected, 2);
  // Space on the focused tab after a click elsewhere moved the focus.
  r.click("Body");
  EXPECT_EQ(r.selected, 0);
  r.window.context().recorder().queue_request({r.window.find("Inspector", "tab")->id, AccessAction::Focus});
  r.frame();
  r.window.push(KeyEvent{Key::Space, true, false, {}});
  r.frame();
  EXPECT_EQ(r.selected, 3);
  // An accessibility click.
  r.window.context().recorder().queue_request({r.window.find("Wardrobe", "tab")->id, AccessAction::Click});
  r.frame();
  EXPECT_EQ(r.selected, 1);
}

TEST(TabBarRow, AnEmptyLabelKeepsItsPlaceAndIsRecordedWithoutAName) {
  static constexpr Tab kGap[] = {{0, "A"}, {1, ""}, {2, "C"}};
  Row r;
  r.tabs = kGap;
  r.selected = 1;
  r.frame();
  const Rect a = r.rect_of("A"), c = r.rect_of("C");
  EXPECT_GT(c.min.x - a.max.x, 16.0f + 2.0f * 8.0f - 0.5f);  // the empty tab's 16 points and two spacings
  size_t tabs = 0;
  std::optional<WidgetRow> empty;
  for (const WidgetRow& row : r.window.widgets().rows)
    if (row.role == "tab") {
      ++tabs;
      if (!row.label) empty = row;
    }
  EXPECT_EQ(tabs, 3u);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->toggled, true);
  EXPECT_EQ(r.frames.back().selected_rect, empty->rect);
}

TEST(TabBarRow, HoverColoursAndHighContrast) {
  testing::SwitchesGuard guard;
  set_display_switches({.high_contrast = true});
  Row r;
  r.frame();
  // A hovered tab that is off shows the pointing hand; the selected one does not.
  r.window.push(PointerMoved{r.rect_of("Body").center()});
  r.frame();
  r.frame();
  EXPECT_EQ(r.window.context().cursor(), ImGuiMouseCursor_Hand);
  r.window.push(PointerMoved{r.rect_of("Wardrobe").center()});
  r.frame();
  r.frame();
  EXPECT_NE(r.window.context().cursor(), ImGuiMouseCursor_Hand);
  EXPECT_EQ(palette().text_secondary, Color::rgb(200, 212, 222));
}

TEST(TickBox, MixedCarriesNoStateAndTheLabelIsOnlyAccessible) {
  HeadlessWindow window;
  bool value = false;
  bool mixed = true;
  auto draw = [&] { tick_box("group", "Include Female V (group)", value, mixed); };
  window.frame(draw);
  const WidgetRow* row = window.find("Include Female V (group)", "checkbox");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->toggled, std::nullopt);
  EXPECT_LT(row->rect.width(), 40.0f);  // no text beside the box
  window.click(row->rect.center(), draw);
  EXPECT_TRUE(value);
  mixed = false;
  window.frame(draw);
  EXPECT_EQ(window.find("Include Female V (group)", "checkbox")->toggled, true);
}

TEST(CopyText, TheLastTextOfAFrameReachesTheClipboardAtItsEnd) {
  HeadlessWindow window;
  window.frame([] {
    copy_text("first");
    copy_text("[0.1000, 0.2000, 0.3000]");
    EXPECT_STRNE(ImGui::GetClipboardText(), "[0.1000, 0.2000, 0.3000]");
  });
  EXPECT_EQ(window.context().copied_text(), "[0.1000, 0.2000, 0.3000]");
  EXPECT_STREQ(ImGui::GetClipboardText(), "[0.1000, 0.2000, 0.3000]");
}

TEST(SliderRow, OneLabelTheNumberBoxAndADoubleClickReset) {
  HeadlessWindow window({400.0f, 200.0f});
  float value = 0.5f;
  std::vector<Response> responses;
  auto draw = [&] { responses.push_back(slider_row(value, 3, "radius", 0.08f, 0.005f, 0.6f)); };
  window.frame(draw);
  const WidgetRow* slide = window.find("radius", "slider");
  const WidgetRow* number = window.find("radius", "spinbutton");
  ASSERT_TRUE(slide && number);
  EXPECT_NEAR(number->rect.width(), 64.0f, 0.5f);
  EXPECT_EQ(number->value, "0.500");
  // The slider takes the row but the box and one spacing; the box ends at the row's end.
  EXPECT_NEAR(number->rect.min.x - slide->rect.max.x, ImGui::GetStyle().ItemSpacing.x, 0.5f);
  EXPECT_NEAR(number->rect.max.x, 400.0f, 0.5f);
  EXPECT_EQ(slide->range, (std::pair<double, double>{0.005f, 0.6f}));

  // A double-click puts the reset value back and reports the change.
  responses.clear();
  const Vec2 at = slide->rect.center();
  window.click(at, draw);
  window.click(at, draw);
  EXPECT_FLOAT_EQ(value, 0.08f);
  EXPECT_TRUE(std::ranges::any_of(responses, [](const Response& r) { return r.double_clicked && r.changed; }));

  // At the reset value a double-click changes nothing.
  value = 0.08f;
  responses.clear();
  window.frame(draw);
  EXPECT_FALSE(responses.back().changed);

  // Narrow rows keep the slider 60 wide.
  HeadlessWindow narrow({100.0f, 100.0f});
  narrow.frame(draw);
  EXPECT_NEAR(narrow.find("radius", "slider")->rect.width(), 60.0f, 0.5f);
}

// Whether a digit's glyph is painted inside `rect` in the current window (its atlas corner
// sits on a vertex there): the value texts the slider and the number box would write.
bool digits_painted_in(const Rect& rect) {
  const ImFont* font = ImGui::GetFont();
  const ImDrawList* list = ImGui::GetWindowDrawList();
  for (char digit = '0'; digit <= '9'; ++digit) {
    const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(digit));
    for (const ImDrawVert& v : list->VtxBuffer)
      if (v.uv.x == glyph->U0 && v.uv.y == glyph->V0 && v.pos.x >= rect.min.x && v.pos.x <= rect.max.x &&
          v.pos.y >= rect.min.y && v.pos.y <= rect.max.y)
        return true;
  }
  return false;
}

TEST(SliderRow, TheValueReadsInTheNumberBoxAloneNotOnTheRail) {
  HeadlessWindow window({400.0f, 200.0f});
  float value = 0.5f;
  window.frame([&] { slider_row(value, 3, "radius", 0.08f, 0.005f, 0.6f); });
  const Rect rail = window.find("radius", "slider")->rect;
  const Rect box = window.find("radius", "spinbutton")->rect;
  bool on_rail = true, in_box = false, plain_slider_shows = false;
  window.frame([&] {
    slider_row(value, 3, "radius", 0.08f, 0.005f, 0.6f);
    on_rail = digits_painted_in(rail);
    in_box = digits_painted_in(box);
  });
  EXPECT_FALSE(on_rail);
  EXPECT_TRUE(in_box);
  // A slider of its own still reads its value on the rail.
  window.frame([&] {
    ImGui::SetNextItemWidth(200.0f);
    const Response plain = slider("##plain", value, 0.0f, 1.0f);
    plain_slider_shows = digits_painted_in(plain.rect);
  });
  EXPECT_TRUE(plain_slider_shows);
}

// A double-click on the number box, its clicks back to back or with the box opened for
// typing between them (the first click, released in place, opens it): the value is reset and
// the box ends closed, so typed text and Enter afterwards change nothing.
TEST(SliderRow, ADoubleClickOnTheNumberBoxOnlyResets) {
  for (const int frames_between : {0, 1, 6, 12}) {
    SCOPED_TRACE(frames_between);
    HeadlessWindow window({400.0f, 200.0f});
    float value = 0.5f;
    std::vector<Response> responses;
    auto draw = [&] { responses.push_back(slider_row(value, 3, "radius", 0.08f, 0.005f, 0.6f)); };
    window.frame(draw);
    const Vec2 at = window.find("radius", "spinbutton")->rect.center();
    window.push(PointerMoved{at});
    window.frame(draw);
    for (int click = 0; click < 2; ++click) {
      window.push(PointerButtonEvent{at, PointerButton::Left, true, {}});
      window.frame(draw);
      window.push(PointerButtonEvent{at, PointerButton::Left, false, {}});
      window.frame(draw);
      if (click == 0)
        for (int i = 0; i < frames_between; ++i) window.frame(draw);
    }
    EXPECT_FLOAT_EQ(value, 0.08f);
    EXPECT_TRUE(std::ranges::any_of(responses, [](const Response& r) { return r.double_clicked && r.changed; }));
    for (int i = 0; i < 4; ++i) window.frame(draw);
    window.push(TextEvent{"3"});
    window.frame(draw);
    window.push(KeyEvent{Key::Enter, true, false, {}});
    window.frame(draw);
    window.push(KeyEvent{Key::Enter, false, false, {}});
    window.frame(draw);
    EXPECT_FLOAT_EQ(value, 0.08f) << "the box took typing after the double-click";
  }
  // A single click still opens the box for typing.
  HeadlessWindow window({400.0f, 200.0f});
  float value = 0.5f;
  auto draw = [&] { slider_row(value, 3, "radius", 0.08f, 0.005f, 0.6f); };
  window.frame(draw);
  window.click(window.find("radius", "spinbutton")->rect.center(), draw);
  window.frame(draw);
  window.push(KeyEvent{Key::A, true, false, {.ctrl = true, .command = true}});
  window.frame(draw);
  window.push(KeyEvent{Key::A, false, false, {}});
  window.frame(draw);
  window.push(TextEvent{"0.3"});
  window.frame(draw);
  window.push(KeyEvent{Key::Enter, true, false, {}});
  window.frame(draw);
  window.push(KeyEvent{Key::Enter, false, false, {}});
  window.frame(draw);
  EXPECT_FLOAT_EQ(value, 0.3f);
}

}  // namespace tvl::gui::tab_bar_row_test
