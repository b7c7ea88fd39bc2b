// Fonts: the three embedded TrueType files, the font families with their fallback lists,
// the five text styles, and the font set (one font atlas shared by every window, built per
// pixels-per-point) that widgets look fonts up in.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace tvl::gui {

// The named font families.
enum class FontFamily { Proportional, Monospace, Display };

// The family's name in the font definitions: "proportional", "monospace", "display".
std::string_view family_name(FontFamily family);

// A family at a size in points.
struct FontId {
  FontFamily family = FontFamily::Proportional;
  float size = 17.0f;
  friend bool operator==(const FontId&, const FontId&) = default;
};

// The text styles; no other named style exists.
enum class TextStyle { Small, Body, Monospace, Button, Heading };

// Small 14 proportional, Body 17 proportional, Monospace 14.5 monospace, Button 17
// proportional, Heading 24 display.
FontId text_style_font(TextStyle style);

// The display family's large size for the build banner's title, which is drawn at up to a few
// hundred points: scaled up from this size it stays sharp. It holds capitals, digits and
// punctuation only.
inline constexpr float kBannerTitleSize = 96.0f;

// The embedded font files, by key.
std::span<const uint8_t> embedded_rajdhani_medium();  // "rajdhani-medium": Rajdhani Medium
std::span<const uint8_t> embedded_rajdhani_bold();    // "rajdhani-bold": Rajdhani Bold
std::span<const uint8_t> embedded_share_tech_mono();  // "share-tech-mono": Share Tech Mono Regular

// Font files by key and font families as ordered lists of keys (first font with a glyph
// draws it). Byte spans must outlive the font set built from the definitions.
struct FontDefinitions {
  std::map<std::string, std::span<const uint8_t>, std::less<>> fonts;
  std::map<std::string, std::vector<std::string>, std::less<>> families;
};

// The toolkit's built-in fonts: DejaVu Sans as "dejavu-sans" in the proportional family and
// DejaVu Sans Mono as "dejavu-sans-mono" in the monospace family, read once from the
// system's font folder; a font missing there is left out (its family may then be empty).
FontDefinitions default_font_definitions();

// Registers font bytes under `key` (copied), replacing a font of the same key.
void insert_font_data(FontDefinitions& definitions, std::string_view key, std::span<const uint8_t> bytes);

// The font atlas of every font the program draws with, rasterised at size x pixels_per_point, shared by the
// toolkit contexts of every window. Building needs no graphics context; uploading the
// atlas texture is the host's.
class FontSet {
 public:
  FontSet();
  ~FontSet();
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;

  // Replaces the definitions; the atlas is rebuilt by the next `ensure_built`.
  void set_definitions(FontDefinitions definitions);
  // Rebuilds the atlas when the definitions or the pixels per point changed. Returns true
  // when it rebuilt (the texture must then be uploaded again). Must not run inside a frame.
  bool ensure_built(float pixels_per_point);
  ImFontAtlas* atlas() const { return atlas_.get(); }
  float pixels_per_point() const { return pixels_per_point_; }
  // The font of the family closest in size (registered sizes only); null before a build.
  ImFont* font(FontId id) const;
  const FontDefinitions& definitions() const { return definitions_; }

 private:
  std::unique_ptr<ImFontAtlas> atlas_;
  FontDefinitions definitions_;
  std::vector<std::pair<FontId, ImFont*>> fonts_;
  float pixels_per_point_ = 0.0f;
  bool dirty_ = true;
};

}  // namespace tvl::gui
