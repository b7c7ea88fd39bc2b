/*
 * Checks the path from embedded font bytes to the fonts that text is drawn with. The embedded
 * files go into a FontDefinitions, whose family lists give the order in which fonts are tried;
 * text styles map to a family and a size; a FontSet builds from the definitions and hands out an
 * ImFont for each FontId. Order matters in the lists, since a later font only supplies glyphs that
 * the earlier ones lack.
 */
#include "gui/fonts.h"
#include "gui/theme.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>

namespace tvl::gui {
namespace {

bool is_truetype(std::span<const uint8_t> bytes) {
  // The size test comes first, so the short-circuit keeps a short span from being read past its
  // end. The four bytes are the TrueType version tag; an OpenType file with CFF outlines starts
  // differently and fails here.
  return bytes.size() > 4 && bytes[0] == 0x00 && bytes[1] == 0x01 && bytes[2] == 0x00 && bytes[3] == 0x00;
}

TEST(EmbeddedFonts, AreTrueTypeFiles) {
  EXPECT_TRUE(is_truetype(embedded_rajdhani_medium()));
  EXPECT_TRUE(is_truetype(embedded_rajdhani_bold()));
  EXPECT_TRUE(is_truetype(embedded_share_tech_mono()));
  EXPECT_NE(embedded_rajdhani_medium().size(), embedded_rajdhani_bold().size());
}

TEST(ThemeFonts, FamiliesPutTheThemeFontsFirst) {
  const FontDefinitions definitions = theme_font_definitions();
  const auto& proportional = definitions.families.at("proportional");
  const auto& monospace = definitions.families.at("monospace");
  const auto& display = definitions.families.at("display");
  ASSERT_FALSE(proportional.empty());
  EXPECT_EQ(proportional.front(), "rajdhani-medium");
  EXPECT_EQ(monospace.front(), "share-tech-mono");
  ASSERT_FALSE(display.empty());
  EXPECT_EQ(display.front(), "rajdhani-bold");
  // The display family falls back to the built-in fonts, never to Rajdhani Medium.
  EXPECT_EQ(std::count(display.begin(), display.end(), "rajdhani-medium"), 0);
  const FontDefinitions builtin = default_font_definitions();
  const auto& builtin_proportional = builtin.families.at("proportional");
  // The four-iterator form compares lengths too, so after its first entry the display list must
  // match the built-in proportional list exactly. Skipping that entry relies on the non-empty
  // check above.
  EXPECT_TRUE(std::equal(builtin_proportional.begin(), builtin_proportional.end(), display.begin() + 1, display.end()));
  for (const auto& [key, bytes] : definitions.fonts) EXPECT_FALSE(bytes.empty()) << key;
}

TEST(ThemeFonts, InsertingAKeyAgainReplacesTheFont) {
  FontDefinitions definitions;
  const uint8_t a[] = {1, 2, 3};
  const uint8_t b[] = {4, 5};
  insert_font_data(definitions, "x", a);
  insert_font_data(definitions, "x", b);
  ASSERT_EQ(definitions.fonts.size(), 1u);
  // The arrays differ in length so that the size tells which one was kept: 2 means the second, 3
  // would mean the first.
  EXPECT_EQ(definitions.fonts.at("x").size(), 2u);
}

TEST(TextStyles, SizesAndFamilies) {
  struct Case {
    TextStyle style;
    FontId font;
  };
  for (const Case& c : {Case{TextStyle::Small, {FontFamily::Proportional, 14.0f}},
                        Case{TextStyle::Body, {FontFamily::Proportional, 17.0f}},
                        Case{TextStyle::Monospace, {FontFamily::Monospace, 14.5f}},
                        Case{TextStyle::Button, {FontFamily::Proportional, 17.0f}},
                        Case{TextStyle::Heading, {FontFamily::Display, 24.0f}}})
    EXPECT_EQ(text_style_font(c.style), c.font);
}

TEST(FontSet, EachStyleDrawsInItsThemeFont) {
  FontSet fonts;
  fonts.set_definitions(theme_font_definitions());
  ASSERT_TRUE(fonts.ensure_built(2.0f));
  EXPECT_FALSE(fonts.ensure_built(2.0f));  // nothing changed: no rebuild
  struct Case {
    FontId id;
    const char* first_font;
  };
  for (const Case& c : {Case{text_style_font(TextStyle::Heading), "rajdhani-bold 24.0"},
                        Case{text_style_font(TextStyle::Body), "rajdhani-medium 17.0"},
                        Case{text_style_font(TextStyle::Monospace), "share-tech-mono 14.5"},
                        Case{{FontFamily::Display, 19.0f}, "rajdhani-bold 19.0"}}) {
    ImFont* font = fonts.font(c.id);
    ASSERT_NE(font, nullptr);
    EXPECT_STREQ(font->ConfigData[0].Name, c.first_font);
    // Rasterised at the pixels per point.
    EXPECT_FLOAT_EQ(font->FontSize, c.id.size * 2.0f);
  }
  // A glyph Rajdhani lacks (Cyrillic) comes from the fallback.
  ImFont* body = fonts.font(text_style_font(TextStyle::Body));
  // The NoFallback lookup returns null for a missing glyph instead of the substitute character, so
  // a non-null result proves that a merged font really has it.
  EXPECT_NE(body->FindGlyphNoFallback(0x0416), nullptr);
  // An unregistered size gives the closest registered one.
  EXPECT_EQ(fonts.font({FontFamily::Display, 23.0f}), fonts.font({FontFamily::Display, 22.0f}));
}

}  // namespace
}  // namespace tvl::gui
