/*
 * Checks the status chips from their smallest parts up to drawn frames. The glyph and text
 * functions depend only on their arguments, so a fixed time gives an exact string.
 * update_chip_origin stores in a StatusChip the last value seen and the moment its animation
 * starts; chip_look turns that moment, the current time and two text widths into a phase, size,
 * text, colours and a request for another frame. The origin has to be set first, by that call or
 * by hand. The last tests draw the chips in a headless window, keeping their state between frames
 * and moving the clock by hand.
 */
#include "app/shell/main_window/status_chips.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "gui/palette.h"
#include "tests/gui/headless.h"

namespace tvl::app::main_window::status_chips_test {

using windows::StatusChip;

// One step of the glyph clock: frames are counted at 30 a second, so adding this to a time moves
// the glyphs on by one frame.
constexpr double kThirtieth = 1.0 / 30.0;

// [SECTION] Glyphs and text transforms

TEST(ChipGlyphs, TheTableHoldsTheBackslashTwiceAndTheHashFollowsTheFinaliser) {
  EXPECT_EQ(kChipGlyphs.size(), 28u);
  EXPECT_EQ(kChipGlyphs[5], '\\');
  EXPECT_EQ(kChipGlyphs[6], '\\');
  EXPECT_EQ(kChipGlyphs.find('\\', 7), std::string_view::npos);
  // worked out independently of this code
  std::string at_one, a_thirtieth_later;
  for (size_t i = 0; i < 12; ++i) {
    at_one += glyph_at(i, 1.0);
    a_thirtieth_later += glyph_at(i, 1.0 + kThirtieth);
  }
  // Index and frame both go into the choice of glyph: all twelve positions differ between the two
  // strings, while neighbours at one time may repeat, as in "**" and "CC".
  EXPECT_EQ(at_one, "[X\\**CC-</]?");
  EXPECT_EQ(a_thirtieth_later, "]!D^DZ[0[X_#");
  EXPECT_EQ(glyph_at(0, 0.0), '!');
}

TEST(ChipGlyphs, TheFrameCountIsZeroBeforeTheStartAndSaturatesBeyondSixtyFourBits) {
  EXPECT_EQ(glyph_frame(-5.0), 0u);
  // The count is the time times 30, rounded down: 0.0333 * 30 = 0.999 gives 0.
  EXPECT_EQ(glyph_frame(0.0333), 0u);
  EXPECT_EQ(glyph_frame(1.0), 30u);
  // 1e30 * 30 is far above the largest uint64_t, about 1.8e19. C++ leaves such a conversion
  // undefined, so the count has to be capped before the cast.
  EXPECT_EQ(glyph_frame(1e30), UINT64_MAX);
}

TEST(TextTransforms, ScanInShowsGlyphsFromTheLeftAndKeepsSpaces) {
  const std::string text = "GAME [SCANNING...]";
  // The last argument is how many characters are scanned in. The others are blanked, not cut off,
  // so the length holds from the first frame.
  EXPECT_EQ(scan_in_text(text, 2.0, 0), std::string(text.size(), ' '));
  // More than the text's 18 characters: a count past the end simply covers the whole text.
  const std::string all = scan_in_text(text, 2.0, 100);
  ASSERT_EQ(all.size(), text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The index counts spaces too, so '[' gets the glyph of index 5.
    EXPECT_EQ(all[i], text[i] == ' ' ? ' ' : glyph_at(i, 2.0)) << i;
  }
  const std::string three = scan_in_text(text, 2.0, 3);
  // A glyph does not depend on the count, so characters already scanned in stay put within a frame
  // when more arrive.
  EXPECT_EQ(three.substr(0, 3), all.substr(0, 3));
  EXPECT_EQ(three.substr(3), std::string(text.size() - 3, ' '));
}

TEST(TextTransforms, DecodeResolvesFromTheLeftAsProgressRuns) {
  const std::string text = "WOLVENKIT [LINKED]";
  const size_t n = text.size();
  EXPECT_EQ(decode_text(text, 3.0, 1.0f, n), text);
  const std::string none = decode_text(text, 3.0, 0.0f, n);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(none[i], text[i] == ' ' ? ' ' : glyph_at(i, 3.0)) << i;
  // half way: the characters whose (i + 1) / n is at most 0.5 stand
  const std::string half = decode_text(text, 3.0, 0.5f, n);
  // With 18 characters, index 8 just stands: 9 / 18 = 0.5. Index 9 is the space, which looks the
  // same either way, so the check for a glyph uses index 10, where 11 / 18 = 0.61.
  EXPECT_EQ(half.substr(0, 9), text.substr(0, 9));
  EXPECT_EQ(half[10], glyph_at(10, 3.0));
}

TEST(TextTransforms, GlitchFlickersFewCharactersAndIsDeterministic) {
  // Three alphabets make 78 characters, enough for a rare replacement to show; a short text might
  // come through with none.
  std::string text;
  for (int k = 0; k < 3; ++k) text += "abcdefghijklmnopqrstuvwxyz";
  // worked out independently of this code
  EXPECT_EQ(glitch_text(text, 0.0), "abcde\\ghijklmnCpqrstuvwxyzabcdefg]ijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz");
  // Three characters are replaced at 0.0 (indices 5, 14 and 33) and four at 2.0 (9, 27, 43 and
  // 77). The rest pass through, so the text stays readable.
  EXPECT_EQ(glitch_text(text, 2.0), "abcdefghiXklmnopqrstuvwxyza>cdefghijklmnopq_stuvwxyzabcdefghijklmnopqrstuvwxy[");
  EXPECT_EQ(glitch_text("a b c", 2.0).size(), 5u);
  EXPECT_EQ(glitch_text("   ", 2.0), "   ");
}

TEST(TextTransforms, AreDeterministicDifferAThirtiethLaterKeepSpacesAndReplaceWholeCharacters) {
  const std::string text = "PHANTOM LIBERTY [NOT INSTALLED]";
  const size_t n = text.size();
  EXPECT_EQ(decode_text(text, 4.2, 0.0f, n), decode_text(text, 4.2, 0.0f, n));
  // Equal times must agree, so no random state may be kept between calls; one frame later the text
  // must differ, or the animation would stand still.
  EXPECT_NE(decode_text(text, 4.2, 0.0f, n), decode_text(text, 4.2 + kThirtieth, 0.0f, n));
  EXPECT_EQ(scan_in_text(text, 4.2, n), scan_in_text(text, 4.2, n));
  EXPECT_NE(scan_in_text(text, 4.2, n), scan_in_text(text, 4.2 + kThirtieth, n));
  for (const std::string& out : {decode_text(text, 4.2, 0.0f, n), scan_in_text(text, 4.2, n), glitch_text(text, 4.2)}) {
    ASSERT_EQ(out.size(), text.size());
    for (size_t i = 0; i < n; ++i)
      if (text[i] == ' ') {
        EXPECT_EQ(out[i], ' ') << out;
      }
  }
  // "é" is two bytes but one character: it stays whole or becomes one glyph, and the
  // characters after it keep their indices
  const std::string accented = "\xc3\xa9 A";
  EXPECT_EQ(decode_text(accented, 1.0, 1.0f, 3), accented);
  const std::string replaced = decode_text(accented, 1.0, 0.0f, 3);
  // Four bytes go in and three come out: "é" becomes one glyph, and "A" uses its character index
  // 2, not its byte offset 3.
  EXPECT_EQ(replaced, (std::string{glyph_at(0, 1.0), ' ', glyph_at(2, 1.0)}));
  // Blanking also goes by character: one glyph for "é", then one space each for the other two.
  EXPECT_EQ(scan_in_text(accented, 1.0, 1), (std::string{glyph_at(0, 1.0), ' ', ' '}));
}

// [SECTION] The chip's look and timeline

StatusChip game_chip() { return windows::initial_status_chips()[0]; }
// Each call builds a fresh set, so no timeline leaks from one test to another. The order is fixed:
// 0 is the game, 1 the expansion, 2 WolvenKit.
StatusChip expansion_chip() { return windows::initial_status_chips()[1]; }

// chip_look is handed both widths, so plain numbers will do. They differ so that size.x tells
// which text the chip was sized for.
constexpr float kFull = 140.0f;  // the full text's width + 20
constexpr float kScan = 180.0f;  // the scan text's width + 20

TEST(ChipLook, WithReduceMotionALinkedGameIsAnIconWithADotAndAMissingOneStaysOpenInTheErrorColour) {
  struct Case {
    const char* name;
    bool present;
    gui::DisplaySwitches switches;
    gui::Vec2 size;
    std::optional<std::string> text;
    gui::Color state;
    uint8_t icon_alpha;
    bool dot;
  };
  const gui::Palette plain = gui::palette_for({});
  const gui::Palette colorblind = gui::palette_for({.colorblind = true});
  const Case cases[] = {
      {"linked", true, {.reduce_motion = true}, {28.0f, 24.0f}, std::nullopt, plain.ok, 255, true},
      {"missing", false, {.reduce_motion = true}, {kFull, 24.0f}, "GAME [NOT FOUND]", plain.error, 0, false},
      {"missing, colour-blind", false, {.reduce_motion = true, .colorblind = true}, {kFull, 24.0f}, "GAME [NOT FOUND]",
       colorblind.error, 0, false},
  };
  // Pinning both colours shows that the palettes differ; otherwise the colour-blind case could
  // pass with the plain palette.
  EXPECT_EQ(plain.error, gui::Color::rgb(255, 69, 90));
  EXPECT_EQ(colorblind.error, gui::Color::rgb(255, 159, 28));
  for (const Case& c : cases) {
    StatusChip chip = game_chip();
    update_chip_origin(chip, c.present ? std::optional<std::string>("/games/cp") : std::nullopt, 1.0);
    // The origin is 1.3, the given time plus the game chip's 0.3 s delay, so at 1.0 the chip would
    // normally still be waiting. Reduce motion skips the timeline and gives the end state at once.
    const ChipLook look = chip_look(chip, c.present, 1.0, kFull, kScan, c.switches.reduce_motion, gui::palette_for(c.switches));
    EXPECT_EQ(look.phase, ChipPhase::Shown) << c.name;
    EXPECT_EQ(look.size, c.size) << c.name;
    EXPECT_EQ(look.text, c.text) << c.name;
    EXPECT_EQ(look.state, c.state) << c.name;
    EXPECT_EQ(look.accent, c.state) << c.name;
    EXPECT_EQ(look.icon_alpha, c.icon_alpha) << c.name;
    EXPECT_EQ(look.dot, c.dot) << c.name;
    EXPECT_FALSE(look.repaint) << c.name;
    // full_text is filled even when the chip is only an icon and `text` is empty: the drawn button
    // takes its name from it.
    EXPECT_EQ(look.full_text, c.present ? "GAME [LINKED]" : "GAME [NOT FOUND]") << c.name;
  }
}

TEST(ChipLook, BeforeItsDelayTheGameChipIsBlankButReservesItsScanWidthAndAsksForFrames) {
  StatusChip chip = game_chip();
  update_chip_origin(chip, std::nullopt, 10.0);
  EXPECT_DOUBLE_EQ(chip.changed_at, 10.3);
  // Elapsed time is 10.29 - 10.3 = -0.01 s; a negative value means the chip is waiting.
  const ChipLook look = chip_look(chip, false, 10.29, kFull, kScan, false, gui::palette_for({}));
  EXPECT_EQ(look.phase, ChipPhase::Waiting);
  EXPECT_EQ(look.size, (gui::Vec2{kScan, 24.0f}));
  EXPECT_FALSE(look.text);
  // The timeline only advances when a frame is drawn, so a waiting chip has to ask for the next
  // one.
  EXPECT_TRUE(look.repaint);
}

TEST(ChipLook, TheTimelineRunsBootScanningRevealShownThenCollapsesAndStopsAskingForFrames) {
  // PHANTOM LIBERTY: scan 1.2 s, H = 2.3, absent is normal so it collapses (grey, no dot)
  StatusChip chip = expansion_chip();
  // An empty last_value marks a chip that has been seen with nothing found. With the origin at 0,
  // the time passed to chip_look is also the elapsed time.
  chip.last_value = "";
  chip.changed_at = 0.0;
  struct Step {
    double e;
    ChipPhase phase;
    bool repaint;
  };
  // H itself already counts as Shown. The phase stays Shown until the chip has folded, so only
  // repaint tells a chip that still has to move (3.9) from one at rest (3.96).
  const Step steps[] = {{0.2, ChipPhase::Boot, true},   {0.6, ChipPhase::Scanning, true}, {1.8, ChipPhase::Reveal, true},
                        {2.3, ChipPhase::Shown, true},  {3.9, ChipPhase::Shown, true},    {3.96, ChipPhase::Shown, false}};
  const gui::Palette p = gui::palette_for({});
  for (const Step& s : steps) {
    const ChipLook look = chip_look(chip, false, s.e, kFull, kScan, false, p);
    EXPECT_EQ(look.phase, s.phase) << s.e;
    EXPECT_EQ(look.repaint, s.repaint) << s.e;
  }
  const ChipLook collapsed = chip_look(chip, false, 10.0, kFull, kScan, false, p);
  EXPECT_EQ(collapsed.size, (gui::Vec2{28.0f, 24.0f}));
  EXPECT_EQ(collapsed.state, p.text_secondary);
  EXPECT_EQ(collapsed.icon_alpha, 255);
  EXPECT_FALSE(collapsed.dot);
  EXPECT_FALSE(collapsed.text);
  // a missing CLI never collapses and stops asking for frames at H
  StatusChip cli = windows::initial_status_chips()[2];
  cli.last_value = "";
  cli.changed_at = 0.0;
  // The CLI's H is 2.7 s, later than the expansion's 2.3; 2.69 and 2.7 close in on it from both
  // sides.
  EXPECT_TRUE(chip_look(cli, false, 2.69, kFull, kScan, false, p).repaint);
  const ChipLook open = chip_look(cli, false, 2.7, kFull, kScan, false, p);
  EXPECT_FALSE(open.repaint);
  EXPECT_EQ(open.size, (gui::Vec2{kFull, 24.0f}));
  EXPECT_EQ(open.text, "WOLVENKIT [NOT FOUND]");
}

TEST(ChipLook, TheScanningTextKeepsItsWidthWhileItsDotsCycle) {
  StatusChip chip = game_chip();
  chip.last_value = "";
  chip.changed_at = 0.0;
  // with the glitch's glyphs taken out, the dots count floor(e / 0.3) mod 4: none, one, two,
  // three, every 0.3 s
  const std::vector<std::pair<double, std::string>> expected = {
      {0.61, "GAME [SCANNING.. ]"}, {0.91, "GAME [SCANNING...]"}, {1.21, "GAME [SCANNING   ]"}, {1.51, "GAME [SCANNING.  ]"}};
  // The times sit 0.01 s past each change to keep clear of rounding: 0.61 / 0.3 = 2.03 gives two
  // dots, and 1.21 / 0.3 = 4.03 gives 4 mod 4, none.
  for (const auto& [e, plain] : expected) {
    const ChipLook look = chip_look(chip, false, e, kFull, kScan, false, gui::palette_for({}));
    ASSERT_EQ(look.phase, ChipPhase::Scanning) << e;
    ASSERT_TRUE(look.text) << e;
    // Dots not shown are spaces, so the closing bracket keeps its column.
    EXPECT_EQ(look.text->size(), plain.size()) << e;
    // Glitch glyphs depend on the time, so the expected text is put through the same transform at
    // the same e.
    EXPECT_EQ(*look.text, glitch_text(plain, e)) << e;
    EXPECT_EQ(look.size.x, kScan) << e;
  }
}

TEST(ChipOrigin, AChangedValueRestartsAtOnceAndAMissingAndAnEmptyValueCountAsOne) {
  StatusChip chip = game_chip();
  EXPECT_FALSE(chip.last_value);
  update_chip_origin(chip, std::nullopt, 5.0);
  EXPECT_DOUBLE_EQ(chip.changed_at, 5.3);
  // Stored as "" because an unset value means "never seen": if it stayed unset, the next call
  // would look like the first and restart the timeline.
  EXPECT_EQ(chip.last_value, "");
  update_chip_origin(chip, std::string(), 9.0);
  EXPECT_DOUBLE_EQ(chip.changed_at, 5.3) << "empty is the same as missing";
  update_chip_origin(chip, std::nullopt, 9.5);
  EXPECT_DOUBLE_EQ(chip.changed_at, 5.3);
  // The 0.3 s delay belongs to the first value only; a later change starts at the given time.
  update_chip_origin(chip, std::string("/games/a"), 12.0);
  EXPECT_DOUBLE_EQ(chip.changed_at, 12.0);
  // Drawing passes the value again in each frame, so an equal one must leave the origin alone or
  // elapsed time would never grow.
  update_chip_origin(chip, std::string("/games/a"), 13.0);
  EXPECT_DOUBLE_EQ(chip.changed_at, 12.0);
  update_chip_origin(chip, std::string("/games/b"), 14.0);
  EXPECT_DOUBLE_EQ(chip.changed_at, 14.0);
}

// [SECTION] Values and hover texts

TEST(ChipTexts, NoGameAGameWithoutTheExpansionAndEverythingLinked) {
  struct Case {
    const char* name;
    std::optional<red4::GameInstall> game;
    std::optional<std::filesystem::path> cli;
    ChipTexts game_chip, expansion, wolvenkit;
  };
  const Case cases[] = {
      {"nothing linked", std::nullopt, std::nullopt,
       {std::nullopt, "Game folder not set up. Click to open Settings."},
       {std::nullopt, "Link the game folder to check for Phantom Liberty."},
       {std::nullopt, "WolvenKit CLI not set up. Click to open Settings."}},
      {"a game without the expansion", red4::GameInstall{"/games/cp", false}, std::nullopt,
       {"/games/cp", "Game linked: /games/cp"},
       {std::nullopt, "Phantom Liberty is not installed. Its garments and bodies are hidden."},
       {std::nullopt, "WolvenKit CLI not set up. Click to open Settings."}},
      {"everything linked", red4::GameInstall{"/games/cp", true}, std::filesystem::path("/tools/wk/WolvenKit.CLI"),
       {"/games/cp", "Game linked: /games/cp"},
       {"/games/cp/archive/pc/ep1", "Phantom Liberty installed: /games/cp/archive/pc/ep1"},
       {"/tools/wk/WolvenKit.CLI", "WolvenKit CLI linked: /tools/wk/WolvenKit.CLI"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(game_chip_texts(c.game), c.game_chip) << c.name;
    // The expansion has no value both without a game and with a game that lacks it; only the hover
    // text tells the two apart. Once installed, its value is the game folder plus archive/pc/ep1.
    EXPECT_EQ(expansion_chip_texts(c.game), c.expansion) << c.name;
    EXPECT_EQ(wolvenkit_chip_texts(c.cli), c.wolvenkit) << c.name;
  }
}

// [SECTION] Drawn in a frame

struct ChipRow {
  gui::testing::HeadlessWindow window{{900.0f, 100.0f}};
  // Must outlive the frames: each chip's last value and origin live here, and a fresh set per
  // frame would restart the animation each time.
  windows::StatusChips chips = windows::initial_status_chips();
  std::optional<red4::GameInstall> game = red4::GameInstall{"/games/cp", true};
  std::optional<std::filesystem::path> cli;
  // Empty means Settings is closed; a click on a chip fills it, which is what the click test
  // watches.
  std::optional<settings::SettingsWindow> settings_window;

  void draw() {
    window.frame([this] { show_status_chips(game, cli, chips, settings_window); });
  }
  const gui::WidgetRow* chip(std::string_view label) const { return window.find(label, "button"); }
};

TEST(StatusChipRow, TheThreeChipsStandLeftToRightFourPointsApartAsButtonsNamedByTheirFullText) {
  ChipRow row;
  row.draw();
  // After a single frame the game chip is still inside its delay and shows no text, yet it is
  // found by its full text: the name does not follow the animation.
  const gui::WidgetRow* game = row.chip("GAME [LINKED]");
  const gui::WidgetRow* expansion = row.chip("PHANTOM LIBERTY [INSTALLED]");
  const gui::WidgetRow* wolvenkit = row.chip("WOLVENKIT [NOT FOUND]");
  ASSERT_TRUE(game && expansion && wolvenkit);
  EXPECT_FLOAT_EQ(expansion->rect.min.x - game->rect.max.x, 4.0f);
  EXPECT_FLOAT_EQ(wolvenkit->rect.min.x - expansion->rect.max.x, 4.0f);
  EXPECT_FLOAT_EQ(game->rect.height(), 24.0f);
  EXPECT_EQ(game->toggled, false);
  // The computed width has to match the drawn row from the first left edge to the last right edge,
  // both 4 point gaps included.
  EXPECT_FLOAT_EQ(status_chips_width(row.game, row.cli, row.chips), wolvenkit->rect.max.x - game->rect.min.x);
}

TEST(StatusChipRow, BeforeItsDelayTheGameChipPaintsNothing) {
  ChipRow row;
  // Starts at 1 so that the expected 0 can only come from the callback having run.
  size_t painted = 1;
  row.window.frame([&] {
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The draw list may already hold vertices, so only the growth is counted as the chip's.
    const int before = list->VtxBuffer.Size;
    status_chip(row.chips[0], std::string("/games/cp"), "hover");
    painted = static_cast<size_t>(list->VtxBuffer.Size - before);
  });
  EXPECT_EQ(painted, 0u);
  // 0.3 s later it paints
  row.window.set_time(row.window.time() + 0.31);
  row.window.frame([&] {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int before = list->VtxBuffer.Size;
    // status_chip keeps the origin up to date itself: the first call set it 0.3 s ahead, and this
    // one, with the same value, leaves it there.
    status_chip(row.chips[0], std::string("/games/cp"), "hover");
    painted = static_cast<size_t>(list->VtxBuffer.Size - before);
  });
  EXPECT_GT(painted, 0u);
}

TEST(StatusChipRow, AChangedValueRestartsTheAnimationInTheSameFrame) {
  ChipRow row;
  row.draw();
  // 20 s is past the whole timeline, so the new value reaches chips at rest.
  row.window.set_time(row.window.time() + 20.0);
  row.draw();
  row.game = red4::GameInstall{"/games/other", true};
  const double changed = row.window.time();
  row.draw();
  // A chip that has seen a value restarts without the 0.3 s delay; the tolerance is small enough
  // to catch one.
  EXPECT_NEAR(row.chips[0].changed_at, changed, 1e-3);
  EXPECT_EQ(row.chips[0].last_value, "/games/other");
}

TEST(StatusChipRow, AClickOrAnAccessibilityClickOpensSettingsHoveringDoesNot) {
  ChipRow row;
  row.window.set_time(row.window.time() + 20.0);  // every chip drawn, settled
  row.draw();
  row.draw();
  const gui::WidgetRow* wolvenkit = row.chip("WOLVENKIT [NOT FOUND]");
  ASSERT_NE(wolvenkit, nullptr);
  // Position and id are copied here so that the row pointer is not used after further frames.
  const gui::Vec2 centre = wolvenkit->rect.center();
  const uint64_t id = wolvenkit->id;
  row.window.push(gui::PointerMoved{centre});
  row.draw();
  row.draw();
  // Checked before the click, since a window opened by hovering would let the click check pass for
  // the wrong reason.
  EXPECT_FALSE(row.settings_window.has_value()) << "hovering";
  // No draw() follows, so the frames that carry the click are the ones run with this callback.
  row.window.click(centre, [&] { show_status_chips(row.game, row.cli, row.chips, row.settings_window); });
  EXPECT_TRUE(row.settings_window.has_value()) << "a click";

  // Closed again, or the last check would pass on the window left over from the click.
  row.settings_window.reset();
  // With the pointer gone, only the request can open Settings. It names the button by id, which
  // has to stay the same from frame to frame.
  row.window.push(gui::PointerGone{});
  row.draw();
  row.window.push(gui::AccessRequest{.widget = id, .action = gui::AccessAction::Click});
  row.draw();
  EXPECT_TRUE(row.settings_window.has_value()) << "an accessibility click";
}

}  // namespace tvl::app::main_window::status_chips_test
