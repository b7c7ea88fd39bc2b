// The header's status chips as the App keeps them: one record per chip with the value it last
// showed and the origin of its animation, and the three chips in the order the header draws
// them (GAME, PHANTOM LIBERTY, WOLVENKIT). Drawn by app/shell/main_window/status_chips.h.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "gui/glyphs.h"

namespace tvl::app::windows {

// One status chip.
struct StatusChip {
  // The value seen at the last draw (a missing value is kept as the empty text); none until
  // the chip is drawn the first time.
  std::optional<std::string> last_value;
  double changed_at = 0.0;         // the origin of the current animation, GUI clock seconds
  std::string_view label;          // the chip's name
  gui::GlyphPainter glyph = nullptr;  // the chip's icon
  std::string_view on_text;        // the state text while a value is present
  std::string_view off_text;       // the state text while the value is missing
  double start_delay = 0.0;        // seconds before the first animation
  double scan_secs = 0.0;          // length of the scanning phase
  bool absent_ok = false;          // a missing value is normal (grey, collapses), not an error
};

inline constexpr size_t kStatusChipCount = 3;
using StatusChips = std::array<StatusChip, kStatusChipCount>;

// The three chips as the App starts with them: none drawn yet.
inline StatusChips initial_status_chips() {
  return {
      StatusChip{.last_value = std::nullopt, .changed_at = 0.0, .label = "GAME", .glyph = gui::paint_game_icon, .on_text = "LINKED", .off_text = "NOT FOUND",
                 .start_delay = 0.3, .scan_secs = 1.6, .absent_ok = false},
      StatusChip{.last_value = std::nullopt, .changed_at = 0.0, .label = "PHANTOM LIBERTY", .glyph = gui::paint_expansion_icon, .on_text = "INSTALLED",
                 .off_text = "NOT INSTALLED", .start_delay = 4.2, .scan_secs = 1.2, .absent_ok = true},
      StatusChip{.last_value = std::nullopt, .changed_at = 0.0, .label = "WOLVENKIT", .glyph = gui::paint_wolvenkit_icon, .on_text = "LINKED",
                 .off_text = "NOT FOUND", .start_delay = 7.7, .scan_secs = 1.6, .absent_ok = false},
  };
}

}  // namespace tvl::app::windows
