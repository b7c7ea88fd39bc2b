/*
 * Pins down the animated busy indicator at three levels: the function that turns the input time
 * into a step and a glitch flag, the ring of arcs painted for a given step, and the whole widget
 * with its square and bars. The paint tests draw into a RecordingPainter and pick recorded shapes
 * by index, so they fix the paint order as well as geometry and colour. Shape counts are asserted
 * before the indexing starts. The last test runs the widget in a headless window and reads the
 * repaint delay it asked for.
 */
#include "gui/activity_indicator.h"
#include "headless.h"
#include "recording_painter.h"
#include "switches_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tvl::gui {
namespace {

using testing::RecordingPainter;
using testing::Shape;

using testing::kPi;

using testing::SwitchesGuard;

TEST(ActivityTimes, StepAndGlitchFollowTheInputTime) {
  struct Case {
    float t;
    bool reduce_motion;
    int step;
    bool glitch;
  };
  // The fifth row works out as t = 1.828: floor(11 t) = 20, which is 4 mod 8, and frac(0.55 t) =
  // 0.0055, below the 0.04 limit. In the last row t = 5 would give step 7 if the time still
  // counted.
  const Case cases[] = {
      {0.0f, false, 0, true},             // frac(0) < 0.04: the first frames glitch
      {-1.0f, false, 0, false},           // negative times saturate to step 0
      {1.0f, false, 3, false},            // floor(11) mod 8
      {0.2f, false, 2, false},
      {1.0f / 0.55f + 0.01f, false, 4, true},  // once every 1.82 s
      {5.0f, true, 0, false},             // reduce motion: still
  };
  for (const Case& c : cases) {
    const ActivityTimes times = activity_times(c.t, c.reduce_motion);
    EXPECT_EQ(times.step, c.step) << c.t;
    EXPECT_EQ(times.glitch, c.glitch) << c.t;
  }
}

TEST(ActivityArcs, HeadIsYellowAndTheArcsBehindItFade) {
  RecordingPainter painter;
  const Palette p = palette_for({});
  paint_activity_arcs(painter, {0.0f, 0.0f}, 10.0f, 0.0f, 5, false);
  ASSERT_EQ(painter.shapes.size(), 8u);
  EXPECT_EQ(painter.shapes[5].color, p.yellow);
  // d = 1..7 behind the head: alpha 215 (1 - d/8)^2 + 40, truncated.
  const uint8_t alphas[] = {204, 160, 123, 93, 70, 53, 43};
  for (int d = 1; d <= 7; ++d) {
    // Adding 8 before the modulo keeps the index from going negative: with the head at 5, d = 6
    // gives arc 7, where 5 - 6 alone would be -1.
    const int arc = (5 - d + 8) % 8;
    EXPECT_EQ(painter.shapes[arc].color, p.cyan.at_alpha(alphas[d - 1])) << d;
  }
  for (const Shape& arc : painter.shapes) {
    EXPECT_EQ(arc.points.size(), 5u);
    EXPECT_FLOAT_EQ(arc.width, 2.0f);
  }
}

TEST(ActivityArcs, GlitchDrawsRedCopiesTwoPointsRightFirst) {
  RecordingPainter painter;
  paint_activity_arcs(painter, {0.0f, 0.0f}, 10.0f, 0.0f, 0, true);
  ASSERT_EQ(painter.shapes.size(), 16u);
  const Color red = palette_for({}).red.at_alpha(150);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(painter.shapes[i].color, red);
    // The red copies come first so that the normal arcs paint over them; arc i therefore has its
    // normal twin at i + 8.
    EXPECT_NEAR(painter.shapes[i].points[0].x - painter.shapes[i + 8].points[0].x, 2.0f, 1e-4f);
  }
}

