// The warning band over the preview while a build runs: a yellow band across the picture's
// middle with hazard stripes along its edges, the word DEPLOYING or EXPORTING, and a ticker
// that repeats what the build is doing. One frame is first worked out as plain data (every
// shape with its place and colour), then painted into the toolkit's draw list; nothing lives
// between frames but the build's start and end times.
//
// This sits with the preview's records rather than with the build: the preview panel paints
// the band, and the panel may not reach up to the build's folder. The build side turns the
// App's banner state into a `BannerShown` (app/build/banner.h) and hands it down.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/fonts.h"
#include "gui/geometry.h"

struct ImDrawList;

namespace tvl::app::preview {

// The clock readings the band is drawn for, in seconds: since the build started and, once its
// result arrived, since then.
struct BannerTimes {
  float since_start = 0.0f;
  std::optional<float> since_end;
};

// What the preview panel paints the band from this frame.
struct BannerShown {
  BannerTimes times;
  bool exporting = false;  // EXPORTING instead of DEPLOYING
  std::string task_text;   // the busy text, or "Done" once the build has ended
  // Asks the host for the next frame within the given seconds; empty: no request is made.
  std::function<void(double)> request_repaint_after;
};

// A colour as the toolkit blends it: straight (unmultiplied) channels with their alpha.
struct BannerColor {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;
  friend constexpr bool operator==(BannerColor, BannerColor) = default;
};

// A text laid out at a size, with the top-left corner of its box.
struct BannerText {
  std::string text;
  gui::FontId font;
  gui::Vec2 position;
  BannerColor color;
};

// A straight line segment of a width.
struct BannerSegment {
  gui::Vec2 from;
  gui::Vec2 to;
  float width = 1.0f;
  BannerColor color;
};

// A strip of hazard stripes: the base fill and the slanted quads over it (corners in order).
struct HazardStripes {
  gui::Rect strip;
  BannerColor base;
  BannerColor stripe;
  std::vector<std::array<gui::Vec2, 4>> quads;
};

// One tear slice of the glitching title: a clip band, its fill and the shifted title in it.
struct TearSlice {
  gui::Rect clip;  // already within the opened band
  BannerColor fill;
  BannerText title;
};

// A vertex of the backdrop's coloured mesh.
struct BannerVertex {
  gui::Vec2 position;
  BannerColor color;
};

// Everything one frame of the band draws, in painting order.
struct BannerFrame {
  bool visible = false;  // false: nothing at all is drawn (faded out or a zero band)
  float alpha = 0.0f;     // how far the band is open, 0..1
  float intensity = 0.0f;
  bool glitch = false;

  // Geometry, in points.
  float band = 0.0f;                 // the band's full height
  float stripe_height = 0.0f;        // s1
  float ticker_height = 0.0f;        // s2
  gui::Rect band_rect;               // the fully open band across the panel
  gui::Rect opened;                  // the open part every shape but the edge lines is clipped to
  gui::Rect title_area;
  gui::Rect ticker_row;

  std::array<BannerVertex, 6> backdrop{};  // rows top, centre, bottom; two vertices each
  HazardStripes top_stripes;
  HazardStripes bottom_stripes;
  std::array<BannerSegment, 2> separators{};

  float title_size = 0.0f;
  std::vector<BannerText> glitch_copies;  // cyan and red, drawn before the title
  BannerText title;
  std::vector<TearSlice> tears;

  gui::Rect ticker_clip;                // the ticker row within the opened band
  std::vector<BannerText> ticker;       // the ticker's copies side by side (one, centred, with reduce motion)

  std::vector<BannerSegment> scan_lines;
  std::optional<gui::Rect> sweep;
  BannerColor sweep_color;
  std::vector<BannerSegment> edge_lines;  // not clipped to the opened band

  bool repaint = false;  // the next frame is wanted within kBannerRepaintSeconds
};

// How soon the animated band asks for its next frame.
inline constexpr double kBannerRepaintSeconds = 0.033;

// The size of a text laid out in a font at a size (width, height), in points.
using TextMeasure = std::function<gui::Vec2(const gui::FontId&, std::string_view)>;

// The measure of the current window's fonts (the toolkit's laid-out text size).
TextMeasure toolkit_text_measure();

// The ticker's form of a task text: every trailing "..." removed, then upper case (Unicode).
std::string ticker_task_text(std::string_view task_text);

// Works out one frame of the band over the panel `rect` for the given times.
BannerFrame describe_build_banner(const BannerTimes& times, bool exporting, std::string_view task_text,
                                  const gui::Rect& rect, bool reduce_motion, const TextMeasure& measure);

// Fills `strip` with `base` and covers it with slanted stripes of period twice its height,
// shifted right by `offset` points.
HazardStripes hazard_stripes(const gui::Rect& strip, float offset, BannerColor stripe, BannerColor base);

// Paints a strip of hazard stripes.
void paint_hazard_stripes(ImDrawList* draw_list, const HazardStripes& stripes);

// Paints a worked-out frame into the draw list (its clip rectangle is the panel's).
void paint_banner_frame(ImDrawList* draw_list, const BannerFrame& frame);

// Works out and paints the frame of `banner` over the panel `rect` into the draw list, reading
// the process-wide reduce-motion switch, and asks for the next frame while it animates.
void paint_build_banner(ImDrawList* draw_list, const gui::Rect& rect, const BannerShown& banner);

}  // namespace tvl::app::preview
