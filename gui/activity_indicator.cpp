// The activity indicator's picture (pure: painter and time in) and its widget.
#include "gui/activity_indicator.h"

#include "gui/fonts.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tvl::gui {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr int kArcs = 8;
// Five points make four straight segments, enough to look curved over an eighth of a circle.
constexpr int kPointsPerArc = 5;
// The gap left at both ends of each arc, in radians.
constexpr float kArcGap = 0.12f;
// About 30 frames per second while an indicator is visible.
constexpr double kRepaintSeconds = 0.033;
constexpr float kStillLevels[4] = {0.45f, 0.8f, 0.6f, 0.35f};

// Clamped first, because converting a float outside the byte's range is undefined in C++. The
// fraction is cut off: 197.5 gives 197.
uint8_t alpha_byte(float value) { return static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f)); }

// colors must point to kArcs entries, one per arc; dx shifts the whole ring sideways.
void arc_circle(Painter& painter, Vec2 center, float r, float t, float dx, const Color* colors) {
  for (int i = 0; i < kArcs; ++i) {
    // Each arc has 2 pi / 8, about 0.785 rad, less a gap at both ends: at t = 0 the first runs
    // from 0.12 to about 0.665. The same turn is subtracted from both ends, so the length stays
    // constant.
    const float a0 = static_cast<float>(i) * 2.0f * kPi / kArcs + kArcGap - 1.3f * t;
    const float a1 = static_cast<float>(i + 1) * 2.0f * kPi / kArcs - kArcGap - 1.3f * t;
    Vec2 points[kPointsPerArc];
    for (int k = 0; k < kPointsPerArc; ++k) {
      // Dividing by one less than the number of points puts the last one exactly on a1.
      const float a = a0 + (a1 - a0) * static_cast<float>(k) / (kPointsPerArc - 1);
      points[k] = {center.x + dx + r * std::cos(a), center.y + r * std::sin(a)};
    }
    painter.line(points, false, 2.0f, colors[i]);
  }
}

}  // namespace

ActivityTimes activity_times(float t, bool reduce_motion) {
  // Needed even when t is 0: the phase would then be 0, which counts as a glitch, and the still
  // picture would show it.
  if (reduce_motion) return {};
  // Saturating float-to-integer: negative times give 0.
  const float steps = std::floor(11.0f * t);
  // The remainder is taken while still a float, so a large time cannot overflow the int. At t = 1,
  // steps is 11 and the result is 3.
  const int step = steps <= 0.0f ? 0 : static_cast<int>(std::fmod(steps, static_cast<float>(kArcs)));
  // One phase takes 1 / 0.55, about 1.8 s, and the glitch fills its first 0.04, about 0.07 s.
  const float phase = 0.55f * t;
  const bool glitch = (phase - std::floor(phase)) < 0.04f;
  return {step, glitch};
}

void paint_activity_arcs(Painter& painter, Vec2 center, float r, float t, int step, bool glitch) {
  const Palette p = palette();
  Color colors[kArcs];
  // Drawn first so that the normal ring lies over the red one. The array is reused, and the loop
  // below overwrites all eight colours.
  if (glitch) {
    std::fill(std::begin(colors), std::end(colors), p.red.at_alpha(150));
    arc_circle(painter, center, r, t, 2.0f, colors);
  }
  for (int i = 0; i < kArcs; ++i) {
    // How many arcs i lies behind the head, from 0 to 7. C++ keeps the sign in %, hence the added
    // kArcs: step 1 and i 6 give -5, then 3.
    const int d = ((step - i) % kArcs + kArcs) % kArcs;
    if (d == 0) {
      colors[i] = p.yellow;
    } else {
      const float fade = 1.0f - static_cast<float>(d) / kArcs;
      // Falls from 204 right behind the head to 43 at the last arc, so it fits a byte without
      // clamping.
      colors[i] = p.cyan.at_alpha(static_cast<uint8_t>(215.0f * fade * fade + 40.0f));
    }
  }
  arc_circle(painter, center, r, t, 0.0f, colors);
}

void paint_activity_indicator(Painter& painter, const Rect& rect, float t, bool reduce_motion) {
  // Stops the ring's turn and the square's pulse, which use t directly; the pulse then rests at
  // 0.5.
  if (reduce_motion) t = 0.0f;
  const ActivityTimes times = activity_times(t, reduce_motion);
  const Palette p = palette();
  // All sizes follow from the height, and the rectangle's width is not consulted. At s = 20 the
  // last bar ends about 42 points from the left, within the 48 of activity_indicator_size().
  const float s = rect.height();
  const float yc = rect.center().y;
  const float r = 0.42f * s;
  // The extra point makes room for the outer half of the 2-point stroke.
  const Vec2 c{rect.min.x + r + 1.0f, yc};

  paint_activity_arcs(painter, c, r, t, times.step, times.glitch);

  // Pulse square.
  const float pulse = 0.5f * std::sin(6.0f * t) + 0.5f;
  // Half the side swings between 0.22 r and 0.34 r, well inside the ring.
  const float half = (0.12f * pulse + 0.22f) * r;
  painter.fill_rect({{c.x - half, c.y - half}, {c.x + half, c.y + half}}, p.yellow.at_alpha(alpha_byte(115.0f * pulse + 140.0f)));

  // Level bars standing on y = yc + r.
  const float w = std::max(0.14f * s, 2.0f);
  const float pitch = w + 2.0f;
  const float first = c.x + r + 0.35f * s;
  const float base = yc + r;
  for (int i = 0; i < 4; ++i) {
    const float fi = static_cast<float>(i);
    // Each bar has its own speed and phase, so they do not move in step. The sine is mapped to
    // 0.25 to 1, so a bar keeps at least a quarter of its full height.
    const float level = reduce_motion ? kStillLevels[i]
                                      : (0.5f * std::sin((1.3f * fi + 5.0f) * t + 1.7f * fi) + 0.5f) * 0.75f + 0.25f;
    float x = first + fi * pitch;
    // The second and fourth bars jump left while the red ring is offset to the right.
    if (i % 2 == 1 && times.glitch) x -= 2.0f;
    const float top = base - level * 0.85f * s;
    painter.fill_rect({{x, top}, {x + w, base}}, p.cyan.at_alpha(200));
    painter.fill_rect({{x, top}, {x + w, top + 2.0f}}, p.yellow);
  }
}

// A row height of 10 gives 28.8 by 12, and 20 gives 48 by 20.
Vec2 activity_indicator_size(float row_height) {
  const float s = std::max(row_height, 12.0f);
  return {2.4f * s, s};
}

Response activity_indicator() {
  const Vec2 size = activity_indicator_size(font_line_height(text_style_font(TextStyle::Body)));
  Response response = allocate(next_auto_id("activity_indicator"), size, Sense::Hover);
  const bool reduce_motion = display_switches().reduce_motion;
  DrawListPainter painter = DrawListPainter::current_window();
  paint_activity_indicator(painter, response.rect, input_time(), reduce_motion);
  // The animation keeps itself going by asking again at each paint; the still picture does not
  // change and needs no request.
  if (!reduce_motion) request_repaint_after(kRepaintSeconds);
  return response;
}

}  // namespace tvl::gui
