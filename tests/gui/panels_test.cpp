/*
 * Lays out two top strips, a bottom strip, a right side panel and a central panel in a headless
 * window and checks the rectangles they return. Panels are placed in call order, each taking its
 * part of what the earlier ones left, with the centre last. Pointer events are pushed before a
 * frame and handled in it, so a drag is played over several frames.
 */
#include "gui/panels.h"

#include <gtest/gtest.h>

#include "gui/controls.h"
#include "tests/gui/headless.h"

namespace tvl::gui::panels_test {

// Five panels over an 800 x 600 window, as the main window lays them out.
struct Layout {
  Rect top, title, bottom, side, central, remaining;
  Rect central_label;
};

const PanelFrame kPlain{.fill = Color::rgb(14, 16, 24), .inner_margin = {8.0f, 0.0f, 6.0f, 2.0f}};
const PanelFrame kFramed{.fill = Color::rgb(8, 9, 14), .inner_margin = {12.0f, 12.0f, 6.0f, 6.0f}, .border_width = 1.0f,
                         .border = Color::rgb(42, 49, 66)};

// Runs one frame and returns that frame's rectangles. The PanelLayout is built afresh in every
// call, so a dragged width has to survive outside it from one frame to the next.
Layout draw(testing::HeadlessWindow& window, SidePanelWidth width = {}) {
  Layout out;
  window.frame([&] {
    PanelLayout layout;
    out.top = layout.top("menu", kPlain, {});
    out.title = layout.top("title", kFramed, [] {
      label("CORVANE");
      label("second line");
    });
    out.bottom = layout.bottom("status", kFramed, [] { label("> Ready"); });
    out.side = layout.side("sliders", SideOfWindow::Right, width, kFramed, [] { label("sliders"); });
    out.central = layout.central(PanelFrame{.inner_margin = Margins::all(10.0f)}, [&] {
      out.central_label = label("central").rect;
    });
    out.remaining = layout.remaining();
  });
  return out;
}

TEST(PanelLayout, StripsTakeTheirContentsHeightsAndTheCentreTakesTheRest) {
  testing::HeadlessWindow window({800.0f, 600.0f});
  draw(window);
  const Layout l = draw(window);
  // An empty strip keeps the least height; a strip with content is as high as it plus margins.
  EXPECT_EQ(l.top.min, (Vec2{0.0f, 0.0f}));
  EXPECT_EQ(l.top.max.x, 800.0f);
  EXPECT_FLOAT_EQ(l.top.height(), kMinPanelHeight);
  EXPECT_EQ(l.title.min.y, l.top.max.y);
  // Two labels stand in this strip, so it must be higher than two lines of 17 points; the bottom
  // strip with its single label lies between 17 and 40.
  EXPECT_GT(l.title.height(), 2.0f * 17.0f);
  EXPECT_EQ(l.bottom.max, (Vec2{800.0f, 600.0f}));
  EXPECT_GT(l.bottom.height(), 17.0f);
  EXPECT_LT(l.bottom.height(), 40.0f);
  // The side panel spans between the strips at its default width.
  EXPECT_EQ(l.side.min, (Vec2{800.0f - 380.0f, l.title.max.y}));
  EXPECT_EQ(l.side.max, (Vec2{800.0f, l.bottom.min.y}));
  EXPECT_EQ(l.central.min, (Vec2{0.0f, l.title.max.y}));
  EXPECT_EQ(l.central.max, (Vec2{l.side.min.x, l.side.max.y}));
  // Content starts inside the inner margin.
  EXPECT_EQ(l.central_label.min, (l.central.min + Vec2{10.0f, 10.0f}));
  // The central panel uses up all the space the others left, so nothing remains after it.
  EXPECT_FALSE(l.remaining.is_positive());
}

TEST(PanelLayout, TheContentIsRecordedInsideItsPanel) {
  testing::HeadlessWindow window({800.0f, 600.0f});
  draw(window);
  const Layout l = draw(window);
  const WidgetRow* ready = nullptr;
  for (const WidgetRow& row : window.widgets().rows)
    if (row.value == std::optional<std::string>("> Ready")) ready = &row;
  ASSERT_TRUE(ready);
  // The label must keep the margins of kFramed: 6 points from the strip's top and bottom, 12 from
  // the window's left side.
  EXPECT_GE(ready->rect.min.y, l.bottom.min.y + 6.0f);
  EXPECT_LE(ready->rect.max.y, l.bottom.max.y - 6.0f);
  EXPECT_GE(ready->rect.min.x, 12.0f);
}

TEST(PanelLayout, DraggingTheSideEdgeResizesDownToTheLeastWidth) {
  testing::HeadlessWindow window({800.0f, 600.0f});
  draw(window);
  // This height lies between the title and bottom strips, so the pointer meets the side panel's
  // edge and not a strip.
  const float mid_y = 300.0f;
  // Grab the inner edge at x = 420 and drag it to x = 250: 550 points wide.
  window.push(PointerMoved{{420.0f, mid_y}});
  draw(window);
  window.push(PointerButtonEvent{{420.0f, mid_y}, PointerButton::Left, true, {}});
  // Each event gets a frame of its own, so the press is handled while the pointer is still on the
  // edge, before the move takes it away.
  draw(window);
  window.push(PointerMoved{{250.0f, mid_y}});
  draw(window);
  window.push(PointerButtonEvent{{250.0f, mid_y}, PointerButton::Left, false, {}});
  Layout l = draw(window);
  EXPECT_FLOAT_EQ(l.side.width(), 550.0f);
  EXPECT_FLOAT_EQ(l.central.max.x, 250.0f);
  // The width stays after the release.
  l = draw(window);
  EXPECT_FLOAT_EQ(l.side.width(), 550.0f);

  // Dragging it far to the right stops at 300 points.
  window.push(PointerMoved{{250.0f, mid_y}});
  draw(window);
  window.push(PointerButtonEvent{{250.0f, mid_y}, PointerButton::Left, true, {}});
  draw(window);
  // At x = 780 the panel would be only 20 points wide; the least width holds it at 300.
  window.push(PointerMoved{{780.0f, mid_y}});
  draw(window);
  window.push(PointerButtonEvent{{780.0f, mid_y}, PointerButton::Left, false, {}});
  l = draw(window);
  EXPECT_FLOAT_EQ(l.side.width(), 300.0f);
}

TEST(PanelLayout, AFixedSidePanelDoesNotDrag) {
  testing::HeadlessWindow window({800.0f, 600.0f});
  // A 200-point panel has its inner edge at x = 600, exactly where the press lands. If it could be
  // resized, the drag to 400 would make it 400 points wide.
  const SidePanelWidth fixed{.default_width = 200.0f, .min_width = 100.0f, .resizable = false};
  draw(window, fixed);
  window.push(PointerMoved{{600.0f, 300.0f}});
  draw(window, fixed);
  window.push(PointerButtonEvent{{600.0f, 300.0f}, PointerButton::Left, true, {}});
  draw(window, fixed);
  window.push(PointerMoved{{400.0f, 300.0f}});
  draw(window, fixed);
  window.push(PointerButtonEvent{{400.0f, 300.0f}, PointerButton::Left, false, {}});
  EXPECT_FLOAT_EQ(draw(window, fixed).side.width(), 200.0f);
}

TEST(PanelLayout, ASidePanelNeverOutgrowsItsArea) {
  // The window is narrower than both the default width of 380 and the least width of 300. The
  // area's own width wins over both, which leaves the centre a width of zero.
  testing::HeadlessWindow window({250.0f, 300.0f});
  const Layout l = draw(window);
  EXPECT_FLOAT_EQ(l.side.width(), 250.0f);
  EXPECT_FLOAT_EQ(l.central.width(), 0.0f);
}

}  // namespace tvl::gui::panels_test
