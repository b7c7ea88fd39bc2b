/*
 * Checks the recorded widget rows: their reading order, the point taken as a widget's centre and
 * their split between a main window and the windows embedded in it. WidgetRecorder collects rows
 * after begin_frame and hands them out sorted, gives repeated ids distinct values, and holds
 * access requests until they are taken or run out. Role names and visible labels are checked last.
 */
#include "gui/recorder.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tvl::gui {
namespace {

// Builds a row that is wholly visible, since interact_rect starts equal to rect; tests of clipped
// widgets replace it afterwards. Without a layer argument the row belongs to no layer.
WidgetRow row(uint64_t id, Rect rect, std::optional<Layer> layer = std::nullopt) {
  WidgetRow r;
  r.id = id;
  r.role = "button";
  r.rect = rect;
  r.interact_rect = rect;
  r.layer = layer;
  return r;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A 10-point square from its top left corner. A NaN or infinite coordinate carries over to the
// opposite edge as well.
Rect at(float left, float top) { return {{left, top}, {left + 10.0f, top + 10.0f}}; }

std::vector<uint64_t> ids(const std::vector<WidgetRow>& rows) {
  std::vector<uint64_t> out;
  for (const WidgetRow& r : rows) out.push_back(r.id);
  return out;
}

// Tops and lefts are compared after rounding, and ids break ties: lefts 5.2 and 4.8 both become 5,
// so id 4 comes before 9. NaN needs a rule of its own, because comparing it directly breaks the
// consistent order a sort relies on.
TEST(WidgetRows, SortInReadingOrderOnWholePoints) {
  struct Case {
    const char* rule;
    std::vector<WidgetRow> rows;
    std::vector<uint64_t> order;
  };
  // One non-finite coordinate is enough to send a row to the end: row 7 has top 0 but an infinite
  // left, and follows row 6 with top 1. Minus infinity goes last too, not first.
  const Case cases[] = {
      {"tops 10.2 and 10.4 count as the same row, ordered by left", {row(1, at(10.0f, 10.2f)), row(2, at(5.0f, 10.4f))}, {2, 1}},
      {"10.5 rounds up to 11 like 11.4", {row(1, at(20.0f, 11.4f)), row(2, at(30.0f, 10.5f)), row(3, at(0.0f, 10.4f))}, {3, 1, 2}},
      {"equal whole positions order by id", {row(9, at(5.2f, 3.0f)), row(4, at(4.8f, 3.1f))}, {4, 9}},
      {"top before left", {row(1, at(0.0f, 50.0f)), row(2, at(300.0f, 2.0f))}, {2, 1}},
      {"negative halves round away from zero", {row(1, at(0.0f, -0.4f)), row(2, at(5.0f, -0.5f))}, {2, 1}},
      {"a NaN top sorts after every finite row",
       {row(1, at(0.0f, kNaN)), row(2, at(0.0f, 900.0f)), row(3, at(0.0f, -900.0f))}, {3, 2, 1}},
      {"non-finite tops and lefts sort last, by id",
       {row(7, at(kInf, 0.0f)), row(5, at(0.0f, -kInf)), row(6, at(1.0f, 1.0f)), row(2, at(kNaN, kNaN))}, {6, 2, 5, 7}},
  };
  for (const Case& c : cases) {
    std::vector<WidgetRow> rows = c.rows;
    sort_widget_rows(rows);
    EXPECT_EQ(ids(rows), c.order) << c.rule;
  }
}

TEST(WidgetRows, CentreOfAScrolledAwayWidgetIsTheCentreOfItsFullRectangle) {
  WidgetRow shown = row(1, {{0, 0}, {10, 20}});
  // Only the lower half, y from 10 to 20, can be reached, so the centre is taken there, at y = 15
  // and not 10.
  shown.interact_rect = {{0, 10}, {10, 20}};
  EXPECT_TRUE(is_visible(shown));
  EXPECT_EQ(widget_center(shown), (Vec2{5.0f, 15.0f}));

  WidgetRow hidden = row(2, {{0, 100}, {10, 120}});
  // The row starts at y = 100 and the clip ends at 50, so the intersection has no area, and the
  // centre falls back to the full rectangle's y = 110.
  hidden.interact_rect = hidden.rect.intersect({{0, 0}, {50, 50}});
  EXPECT_FALSE(is_visible(hidden));
  EXPECT_EQ(widget_center(hidden), (Vec2{5.0f, 110.0f}));
}

TEST(WidgetRows, EmbeddedWindowsGetTheirLayerAndTheFloatingRowsOverThem) {
  const Layer background{100, kLayerBackground};
  const Layer first{200, kLayerMiddle};
  const Layer second{300, kLayerMiddle};
  const Layer popup{400, kLayerForeground};
  WindowWidgets main;
  main.size = {1400, 900};
  main.pixels_per_point = 1.25f;
  main.rows = {row(1, at(10, 10), background),  row(2, at(110, 110), first), row(3, at(510, 510), second),
               row(4, at(515, 520), popup),      row(5, at(900, 10))};
  const std::map<ViewportId, EmbeddedWindowFrame> frames = {
      {11, {first, {{100, 100}, {400, 400}}}},
      {22, {second, {{500, 500}, {800, 800}}}},
  };
  // Rows 2 and 3 go to the windows whose layer they share and leave the main list. Row 4 has the
  // popup's layer and is matched by place: (515, 520) lies in the second window's rectangle and
  // outside the first's. Row 5 has no layer and stays in the main list.
  const SplitWidgets split = split_embedded_widgets(main, frames);
  EXPECT_EQ(ids(split.embedded.at(11).rows), (std::vector<uint64_t>{2}));
  // The open popup over the second window is in its list and stays in the main list.
  EXPECT_EQ(ids(split.embedded.at(22).rows), (std::vector<uint64_t>{3, 4}));
  EXPECT_EQ(ids(split.main.rows), (std::vector<uint64_t>{1, 4, 5}));
  const WindowWidgets& w = split.embedded.at(22);
  EXPECT_TRUE(w.embedded);
  EXPECT_EQ(w.origin, (Vec2{500, 500}));
  EXPECT_EQ(w.size, (Vec2{300, 300}));
  EXPECT_FLOAT_EQ(w.pixels_per_point, 1.25f);
  EXPECT_FALSE(split.main.embedded);
}

TEST(WidgetRecorder, KeepsRowsOnlyWhileRecording) {
  WidgetRecorder recorder;
  recorder.begin_frame(false);
  recorder.add(row(1, at(0, 0)));
  EXPECT_TRUE(recorder.take_sorted_rows().empty());
  recorder.begin_frame(true);
  // Added bottom row first, so the order below comes from sorting by top and not from the order of
  // the calls.
  recorder.add(row(2, at(0, 5)));
  recorder.add(row(1, at(0, 0)));
  EXPECT_EQ(ids(recorder.take_sorted_rows()), (std::vector<uint64_t>{1, 2}));
}

TEST(WidgetRecorder, DistinctIdsForRepeatedTextsAreStableAcrossFrames) {
  WidgetRecorder recorder;
  recorder.begin_frame(true);
  const uint64_t a = recorder.distinct_id(77);
  // The first use of an id in a frame keeps it and a repeat gets another. begin_frame starts the
  // count again, so ids stay the same only while equal widgets are drawn in the same order.
  const uint64_t b = recorder.distinct_id(77);
  EXPECT_EQ(a, 77u);
  EXPECT_NE(b, a);
  recorder.begin_frame(true);
  EXPECT_EQ(recorder.distinct_id(77), a);
  EXPECT_EQ(recorder.distinct_id(77), b);
}

TEST(WidgetRecorder, RequestsWaitAFewFramesForTheirWidget) {
  WidgetRecorder recorder;
  recorder.queue_request({5, AccessAction::ScrollIntoView, 0.0});
  recorder.queue_request({5, AccessAction::Click, 0.0});
  // Taken by action: the click first although queued second.
  EXPECT_EQ(recorder.take_request(5, {AccessAction::Click})->action, AccessAction::Click);
  // A request goes only to the widget it names: the scroll request for 5 is still waiting, but 6
  // gets nothing.
  EXPECT_FALSE(recorder.take_request(6, {AccessAction::ScrollIntoView}));
  for (int frame = 0; frame < 3; ++frame) recorder.end_frame();
  EXPECT_TRUE(recorder.has_requests());
  // The scroll request outlasts three frame ends and is dropped at the fourth, so one whose widget
  // does not appear cannot wait forever.
  recorder.end_frame();
  EXPECT_FALSE(recorder.has_requests());
}

TEST(Roles, NamesRunTheWordsTogetherInLowerCase) {
  EXPECT_EQ(role_name(Role::MultilineTextInput), "multilinetextinput");
  EXPECT_EQ(role_name(Role::DisclosureTriangle), "disclosuretriangle");
  EXPECT_EQ(role_name(Role::SpinButton), "spinbutton");
  // In ImGui labels the text from ## on counts for the id but is not shown, so a label that begins
  // with it has no visible text.
  EXPECT_EQ(visible_label("Intensity##fit"), "Intensity");
  EXPECT_EQ(visible_label("##hidden"), "");
}

}  // namespace
}  // namespace tvl::gui