TEST(ActivityIndicator, ReduceMotionPaintsOneStillPicture) {
  SwitchesGuard guard;
  set_display_switches({});
  const Rect rect{{0.0f, 0.0f}, {24.0f, 10.0f}};
  // The radius is 0.42 of the row height s, and the ring starts one point in from the left edge,
  // which puts its centre at x = 5.2.
  const float s = 10.0f, r = 4.2f;
  RecordingPainter first, later;
  paint_activity_indicator(first, rect, 0.3f, true);
  paint_activity_indicator(later, rect, 7.9f, true);
  ASSERT_EQ(first.shapes.size(), later.shapes.size());
  for (size_t i = 0; i < first.shapes.size(); ++i) {
    EXPECT_EQ(first.shapes[i].color, later.shapes[i].color);
    EXPECT_EQ(first.shapes[i].points, later.shapes[i].points);
    EXPECT_EQ(first.shapes[i].rect, later.shapes[i].rect);
  }
  // 8 arcs, the square, 4 bars and their caps.
  ASSERT_EQ(first.shapes.size(), 8u + 1u + 8u);
  const Palette p = palette_for({});
  const Vec2 c{r + 1.0f, 5.0f};
  // The yellow head spans 0.12 .. pi/4 - 0.12.
  EXPECT_EQ(first.shapes[0].color, p.yellow);
  EXPECT_NEAR(first.shapes[0].points[0].x, c.x + r * std::cos(0.12f), 1e-4f);
  EXPECT_NEAR(first.shapes[0].points[4].y, c.y + r * std::sin(kPi / 4.0f - 0.12f), 1e-4f);
  // The square: half side 0.28 r, yellow at 197.
  const Shape& square = first.shapes[8];
  EXPECT_NEAR(square.rect.width(), 2.0f * 0.28f * r, 1e-4f);
  EXPECT_EQ(square.color, p.yellow.at_alpha(197));
  // Bars at 0.45, 0.8, 0.6, 0.35 of 0.85 s, standing on yc + r; each with a yellow cap.
  const float levels[] = {0.45f, 0.8f, 0.6f, 0.35f};
  // Bars are 0.14 s wide but at least 2 points, so 1.4 becomes 2 here. The first one starts at 5.2
  // + 4.2 + 3.5 = 12.9 and each next one 4 points further right.
  const float w = 2.0f, first_edge = c.x + r + 0.35f * s;
  for (int i = 0; i < 4; ++i) {
    // Bars and caps alternate after the 8 arcs and the square: bar 0 is shape 9, its cap 10, and
    // the last cap is 16.
    const Shape& bar = first.shapes[9 + 2 * i];
    const Shape& cap = first.shapes[10 + 2 * i];
    EXPECT_NEAR(bar.rect.min.x, first_edge + i * (w + 2.0f), 1e-4f);
    EXPECT_NEAR(bar.rect.max.y, 5.0f + r, 1e-4f);
    EXPECT_NEAR(bar.rect.height(), levels[i] * 0.85f * s, 1e-4f);
    EXPECT_EQ(bar.color, p.cyan.at_alpha(200));
    EXPECT_EQ(cap.color, p.yellow);
    EXPECT_NEAR(cap.rect.height(), 2.0f, 1e-4f);
  }
}

TEST(ActivityIndicator, GlitchFrameShiftsOddBarsLeft) {
  RecordingPainter still_time, glitch;
  const Rect rect{{0.0f, 0.0f}, {40.8f, 17.0f}};
  // Time 0 falls in the glitch interval, which doubles the arcs to 16 and moves the first bar from
  // index 9 to 17.
  paint_activity_indicator(glitch, rect, 0.0f, false);
  ASSERT_EQ(glitch.shapes.size(), 16u + 1u + 8u);
  paint_activity_indicator(still_time, rect, 0.2f, false);
  ASSERT_EQ(still_time.shapes.size(), 8u + 1u + 8u);
  const float w = std::max(0.14f * 17.0f, 2.0f);
  const float first_edge = 0.42f * 17.0f + 1.0f + 0.42f * 17.0f + 0.35f * 17.0f;
  EXPECT_NEAR(glitch.shapes[17].rect.min.x, first_edge, 1e-4f);
  // Bar 1 would start at 21.23 + 4.38 = 25.61; the glitch pulls it 2 points left, to 23.61, while
  // bar 0 keeps its place.
  EXPECT_NEAR(glitch.shapes[19].rect.min.x, first_edge + (w + 2.0f) - 2.0f, 1e-4f);
}

TEST(ActivityIndicator, RowHeightBelowTwelvePointsStillGivesTwelve) {
  EXPECT_EQ(activity_indicator_size(9.0f), (Vec2{2.4f * 12.0f, 12.0f}));
  EXPECT_EQ(activity_indicator_size(17.0f), (Vec2{2.4f * 17.0f, 17.0f}));
}

TEST(ActivityIndicator, AsksForThirtyFramesASecondUnlessMotionIsReduced) {
  SwitchesGuard guard;
  testing::HeadlessWindow window;
  set_display_switches({.reduce_motion = false});
  window.frame([] { activity_indicator(); });
  ASSERT_TRUE(window.context().repaint_after().has_value());
  EXPECT_NEAR(*window.context().repaint_after(), 0.033, 1e-9);

  set_display_switches({.reduce_motion = true});
  // Using the same window again also checks that the request from the animated frame does not
  // carry over.
  window.frame([] { activity_indicator(); });
  EXPECT_FALSE(window.context().repaint_after().has_value());
}

}  // namespace
}  // namespace tvl::gui
