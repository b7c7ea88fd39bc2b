// The header's status chips and their text transforms.
#include "app/shell/main_window/status_chips.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <limits>

#include "gui/painter.h"
#include "gui/recorder.h"
#include "red4/error.h"

namespace tvl::app::main_window {

namespace {

// Draws the header's row of chips, each a small animation that is worked out anew every frame from
// the time since its value last changed. The stored state is little more than that start time and
// the last value: update_chip_origin must set both before chip_look turns them into a phase, size,
// colours and text, which paint_chip then draws. The scrambled characters, flicker and jitter come
// from hashing a 30-per-second frame number, so the same time gives the same picture.
// status_chips_width runs the same steps on copies, so the row can be measured without disturbing
// the animation.
static_assert(kChipGlyphs.size() == 28);

constexpr float kStatusChipHeight = 24.0f;
constexpr float kCollapsedWidth = 28.0f;
constexpr float kTextPadding = 20.0f;  // the texts' widths include 10 points on each side
constexpr float kChipSpacing = 4.0f;
constexpr double kBootSecs = 0.5;
constexpr double kRevealSecs = 0.6;
constexpr double kRevealEnd = 1.1;     // H = F + 1.1
// These two must add up to kSettleSecs (1.2 + 0.45 = 1.65); if the repaints ended earlier, a chip
// could stop half collapsed.
constexpr double kCollapseWait = 1.2;
constexpr double kCollapseSecs = 0.45;
constexpr double kSettleSecs = 1.65;   // repaints go on this long after H for a collapsing chip
// Stands in for the elapsed time under reduced motion: far past the end of the animation for a
// scan of ordinary length, so the chip appears in its final form at once.
constexpr double kReduceMotionElapsed = 1000.0;

// The byte length of the UTF-8 character starting at `text[at]` (1 for a stray byte).
size_t char_length(std::string_view text, size_t at) {
  // The lead byte's top bits give the length: 110 means two bytes, 1110 three, 11110 four. The
  // caller must keep `at` inside the text.
  const auto b = static_cast<unsigned char>(text[at]);
  size_t n = 1;
  if ((b >> 5) == 0x6) n = 2;
  else if ((b >> 4) == 0xE) n = 3;
  else if ((b >> 3) == 0x1E) n = 4;
  // A character cut off at the end of the text is shortened to the bytes left, so callers never
  // step or read past the end.
  return std::min(n, text.size() - at);
}

size_t char_count(std::string_view text) {
  size_t count = 0;
  for (size_t at = 0; at < text.size(); at += char_length(text, at)) ++count;
  return count;
}

// Walks the characters of `text` with their index; `replace(i)` says whether character i
// (not a space) becomes its glyph at time t.
template <typename Replace>
std::string transform(std::string_view text, double t, Replace replace) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  for (size_t at = 0; at < text.size(); ++i) {
    const size_t length = char_length(text, at);
    const std::string_view ch = text.substr(at, length);
    // A space stays a space but still uses up an index, so word gaps hold still while the letters
    // around them scramble.
    if (ch == " ") out += ' ';
    else if (replace(i)) out += glyph_at(i, t);
    else out += ch;
    at += length;
  }
  return out;
}

// Eases in and out for x from 0 to 1, with both ends fixed: 0.25 gives about 0.16 and 0.5 gives
// 0.5. Callers clamp x first.
float smooth(float x) { return (3.0f - 2.0f * x) * x * x; }

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

// The accent's three colour channels at `alpha`.
gui::Color channels_at(gui::Color accent, uint8_t alpha) {
  return gui::Color::from_unmultiplied(accent.r, accent.g, accent.b, alpha);
}

float text_width(std::string_view text) {
  ImFont* font = gui::font(kChipFont);
  // Without the font the width is 0, and the chip is laid out with its padding alone.
  if (font == nullptr) return 0.0f;
  return font->CalcTextSizeA(kChipFont.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

std::string full_text_of(const windows::StatusChip& chip, bool present) {
  return fmt::format("{} [{}]", chip.label, present ? chip.on_text : chip.off_text);
}

std::string scan_text_of(const windows::StatusChip& chip) { return fmt::format("{} [SCANNING...]", chip.label); }

// The outline during boot: the rectangle's edge from the top-left corner clockwise, cut after
// `length` points.
std::vector<gui::Vec2> boot_outline(const gui::Rect& r, float length) {
  const std::array<gui::Vec2, 5> corners = {r.min, gui::Vec2{r.max.x, r.min.y}, r.max, gui::Vec2{r.min.x, r.max.y}, r.min};
  std::vector<gui::Vec2> points{corners[0]};
  float left = length;
  for (size_t k = 1; k < corners.size() && left > 0.0f; ++k) {
    const gui::Vec2 from = corners[k - 1], to = corners[k];
    // Each side is horizontal or vertical, so one of the two differences is 0 and the sum is the
    // side's length.
    const float side = std::abs(to.x - from.x) + std::abs(to.y - from.y);
    if (left >= side) {
      points.push_back(to);
      left -= side;
    } else {
      // The side where the length runs out is drawn in part. On a 100 by 24 chip a length of 112
      // covers the top and half of the right side.
      const float f = side > 0.0f ? left / side : 0.0f;
      points.push_back({from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
      left = 0.0f;
    }
  }
  return points;
}

void paint_chip(const windows::StatusChip& chip, const ChipLook& look, const gui::Rect& allocated, const gui::Palette& p) {
  gui::DrawListPainter painter = gui::DrawListPainter::current_window();
  // The jitter moves only what is drawn; the allocated rectangle, used for hovering and clicks,
  // stays put.
  const gui::Rect r{{allocated.min.x + look.dx, allocated.min.y}, {allocated.max.x + look.dx, allocated.max.y}};
  const double e = look.elapsed;
  painter.fill_rect(r, channels_at(look.accent, 22));
  if (e < kBootSecs) {
    // The outline grows evenly to the full perimeter: at 0.25 of the 0.5 seconds, half of it is
    // drawn.
    const float length = 2.0f * (r.width() + r.height()) * static_cast<float>(e / kBootSecs);
    painter.line(boot_outline(r, length), false, 1.0f, look.accent);
  } else {
    painter.stroke_rect(r, 0.0f, 1.0f, channels_at(look.accent, 200));
  }
  if (look.phase == ChipPhase::Scanning) {
    // A vertical line sweeps right and back once per 0.9 seconds: a quarter of the way through a
    // cycle it is at the middle, at half at the right edge.
    const double y = (e - kBootSecs) / 0.9;
    const double frac = y - std::floor(y);
    const double tri = frac < 0.5 ? 2.0 * frac : 2.0 - 2.0 * frac;
    const float x = r.min.x + static_cast<float>(tri) * r.width();
    painter.segment({x, r.min.y + 1.0f}, {x, r.max.y - 1.0f}, 1.5f, gui::Color{120, 120, 120, 120});
    const uint64_t g = glyph_frame(e);
    // The bar advances in ninths of the scan time, with a flicker of 0 to 2 percent on top. With
    // scan_secs 0.9, 0.45 seconds into the scan gives floor(4.5) / 9, about 0.44. scan_secs cannot
    // be 0 here, since the Scanning phase would then have no length.
    const double steps = std::floor(9.0 * (e - kBootSecs) / chip.scan_secs) / 9.0;
    const double progress = std::min(1.0, steps + 0.01 * static_cast<double>(glyph_mix(g ^ 5) % 3));
    painter.fill_rect(gui::rect_from_min_size({r.min.x + 1.0f, r.max.y - 3.0f},
                                              {static_cast<float>(progress) * (r.width() - 2.0f), 2.0f}),
                      p.cyan.at_alpha(200));
  }
  if (look.text) {
    if (ImFont* font = gui::font(kChipFont)) {
      const float y = r.min.y + (r.height() - kChipFont.size) * 0.5f;
      ImGui::GetWindowDrawList()->AddText(font, kChipFont.size, ImVec2(r.min.x + 10.0f, y),
                                          gui::to_packed(channels_at(look.accent, look.text_alpha)),
                                          look.text->data(), look.text->data() + look.text->size());
    }
  }
  if (look.icon_alpha > 0 && chip.glyph != nullptr) {
    const gui::Vec2 c = r.center();
    chip.glyph(painter, gui::Rect{{c.x - 8.0f, c.y - 7.0f}, {c.x + 8.0f, c.y + 7.0f}}, look.state.at_alpha(look.icon_alpha));
    if (look.dot) painter.fill_circle({r.max.x - 4.0f, r.min.y + 4.0f}, 2.5f, p.ok.at_alpha(look.icon_alpha));
  }
}

}  // namespace

uint64_t glyph_frame(double t) {
  const double k = std::floor(t * 30.0);
  // Written as a negated comparison so that NaN lands here too; converting NaN or a negative
  // number to an unsigned integer is undefined.
  if (!(k > 0.0)) return 0;  // negative (or not a number)
  // The bound is 2 to the power 64, the first value that no longer fits.
  if (k >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(k);
}

// Spreads nearby inputs over unrelated outputs, without any stored random state. Callers XOR the
// frame with different constants to get separate draws from one frame.
uint64_t glyph_mix(uint64_t x) {
  const uint64_t y = (x ^ (x >> 33)) * 0xff51afd7ed558ccdULL;
  return y ^ (y >> 33);
}

char chip_glyph(uint64_t s) { return kChipGlyphs[glyph_mix(s) % kChipGlyphs.size()]; }

// Mixing in the character's index makes neighbours differ within a frame, while the frame number
// changes them 30 times a second.
char glyph_at(size_t i, double t) { return chip_glyph((31 * static_cast<uint64_t>(i)) ^ glyph_frame(t)); }

std::string scan_in_text(std::string_view text, double t, size_t n) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  for (size_t at = 0; at < text.size(); ++i) {
    const size_t length = char_length(text, at);
    const bool space = text.substr(at, length) == " ";
    // Characters from index `n` on become spaces, so the text types itself in from the left while
    // keeping its character count.
    out += space || i >= n ? ' ' : glyph_at(i, t);
    at += length;
  }
  return out;
}

std::string glitch_text(std::string_view text, double t) {
  const uint64_t k = glyph_frame(t);
  // The frame is fixed for the whole call, and roughly one character in 23 is swapped for a glyph
  // in it.
  return transform(text, t, [k](size_t i) { return glyph_mix((7 * static_cast<uint64_t>(i) + 3) ^ k) % 23 == 0; });
}

std::string decode_text(std::string_view text, double t, float p, size_t n) {
  return transform(text, t, [p, n](size_t i) {
    // Characters settle from left to right: with n = 20 the fifth one becomes readable at p =
    // 0.25, the last only at p = 1.
    const float needed = static_cast<float>(i + 1) / static_cast<float>(n);
    return !(p >= needed);
  });
}

void update_chip_origin(windows::StatusChip& chip, const std::optional<std::string>& value, double now) {
  const std::string text = value.value_or(std::string());
  // The first sighting starts in the future by start_delay, which gives a negative elapsed time
  // and so the Waiting phase. Later changes restart the animation without the delay.
  if (!chip.last_value) chip.changed_at = now + chip.start_delay;
  else if (*chip.last_value != text) chip.changed_at = now;
  // A missing value is stored as empty text rather than as nothing, so the first-sighting branch
  // runs just once per chip.
  chip.last_value = text;
}

ChipLook chip_look(const windows::StatusChip& chip, bool present, double now, float full_width, float scan_width,
                   bool reduce_motion, const gui::Palette& palette) {
  ChipLook look;
  const double e = reduce_motion ? kReduceMotionElapsed : now - chip.changed_at;
  look.elapsed = e;
  const double f = chip.scan_secs;
  const double h = f + kRevealEnd;
  // With scan_secs 1.0, Boot runs from 0 to 0.5 seconds, Scanning to 1.5, Reveal to 2.1 and Shown
  // after that; a collapse then runs from 3.3 to 3.75.
  if (e < 0.0) look.phase = ChipPhase::Waiting;
  else if (e < kBootSecs) look.phase = ChipPhase::Boot;
  else if (e < f + kBootSecs) look.phase = ChipPhase::Scanning;
  else if (e < h) look.phase = ChipPhase::Reveal;
  else look.phase = ChipPhase::Shown;
  // A chip whose absence is a problem never collapses, so its text stays readable in the error
  // colour.
  const bool collapses = present || chip.absent_ok;
  const auto reveal = static_cast<float>(clamp01((e - kBootSecs - f) / kRevealSecs));
  const auto m = collapses ? static_cast<float>(clamp01((e - h - kCollapseWait) / kCollapseSecs)) : 0.0f;

  // The width holds at the scanning text's until the reveal, then eases to the full text's: from
  // 120 to 200 points, half-way is 160.
  const float k = e < h ? scan_width + smooth(reveal) * (full_width - scan_width) : full_width;
  look.size = {k + smooth(m) * (kCollapsedWidth - k), kStatusChipHeight};
  look.repaint = e < (collapses ? h + kSettleSecs : h);

  look.state = present ? palette.ok : chip.absent_ok ? palette.text_secondary : palette.error;
  const uint64_t g = glyph_frame(e);
  // Until the result is shown the chip is cyan, so its colour does not give the result away early.
  // It dims in about one frame in six and shifts by -2 to 2 points in about one in five.
  if (e < h) {
    look.accent = glyph_mix(g ^ 7) % 6 == 0 ? palette.cyan.at_alpha(120) : palette.cyan;
    if (glyph_mix(g ^ 3) % 5 == 0) look.dx = static_cast<float>(glyph_mix(g ^ 11) % 5) - 2.0f;
  } else {
    look.accent = look.state;
  }

  look.full_text = full_text_of(chip, present);
  // The text fades out over the first half of the collapse and the icon fades in over the second,
  // so they never overlap: at m = 0.25 the text's alpha is 127, at 0.5 it is 0.
  look.text_alpha = static_cast<uint8_t>(clamp01(1.0 - 2.0 * m) * 255.0);
  if (look.phase != ChipPhase::Waiting && look.text_alpha > 0) {
    switch (look.phase) {
      case ChipPhase::Boot: {
        const std::string scan = scan_text_of(chip);
        // With a 20-byte text, 0.25 seconds shows 10 characters, and the whole text is in when
        // Boot ends.
        const double n = std::floor(static_cast<double>(scan.size()) * e * 2.0);
        look.text = scan_in_text(scan, e, n > 0.0 ? static_cast<size_t>(n) : 0);
        break;
      }
      case ChipPhase::Scanning: {
        const auto dots = static_cast<size_t>(std::floor(e / 0.3)) % 4;
        // The dots are padded to three places, so the closing bracket keeps its position in the
        // text as they cycle every 1.2 seconds.
        const std::string scan = fmt::format("{} [SCANNING{:<3}]", chip.label, std::string(dots, '.'));
        look.text = glitch_text(scan, e);
        break;
      }
      case ChipPhase::Reveal:
        look.text = decode_text(look.full_text, e, reveal, char_count(look.full_text));
        break;
      default:
        look.text = look.full_text;
        break;
    }
  }
  if (m > 0.5f) {
    look.icon_alpha = static_cast<uint8_t>(clamp01((static_cast<double>(m) - 0.5) * 2.0) * 255.0);
    look.dot = present && look.icon_alpha > 0;
  }
  return look;
}

gui::Response status_chip(windows::StatusChip& chip, const std::optional<std::string>& value, std::string_view hover) {
  const double now = gui::input_time();
  update_chip_origin(chip, value, now);
  const bool present = value.has_value();
  const gui::Palette p = gui::palette();
  const float full_width = text_width(full_text_of(chip, present)) + kTextPadding;
  const float scan_width = text_width(scan_text_of(chip)) + kTextPadding;
  const ChipLook look = chip_look(chip, present, now, full_width, scan_width, gui::display_switches().reduce_motion, p);

  gui::Response r = gui::allocate(gui::widget_id(fmt::format("status_chip {}", chip.label)), look.size, gui::Sense::Click);
  // Asked for before the early return below, because a waiting chip needs further frames to begin
  // its animation.
  if (look.repaint) gui::request_repaint();
  // The recorded label is the final text even while the chip shows scrambled characters.
  gui::record_widget(r.id, r.rect, {.role = gui::Role::Button, .label = look.full_text, .toggled = false});
  if (look.phase == ChipPhase::Waiting || !r.rect.is_positive()) return r;
  paint_chip(chip, look, r.rect, p);
  if (r.hovered) gui::set_pointing_hand();
  gui::hover_text(r, hover);
  return r;
}

ChipTexts game_chip_texts(const std::optional<red4::GameInstall>& game) {
  if (!game) return {std::nullopt, "Game folder not set up. Click to open Settings."};
  std::string folder = red4::display_path(game->dir);
  // The hover text is built before `folder` is moved from in the return.
  std::string hover = fmt::format("Game linked: {}", folder);
  return {std::move(folder), std::move(hover)};
}

ChipTexts expansion_chip_texts(const std::optional<red4::GameInstall>& game) {
  if (!game) return {std::nullopt, "Link the game folder to check for Phantom Liberty."};
  if (!game->phantom_liberty)
    return {std::nullopt, "Phantom Liberty is not installed. Its garments and bodies are hidden."};
  std::string folder = red4::display_path(game->dir / "archive" / "pc" / "ep1");
  std::string hover = fmt::format("Phantom Liberty installed: {}", folder);
  return {std::move(folder), std::move(hover)};
}

ChipTexts wolvenkit_chip_texts(const std::optional<std::filesystem::path>& cli) {
  if (!cli) return {std::nullopt, "WolvenKit CLI not set up. Click to open Settings."};
  std::string path = red4::display_path(*cli);
  std::string hover = fmt::format("WolvenKit CLI linked: {}", path);
  return {std::move(path), std::move(hover)};
}

namespace {

std::array<ChipTexts, windows::kStatusChipCount> chip_texts(const std::optional<red4::GameInstall>& game,
                                                            const std::optional<std::filesystem::path>& cli) {
  // The order matters: entry k belongs to chips[k] in both the measuring and the drawing loop.
  return {game_chip_texts(game), expansion_chip_texts(game), wolvenkit_chip_texts(cli)};
}

}  // namespace

float status_chips_width(const std::optional<red4::GameInstall>& game, const std::optional<std::filesystem::path>& cli,
                         const windows::StatusChips& chips) {
  const auto texts = chip_texts(game, cli);
  const double now = gui::input_time();
  const gui::Palette p = gui::palette();
  const bool reduce_motion = gui::display_switches().reduce_motion;
  float width = kChipSpacing * static_cast<float>(chips.size() - 1);
  for (size_t k = 0; k < chips.size(); ++k) {
    // A copy, so measuring does not record the new value; show_status_chips still sees the change
    // and sets the stored start time itself.
    windows::StatusChip chip = chips[k];
    update_chip_origin(chip, texts[k].value, now);
    const bool present = texts[k].value.has_value();
    const float full_width = text_width(full_text_of(chip, present)) + kTextPadding;
    const float scan_width = text_width(scan_text_of(chip)) + kTextPadding;
    width += chip_look(chip, present, now, full_width, scan_width, reduce_motion, p).size.x;
  }
  return width;
}

void show_status_chips(const std::optional<red4::GameInstall>& game, const std::optional<std::filesystem::path>& cli,
                       windows::StatusChips& chips, std::optional<settings::SettingsWindow>& settings_window) {
  const auto texts = chip_texts(game, cli);
  bool clicked = false;
  for (size_t k = 0; k < chips.size(); ++k) {
    if (k > 0) ImGui::SameLine(0.0f, kChipSpacing);
    // `|=` does not short-circuit, so the chips after a clicked one are still drawn.
    clicked |= status_chip(chips[k], texts[k].value, texts[k].hover).clicked;
  }
  // A click on any of the chips leads to Settings, whatever its state.
  if (clicked) windows::open(settings_window);
}

}  // namespace tvl::app::main_window
