// The theme's colours: the `Palette`, the process-wide display switches that choose its
// colour-blind and high-contrast variants, and the colour type every painter takes.
#pragma once

#include <cstdint>

namespace tvl::gui {

// An sRGB colour with alpha, stored premultiplied like the painter's vertex colours:
// `cyan` at alpha 70 is (12, 67, 70, 70).
struct Color {
  uint8_t r = 0;  // premultiplied
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;

  // An opaque colour.
  static constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }
  // The colour (r, g, b) at opacity a/255; each channel rounded to the nearest integer.
  static constexpr Color from_unmultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return {premultiply(r, a), premultiply(g, a), premultiply(b, a), a};
  }
  // This (opaque) colour at alpha N: opacity N/255.
  constexpr Color at_alpha(uint8_t alpha) const { return from_unmultiplied(r, g, b, alpha); }
  // All four premultiplied channels scaled by `fraction`, rounded and clamped to 0..255:
  // the same colour at lower opacity.
  Color faded(float fraction) const;
  // The unmultiplied channels (r, g, b, a), for painters that blend unmultiplied colours.
  void unmultiplied(uint8_t out[4]) const;

  friend constexpr bool operator==(Color, Color) = default;

 private:
  static constexpr uint8_t premultiply(uint8_t c, uint8_t a) {
    return static_cast<uint8_t>((static_cast<unsigned>(c) * a * 2 + 255) / 510);
  }
};

inline constexpr Color kWhite = Color::rgb(255, 255, 255);
inline constexpr Color kBlack = Color::rgb(0, 0, 0);
inline constexpr Color kTransparent{0, 0, 0, 0};

// The theme colours. All members are opaque; `ok`, `error`, `text_secondary` and `outline`
// have variants chosen by the display switches (see `palette_for`).
struct Palette {
  Color cyan;            // interaction accent: hover, selection, links, cursor, headings
  Color yellow;          // primary accent: primary buttons, titles, selected tabs, warnings
  Color yellow_hover;    // primary button while hovered
  Color yellow_pressed;  // primary button while pressed
  Color red;             // fixed alarm red: error text style, hovered close button, glitch
  Color ok;              // success marks
  Color error;           // failure marks
  Color amber;           // caution states
  Color text;            // normal text
  Color text_secondary;  // secondary text, field labels, idle glyphs and tabs
  Color window;          // window and panel background
  Color deep;            // sunken areas: text fields, scroll tracks
  Color raised;          // raised background: idle controls, striped rows
  Color outline;         // outlines and separators
};

// Three process-wide flags mirroring the reduce-motion, colour-blind and high-contrast
// settings. Written on the user-interface thread, read by painters at paint time.
struct DisplaySwitches {
  bool reduce_motion = false;
  bool colorblind = false;
  bool high_contrast = false;
};

// The current switches (all false until set).
DisplaySwitches display_switches();
// Replaces the switches; painters see them from their next paint on.
void set_display_switches(DisplaySwitches switches);

// The palette as the given switches choose it: high contrast brightens `text_secondary`
// and `outline`; colour-blind turns `ok` blue and `error` orange; nothing else changes.
Palette palette_for(DisplaySwitches switches);
// The palette under the current switches.
Palette palette();

}  // namespace tvl::gui
