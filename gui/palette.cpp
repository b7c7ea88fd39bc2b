// The theme's palette and its display-switch variants.
#include "gui/palette.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace tvl::gui {

namespace {

// Relaxed atomics: each flag is read on its own, and a painter that sees a switch one frame
// late is harmless.
std::atomic<bool> g_reduce_motion{false};
std::atomic<bool> g_colorblind{false};
std::atomic<bool> g_high_contrast{false};

uint8_t scale_channel(uint8_t c, float fraction) {
  // Rounding and clamping happen in float because converting an out-of-range float to uint8_t is
  // undefined. Channel 200 at fraction 2 gives 400 and ends as 255; a negative fraction ends as 0.
  float v = std::round(static_cast<float>(c) * fraction);
  return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

}  // namespace

Color Color::faded(float fraction) const {
  return {scale_channel(r, fraction), scale_channel(g, fraction), scale_channel(b, fraction),
          scale_channel(a, fraction)};
}

void Color::unmultiplied(uint8_t out[4]) const {
  out[3] = a;
  // Full transparency keeps no colour to recover, and the division below would be by zero.
  if (a == 0) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  const uint8_t channels[3] = {r, g, b};
  for (int i = 0; i < 3; ++i) {
    // Integer form of channel * 255 / a, rounded to the nearest. Precision lost in premultiplying
    // does not return: (12, 67, 70) at alpha 70 gives (44, 244, 255), although it was made from
    // (45, 244, 255).
    unsigned v = (static_cast<unsigned>(channels[i]) * 255 * 2 + a) / (2u * a);
    // A channel larger than its alpha would exceed 255 and wrap in the cast, so it is capped.
    out[i] = static_cast<uint8_t>(std::min(v, 255u));
  }
}

DisplaySwitches display_switches() {
  return {g_reduce_motion.load(std::memory_order_relaxed), g_colorblind.load(std::memory_order_relaxed),
          g_high_contrast.load(std::memory_order_relaxed)};
}

// The three stores are independent, so a reader on another thread may briefly see a mix of old and
// new flags.
void set_display_switches(DisplaySwitches switches) {
  g_reduce_motion.store(switches.reduce_motion, std::memory_order_relaxed);
  g_colorblind.store(switches.colorblind, std::memory_order_relaxed);
  g_high_contrast.store(switches.high_contrast, std::memory_order_relaxed);
}

Palette palette_for(DisplaySwitches switches) {
  Palette p{
      .cyan = Color::rgb(45, 244, 255),
      .yellow = Color::rgb(252, 238, 10),
      .yellow_hover = Color::rgb(255, 246, 106),
      .yellow_pressed = Color::rgb(216, 203, 0),
      .red = Color::rgb(255, 69, 90),
      .ok = Color::rgb(57, 255, 139),
      .error = Color::rgb(255, 69, 90),
      .amber = Color::rgb(215, 175, 81),
      .text = Color::rgb(221, 232, 238),
      .text_secondary = Color::rgb(133, 149, 165),
      .window = Color::rgb(14, 16, 24),
      .deep = Color::rgb(8, 9, 14),
      .raised = Color::rgb(23, 27, 38),
      .outline = Color::rgb(42, 49, 66),
  };
  // The two variants change different members, so both can be on together and their order does not
  // matter. `red` keeps its value here even though `error` starts out equal to it.
  if (switches.colorblind) {
    p.ok = Color::rgb(77, 166, 255);
    p.error = Color::rgb(255, 159, 28);
  }
  if (switches.high_contrast) {
    p.text_secondary = Color::rgb(200, 212, 222);
    p.outline = Color::rgb(106, 120, 144);
  }
  return p;
}

// Built afresh from the flags on each call; a palette kept by the caller does not follow later
// switches.
Palette palette() { return palette_for(display_switches()); }

}  // namespace tvl::gui
