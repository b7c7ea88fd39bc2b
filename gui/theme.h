// The theme: the toolkit style written from the `Palette` (spacing, colours per widget
// state, square corners), the font definitions it draws with, the window and popup shadow,
// and the program icon (embedded PNG, decoded to RGBA).
#pragma once

#include "gui/fonts.h"
#include "gui/image.h"
#include "gui/palette.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>

struct ImGuiStyle;

namespace tvl::gui {

// Shadow under windows and popups: black at 160, offset 0 right and 6 down, blur 18.
inline constexpr float kShadowOffsetY = 6.0f;
inline constexpr float kShadowBlur = 18.0f;
inline constexpr uint8_t kShadowAlpha = 160;

// The border of an interactive widget at rest: `cyan` at 70. The style's border colour is the
// windows' and popups' (`cyan` at 120); the widgets push this one while the toolkit draws them.
Color idle_widget_border();

// Writes the theme into one toolkit style: spacing, colours per widget state (reading the
// display switches for the high-contrast values), square corners, slider handles.
void apply_theme_style(ImGuiStyle& style);

// The definitions the theme draws with: the built-in fonts plus "rajdhani-medium" at the
// front of the proportional family, "share-tech-mono" at the front of the monospace family,
// and the `display` family of "rajdhani-bold" followed by the built-in proportional fonts.
FontDefinitions theme_font_definitions();

// The embedded program icon (a 1024 x 1024 RGBA PNG).
std::span<const uint8_t> app_icon_png();
// The icon decoded to RGBA; an error text when the PNG does not decode.
std::expected<Image, std::string> decode_app_icon();

}  // namespace tvl::gui
