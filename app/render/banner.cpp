// The build's warning band: one frame worked out as data, then painted into a draw list.
// Every animated value is a function of the times alone (a sine hash gives the flicker and the
// glitches their randomness), so a frame is the same for the same times and tests step time
// exactly.
#include "app/render/banner.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "gui/palette.h"
#include "gui/ui.h"

namespace tvl::app::preview {

namespace {

// [SECTION] Palette and constants

struct Rgb {
  // No alpha is kept here: shade() adds it for each use, so one palette entry serves at many
  // strengths.
  uint8_t r, g, b;
};
constexpr Rgb kYellow{252, 238, 10};
constexpr Rgb kInk{8, 9, 14};
constexpr Rgb kGlitchCyan{45, 244, 255};
constexpr Rgb kGlitchRed{255, 69, 90};
constexpr Rgb kWhite{255, 255, 255};

constexpr float kBannerFadeInSeconds = 0.4f;
constexpr float kBannerFadeOutSeconds = 0.3f;
constexpr float kStripeSpeed = 34.0f;  // points per second
constexpr float kTickerSpeed = 70.0f;  // points per second
// The title is measured once at this size, and the size that fits is scaled from that measurement.
constexpr float kTitleProbeSize = 40.0f;
// This floor wins over the fitted size, so on a very small panel the title can be larger than its
// area.
constexpr float kMinTitleSize = 12.0f;
constexpr float kGlitchShift = 4.0f;   // the cyan and red copies' offset, points
constexpr int kTearSlices = 3;
constexpr float kScanLineStep = 3.0f;

// The spaces at both ends keep the text apart from the task before it and from the next copy,
// which starts right where this one stops.
constexpr std::string_view kTickerTail = "  //  DO NOT CLOSE  //  CORVANE  //  ";

// A colour of the palette at alpha k x intensity, rounded halves away from zero, within 0..255.
BannerColor shade(Rgb rgb, float k, float intensity) {
  // The clamp comes before the cast because converting a float outside 0..255 to uint8_t is
  // undefined. For example, k 130 at intensity 0.6 gives alpha 78.
  const float alpha = std::clamp(std::round(k * intensity), 0.0f, 255.0f);
  return {rgb.r, rgb.g, rgb.b, static_cast<uint8_t>(alpha)};
}

// The sign of the input is kept, so frac(-1.25) is -0.25; hash() takes the absolute value for that
// reason.
float frac(float y) { return y - std::trunc(y); }

// A repeatable pseudo-random value in 0..1 from any input.
float hash(float x) { return std::fabs(frac(std::sin(x * 12.9898f) * 43758.547f)); }

// The opened fraction and the intensity before flicker.
std::pair<float, float> fade(const BannerTimes& times, bool reduce_motion) {
  // With reduced motion the band is fully open from the first frame and the end time is not read,
  // so there is no closing movement either.
  if (reduce_motion) return {1.0f, 1.0f};
  // The end time takes precedence over the start. Closing begins from fully open, even for a build
  // that ended within the fade-in. At 0.15 s u is 0.5, which gives opening 0.75 and intensity
  // 0.75; at 0.3 s the opening is 0 and the frame is invisible.
  if (times.since_end) {
    const float u = std::min(*times.since_end / kBannerFadeOutSeconds, 1.0f);
    return {1.0f - u * u, 1.0f - 0.5f * u};
  }
  // The opening is fast at first and slows towards the end: at 0.2 s u is 0.5, the opening is
  // already 0.875 and the intensity 0.95. Intensity starts at 0.6, not at 0.
  const float u = std::min(times.since_start / kBannerFadeInSeconds, 1.0f);
  const float alpha = 1.0f - (1.0f - u) * (1.0f - u) * (1.0f - u);
  return {alpha, 0.4f * alpha + 0.6f};
}

// A short irregular flicker, and now and then a deeper dip.
float flicker(float intensity, float t) {
  // The hash input changes 24 times a second, and each step dims the band by at most 6 %.
  intensity *= 1.0f - 0.06f * hash(std::floor(24.0f * t));
  // Time is cut into windows of about 0.59 s. Roughly 12 % of them dip to 72 % during their first
  // tenth, about 0.06 s. The added 0.5 keeps these hash inputs apart from the whole numbers used
  // in the line above.
  if (hash(std::floor(1.7f * t) + 0.5f) < 0.12f && frac(1.7f * t) < 0.1f) intensity *= 0.72f;
  return intensity;
}

ImVec2 im(gui::Vec2 v) { return {v.x, v.y}; }
ImU32 packed(BannerColor c) { return IM_COL32(c.r, c.g, c.b, c.a); }

void paint_text(ImDrawList* draw_list, const BannerText& text) {
  if (text.text.empty() || text.color.a == 0) return;
  ImFont* font = gui::font(text.font);
  if (font == nullptr) return;
  draw_list->AddText(font, text.font.size, im(text.position), packed(text.color), text.text.data(),
                     text.text.data() + text.text.size());
}

void paint_segment(ImDrawList* draw_list, const BannerSegment& segment) {
  if (segment.color.a == 0) return;
  draw_list->AddLine(im(segment.from), im(segment.to), packed(segment.color), segment.width);
}

// The last argument intersects the new rectangle with the current one, so a nested clip cannot
// reach outside its parent. Each call needs a matching PopClipRect.
void push_clip(ImDrawList* draw_list, const gui::Rect& clip) { draw_list->PushClipRect(im(clip.min), im(clip.max), true); }

}  // namespace

// [SECTION] Texts

TextMeasure toolkit_text_measure() {
  return [](const gui::FontId& id, std::string_view text) -> gui::Vec2 {
    ImFont* font = gui::font(id);
    // A missing font measures as zero; describe_build_banner guards its divisions and its ticker
    // step against that size.
    if (font == nullptr || text.empty()) return {0.0f, 0.0f};
    // FLT_MAX and a wrap width of 0 lay the text out on one line without limit. Both ends are
    // passed because a string_view need not end in a zero byte.
    const ImVec2 size = font->CalcTextSizeA(id.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    return {size.x, size.y};
  };
}

std::string ticker_task_text(std::string_view task_text) {
  while (task_text.ends_with("...")) task_text.remove_suffix(3);
  // task texts carry body and garment names, so the full Unicode mapping (ß becomes SS); the
  // root locale gives the language-neutral one
  std::string upper;
  // The StringPiece carries the length, so the view needs no terminator. toUTF8String appends to
  // its target, which is why upper starts out empty.
  icu::UnicodeString::fromUTF8(icu::StringPiece(task_text.data(), static_cast<int32_t>(task_text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(upper);
  return upper;
}

// [SECTION] Frame description

HazardStripes hazard_stripes(const gui::Rect& strip, float offset, BannerColor stripe, BannerColor base) {
  HazardStripes out{.strip = strip, .base = base, .stripe = stripe, .quads = {}};
  const float h = strip.height();
  // A height of zero or less would give a period that does not move the loop below forward; such a
  // strip keeps its base and has no quads.
  if (h <= 0.0f) return out;
  const float period = 2.0f * h;
  float m = std::fmod(offset, period);
  // fmod keeps the sign of the offset, and the bottom strip passes a negative one. With h = 10 and
  // offset -5, m goes from -5 to 15, which is the same phase.
  if (m < 0.0f) m += period;
  const float top = strip.min.y;
  const float bottom = strip.max.y;
  // The loop covers at most the strip's width plus 6h, and the 2 absorbs rounding. A strip 100
  // wide and 10 high reserves 10 quads and, at offset 0, makes 8.
  out.quads.reserve(static_cast<size_t>((strip.width() + 6.0f * h) / period) + 2);
  // Since m is below 2h, the first quad starts more than 2h left of the strip. Its slant reaches
  // 2h to the right, so the left edge has no gap at any phase. Each quad leans right by h from
  // bottom to top.
  for (float x = strip.min.x - 4.0f * h + m; x < strip.max.x + period; x += period)
    out.quads.push_back({gui::Vec2{x, bottom}, gui::Vec2{x + h, bottom}, gui::Vec2{x + period, top}, gui::Vec2{x + h, top}});
  return out;
}

BannerFrame describe_build_banner(const BannerTimes& times, bool exporting, std::string_view task_text,
                                  const gui::Rect& rect, bool reduce_motion, const TextMeasure& measure) {
  BannerFrame frame;
  const float t = times.since_start;
  // This is set before the early return below. At time zero the opening is 0 and nothing is
  // visible, yet the next frame still has to be requested or the animation would not start.
  frame.repaint = !reduce_motion;

  // fade and intensity, then the flicker
  auto [alpha, intensity] = fade(times, reduce_motion);
  // The flicker changes the intensity alone; the opening stays smooth, so the band's edges do not
  // jitter.
  if (!reduce_motion) intensity = flicker(intensity, t);
  frame.alpha = alpha;
  frame.intensity = intensity;

  // geometry
  const float band = std::round(rect.height() / 3.0f);
  frame.band = band;
  // A frame returned here has visible false but still carries its opening, intensity, band height
  // and repaint wish.
  if (alpha <= 0.0f || band <= 0.0f) return frame;
  frame.visible = true;
  const float left = rect.min.x;
  const float right = rect.max.x;
  const gui::Vec2 c = rect.center();
  const float top = c.y - band / 2.0f;
  const float bottom = c.y + band / 2.0f;
  // A panel 600 high gives a band of 200, stripes of 20 and a ticker of 18, which leaves 142 for
  // the title. At a band of 30 the lower limits of 8, 8 and 14 use up the whole height.
  const float s1 = std::clamp(0.1f * band, 8.0f, 26.0f);
  const float s2 = std::clamp(0.09f * band, 14.0f, 22.0f);
  frame.stripe_height = s1;
  frame.ticker_height = s2;
  frame.band_rect = {{left, top}, {right, bottom}};
  frame.title_area = {{left, top + s1}, {right, bottom - s1 - s2}};
  frame.ticker_row = {{left, bottom - s1 - s2}, {right, bottom - s1}};
  // The band opens from its centre line outwards. Shapes are laid out for the full band and do not
  // move while it opens; just this clip grows. Opening 0.75 of a band of 200 shows 75 points on
  // each side of the centre.
  const float open_top = c.y - alpha * band / 2.0f;
  const float open_bottom = c.y + alpha * band / 2.0f;
  frame.opened = gui::Rect{{left, open_top}, {right, open_bottom}}.intersect(rect);

  // backdrop: brighter along the centre line
  const BannerColor edge_fill = shade(kYellow, 88.0f, intensity);
  const BannerColor centre_fill = shade(kYellow, 130.0f, intensity);
  frame.backdrop = {BannerVertex{{left, top}, edge_fill},     BannerVertex{{right, top}, edge_fill},
                    BannerVertex{{left, c.y}, centre_fill},   BannerVertex{{right, c.y}, centre_fill},
                    BannerVertex{{left, bottom}, edge_fill},  BannerVertex{{right, bottom}, edge_fill}};

  // hazard stripes: the top strip runs right, the bottom strip left
  const float scroll = reduce_motion ? 0.0f : kStripeSpeed * t;
  const BannerColor stripe_ink = shade(kInk, 170.0f, intensity);
  const BannerColor stripe_base = shade(kYellow, 70.0f, intensity);
  frame.top_stripes = hazard_stripes({{left, top}, {right, top + s1}}, scroll, stripe_ink, stripe_base);
  frame.bottom_stripes = hazard_stripes({{left, bottom - s1}, {right, bottom}}, -scroll, stripe_ink, stripe_base);

  const BannerColor separator = shade(kInk, 120.0f, intensity);
  frame.separators = {BannerSegment{{left, top + s1}, {right, top + s1}, 1.0f, separator},
                      BannerSegment{{left, bottom - s1}, {right, bottom - s1}, 1.0f, separator}};

  // title: as large as fits the width and the title area, in steps of 4 points
  const std::string_view word = exporting ? "EXPORTING" : "DEPLOYING";
  const gui::Vec2 probe = measure({gui::FontFamily::Display, kTitleProbeSize}, word);
  const float title_height = frame.title_area.height();
  // The smaller of the width and height ratios wins, and the lower limit of 1 avoids dividing by
  // an empty measurement. With a panel 1000 wide, a probe of 250 x 48 and a title area of 142, the
  // ratios are 3.68 and 4.02; 3.68 x 40 = 147.2 is then stepped down to 144.
  const float ratio = std::min(0.92f * rect.width() / std::max(probe.x, 1.0f), 1.36f * title_height / std::max(probe.y, 1.0f));
  const float size = std::max(4.0f * std::floor(ratio * kTitleProbeSize / 4.0f), kMinTitleSize);
  frame.title_size = size;
  const gui::FontId title_font{gui::FontFamily::Display, size};
  // The word is measured again at the chosen size, because the stepping and the minimum move it
  // away from the scaled probe.
  const gui::Vec2 laid = measure(title_font, word);
  // The title is centred on its area and then lowered by 4 % of its size, 5.76 points at size 144.
  const gui::Vec2 title_at{c.x - laid.x / 2.0f, frame.title_area.center().y - laid.y / 2.0f + 0.04f * size};
  frame.title = {std::string(word), title_font, title_at, shade(kInk, 190.0f, intensity)};

  // glitch: brief bursts, and many during the first 0.6 s
  const float g = std::floor(0.8f * t);
  frame.glitch = !reduce_motion && ((hash(g) < 0.55f && frac(0.8f * t) < 0.08f) || (t < 0.6f && hash(std::floor(30.0f * t)) < 0.5f));
  if (frame.glitch) {
    frame.glitch_copies = {
        BannerText{frame.title.text, title_font, {title_at.x - kGlitchShift, title_at.y}, shade(kGlitchCyan, 150.0f, intensity)},
        BannerText{frame.title.text, title_font, {title_at.x + kGlitchShift, title_at.y}, shade(kGlitchRed, 150.0f, intensity)}};
    // The seed changes 30 times a second, so all the slices jump together at that rate and hold
    // still in between.
    const float seed = std::floor(30.0f * t) * 0.37f + g * 7.0f;
    for (int i = 0; i < kTearSlices; ++i) {
      // Slices lie 2.3 apart, so the inputs s, s + 1 and s + 2 of one slice do not coincide with
      // those of another, and top, height and shift vary independently.
      const float s = seed + 2.3f * static_cast<float>(i);
      const float slice_top = frame.title_area.min.y + hash(s) * title_height;
      // Heights run from 3 to 12 points, and the shift below from -18 to 18 points.
      const float slice_height = 3.0f + 9.0f * hash(s + 1.0f);
      const float shift = (hash(s + 2.0f) - 0.5f) * 36.0f;
      frame.tears.push_back(TearSlice{
          .clip = gui::Rect{{left, slice_top}, {right, slice_top + slice_height}}.intersect(frame.opened),
          .fill = shade(kYellow, 150.0f, intensity),
          .title = {frame.title.text, title_font, {title_at.x + shift, title_at.y}, shade(kInk, 200.0f, intensity)}});
    }
  }

  // ticker
  const gui::FontId ticker_font{gui::FontFamily::Monospace, 0.72f * s2};
  const BannerColor ticker_ink = shade(kInk, 215.0f, intensity);
  const std::string task = ticker_task_text(task_text);
  frame.ticker_clip = frame.ticker_row.intersect(frame.opened);
  const float row_centre = frame.ticker_row.center().y;
  if (reduce_motion) {
    // The reduced-motion line leaves out the tail and is drawn once, centred, since it does not
    // scroll.
    std::string line = fmt::format("{} MOD  //  {}", word, task);
    const gui::Vec2 size_of = measure(ticker_font, line);
    frame.ticker.push_back({std::move(line), ticker_font, {c.x - size_of.x / 2.0f, row_centre - size_of.y / 2.0f}, ticker_ink});
  } else {
    const std::string line = fmt::format("{} MOD  //  {}{}", word, task, kTickerTail);
    const gui::Vec2 size_of = measure(ticker_font, line);
    // The lower limit of 1 keeps fmod and the loop step below away from zero when the font is
    // missing and the line measures as nothing.
    const float w = std::max(size_of.x, 1.0f);
    // The first copy starts less than one width left of the panel, so the row is filled from its
    // left edge. At 2 s with w = 300 the text has moved 140 points, and copies start at left -
    // 140, left + 160 and so on.
    for (float x = left - std::fmod(kTickerSpeed * t, w); x < right; x += w)
      frame.ticker.push_back({line, ticker_font, {x, row_centre - size_of.y / 2.0f}, ticker_ink});
  }

  if (!reduce_motion) {
    // scan lines and the light bar running down the band every 3.33 s
    const BannerColor scan = shade(kInk, 30.0f, intensity);
    frame.scan_lines.reserve(static_cast<size_t>(band / kScanLineStep) + 1);
    for (float y = top + 1.0f; y < bottom; y += kScanLineStep) frame.scan_lines.push_back({{left, y}, {right, y}, 1.0f, scan});
    // The bar travels from 20 % of the band above its top to 20 % below its bottom. Being 10 %
    // high, it is outside the band at both ends, so its jump back to the start is not seen.
    const float y0 = top + (frac(0.3f * t) * 1.4f - 0.2f) * band;
    frame.sweep = gui::Rect{{left, y0}, {right, y0 + 0.1f * band}};
    frame.sweep_color = shade(kWhite, 16.0f, intensity);
  }

  // edge lines, fading outwards from the opened band's edges
  const float edge_k[3] = {235.0f, 70.0f, 30.0f};
  for (int i = 0; i < 3; ++i) {
    // Each pair lies 3 points further out than the last, at 0, 3 and 6, with falling alpha.
    const float out = 3.0f * static_cast<float>(i);
    const BannerColor colour = shade(kYellow, edge_k[i], intensity);
    frame.edge_lines.push_back({{left, open_top - out}, {right, open_top - out}, 2.0f, colour});
    frame.edge_lines.push_back({{left, open_bottom + out}, {right, open_bottom + out}, 2.0f, colour});
  }
  return frame;
}

// [SECTION] Painting

void paint_hazard_stripes(ImDrawList* draw_list, const HazardStripes& stripes) {
  // Nothing here clips to the strip. The quads run past both of its ends, so the caller's clip
  // rectangle has to trim them.
  if (stripes.base.a != 0) draw_list->AddRectFilled(im(stripes.strip.min), im(stripes.strip.max), packed(stripes.base));
  if (stripes.stripe.a == 0) return;
  const ImU32 colour = packed(stripes.stripe);
  for (const std::array<gui::Vec2, 4>& quad : stripes.quads) {
    const ImVec2 corners[4] = {im(quad[0]), im(quad[1]), im(quad[2]), im(quad[3])};
    draw_list->AddConvexPolyFilled(corners, 4, colour);
  }
}

void paint_banner_frame(ImDrawList* draw_list, const BannerFrame& frame) {
  if (!frame.visible) return;
  push_clip(draw_list, frame.opened);

  // backdrop: six vertices, two quads
  draw_list->PrimReserve(12, 6);
  // Coloured shapes sample the font atlas's white pixel, so the vertex colours come out unchanged.
  const ImVec2 white = draw_list->_Data->TexUvWhitePixel;
  // This is read after PrimReserve, which may restart the numbering, and before PrimWriteVtx,
  // which advances it.
  const ImDrawIdx base = static_cast<ImDrawIdx>(draw_list->_VtxCurrentIdx);
  for (const BannerVertex& v : frame.backdrop) draw_list->PrimWriteVtx(im(v.position), white, packed(v.color));
  for (int k = 0; k < 2; ++k) {
    // Vertices come in left and right pairs by row, so k = 0 joins the top and centre rows and k =
    // 1 the centre and bottom rows. The first quad uses 0, 1, 3 and 0, 3, 2; the second adds 2 to
    // each.
    const auto at = [&](int i) { return static_cast<ImDrawIdx>(base + 2 * k + i); };
    draw_list->PrimWriteIdx(at(0));
    draw_list->PrimWriteIdx(at(1));
    draw_list->PrimWriteIdx(at(3));
    draw_list->PrimWriteIdx(at(0));
    draw_list->PrimWriteIdx(at(3));
    draw_list->PrimWriteIdx(at(2));
  }

  paint_hazard_stripes(draw_list, frame.top_stripes);
  paint_hazard_stripes(draw_list, frame.bottom_stripes);
  for (const BannerSegment& separator : frame.separators) paint_segment(draw_list, separator);

  for (const BannerText& copy : frame.glitch_copies) paint_text(draw_list, copy);
  paint_text(draw_list, frame.title);
  for (const TearSlice& tear : frame.tears) {
    // While the band is still opening, a slice can lie wholly outside the open part, and its clip
    // is then empty.
    if (!tear.clip.is_positive()) continue;
    push_clip(draw_list, tear.clip);
    draw_list->AddRectFilled(im(tear.clip.min), im(tear.clip.max), packed(tear.fill));
    paint_text(draw_list, tear.title);
    draw_list->PopClipRect();
  }

  push_clip(draw_list, frame.ticker_clip);
  for (const BannerText& copy : frame.ticker) paint_text(draw_list, copy);
  draw_list->PopClipRect();

  for (const BannerSegment& line : frame.scan_lines) paint_segment(draw_list, line);
  if (frame.sweep && frame.sweep_color.a != 0) draw_list->AddRectFilled(im(frame.sweep->min), im(frame.sweep->max), packed(frame.sweep_color));
  draw_list->PopClipRect();

  // These come after the last PopClipRect because the outer lines lie beyond the opened band and
  // would be cut off by its clip. The panel's clip from the caller still applies.
  for (const BannerSegment& line : frame.edge_lines) paint_segment(draw_list, line);
}

void paint_build_banner(ImDrawList* draw_list, const gui::Rect& rect, const BannerShown& banner) {
  const bool reduce_motion = gui::display_switches().reduce_motion;
  const BannerFrame frame =
      describe_build_banner(banner.times, banner.exporting, banner.task_text, rect, reduce_motion, toolkit_text_measure());
  draw_list->PushClipRect(im(rect.min), im(rect.max), true);
  paint_banner_frame(draw_list, frame);
  draw_list->PopClipRect();
  // The request function is tested first because calling an empty std::function throws.
  if (frame.repaint && banner.request_repaint_after) banner.request_repaint_after(kBannerRepaintSeconds);
}

}  // namespace tvl::app::preview
