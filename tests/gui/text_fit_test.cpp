/*
 * Checks that long text is cut in the middle or broken into lines to fit a given width. Each test
 * passes the fake measure below to the code under test, so expected results follow from counting
 * characters and no font is loaded.
 */
#include "gui/text_fit.h"

#include <gtest/gtest.h>

#include <string>

namespace tvl::gui::text_fit_test {

// Every character (UTF-8 lead byte) is 10 points wide.
float ten_per_character(std::string_view text) {
  // Continuation bytes match 10xxxxxx and add nothing, so the three-byte ellipsis E2 80 A6 counts
  // as one character, 10 points.
  float width = 0.0f;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) width += 10.0f;
  return width;
}

TEST(ElideMiddle, KeepsTheBeginningAndTheEndFromASeparatorOn) {
  const struct {
    const char* text;
    float width;
    const char* shown;
  } cases[] = {
      {"Deployed", 200.0f, "Deployed"},
      // the file name and the outcome stay; the cuts fall at separators
      {"Deployed /home/v/Games/Cyberpunk 2077/archive/pc/mod/corvane-mod.archive (3.2 MB)", 400.0f,
       "Deployed /\xE2\x80\xA6/corvane-mod.archive (3.2 MB)"},
      {"Refitting garments 12/40 (WolvenKit unbundle base\\characters\\garment\\t1_001.mesh)", 300.0f,
       "Refitting \xE2\x80\xA6\\t1_001.mesh)"},
      // no separator: cut where it fits
      {"abcdefghijklmnopqrstuvwxyz", 150.0f, "abcde\xE2\x80\xA6rstuvwxyz"},
  };
  for (const auto& c : cases) {
    // The limit is inclusive: the cut alphabet keeps 5 + 1 + 9 = 15 characters, exactly its 150
    // points.
    const std::string shown = elide_middle(c.text, c.width, ten_per_character);
    EXPECT_EQ(shown, c.shown) << c.text;
    EXPECT_LE(ten_per_character(shown), c.width) << c.text;
  }
}

TEST(ElideMiddle, NeverCutsACharacterInTwo) {
  const std::string text = "Körper \xC3\xA4\xC3\xB6\xC3\xBC/Datei-\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC.mesh";
  // Stepping the width by one character moves the cut through the two-byte letters on both sides
  // of the ellipsis.
  for (float width = 30.0f; width < 250.0f; width += 10.0f) {
    const std::string shown = elide_middle(text, width, ten_per_character);
    for (size_t i = 0; i + 1 < shown.size(); ++i) {
      const auto lead = static_cast<unsigned char>(shown[i]);
      if (lead >= 0xC0) {
        EXPECT_EQ(static_cast<unsigned char>(shown[i + 1]) & 0xC0, 0x80) << width << ": " << shown;
      }
    }
  }
}

// A break drops a space but keeps a backslash. "base\characters\" is 160 points and adding
// "garment\" would make 240, over 200, so the line ends there.
TEST(WrapAtSeparators, BreaksLongLinesAfterSpacesAndSeparators) {
  const struct {
    const char* text;
    float width;
    const char* wrapped;
  } cases[] = {
      {"short", 100.0f, "short"},
      {"base\\characters\\garment\\t1_001_pwa_tank.mesh", 200.0f, "base\\characters\\\ngarment\\\nt1_001_pwa_tank.mesh"},
      {"Not refit: headgear\nbase\\characters\\cap.mesh", 200.0f, "Not refit: headgear\nbase\\characters\\\ncap.mesh"},
      {"two words here", 90.0f, "two words\nhere"},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_at_separators(c.text, c.width, ten_per_character), c.wrapped) << c.text;
}

}  // namespace tvl::gui::text_fit_test
