// The garment scan effect: the transition of the garment slot, its per-frame evaluation
// into a front height and band, and the GLSL terms that draw the band, the glitch and the
// thinning wire cage.
#include "app/render/scan.h"

#include <epoxy/gl.h>

#include <algorithm>

namespace tvl::app::preview {

namespace {

// The band: this share of the garment's height, within these bounds (metres).
constexpr float kBandShare = 0.22f;
constexpr float kBandMin = 0.08f;
constexpr float kBandMax = 0.3f;
// The scan sweeps from one band above the garment's top to 1.6 bands below its bottom, so
// the band has fully passed the lowest vertex when it ends.
constexpr float kBelowBands = 1.6f;

bool queued_is_removal(const PreviewRenderer& r) {
  return r.queued_garment && std::holds_alternative<Removal>(*r.queued_garment);
}

}  // namespace

void set_garment_preview_mesh(PreviewRenderer& r, SlotUpload item, bool digitize) {
  GarmentTransition& transition = r.transition;
  // a newer item replaces the waiting one; the scan-out's clock goes on
  if (transition.phase == GarmentTransition::Phase::Waiting) {
    transition.waiting = std::move(item);
    return;
  }
  if (!digitize) {
    r.queued_garment = std::move(item);
    return;
  }
  const bool nothing_shown = !r.queued_garment && r.garment.count == 0;
  if (transition.phase == GarmentTransition::Phase::Idle && (nothing_shown || queued_is_removal(r))) {
    if (std::holds_alternative<Removal>(item)) return;
    r.queued_garment = std::move(item);
    transition.phase = GarmentTransition::Phase::ScanIn;
    transition.start = r.clock();
    return;
  }
  transition.phase = GarmentTransition::Phase::Waiting;
  transition.waiting = std::move(item);
  transition.start = r.clock();
}

bool garment_transition_busy(const PreviewRenderer& r) {
  return r.transition.phase != GarmentTransition::Phase::Idle || r.queued_garment.has_value();
}

bool garment_hand_over_running(const PreviewRenderer& r, double now) {
  constexpr double kLongestHandOver = kScanOutSeconds + kScanInSeconds + 1.0;
  if (r.transition.phase != GarmentTransition::Phase::Idle) return now - r.transition.start < kLongestHandOver;
  return r.queued_garment.has_value();
}

float scan_band(float low_z, float high_z) { return std::clamp((high_z - low_z) * kBandShare, kBandMin, kBandMax); }

DigitizeState evaluate_garment_transition(PreviewRenderer& r, double now) {
  GarmentTransition& transition = r.transition;
  const float band = scan_band(r.garment_low, r.garment_high);
  const double t = now - transition.start;
  const float low = r.garment_low - kBelowBands * band;
  const float high = r.garment_high + band;
  switch (transition.phase) {
    case GarmentTransition::Phase::Idle:
      return {};
    case GarmentTransition::Phase::ScanIn:
      if (t >= kScanInSeconds) {
        transition.phase = GarmentTransition::Phase::Idle;
        return {};
      }
      // the front falls from above the garment to below it, revealing it from the top
      return {.active = true,
              .front = high + (low - high) * static_cast<float>(t / kScanInSeconds),
              .band = band,
              .time = static_cast<float>(t)};
    case GarmentTransition::Phase::Waiting:
      if (t < kScanOutSeconds) {
        // the front rises and the shown garment dissolves from the bottom
        return {.active = true,
                .front = low + (high - low) * static_cast<float>(2.0 * t),
                .band = band,
                .time = static_cast<float>(t)};
      }
      // the waiting item is swapped in at the next draw; this frame shows no garment
      {
        const bool garment = std::holds_alternative<PreviewBuffers>(transition.waiting);
        r.queued_garment = std::move(transition.waiting);
        transition.waiting = Removal{};
        transition.phase = garment ? GarmentTransition::Phase::ScanIn : GarmentTransition::Phase::Idle;
        transition.start = now;
      }
      return {.active = true, .front = kHiddenFront, .band = band, .time = 0.0f};
  }
  return {};
}

void set_digitize_uniforms(uint32_t program, const DigitizeState& state, int value) {
  const GLint digit = glGetUniformLocation(program, "u_digit");
  if (!state.active) {
    glUniform1i(digit, 0);
    return;
  }
  glUniform1i(digit, value);
  glUniform1f(glGetUniformLocation(program, "u_front"), state.front);
  glUniform1f(glGetUniformLocation(program, "u_band"), state.band);
  glUniform1f(glGetUniformLocation(program, "u_time"), state.time);
}

// The uniforms both stages read carry explicit precisions: OpenGL ES refuses to link a
// uniform whose precision differs between the stages (vertex floats default to highp,
// fragment floats to the prelude's mediump).
std::string_view scan_vertex_glsl() {
  return R"(
uniform highp int u_digit;
uniform highp float u_front;
uniform highp float u_band;
uniform highp float u_time;
float hash1(float n) { return fract(sin(n) * 43758.5453); }
// Slices 1/45 m high, ahead of the front, shift sideways by up to 7 mm (x) and 3.5 mm (y),
// re-rolled 24 times a second.
vec3 scan_glitch(vec3 p) {
  float q = (u_front - p.z) / u_band;
  float ahead = smoothstep(-0.1, 0.3, q) * (1.0 - smoothstep(1.0, 1.5, q));
  float slice = floor(p.z * 45.0) * 1.37 + floor(u_time * 24.0) * 7.19;
  p.x += (hash1(slice) - 0.5) * 0.014 * ahead;
  p.y += (hash1(slice * 2.71) - 0.5) * 0.007 * ahead;
  return p;
}
)";
}

