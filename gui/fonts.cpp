// Font definitions and the shared font atlas.
#include "gui/fonts.h"

#include "core/base/atomic_file.h"

#include <imgui.h>

#include <cmath>
#include <mutex>

extern const unsigned char tvl_gui_font_rajdhani_medium[];
extern const unsigned long tvl_gui_font_rajdhani_medium_size;
extern const unsigned char tvl_gui_font_rajdhani_bold[];
extern const unsigned long tvl_gui_font_rajdhani_bold_size;
extern const unsigned char tvl_gui_font_share_tech_mono[];
extern const unsigned long tvl_gui_font_share_tech_mono_size;

namespace tvl::gui {

namespace {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kDejaVuSansMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// Every font the program draws with: the text styles plus the display family at 14 (field
// labels), 17 (section headings), 19 (tab labels), 20 (primary buttons), 22 (titles) and
// kBannerTitleSize (the banner's title).
constexpr FontId kFontIds[] = {
    {FontFamily::Proportional, 14.0f}, {FontFamily::Proportional, 17.0f}, {FontFamily::Monospace, 14.5f},
    {FontFamily::Display, 14.0f},      {FontFamily::Display, 17.0f},      {FontFamily::Display, 19.0f},
    {FontFamily::Display, 20.0f},      {FontFamily::Display, 22.0f},      {FontFamily::Display, 24.0f},
    {FontFamily::Display, kBannerTitleSize},
};

// The banner title's size draws capitals, digits and punctuation only ("DEPLOYING",
// "EXPORTING"), so its glyphs stay few while they are large.
constexpr ImWchar kBannerTitleGlyphRanges[] = {0x0020, 0x005A, 0};

// Latin with its extensions, Greek, Cyrillic, punctuation, currency, letterlike symbols,
// arrows, mathematical operators, box drawing, geometric shapes, symbols and dingbats:
// what labels, paths and mod names in Western and Cyrillic scripts need. Glyphs the theme
// fonts lack come from the fallback fonts.
constexpr ImWchar kGlyphRanges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x214F,
    0x2190, 0x21FF, 0x2200, 0x22FF, 0x2500, 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0xFFFD, 0xFFFD, 0,
};

// Horizontal oversampling 2 keeps small text crisp at fractional positions while halving the
// atlas against the toolkit's default of 3.
constexpr int kOversampleH = 2;

struct SystemFonts {
  std::vector<uint8_t> sans;
  std::vector<uint8_t> mono;
};

const SystemFonts& system_fonts() {
  static SystemFonts fonts;
  static std::once_flag once;
  std::call_once(once, [] {
    if (auto bytes = read_file_bytes(kDejaVuSans)) fonts.sans.assign(bytes->begin(), bytes->end());
    if (auto bytes = read_file_bytes(kDejaVuSansMono)) fonts.mono.assign(bytes->begin(), bytes->end());
  });
  return fonts;
}

}  // namespace

std::string_view family_name(FontFamily family) {
  switch (family) {
    case FontFamily::Proportional: return "proportional";
    case FontFamily::Monospace: return "monospace";
    case FontFamily::Display: return "display";
  }
  return "proportional";
}

FontId text_style_font(TextStyle style) {
  switch (style) {
    case TextStyle::Small: return {FontFamily::Proportional, 14.0f};
    case TextStyle::Body: return {FontFamily::Proportional, 17.0f};
    case TextStyle::Monospace: return {FontFamily::Monospace, 14.5f};
    case TextStyle::Button: return {FontFamily::Proportional, 17.0f};
    case TextStyle::Heading: return {FontFamily::Display, 24.0f};
  }
  return {FontFamily::Proportional, 17.0f};
}

std::span<const uint8_t> embedded_rajdhani_medium() {
  return {tvl_gui_font_rajdhani_medium, tvl_gui_font_rajdhani_medium_size};
}
std::span<const uint8_t> embedded_rajdhani_bold() {
  return {tvl_gui_font_rajdhani_bold, tvl_gui_font_rajdhani_bold_size};
}
std::span<const uint8_t> embedded_share_tech_mono() {
  return {tvl_gui_font_share_tech_mono, tvl_gui_font_share_tech_mono_size};
}

FontDefinitions default_font_definitions() {
  FontDefinitions definitions;
  const SystemFonts& system = system_fonts();
  auto& proportional = definitions.families["proportional"];
  auto& monospace = definitions.families["monospace"];
  if (!system.sans.empty()) {
    definitions.fonts["dejavu-sans"] = system.sans;
    proportional.push_back("dejavu-sans");
  }
  if (!system.mono.empty()) {
    definitions.fonts["dejavu-sans-mono"] = system.mono;
    monospace.push_back("dejavu-sans-mono");
  }
  return definitions;
}

void insert_font_data(FontDefinitions& definitions, std::string_view key, std::span<const uint8_t> bytes) {
  definitions.fonts.insert_or_assign(std::string(key), bytes);
}

FontSet::FontSet() : atlas_(std::make_unique<ImFontAtlas>()) {
  set_definitions(default_font_definitions());
}

FontSet::~FontSet() = default;

void FontSet::set_definitions(FontDefinitions definitions) {
  definitions_ = std::move(definitions);
  dirty_ = true;
}

bool FontSet::ensure_built(float pixels_per_point) {
  if (!dirty_ && pixels_per_point == pixels_per_point_) return false;
  atlas_->Clear();
  fonts_.clear();
  for (const FontId& id : kFontIds) {
    ImFont* first = nullptr;
    auto family = definitions_.families.find(family_name(id.family));
    if (family != definitions_.families.end()) {
      for (const std::string& key : family->second) {
        auto data = definitions_.fonts.find(key);
        if (data == definitions_.fonts.end() || data->second.empty()) continue;
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;
        config.MergeMode = first != nullptr;
        const bool banner_title = id.size >= kBannerTitleSize;
        // at this size a glyph is wide enough to sit well at any position without oversampling
        config.OversampleH = banner_title ? 1 : kOversampleH;
        config.OversampleV = 1;
        snprintf(config.Name, sizeof(config.Name), "%s %.1f", key.c_str(), id.size);
        ImFont* font = atlas_->AddFontFromMemoryTTF(const_cast<uint8_t*>(data->second.data()),
                                                    static_cast<int>(data->second.size()),
                                                    id.size * pixels_per_point, &config,
                                                    banner_title ? kBannerTitleGlyphRanges : kGlyphRanges);
        if (first == nullptr) first = font;
      }
    }
    // A family without any usable font still draws, with the toolkit's bitmap font.
    if (first == nullptr) {
      ImFontConfig config;
      config.SizePixels = std::round(id.size * pixels_per_point);
      first = atlas_->AddFontDefault(&config);
    }
    fonts_.emplace_back(id, first);
  }
  atlas_->Build();
  pixels_per_point_ = pixels_per_point;
  dirty_ = false;
  return true;
}

ImFont* FontSet::font(FontId id) const {
  ImFont* best = nullptr;
  float best_distance = 0.0f;
  for (const auto& [candidate, font] : fonts_) {
    if (candidate.family != id.family) continue;
    const float distance = std::fabs(candidate.size - id.size);
    if (best == nullptr || distance < best_distance) {
      best = font;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace tvl::gui
