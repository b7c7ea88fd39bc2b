/*
 * Tests where tooltips are placed and when they appear. The placement tests call place_tooltip
 * with plain rectangles. The drawn tests run real widgets in a headless window: a first frame
 * records the widget rows, the pointer is moved onto one of them, and further frames let the
 * tooltip show before its window is compared with the widgets around it. The delay tests move the
 * window's clock by hand instead of waiting.
 */
#include "gui/tooltips.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/controls.h"
#include "gui/ui.h"
#include "gui/widgets.h"
#include "tests/gui/headless.h"

namespace tvl::gui::tooltips_test {

// Overlap with some area; touching edges cover nothing.
bool covers(const Rect& a, const Rect& b) {
  // The strict comparisons let a tooltip share an edge with a widget without counting as covering
  // it.
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

// [SECTION] Placement

TEST(PlaceTooltip, BelowRightOfThePointerBelowTheWidgetFlippedAtTheEdges) {
  const Rect window{{0, 0}, {800, 600}};
  const Vec2 size{200, 40};
  const Rect button{{100, 100}, {180, 126}};
  // The expected corners keep 12 points from the pointer and 4 from the widget: 140 + 12 = 152 and
  // 126 + 4 = 130. At the bottom the tooltip flips up to 560 - 4 - 40 = 516; at the right, 760 +
  // 12 + 200 would pass 800, so it flips to 760 - 12 - 200 = 548.
  const struct {
    const char* name;
    Vec2 pointer;
    Rect widget;
    Vec2 at;
  } cases[] = {
      {"below the widget, right of the pointer", {140, 113}, button, {152, 130}},
      {"above the widget at the window's bottom", {140, 573}, {{100, 560}, {180, 586}}, {152, 516}},
      {"left of the pointer at the window's right edge", {760, 113}, {{700, 100}, {780, 126}}, {548, 130}},
  };
  for (const auto& c : cases) {
    const Vec2 at = place_tooltip({.pointer = c.pointer, .widget = c.widget, .window = window}, size);
    EXPECT_EQ(at, c.at) << c.name;
    EXPECT_FALSE(covers(rect_from_min_size(at, size), c.widget)) << c.name;
  }
}

TEST(PlaceTooltip, KeepsClearOfOpenListsAndNeighbouringControls) {
  const Rect window{{0, 0}, {800, 600}};
  const Vec2 size{200, 40};
  const Rect box{{100, 100}, {300, 126}};
  // an open list below the box: the tooltip goes above it
  const Rect list[] = {{{100, 126}, {300, 300}}};
  // The usual place, 4 points under the box at y 130, lies inside the list, which spans y 126 to
  // 300.
  Vec2 at = place_tooltip({.pointer = {200, 113}, .widget = box, .window = window, .lists = list}, size);
  EXPECT_FALSE(covers(rect_from_min_size(at, size), list[0]));
  EXPECT_FALSE(covers(rect_from_min_size(at, size), box));
  // a check box under another: below would cover it, above is free
  const Rect first{{100, 100}, {260, 120}};
  // The first control starts 4 points under the hovered one, just where the tooltip would go; the
  // second lies further down and must stay clear as well.
  const Rect controls[] = {{{100, 124}, {260, 144}}, {{100, 200}, {260, 220}}};
  at = place_tooltip({.pointer = {110, 110}, .widget = first, .window = window, .controls = controls}, size);
  for (const Rect& control : controls) EXPECT_FALSE(covers(rect_from_min_size(at, size), control));
  EXPECT_FALSE(covers(rect_from_min_size(at, size), first));
  // a large widget (the 3D preview) keeps the tooltip off the pointer only
  const Rect preview{{0, 0}, {800, 600}};
  // The preview fills the window, so no place inside the window avoids it; only the pointer's own
  // spot can be kept free.
  at = place_tooltip({.pointer = {400, 300}, .widget = preview, .window = window}, size);
  EXPECT_FALSE(rect_from_min_size(at, size).contains({400, 300}));
}

// [SECTION] Tooltips as drawn

// The tooltip window of the last frame, if one showed.
std::optional<Rect> shown_tooltip(testing::HeadlessWindow& window) {
  // GImGui is the current context, so the harness's context has to be made current before its
  // windows are walked. The previous one is put back before returning.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(window.context().imgui());
  std::optional<Rect> rect;
  // ImGui keeps windows from earlier frames in this list and hides a new auto-sized window while
  // measuring it, so the tooltip must be both active and not hidden to count.
  for (ImGuiWindow* w : GImGui->Windows)
    if ((w->Flags & ImGuiWindowFlags_Tooltip) != 0 && w->Active && !w->Hidden)
      rect = rect_from_min_size({w->Pos.x, w->Pos.y}, {w->Size.x, w->Size.y});
  ImGui::SetCurrentContext(previous);
  return rect;
}

// Rests the pointer on `row` until the tooltip is laid out and shown; its rectangle, and the
// tooltip's text from the recorder.
struct Shown {
  // Empty when no tooltip window was visible after the last frame.
  std::optional<Rect> rect;
  // The values of the rows on the tooltip layer, joined in recorded order; empty when there are
  // none.
  std::string text;
};
// Takes only the rectangle from `row`, before it runs a frame, so a hand-made row with just a
// rectangle works too.
Shown hover(testing::HeadlessWindow& window, const WidgetRow& row, const std::function<void()>& draw) {
  window.push(PointerMoved{row.rect.center()});
  // One frame is not enough: the hover has to register and the tooltip window has to be measured
  // before ImGui shows it.
  for (int i = 0; i < 3; ++i) window.frame(draw);
  Shown shown{shown_tooltip(window), {}};
  for (const WidgetRow& r : window.widgets().rows)
    if (r.layer && r.layer->order == kLayerTooltip && r.value) shown.text += *r.value;
  return shown;
}

// Every case is laid out once without the pointer to learn the rectangles, then hovered. The
// tooltip must show the expected text and overlap neither the hovered widget nor the listed
// neighbours.
TEST(TooltipsAsDrawn, NeverCoverTheirWidgetOrTheNeighbourTheyStandBeside) {
  struct Case {
    const char* name;
    std::function<void()> draw;
    std::string hovered;   // label of the widget pointed at
    std::string role;
    std::string text;      // its tooltip
    std::vector<std::pair<std::string, std::string>> neighbours;  // label, role
  };
  // The draw functions hold references to these, so they are declared before the cases and outlive
  // them.
  bool physics = true, wardrobe = false;
  float radius = 0.5f;
  const std::vector<Case> cases = {
      {"DON'T SAVE beside CANCEL",
       [] {
         ImGui::SetCursorPos(ImVec2(300, 400));
         hover_text(button("DON'T SAVE"), "Close without saving the changes");
         ImGui::SameLine();
         hover_text(button("CANCEL"), "Go back to the project");
       },
       "DON'T SAVE", "button", "Close without saving the changes", {{"CANCEL", "button"}}},
      {"DEPLOY MOD over CLOSE",
       [] {
         ImGui::SetCursorPos(ImVec2(20, 300));
         ImGui::BeginChild("pane", ImVec2(360, 200));
         // The button is drawn disabled and its tooltip must still appear, since it tells the user
         // why.
         hover_text(primary_button("DEPLOY MOD", false), "Wait for the current task to finish");
         hover_text(button("CLOSE", true, {360, 30}), "Close the build pane");
         ImGui::EndChild();
       },
       "DEPLOY MOD", "button", "Wait for the current task to finish", {{"CLOSE", "button"}}},
      {"Enable physics over Enable for Wardrobe",
       [&] {
         ImGui::SetCursorPos(ImVec2(20, 100));
         hover_text(checkbox("Enable physics", physics), "Jiggle for the breasts and the bottom while walking");
         hover_text(checkbox("Enable for Wardrobe", wardrobe), "Cloth physics for the loose garments");
       },
       "Enable physics", "checkbox", "Jiggle for the breasts and the bottom while walking",
       {{"Enable for Wardrobe", "checkbox"}}},
      {"Double-click to reset over the value box",
       [&] {
         ImGui::SetCursorPos(ImVec2(20, 200));
         ImGui::PushItemWidth(400);
         // No hover_text here: the expected tooltip comes from slider_row itself. Slider and
         // number box share the label "radius", so the role tells them apart.
         slider_row(radius, 3, "radius", 0.08f, 0.005f, 0.6f);
         ImGui::PopItemWidth();
       },
       "radius", "slider", "Double-click to reset.", {{"radius", "spinbutton"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh window for each case keeps the pointer and tooltip of one case out of the next.
    testing::HeadlessWindow window({800.0f, 600.0f});
    window.frame(c.draw);
    const WidgetRow* hovered = window.find(c.hovered, c.role);
    ASSERT_NE(hovered, nullptr);
    // Rectangles are copied out before hover() draws further frames and records new rows.
    const Rect widget = hovered->rect;
    std::vector<Rect> neighbours;
    for (const auto& [label, role] : c.neighbours) {
      const WidgetRow* row = window.find(label, role);
      ASSERT_NE(row, nullptr) << label;
      neighbours.push_back(row->rect);
    }
    const Shown shown = hover(window, *hovered, c.draw);
    ASSERT_TRUE(shown.rect.has_value());
    EXPECT_EQ(shown.text, c.text);
    EXPECT_FALSE(covers(*shown.rect, widget));
    for (const Rect& neighbour : neighbours) EXPECT_FALSE(covers(*shown.rect, neighbour));
  }
}

// Opens the list with a click, then hovers the box while the list is open. The tooltip has to
// avoid both.
TEST(TooltipsAsDrawn, ADropDownsTooltipStaysOffItsOpenList) {
  testing::HeadlessWindow window({800.0f, 600.0f});
  const std::vector<std::string> bodies = {"Player body (feminine)", "Player body (masculine)", "Panam", "Judy"};
  int selected = 0;
  auto draw = [&] {
    ImGui::SetCursorPos(ImVec2(500, 80));
    ImGui::SetNextItemWidth(260);
    hover_text(combo_box("##body", selected, bodies), "The body to shape");
  };
  window.frame(draw);
  const WidgetRow* box = window.find("Player body (feminine)", "combobox");
  // The "##body" label shows no text, so if the box is not found under its selected entry, it is
  // looked up by role alone.
  if (box == nullptr)
    for (const WidgetRow& row : window.widgets().rows)
      if (row.role == "combobox") box = &row;
  ASSERT_NE(box, nullptr);
  const Rect frame = box->rect;
  window.click(frame.center(), draw);
  window.frame(draw);
  // Starts inside out so that the first entry sets all four sides. With no entries it stays
  // inverted, and the is_positive check below reports a list that did not open.
  Rect list{{1e9f, 1e9f}, {-1e9f, -1e9f}};
  for (const WidgetRow& row : window.widgets().rows)
    if (row.role == "listitem") {
      list.min = {std::min(list.min.x, row.rect.min.x), std::min(list.min.y, row.rect.min.y)};
      list.max = {std::max(list.max.x, row.rect.max.x), std::max(list.max.y, row.rect.max.y)};
    }
  ASSERT_TRUE(list.is_positive()) << "the list is open";
  // The box's rectangle was copied before the click; this stand-alone row passes it to hover(),
  // which needs nothing else.
  WidgetRow at_box;
  at_box.rect = frame;
  const Shown shown = hover(window, at_box, draw);
  ASSERT_TRUE(shown.rect.has_value());
  EXPECT_EQ(shown.text, "The body to shape");
  EXPECT_FALSE(covers(*shown.rect, list));
  EXPECT_FALSE(covers(*shown.rect, frame));
}

TEST(TooltipDelay, ShowsOnceThePointerHasRestedOnTheWidget) {
  testing::HeadlessWindow window({400.0f, 300.0f});
  // The tests above see their tooltip within three frames without setting a delay, so the real one
  // is set here.
  window.context().set_tooltip_delay(kTooltipDelaySeconds);
  auto draw = [] { hover_text(button("RESCAN"), "List the garments again"); };
  window.frame(draw);
  const Vec2 at = window.find("RESCAN", "button")->rect.center();
  window.push(PointerMoved{at});
  window.frame(draw);
  EXPECT_FALSE(shown_tooltip(window).has_value());
  // the frame at which the delay ends is asked for
  ASSERT_TRUE(window.context().repaint_after().has_value());
  EXPECT_GT(*window.context().repaint_after(), 0.0);
  window.set_time(window.time() + kTooltipDelaySeconds);
  // With the rest over, one frame can open the tooltip and the next show it once ImGui has
  // measured it.
  window.frame(draw);
  window.frame(draw);
  EXPECT_TRUE(shown_tooltip(window).has_value());
  // the pointer leaves: the rest starts again
  window.push(PointerGone{});
  window.frame(draw);
  // The pointer returns to the very same spot, so a rest time kept from the first visit would show
  // the tooltip at once.
  window.push(PointerMoved{at});
  window.frame(draw);
  EXPECT_FALSE(shown_tooltip(window).has_value());
}

// A widget without an id of its own (0) rests the full delay too: 0 is an id like any other,
// not the mark of "no widget", so the rest does not count from a time long past.
TEST(TooltipDelay, AWidgetWithIdZeroWaitsTheDelayToo) {
  testing::HeadlessWindow window({400.0f, 300.0f});
  window.context().set_tooltip_delay(kTooltipDelaySeconds);
  bool hovered = false;
  auto draw = [&] {
    // The response is built by hand because the case needs id 0 together with a hover. The flag
    // holds it back until the clock has been moved on.
    if (hovered) hover_text(Response{.id = 0, .rect = {{10.0f, 10.0f}, {110.0f, 40.0f}}, .hovered = true}, "Its own text");
  };
  window.frame(draw);
  // Ten seconds pass before the first hover, so a rest counted from the start of the clock would
  // already be over and the tooltip would show too early.
  window.set_time(window.time() + 10.0);
  window.push(PointerMoved{{60.0f, 25.0f}});
  hovered = true;
  window.frame(draw);
  window.frame(draw);
  EXPECT_FALSE(shown_tooltip(window).has_value());
  window.set_time(window.time() + kTooltipDelaySeconds);
  window.frame(draw);
  window.frame(draw);
  EXPECT_TRUE(shown_tooltip(window).has_value());
}

}  // namespace tvl::gui::tooltips_test