std::string_view scan_prelude_glsl() {
  return R"(
precision mediump float;
uniform highp int u_digit;
uniform highp float u_front;
uniform highp float u_band;
flat in float v_seed;
// 0 at the front, one unit per band height below it, negative above it.
highp float digit_q(highp vec3 world) { return (u_front - world.z) / u_band; }
// -10 without the effect; else discards what the front has not reached and, inside the
// band, triangles in random order (with some noise per 1/90 m voxel).
highp float digitize(highp vec3 world) {
  if (u_digit == 0) return -10.0;
  highp float q = digit_q(world);
  if (q >= 1.0) discard;
  if (q > 0.0 && q < 1.0) {
    float cell = fract(sin(dot(floor(world * 90.0), vec3(7.13, 3.71, 9.47))) * 1231.7);
    if (mix(v_seed, cell, 0.3) < sqrt(q)) discard;
  }
  return q;
}
)";
}

std::string_view scan_fragment_terms_glsl() {
  return R"(
// The wire cage runs a little ahead of the triangles and thins out across the band.
bool scan_wire(inout vec3 c, inout float a) {
  highp float q = digit_q(v_world);
  if (q >= 1.3 || v_seed < q - 0.3) return false;
  float inband = smoothstep(-0.25, 0.0, q);
  if (u_digit == 2) a = 0.45 * inband;
  c = mix(c, CYAN, inband);
  a *= 1.0 - smoothstep(0.8, 1.3, q);
  return a > 0.01;
}
// A cyan hologram with a fine raster inside the band, a fresnel sheen above the front, and
// a thin yellow line in a cyan halo at the front.
vec3 scan_surface(vec3 colour, highp float q, vec3 n, vec3 v) {
  float facing = 1.0 - abs(dot(n, v));
  float fres = facing * facing;
  if (q > 0.0) {
    float raster = smoothstep(0.6, 1.0, fract(v_world.z * 90.0));
    colour = mix(colour, CYAN, 0.55) * (0.2 + 0.4 * raster) * (1.0 - 0.5 * q) + CYAN * fres * 0.3;
  } else {
    float near = 1.0 - smoothstep(0.0, 1.6, -q);
    colour += CYAN * fres * near * 1.1;
  }
  colour += CYAN * exp(-abs(q) * 12.0) * 0.5 + HUD_YELLOW * exp(-abs(q) * 45.0) * 0.9;
  return colour;
}
)";
}

}  // namespace tvl::app::preview
