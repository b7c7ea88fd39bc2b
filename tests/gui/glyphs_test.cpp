/*
 * Compares the vector icons and caption glyphs with coordinates worked out by hand. Each paint
 * test draws one glyph into a fresh RecordingPainter, then checks the number, order, points,
 * widths and colours of the recorded shapes, while the point generators for arcs and stars are
 * tested directly. Coordinates are in points with y growing downward, so "up" means a smaller y.
 * Most boxes are wider than high, which shows whether a glyph is sized by the smaller side or
 * stretches with the width.
 */
#include "gui/glyphs.h"
#include "recording_painter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tvl::gui {
namespace {

using testing::RecordingPainter;
using testing::Shape;

using testing::kPi;
constexpr Color kCyan = Color::rgb(45, 244, 255);

// Compares both coordinates with a tolerance, since the expected values come from float
// trigonometry. A failure is reported at these lines, so the values in the message are what
// identifies the point.
void expect_near(Vec2 actual, Vec2 expected, float tolerance = 1e-4f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
}

float distance(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

TEST(ArcPoints, RunsFromStartToEndInTwentyFourthsOfTheSweep) {
  const Vec2 c{10.0f, 20.0f};
  const auto points = arc_points(c, 5.0f, -1.2f, 4.0f, 0, 24);
  ASSERT_EQ(points.size(), 25u);
  expect_near(points.front(), {c.x + 5.0f * std::cos(-1.2f), c.y + 5.0f * std::sin(-1.2f)});
  expect_near(points.back(), {c.x + 5.0f * std::cos(4.0f), c.y + 5.0f * std::sin(4.0f)});
  for (const Vec2& p : points) EXPECT_NEAR(distance(p, c), 5.0f, 1e-4f);
  // A partial range keeps the angles of the full one.
  const auto part = arc_points(c, 5.0f, 0.0f, 2.4f, 3, 5);
  ASSERT_EQ(part.size(), 3u);
  expect_near(part[0], {c.x + 5.0f * std::cos(0.3f), c.y + 5.0f * std::sin(0.3f)});
  // A first index beyond the last gives an empty list, not an error.
  EXPECT_TRUE(arc_points(c, 5.0f, 0.0f, 1.0f, 4, 3).empty());
}

TEST(StarPoints, AlternateOuterAndInnerRadiusWithTheFirstStraightUp) {
  const Vec2 c{0.0f, 0.0f};
  const auto points = star_points(c, 10.0f, 0, 10);
  ASSERT_EQ(points.size(), 10u);
  expect_near(points[0], {0.0f, -10.0f});
  for (size_t i = 0; i < points.size(); ++i)
    EXPECT_NEAR(distance(points[i], c), i % 2 == 0 ? 10.0f : 4.2f, 1e-4f) << i;
  // Unlike the arc's range, the star's end index is excluded: 0 to 10 gives ten points, and 5 to 5
  // gives none.
  EXPECT_TRUE(star_points(c, 10.0f, 5, 5).empty());
}

TEST(ShadingGlyph, ShadedStacksThreeDiscsFadedFromDimToFull) {
  RecordingPainter painter;
  const Rect box{{0.0f, 0.0f}, {16.0f, 14.0f}};
  paint_icon(painter, box, kCyan, Shading::Shaded);
  ASSERT_EQ(painter.shapes.size(), 3u);
  // Half the box's smaller side, 14, so the discs fit the height.
  const float r = 7.0f;
  struct Disc {
    Vec2 center;
    float radius;
    Color color;
  };
  // Fading scales the premultiplied channels: cyan at 35 % is (16, 85, 89, 89).
  const Disc expected[] = {{{8.0f, 7.0f}, r, Color{16, 85, 89, 89}},
                           {{8.0f - 0.22f * r, 7.0f - 0.22f * r}, 0.72f * r, Color{32, 171, 179, 179}},
                           {{8.0f - 0.38f * r, 7.0f - 0.38f * r}, 0.32f * r, kCyan}};
  for (size_t i = 0; i < 3; ++i) {
    const Shape& s = painter.shapes[i];
    EXPECT_EQ(s.kind, Shape::Kind::FillCircle);
    expect_near(s.center, expected[i].center);
    EXPECT_NEAR(s.radii.x, expected[i].radius, 1e-5f);
    EXPECT_EQ(s.color, expected[i].color) << i;
  }
}

TEST(ShadingGlyph, FlatIsOneDiscAndMeshAWireGlobe) {
  RecordingPainter flat;
  paint_icon(flat, {{0, 0}, {20, 10}}, kCyan, Shading::Flat);
  ASSERT_EQ(flat.shapes.size(), 1u);
  EXPECT_FLOAT_EQ(flat.shapes[0].radii.x, 5.0f);

  RecordingPainter mesh;
  paint_icon(mesh, {{0, 0}, {20, 20}}, kCyan, Shading::Mesh);
  ASSERT_EQ(mesh.shapes.size(), 3u);
  EXPECT_EQ(mesh.shapes[0].kind, Shape::Kind::StrokeCircle);
  EXPECT_FLOAT_EQ(mesh.shapes[0].width, 1.5f);
  // Both ellipses share the outline's centre line idea with a radius of 10: one is narrowed to
  // 0.45 of it across, the other flattened to 0.4 of it in height.
  expect_near(mesh.shapes[1].radii, {4.5f, 10.0f});
  expect_near(mesh.shapes[2].radii, {10.0f, 4.0f});
  EXPECT_FLOAT_EQ(mesh.shapes[2].width, 1.0f);
}

TEST(ReloadGlyph, ArcOfTwentyFivePointsWithArrowheadAtItsStart) {
  RecordingPainter painter;
  const Rect box{{0.0f, 0.0f}, {16.0f, 14.0f}};
  paint_reload_icon(painter, box, kCyan);
  ASSERT_EQ(painter.shapes.size(), 2u);
  const Shape& arc = painter.shapes[0];
  EXPECT_EQ(arc.points.size(), 25u);
  EXPECT_FALSE(arc.closed);
  EXPECT_FLOAT_EQ(arc.width, 1.6f);
  const float r = 0.42f * 14.0f;
  const Vec2 c{8.0f, 7.0f};
  const Vec2 p{c.x + r * std::cos(-1.2f), c.y + r * std::sin(-1.2f)};
  expect_near(arc.points.front(), p);
  // u is the unit tangent at the arc's start, in the direction of growing angle, and n the unit
  // normal pointing away from the centre.
  const Vec2 u{-std::sin(-1.2f), std::cos(-1.2f)};
  const Vec2 n{std::cos(-1.2f), std::sin(-1.2f)};
  const Shape& head = painter.shapes[1];
  ASSERT_EQ(head.kind, Shape::Kind::FillConvex);
  ASSERT_EQ(head.points.size(), 3u);
  // The tip lies one point before the start of the arc and the base 4 points along it, 3 to either
  // side, so the arrow points backwards, against the direction in which the arc's points run.
  expect_near(head.points[0], p - u);
  expect_near(head.points[1], p + 4.0f * u + 3.0f * n);
  expect_near(head.points[2], p + 4.0f * u - 3.0f * n);
}

TEST(CaptionGlyphs, MinimizeBarSitsOnAHalfPointBelowTheRoundedCentre) {
  struct Case {
    float center_y;
    float bar_y;
  };
  // The bar's y is the rounded centre plus 0.5: 14.3 rounds to 14 and gives 14.5, while 14.6
  // rounds to 15 and gives 15.5.
  for (const Case& c : {Case{14.3f, 14.5f}, Case{14.6f, 15.5f}, Case{10.0f, 10.5f}}) {
    RecordingPainter painter;
    paint_minimize_glyph(painter, {20.0f, c.center_y}, kCyan);
    ASSERT_EQ(painter.shapes.size(), 1u);
    EXPECT_FLOAT_EQ(painter.shapes[0].points[0].y, c.bar_y) << c.center_y;
    EXPECT_FLOAT_EQ(painter.shapes[0].points[0].x, 15.0f);
    EXPECT_FLOAT_EQ(painter.shapes[0].points[1].x, 25.0f);
  }
}

TEST(CaptionGlyphs, CloseIsTwoDiagonalsAndRestoreShowsTheBackSquare) {
  RecordingPainter close;
  paint_close_glyph(close, {10.0f, 10.0f}, kCyan);
  ASSERT_EQ(close.shapes.size(), 2u);
  expect_near(close.shapes[0].points[0], {5.0f, 5.0f});
  expect_near(close.shapes[0].points[1], {15.0f, 15.0f});
  EXPECT_FLOAT_EQ(close.shapes[1].width, 1.2f);

  RecordingPainter square;
  paint_maximize_glyph(square, {10.0f, 10.0f}, kCyan, false);
  ASSERT_EQ(square.shapes.size(), 1u);
  EXPECT_EQ(square.shapes[0].rect, (Rect{{5.0f, 5.0f}, {15.0f, 15.0f}}));

  RecordingPainter restore;
  paint_maximize_glyph(restore, {10.0f, 10.0f}, kCyan, true);
  ASSERT_EQ(restore.shapes.size(), 2u);
  EXPECT_EQ(restore.shapes[0].rect, (Rect{{5.0f, 7.0f}, {13.0f, 15.0f}}));
  // The back square is an open line of five points. It starts at (7, 7) on the front square's top
  // edge and ends at (13, 13) on its right edge, so the corner hidden behind the front square is
  // not drawn.
  ASSERT_EQ(restore.shapes[1].points.size(), 5u);
  expect_near(restore.shapes[1].points[0], {7.0f, 7.0f});
  expect_near(restore.shapes[1].points[4], {13.0f, 13.0f});
}

TEST(HouseGlyph, StrokesVanishForATransparentColour) {
  const Rect box{{0.0f, 0.0f}, {16.0f, 14.0f}};
  RecordingPainter opaque;
  paint_home_icon(opaque, box, kCyan);
  ASSERT_EQ(opaque.shapes.size(), 3u);
  EXPECT_FLOAT_EQ(opaque.shapes[0].width, 1.5f);
  // Roof through the apex; walls down to the bottom; door 3 points wide, 0.32 H high.
  expect_near(opaque.shapes[0].points[1], {8.0f, 0.0f});
  // The wall starts at 0.15 of the width, 2.4, and at y = 6.3 - 1 = 5.3.
  expect_near(opaque.shapes[1].points[0], {2.4f, 0.45f * 14.0f - 1.0f});
  EXPECT_EQ(opaque.shapes[2].rect, (Rect{{6.5f, 14.0f - 0.32f * 14.0f}, {9.5f, 14.0f}}));

  RecordingPainter clear;
  paint_home_icon(clear, box, kTransparent);
  // The shapes are still recorded for a transparent colour; only their stroke width drops to zero.
  EXPECT_FLOAT_EQ(clear.shapes[0].width, 0.0f);
  EXPECT_FLOAT_EQ(clear.shapes[1].width, 0.0f);

  RecordingPainter star;
  paint_expansion_icon(star, box, kTransparent);
  EXPECT_FLOAT_EQ(star.shapes[0].width, 0.0f);
}

TEST(TextureAndFolderGlyphs, HaveTheirStrokes) {
  const Rect box{{0.0f, 0.0f}, {16.0f, 14.0f}};
  RecordingPainter texture;
  paint_texture_icon(texture, box, kCyan);
  EXPECT_EQ(texture.count(Shape::Kind::StrokeRect), 1u);
  EXPECT_EQ(texture.count(Shape::Kind::Line), 6u);
  EXPECT_FLOAT_EQ(texture.shapes[0].rounding, 2.0f);
  // t = 0.25: from (x0 + W/4, y1) to (x0, y1 - H/4).
  expect_near(texture.shapes[1].points[0], {4.0f, 14.0f});
  expect_near(texture.shapes[1].points[1], {0.0f, 10.5f});

  RecordingPainter folder;
  paint_folder_icon(folder, box, kCyan);
  ASSERT_EQ(folder.shapes.size(), 2u);
  EXPECT_TRUE(folder.shapes[0].closed);
  ASSERT_EQ(folder.shapes[0].points.size(), 6u);
  const float t = 0.15f * 14.0f;
  // With t = 2.1 this corner is at (8.4, 4.6), and the second stroke starts at y = 7.1.
  expect_near(folder.shapes[0].points[2], {0.4f * 16.0f + 2.0f, t + 2.5f});
  expect_near(folder.shapes[1].points[0], {0.0f, t + 5.0f});
}

TEST(StatusGlyphs, KeepProportionsInAWideBox) {
  const Rect wide{{0.0f, 0.0f}, {40.0f, 14.0f}};
  // The star and the gear size by the smaller side.
  RecordingPainter star;
  paint_expansion_icon(star, wide, kCyan);
  ASSERT_EQ(star.shapes[0].points.size(), 10u);
  EXPECT_TRUE(star.shapes[0].closed);
  // The star's centre is half a point below the middle of the box, at y = 7.5, which puts the top
  // tip at 0.5 for a radius of 7.
  expect_near(star.shapes[0].points[0], {20.0f, 7.5f - 7.0f});
  EXPECT_FLOAT_EQ(star.shapes[0].width, 1.3f);

  RecordingPainter gear;
  paint_wolvenkit_icon(gear, wide, kCyan);
  // Two circles come first, with radii 4.48 and 1.568, then the spokes from index 2 on.
  ASSERT_EQ(gear.shapes.size(), 10u);
  const float r = 0.32f * 14.0f;
  EXPECT_FLOAT_EQ(gear.shapes[0].radii.x, r);
  EXPECT_FLOAT_EQ(gear.shapes[1].radii.x, 0.35f * r);
  // Spoke 0 points right, from r + 0.5 to r + 2.8.
  expect_near(gear.shapes[2].points[0], {20.0f + r + 0.5f, 7.0f});
  expect_near(gear.shapes[2].points[1], {20.0f + r + 2.8f, 7.0f});
  EXPECT_FLOAT_EQ(gear.shapes[2].width, 2.0f);

  // The gamepad stretches with the width.
  RecordingPainter pad;
  paint_game_icon(pad, wide, kCyan);
  ASSERT_EQ(pad.shapes.size(), 5u);
  EXPECT_EQ(pad.shapes[0].rect, (Rect{{0.0f, 2.0f}, {40.0f, 12.0f}}));
  EXPECT_FLOAT_EQ(pad.shapes[0].rounding, 4.0f);
  // The controls are placed by fractions of the width: 12 is 0.3 and 28 is 0.7 of 40, while the
  // offsets of 2.5 and 1.5 points are fixed.
  expect_near(pad.shapes[1].points[0], {12.0f - 2.5f, 7.0f});
  expect_near(pad.shapes[3].center, {28.0f - 1.5f, 8.2f});
  EXPECT_FLOAT_EQ(pad.shapes[4].radii.x, 1.1f);
}

}  // namespace
}  // namespace tvl::gui
