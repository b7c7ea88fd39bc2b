/*
 * Checks colour arithmetic, the palette chosen for each display switch, and the ImGui style built
 * from it. palette_for takes the switches as an argument, while palette and apply_theme_style read
 * the ones last set with set_display_switches, so tests of those two must set the switches first.
 */
#include "gui/palette.h"
#include "gui/theme.h"
#include "switches_guard.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace tvl::gui {
namespace {

using testing::SwitchesGuard;

TEST(Color, TranslucentColoursArePremultipliedWithRounding) {
  const Color cyan = Color::rgb(45, 244, 255);
  // Each channel is scaled by 70 / 255 and rounded to nearest: green 244 gives 66.98, stored as
  // 67, where truncation would give 66.
  EXPECT_EQ(cyan.at_alpha(70), (Color{12, 67, 70, 70}));
  EXPECT_EQ(cyan.at_alpha(255), cyan);
  EXPECT_EQ(cyan.at_alpha(0), (Color{0, 0, 0, 0}));
  // Unmultiplying gives back the colour the toolkit blends.
  uint8_t c[4];
  Color::rgb(252, 238, 10).at_alpha(140).unmultiplied(c);
  EXPECT_NEAR(c[0], 252, 1);
  EXPECT_NEAR(c[1], 238, 1);
  // Small channels lose the most: blue 10 at alpha 140 is stored as about 5, and one stored step
  // is worth 255 / 140, or 1.8, after unmultiplying. Hence the wider tolerance.
  EXPECT_NEAR(c[2], 10, 2);
  EXPECT_EQ(c[3], 140);
  // Fading an opaque colour scales all four bytes: 255 * 0.35 = 89.25 gives the alpha 89, and red
  // 45 gives 15.75, stored as 16.
  EXPECT_EQ(cyan.faded(0.35f), (Color{16, 85, 89, 89}));
}

TEST(Palette, SwitchesChooseOnlyTheirVariants) {
  const Palette plain = palette_for({});
  EXPECT_EQ(plain.ok, Color::rgb(57, 255, 139));
  EXPECT_EQ(plain.error, Color::rgb(255, 69, 90));
  EXPECT_EQ(plain.text_secondary, Color::rgb(133, 149, 165));
  EXPECT_EQ(plain.outline, Color::rgb(42, 49, 66));

  const Palette colorblind = palette_for({.colorblind = true});
  EXPECT_EQ(colorblind.ok, Color::rgb(77, 166, 255));
  EXPECT_EQ(colorblind.error, Color::rgb(255, 159, 28));
  // The fixed alarm red stays red.
  EXPECT_EQ(colorblind.red, Color::rgb(255, 69, 90));
  EXPECT_EQ(colorblind.text_secondary, plain.text_secondary);

  const Palette contrast = palette_for({.high_contrast = true});
  EXPECT_EQ(contrast.text_secondary, Color::rgb(200, 212, 222));
  EXPECT_EQ(contrast.outline, Color::rgb(106, 120, 144));
  EXPECT_EQ(contrast.ok, plain.ok);

  const Palette motion = palette_for({.reduce_motion = true});
  EXPECT_EQ(motion.cyan, plain.cyan);
  EXPECT_EQ(motion.text_secondary, plain.text_secondary);
}

TEST(Palette, FollowsTheProcessSwitches) {
  SwitchesGuard guard;
  set_display_switches({.colorblind = true, .high_contrast = true});
  EXPECT_EQ(palette().ok, Color::rgb(77, 166, 255));
  EXPECT_EQ(palette().outline, Color::rgb(106, 120, 144));
  set_display_switches({});
  EXPECT_EQ(palette().ok, Color::rgb(57, 255, 139));
}

ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

// Translucent colours pass through their premultiplied bytes, which keep only about
// 255 / alpha steps per channel: allow a few steps there.
void expect_color(const ImVec4& actual, const ImVec4& expected) {
  // At alpha 55 one stored step is worth 255 / 55, about 4.6 steps of the full colour, so rounding
  // can be off by about 2.3; three steps cover that. Opaque colours lose nothing this way and are
  // held to a tight limit.
  const float tolerance = expected.w < 1.0f ? 3.0f / 255.0f : 1e-3f;
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
  EXPECT_NEAR(actual.w, expected.w, 1e-3f);
}

TEST(ThemeStyle, HighContrastReachesWeakTextAndSeparatorsAndGoesBack) {
  SwitchesGuard guard;
  ImGuiStyle style;
  set_display_switches({.high_contrast = true});
  apply_theme_style(style);
  expect_color(style.Colors[ImGuiCol_TextDisabled], rgb(200, 212, 222));
  expect_color(style.Colors[ImGuiCol_Separator], rgb(106, 120, 144));
  set_display_switches({});
  // A style does not follow the switches by itself; it has to be themed again after a change.
  // Reusing the same object shows that the high contrast colours are overwritten.
  apply_theme_style(style);
  expect_color(style.Colors[ImGuiCol_TextDisabled], rgb(133, 149, 165));
  expect_color(style.Colors[ImGuiCol_Separator], rgb(42, 49, 66));
}

TEST(ThemeStyle, SpacingSquareCornersAndColours) {
  SwitchesGuard guard;
  set_display_switches({});
  ImGuiStyle style;
  // ImGui's own default here is already zero, so the check below would pass on an untouched field
  // without this start value.
  style.FrameRounding = 7.0f;
  apply_theme_style(style);
  EXPECT_EQ(style.ItemSpacing.x, 8.0f);
  EXPECT_EQ(style.ItemSpacing.y, 6.0f);
  EXPECT_EQ(style.FramePadding.x, 10.0f);
  EXPECT_EQ(style.FramePadding.y, 4.0f);
  EXPECT_EQ(style.FrameRounding, 0.0f);
  EXPECT_EQ(style.WindowRounding, 0.0f);
  EXPECT_EQ(style.PopupRounding, 0.0f);
  EXPECT_EQ(style.GrabRounding, 0.0f);
  expect_color(style.Colors[ImGuiCol_Text], rgb(221, 232, 238));
  expect_color(style.Colors[ImGuiCol_WindowBg], rgb(14, 16, 24));
  // Hovered frames: cyan at 55 (opacity 55/255 over what lies below).
  expect_color(style.Colors[ImGuiCol_FrameBgHovered], ImVec4(45 / 255.0f, 244 / 255.0f, 1.0f, 55 / 255.0f));
  expect_color(style.Colors[ImGuiCol_TextSelectedBg], ImVec4(45 / 255.0f, 244 / 255.0f, 1.0f, 70 / 255.0f));
}

}  // namespace
}  // namespace tvl::gui
