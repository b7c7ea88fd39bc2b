/*
 * Checks the build banner in two stages: first the plain description of a frame that
 * describe_build_banner computes from times, task text and panel rectangle, then the vertices and
 * clip rectangles that paint_banner_frame makes from it. Text is measured by a fixed formula
 * instead of a real font, so expected sizes and positions can be worked out by hand. Most tests go
 * through still, which asks for reduced motion, or moving, which lets the band animate. Expected
 * flicker and glitch moments come from local copies of the formulas, so a change to the band's
 * randomness has to be made here as well.
 */
#include "app/render/banner.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <string>

#include "tests/gui/headless.h"

namespace tvl::app::preview::banner_test {

// Text as wide as half its size per character and as tall as its size.
gui::Vec2 measure_text(const gui::FontId& font, std::string_view text) {
  // With this rule nine characters at size 40 measure 0.5 x 40 x 9 = 180 by 40, the figures the
  // title cases are built on.
  return {0.5f * font.size * static_cast<float>(text.size()), font.size};
}
const TextMeasure kMeasure = measure_text;

// The band's randomness, written out again so the tests state the expected flicker and glitch.
float frac(float y) { return y - std::trunc(y); }
// frac keeps the sign of its argument and the sine can be negative, so fabs is what brings the
// result into 0 up to 1.
float hash(float x) { return std::fabs(frac(std::sin(x * 12.9898f) * 43758.547f)); }
// The brightness is redrawn 24 times a second and loses at most 6 %. In slots of 1/1.7 s, about
// one in eight also dims by 0.72 during its first tenth, roughly 0.06 s. The added 0.5 gives that
// second draw seeds other than the whole numbers used by the first.
float flicker(float t) {
  float f = 1.0f - 0.06f * hash(std::floor(24.0f * t));
  if (hash(std::floor(1.7f * t) + 0.5f) < 0.12f && frac(1.7f * t) < 0.1f) f *= 0.72f;
  return f;
}
// There are two sources of glitches: the first 0.1 s of a 1.25 s slot when the slot's hash is
// under 0.55, and, during the opening 0.6 s, any 1/30 s step whose hash is under 0.5.
bool glitch_on(float t) {
  const float g = std::floor(0.8f * t);
  return (hash(g) < 0.55f && frac(0.8f * t) < 0.08f) || (t < 0.6f && hash(std::floor(30.0f * t)) < 0.5f);
}

// On this panel the band is 300 high around y 450, with 26-point stripes and a 22-point ticker
// row; later tests rely on those numbers.
const gui::Rect kWindow{{0.0f, 0.0f}, {1400.0f, 900.0f}};

// Reduced motion takes the opening and the flicker out of the result, so the tests of layout and
// title size depend on the rectangle alone.
BannerFrame still(const gui::Rect& rect, bool exporting = false, std::string_view task = "Building mod...") {
  return describe_build_banner({.since_start = 1.0f, .since_end = std::nullopt}, exporting, task, rect, true, kMeasure);
}
BannerFrame moving(BannerTimes times, const gui::Rect& rect = kWindow, std::string_view task = "Building mod...") {
  return describe_build_banner(times, false, task, rect, false, kMeasure);
}

TEST(BannerGeometry, BandIsAThirdOfThePanelRoundedWithStripeAndTickerRowsClamped) {
  struct Case {
    const char* rule;
    float height, band, stripe, ticker;
  };
  const Case cases[] = {
      {"900 points: band 300, both rows at their upper bounds", 900.0f, 300.0f, 26.0f, 22.0f},
      {"600 points: band 200, rows in proportion", 600.0f, 200.0f, 20.0f, 18.0f},
      {"400 points: 133.33 rounds down", 400.0f, 133.0f, 13.3f, 14.0f},
      {"401 points: 133.67 rounds up", 401.0f, 134.0f, 13.4f, 14.0f},
      {"180 points: band 60, both rows at their lower bounds", 180.0f, 60.0f, 8.0f, 14.0f},
      {"4.5 points: a half rounds away from zero", 4.5f, 2.0f, 8.0f, 14.0f},
  };
  for (const Case& c : cases) {
    // The panel starts away from the origin, so a layout that ignored the rectangle's corner would
    // fail.
    const gui::Rect rect{{10.0f, 50.0f}, {1010.0f, 50.0f + c.height}};
    const BannerFrame frame = still(rect);
    EXPECT_FLOAT_EQ(frame.band, c.band) << c.rule;
    EXPECT_NEAR(frame.stripe_height, c.stripe, 1e-4f) << c.rule;
    EXPECT_NEAR(frame.ticker_height, c.ticker, 1e-4f) << c.rule;
    const float cy = 50.0f + c.height / 2.0f;
    const float top = cy - c.band / 2.0f;
    const float bottom = cy + c.band / 2.0f;
    EXPECT_EQ(frame.band_rect, (gui::Rect{{10.0f, top}, {1010.0f, bottom}})) << c.rule;
    EXPECT_FLOAT_EQ(frame.title_area.min.y, top + frame.stripe_height) << c.rule;
    // The rows keep their lower bounds even when the band is smaller than they are. At 4.5 points
    // the band runs from 51.25 to 53.25, so the title area's top is 59.25 and its bottom 31.25: it
    // is inverted, and the sums are still expected to hold.
    EXPECT_FLOAT_EQ(frame.title_area.max.y, bottom - frame.stripe_height - frame.ticker_height) << c.rule;
    EXPECT_FLOAT_EQ(frame.ticker_row.min.y, frame.title_area.max.y) << c.rule;
    EXPECT_FLOAT_EQ(frame.ticker_row.max.y, bottom - frame.stripe_height) << c.rule;
    EXPECT_FLOAT_EQ(frame.top_stripes.strip.max.y, top + frame.stripe_height) << c.rule;
    EXPECT_FLOAT_EQ(frame.bottom_stripes.strip.min.y, bottom - frame.stripe_height) << c.rule;
    EXPECT_FLOAT_EQ(frame.separators[0].from.y, top + frame.stripe_height) << c.rule;
    EXPECT_FLOAT_EQ(frame.separators[1].from.y, bottom - frame.stripe_height) << c.rule;
  }
}

TEST(BannerGeometry, AZeroHeightPanelShowsNothing) {
  const BannerFrame frame = still({{0.0f, 100.0f}, {800.0f, 100.0f}});
  EXPECT_FLOAT_EQ(frame.band, 0.0f);
  // Reduced motion would otherwise show the band at once, so it is the missing height that hides
  // it here.
  EXPECT_FALSE(frame.visible);
}

// The size is 40 times the smaller of the width and height ratios, cut down to a multiple of 4. At
// 1400 by 900 the title area is 300 - 52 - 22 = 226 high, which would allow 1.36 x 226 = 307, so
// the width's 286.2 decides and becomes 284.
TEST(BannerTitle, SizeFitsTheWidthAndTheTitleAreaInStepsOf4AndNeverBelow12) {
  // "DEPLOYING" at 40 points measures 180 by 40.
  struct Case {
    const char* rule;
    float width, height, size;
  };
  const Case cases[] = {
      {"1400 by 900: width bound, 0.92 x 1400 / 180 = 7.16 -> 284", 1400.0f, 900.0f, 284.0f},
      {"1400 by 300: title area 66 high, 1.36 x 66 / 40 = 2.244 -> 88", 1400.0f, 300.0f, 88.0f},
      {"100 by 900: 0.92 x 100 / 180 = 0.511 -> 20", 100.0f, 900.0f, 20.0f},
      {"30 by 900: 4 is raised to 12", 30.0f, 900.0f, 12.0f},
      {"1400 by 180: a title area of 30 points, 1.36 x 30 / 40 = 1.02 -> 40", 1400.0f, 180.0f, 40.0f},
  };
  for (const Case& c : cases) {
    const gui::Rect rect{{0.0f, 0.0f}, {c.width, c.height}};
    // Both words have nine characters and so measure the same, which lets one expected size serve
    // for both.
    for (bool exporting : {false, true}) {
      const BannerFrame frame = still(rect, exporting);
      EXPECT_FLOAT_EQ(frame.title_size, c.size) << c.rule;
      EXPECT_EQ(frame.title.text, exporting ? "EXPORTING" : "DEPLOYING") << c.rule;
      EXPECT_EQ(frame.title.font, (gui::FontId{gui::FontFamily::Display, c.size})) << c.rule;
      // centred on the title area's centre, then 0.04 x size lower
      const gui::Vec2 laid = measure_text(frame.title.font, frame.title.text);
      EXPECT_FLOAT_EQ(frame.title.position.x + laid.x / 2.0f, c.width / 2.0f) << c.rule;
      EXPECT_NEAR(frame.title.position.y + laid.y / 2.0f, frame.title_area.center().y + 0.04f * c.size, 1e-3f) << c.rule;
    }
  }
}

// Opening eases out as a cube, and intensity climbs from 0.6 to 1 with it: 0.6 + 0.4 x 0.875 =
// 0.95. After the end the two part ways, with intensity dropping evenly to 0.5 while alpha is
// still 0.75 at half time.
TEST(BannerFade, OpensOver04SecondsAndFadesOver03AfterTheEnd) {
  struct Case {
    const char* rule;
    BannerTimes times;
    float alpha, intensity;  // before the flicker
  };
  const Case cases[] = {
      {"at the start: closed", {0.0f, std::nullopt}, 0.0f, 0.6f},
      {"0.2 s: 1 - 0.5^3", {0.2f, std::nullopt}, 0.875f, 0.95f},
      {"0.4 s: fully open", {0.4f, std::nullopt}, 1.0f, 1.0f},
      {"10 s: stays open", {10.0f, std::nullopt}, 1.0f, 1.0f},
      {"0.15 s after the end: half way", {12.0f, 0.15f}, 0.75f, 0.75f},
      {"0.3 s after the end: closed", {12.0f, 0.3f}, 0.0f, 0.5f},
  };
  for (const Case& c : cases) {
    const BannerFrame frame = moving(c.times);
    // The flicker follows the time since the start even while the band is fading after its end.
    const float intensity = c.intensity * flicker(c.times.since_start);
    EXPECT_NEAR(frame.alpha, c.alpha, 1e-6f) << c.rule;
    EXPECT_NEAR(frame.intensity, intensity, 1e-6f) << c.rule;
    // Visibility hangs on alpha and not on intensity, which is still 0.6 or 0.5 before the flicker
    // when the band is closed.
    EXPECT_EQ(frame.visible, c.alpha > 0.0f) << c.rule;
    // This must hold at alpha 0 too: without a request from the closed first frame, nothing in the
    // band would ask for the frame in which it starts to open.
    EXPECT_TRUE(frame.repaint) << c.rule << ": the band asks for its next frame while it animates";
    if (!frame.visible) continue;
    // the band opens from its centre line
    const float cy = kWindow.center().y;
    // 150 is half the band's height. At 0.2 s the opened part reaches 0.875 x 150 = 131.25 either
    // side of 450, from 318.75 to 581.25.
    EXPECT_NEAR(frame.opened.min.y, cy - c.alpha * 150.0f, 1e-3f) << c.rule;
    EXPECT_NEAR(frame.opened.max.y, cy + c.alpha * 150.0f, 1e-3f) << c.rule;
    // alphas are k x intensity rounded
    EXPECT_EQ(frame.title.color, (BannerColor{8, 9, 14, static_cast<uint8_t>(std::round(190.0f * intensity))})) << c.rule;
    EXPECT_EQ(frame.backdrop[0].color.a, std::round(88.0f * intensity)) << c.rule;
    EXPECT_EQ(frame.backdrop[2].color.a, std::round(130.0f * intensity)) << c.rule;
    EXPECT_EQ(frame.backdrop[4].color.a, std::round(88.0f * intensity)) << c.rule;
    // the edge lines sit on the opened edges and 3 and 6 points further out, unclipped
    ASSERT_EQ(frame.edge_lines.size(), 6u) << c.rule;
    EXPECT_NEAR(frame.edge_lines[0].from.y, frame.opened.min.y, 1e-3f) << c.rule;
    EXPECT_NEAR(frame.edge_lines[4].from.y, frame.opened.min.y - 6.0f, 1e-3f) << c.rule;
    EXPECT_NEAR(frame.edge_lines[5].from.y, frame.opened.max.y + 6.0f, 1e-3f) << c.rule;
    EXPECT_EQ(frame.edge_lines[0].color, (BannerColor{252, 238, 10, static_cast<uint8_t>(std::round(235.0f * intensity))}))
        << c.rule;
  }
}

// Dots are removed only from the end, however many there are, so those inside "1...2" stay and a
// text of dots alone becomes empty. Upper-casing works on UTF-8 letters and may lengthen the text,
// as ß becomes SS.
TEST(BannerTicker, TaskTextLosesItsTrailingDotsAndIsUpperCase) {
  struct Case {
    std::string_view task, shown;
  };
  const Case cases[] = {
      {"Refitting garments 40/120...", "REFITTING GARMENTS 40/120"},
      {"Building mod......", "BUILDING MOD"},
      {"Packing the archive (WolvenKit pack)...", "PACKING THE ARCHIVE (WOLVENKIT PACK)"},
      {"Done", "DONE"},
      {"Refitting Straße für Ève...", "REFITTING STRASSE FÜR ÈVE"},
      {"Stage 1...2", "STAGE 1...2"},
      {"...", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ticker_task_text(c.task), c.shown) << c.task;
}

TEST(BannerTicker, ScrollsLeftWithoutASeamAndStandsCentredWithReducedMotion) {
  // The line ends in a separator, so the next copy can follow directly and the join looks like any
  // other gap.
  const std::string line = "DEPLOYING MOD  //  REFITTING GARMENTS 40/120  //  DO NOT CLOSE  //  CORVANE  //  ";
  const float t = 3.7f;
  const BannerFrame frame = moving({t, std::nullopt}, kWindow, "Refitting garments 40/120...");
  const gui::FontId font{gui::FontFamily::Monospace, 0.72f * 22.0f};
  const float w = measure_text(font, line).x;
  ASSERT_FALSE(frame.ticker.empty());
  // The text moves 70 points a second and wraps at its own width. The 81 characters at size 15.84
  // are 641.52 wide, and 70 x 3.7 = 259, so the copies start at -259, 382.52 and 1024.04; a fourth
  // at 1665.56 would lie past the right edge.
  EXPECT_FLOAT_EQ(frame.ticker.front().position.x, -std::fmod(70.0f * t, w));
  for (size_t i = 0; i < frame.ticker.size(); ++i) {
    EXPECT_EQ(frame.ticker[i].text, line);
    EXPECT_EQ(frame.ticker[i].font, font);
    EXPECT_NEAR(frame.ticker[i].position.x, frame.ticker.front().position.x + static_cast<float>(i) * w, 1e-2f);
    EXPECT_NEAR(frame.ticker[i].position.y + font.size / 2.0f, frame.ticker_row.center().y, 1e-3f);
  }
  EXPECT_LT(frame.ticker.back().position.x, 1400.0f);
  EXPECT_GE(frame.ticker.back().position.x + w, 1400.0f) << "the copies reach the right edge";
  EXPECT_EQ(frame.ticker_clip, frame.ticker_row.intersect(frame.opened));

  // The still text does not repeat, so it drops the closing parts and the trailing separator. The
  // panel is 1400 wide, which puts its centre at 700.
  const BannerFrame calm = describe_build_banner({t, 0.1f}, true, "Done", kWindow, true, kMeasure);
  ASSERT_EQ(calm.ticker.size(), 1u);
  EXPECT_EQ(calm.ticker[0].text, "EXPORTING MOD  //  DONE");
  EXPECT_FLOAT_EQ(calm.ticker[0].position.x + measure_text(font, calm.ticker[0].text).x / 2.0f, 700.0f);
}

TEST(BannerMotion, ReducedMotionOpensAtOnceAndHoldsStill) {
  // a moment when the running band glitches
  float t = 0.45f;
  while (!glitch_on(t) && t < 100.0f) t += 0.01f;
  // These are the moments where a moving band would differ most: still closed, in a glitch, and
  // just ended.
  for (BannerTimes times : {BannerTimes{0.0f, std::nullopt}, BannerTimes{t, std::nullopt}, BannerTimes{t, 0.0f}}) {
    const BannerFrame calm = describe_build_banner(times, false, "Building mod...", kWindow, true, kMeasure);
    EXPECT_TRUE(calm.visible);
    EXPECT_FLOAT_EQ(calm.alpha, 1.0f);
    EXPECT_FLOAT_EQ(calm.intensity, 1.0f);
    EXPECT_EQ(calm.opened, calm.band_rect) << "the full band at once";
    EXPECT_FALSE(calm.glitch);
    EXPECT_TRUE(calm.glitch_copies.empty());
    EXPECT_TRUE(calm.tears.empty());
    EXPECT_TRUE(calm.scan_lines.empty());
    EXPECT_FALSE(calm.sweep);
    EXPECT_FALSE(calm.repaint);
    EXPECT_EQ(calm.ticker.size(), 1u);
    // A frame at time zero has no stripe offset from elapsed time, so equal quads show that time
    // does not move the stripes.
    const BannerFrame start = describe_build_banner({0.0f, std::nullopt}, false, "Building mod...", kWindow, true, kMeasure);
    EXPECT_EQ(calm.top_stripes.quads, start.top_stripes.quads) << "the stripes stand still";
    EXPECT_EQ(calm.bottom_stripes.quads, start.bottom_stripes.quads);
  }

  // t is at least 0.45, past the 0.4 s opening, so the running band is fully open here and only
  // the glitch sets it apart from a steady one.
  const BannerFrame running = moving({t, std::nullopt});
  EXPECT_TRUE(running.glitch);
  ASSERT_EQ(running.glitch_copies.size(), 2u);
  EXPECT_FLOAT_EQ(running.glitch_copies[0].position.x, running.title.position.x - 4.0f);
  EXPECT_EQ(running.glitch_copies[0].color.r, 45) << "cyan to the left";
  EXPECT_FLOAT_EQ(running.glitch_copies[1].position.x, running.title.position.x + 4.0f);
  EXPECT_EQ(running.glitch_copies[1].color.r, 255) << "red to the right";
  ASSERT_EQ(running.tears.size(), 3u);
  // A tear is a slice of the title pushed sideways by up to 18 points, and its clip may not reach
  // outside the opened part.
  for (const TearSlice& tear : running.tears) {
    EXPECT_GE(tear.clip.min.y, running.opened.min.y);
    EXPECT_LE(tear.clip.max.y, running.opened.max.y);
    EXPECT_LE(std::fabs(tear.title.position.x - running.title.position.x), 18.0f);
  }
  EXPECT_TRUE(running.sweep);
  EXPECT_TRUE(running.repaint);
  // scan lines every 3 points from top + 1 while within the band
  ASSERT_EQ(running.scan_lines.size(), 100u);
  // Offsets 1, 4, 7 up to 298 fit in a band 300 high, which makes the 100 lines; the next would be
  // at 301.
  EXPECT_FLOAT_EQ(running.scan_lines[0].from.y, running.band_rect.min.y + 1.0f);
  EXPECT_FLOAT_EQ(running.scan_lines[1].from.y, running.band_rect.min.y + 4.0f);
}

// The offset is wrapped into one period, and a negative remainder gets a period added: -5 becomes
// 15, so the first stripe starts at -40 + 15 = -25. Starting two periods left of the strip leaves
// no gap at its edge, whatever the shift.
TEST(BannerStripes, SlantedQuadsOfPeriodTwiceTheHeightShiftedByTheOffset) {
  struct Case {
    const char* rule;
    float offset, first_x;
  };
  // strip 0..100 by 0..10: h 10, period 20, stripes from left - 40 + m while x < right + 20
  const Case cases[] = {
      {"no offset", 0.0f, -40.0f},
      {"25 points right wraps to 5", 25.0f, -35.0f},
      {"5 points left is 15 of the period", -5.0f, -25.0f},
      {"a whole period is no shift", 40.0f, -40.0f},
  };
  const BannerColor ink{8, 9, 14, 170};
  const BannerColor base{252, 238, 10, 70};
  for (const Case& c : cases) {
    const HazardStripes stripes = hazard_stripes({{0.0f, 0.0f}, {100.0f, 10.0f}}, c.offset, ink, base);
    EXPECT_EQ(stripes.base, base);
    EXPECT_EQ(stripes.stripe, ink);
    ASSERT_FALSE(stripes.quads.empty()) << c.rule;
    // Corner 0 is at the bottom left and corner 2 at the top right, two heights further along: a
    // stripe one height wide that leans one height to the right.
    const std::array<gui::Vec2, 4> first = stripes.quads.front();
    EXPECT_NEAR(first[0].x, c.first_x, 1e-4f) << c.rule;
    EXPECT_EQ(first[0].y, 10.0f) << c.rule;
    EXPECT_NEAR(first[1].x, c.first_x + 10.0f, 1e-4f) << c.rule;
    EXPECT_NEAR(first[2].x, c.first_x + 20.0f, 1e-4f) << c.rule;
    EXPECT_EQ(first[2].y, 0.0f) << c.rule;
    EXPECT_NEAR(first[3].x, c.first_x + 10.0f, 1e-4f) << c.rule;
    // The last stripe starts before right + 20 = 120, and one more period would reach or pass that
    // bound, so the row is neither short nor overlong.
    EXPECT_LT(stripes.quads.back()[0].x, 120.0f) << c.rule;
    EXPECT_GE(stripes.quads.back()[0].x + 20.0f, 120.0f) << c.rule;
  }

  // the top strip runs right, the bottom strip left, 34 points a second
  const BannerFrame frame = moving({2.0f, std::nullopt});
  const float h = frame.stripe_height;
  const float m_top = std::fmod(68.0f, 2.0f * h);
  // fmod keeps the minus sign, hence the added period. With h = 26 the period is 52, so after 2 s
  // the top strip is shifted by 16 and the bottom one by 36.
  const float m_bottom = std::fmod(-68.0f, 2.0f * h) + 2.0f * h;
  EXPECT_NEAR(frame.top_stripes.quads.front()[0].x, -4.0f * h + m_top, 1e-3f);
  EXPECT_NEAR(frame.bottom_stripes.quads.front()[0].x, -4.0f * h + m_bottom, 1e-3f);
  // The frame's own intensity is used because flicker applies at this moment.
  EXPECT_EQ(frame.top_stripes.stripe.a, std::round(170.0f * frame.intensity));
  EXPECT_EQ(frame.top_stripes.base.a, std::round(70.0f * frame.intensity));
}

// Paints `frame` into a fresh draw list of the current frame; returns the list's vertices and
// the clip rectangles of its draw commands.
struct Painted {
  std::vector<ImDrawVert> vertices;
  std::vector<ImVec4> clips;
};
Painted paint(const BannerFrame& frame) {
  Painted out;
  gui::testing::HeadlessWindow window({1400.0f, 900.0f});
  window.frame([&] {
    ImDrawList list(ImGui::GetDrawListSharedData());
    // A draw list made by hand starts without a texture or clip rectangle, so both are pushed
    // after the reset and before anything is painted.
    list._ResetForNewFrame();
    list.PushTextureID(ImGui::GetIO().Fonts->TexID);
    list.PushClipRect({0.0f, 0.0f}, {1400.0f, 900.0f});
    paint_banner_frame(&list, frame);
    // The list ends with this callback, so its vertices are copied out for the caller.
    out.vertices.assign(list.VtxBuffer.begin(), list.VtxBuffer.end());
    // Clip changes can leave commands that draw nothing, and their rectangles would spoil the
    // checks on first and last clip. In ClipRect, y is the top and w the bottom.
    for (const ImDrawCmd& command : list.CmdBuffer)
      if (command.ElemCount > 0) out.clips.push_back(command.ClipRect);
  });
  return out;
}

TEST(BannerPainting, StraightColoursInTheOpenedBandAndNothingWhenClosed) {
  EXPECT_TRUE(paint(moving({0.0f, std::nullopt})).vertices.empty()) << "a closed band paints nothing";

  const BannerFrame frame = moving({0.2f, std::nullopt});
  const Painted painted = paint(frame);
  ASSERT_GE(painted.vertices.size(), 6u);
  // the backdrop comes first, its colours unmultiplied with their alpha
  const BannerColor centre = frame.backdrop[2].color;
  // Red, green and blue stay at full strength although alpha is below 255; multiplied colours
  // would be darker and fail here.
  EXPECT_EQ(painted.vertices[2].col, IM_COL32(252, 238, 10, centre.a));
  // The shapes are laid out for the full band, and the opening effect comes from the clip
  // rectangle alone.
  EXPECT_EQ(painted.vertices[0].pos.y, frame.band_rect.min.y);
  // every shape is clipped to the opened band but the edge lines, painted last on the panel
  ASSERT_GE(painted.clips.size(), 2u);
  EXPECT_FLOAT_EQ(painted.clips.front().y, frame.opened.min.y);
  EXPECT_FLOAT_EQ(painted.clips.front().w, frame.opened.max.y);
  // The last command is left out because it holds the edge lines, which lie up to 6 points outside
  // the opened part and need the whole panel as their clip.
  for (size_t i = 0; i + 1 < painted.clips.size(); ++i) {
    EXPECT_GE(painted.clips[i].y, frame.opened.min.y) << i;
    EXPECT_LE(painted.clips[i].w, frame.opened.max.y) << i;
  }
  EXPECT_FLOAT_EQ(painted.clips.back().y, 0.0f);
  EXPECT_FLOAT_EQ(painted.clips.back().w, 900.0f);
}

}  // namespace tvl::app::preview::banner_test
