// The header's status chips: GAME, PHANTOM LIBERTY and WOLVENKIT, each a small framed label
// that tells whether the game folder is linked, the expansion installed and the WolvenKit CLI
// linked, with a hover text that explains it and a click that opens the Settings window.
// A chip plays a short animation when first drawn and whenever its value changes: its
// outline is drawn, it scans with a sweeping line and a stepped bar, then its state text
// decodes in from glyphs; a present value (and the expansion chip in any case) then collapses
// to an icon, a missing one stays open in the error colour.
//
// The chip's animation and the three text transforms share one glyph table and hash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/windows/open_windows.h"
#include "app/model/windows/status_chip.h"
#include "gui/fonts.h"
#include "gui/palette.h"
#include "gui/ui.h"
#include "red4/game/install.h"

namespace tvl::app::main_window {

// The 28 glyphs the texts flicker through; the backslash stands twice.
inline constexpr std::string_view kChipGlyphs = "!<>-_\\\\/[]{}=+*^?#01ABCDEFXZ";

// floor(t x 30) as an unsigned 64-bit count: 0 for a negative product, the largest value
// beyond the 64-bit range. The glyphs change 30 times a second.
uint64_t glyph_frame(double t);
// The first half of the 64-bit MurmurHash3 finaliser: y = (x ^ x >> 33) x 0xff51afd7ed558ccd
// (wrapping), then y ^ y >> 33.
uint64_t glyph_mix(uint64_t x);
// The glyph of seed `s`: the table entry at glyph_mix(s) mod 28.
char chip_glyph(uint64_t s);
// The glyph of character `i` at time `t` (seconds): chip_glyph(31 i ^ glyph_frame(t)).
char glyph_at(size_t i, double t);

// The text transforms. Each writes one character per character of `text` (a character
// outside ASCII stays whole when it stays and becomes one glyph when replaced); a space
// always stays a space.
// The first `n` characters become their glyphs; the rest become spaces.
std::string scan_in_text(std::string_view text, double t, size_t n);
// Each character flickers into its glyph with a chance of 1 in 23 per thirtieth of a second.
std::string glitch_text(std::string_view text, double t);
// Character i stays once `p` reaches (i + 1) / n, else shows its glyph: the text resolves
// from left to right as p runs from 0 to 1.
std::string decode_text(std::string_view text, double t, float p, size_t n);

// The animation's phases.
enum class ChipPhase : uint8_t { Waiting, Boot, Scanning, Reveal, Shown };

// What one chip shows in a frame, worked out from its record (its animation origin already
// set for the frame), whether its value is present, the time and the widths of its two texts
// as laid out (each + 20 points).
struct ChipLook {
  double elapsed = 0.0;     // e: seconds since the animation's origin (1000 with reduce motion)
  ChipPhase phase = ChipPhase::Waiting;
  gui::Vec2 size;           // the chip's allocated size, points
  bool repaint = false;     // ask for another frame
  float dx = 0.0f;          // horizontal jitter, points
  gui::Color accent;        // premultiplied
  gui::Color state;         // the state colour (opaque)
  std::string full_text;    // "{label} [{state text}]": the accessible label
  std::optional<std::string> text;  // the text drawn this frame; none when its alpha is 0
  uint8_t text_alpha = 0;
  uint8_t icon_alpha = 0;   // the collapsed icon's alpha; 0: no icon
  bool dot = false;         // the icon's green dot (a present value)
};

// Step one of a draw: the animation's origin. A chip never drawn starts `start_delay` from
// now; a changed value text (a missing value counts as the empty text) restarts it now.
void update_chip_origin(windows::StatusChip& chip, const std::optional<std::string>& value, double now);

// The chip's look at `now` from its record (origin set), its value's presence and the widths
// `full_width` / `scan_width` of "{label} [{state}]" and "{label} [SCANNING...]", each with
// its 20 points.
ChipLook chip_look(const windows::StatusChip& chip, bool present, double now, float full_width, float scan_width,
                   bool reduce_motion, const gui::Palette& palette);

// The chips' text font: monospace at 13 points.
inline constexpr gui::FontId kChipFont{gui::FontFamily::Monospace, 13.0f};

// One chip: draws it for this frame (updating the record's value and animation origin) with
// `value` (none while its condition is unmet) and `hover`, and returns its response. The
// chip is `(K + smooth(m) (28 - K))` x 24 points, asks for frames while it animates, shows
// the hand cursor and records itself as a button labelled with its full text.
gui::Response status_chip(windows::StatusChip& chip, const std::optional<std::string>& value, std::string_view hover);

// What the header's chips show: each chip's value (none while unmet) and hover text.
struct ChipTexts {
  std::optional<std::string> value;
  std::string hover;
  bool operator==(const ChipTexts&) const = default;
};
// GAME: the linked game folder.
ChipTexts game_chip_texts(const std::optional<red4::GameInstall>& game);
// PHANTOM LIBERTY: the game folder's archive/pc/ep1 when the linked game has the expansion.
ChipTexts expansion_chip_texts(const std::optional<red4::GameInstall>& game);
// WOLVENKIT: the linked CLI's executable.
ChipTexts wolvenkit_chip_texts(const std::optional<std::filesystem::path>& cli);

// The width the chip row takes in this frame, spacing included (the records are untouched):
// for placing the row at the right end of the header.
float status_chips_width(const std::optional<red4::GameInstall>& game, const std::optional<std::filesystem::path>& cli,
                         const windows::StatusChips& chips);

// The header's chip row: the three chips left to right with 4 points between them; any
// chip's click (a primary click or an accessibility client's) opens the Settings window.
void show_status_chips(const std::optional<red4::GameInstall>& game, const std::optional<std::filesystem::path>& cli,
                       windows::StatusChips& chips, std::optional<settings::SettingsWindow>& settings_window);

}  // namespace tvl::app::main_window
