// The garment scan effect: when the previewed garment changes, the shown one dissolves from
// the bottom behind a rising front (scan-out, 0.5 s) and the new one is revealed from the top
// by a falling front (scan-in, 0.75 s), drawn as a cyan hologram band with a thin yellow
// front line, a sideways glitch ahead of the front and a thinning wire cage. This module is
// the garment slot's producer interface, the per-frame evaluation and the shader terms.
#pragma once

#include "app/render/renderer_state.h"

#include <string_view>

namespace tvl::app::preview {

// Scan-in and scan-out lengths, seconds.
inline constexpr double kScanInSeconds = 0.75;
inline constexpr double kScanOutSeconds = 0.5;
// The front of the frame between scan-out and scan-in: far above any garment, hiding it.
inline constexpr float kHiddenFront = 10000.0f;

// Shows, replaces or removes the previewed garment, with the scan effect when `digitize` is
// on (call with the renderer's mutex held; the renderer's clock gives the instant).
void set_garment_preview_mesh(PreviewRenderer& renderer, SlotUpload item, bool digitize);
// True while a scan runs or waits, or a garment upload is still queued.
bool garment_transition_busy(const PreviewRenderer& renderer);
// True while the garment slot hands over to what was last asked: an upload waits for the next
// draw, or a scan-out or scan-in runs (until it ends the asked garment is not drawn whole);
// `now` on the renderer's clock. A scan older than both scans and a second more no longer
// counts, so a preview that is not being drawn never keeps it going.
bool garment_hand_over_running(const PreviewRenderer& renderer, double now);

// The band height for a garment height range: 0.22 of its height, clamped to 0.08..0.3 m.
float scan_band(float low_z, float high_z);
// Evaluates the transition for the frame drawn at `now` (seconds of the renderer's clock): may
// end a scan-in, or hand the waiting item to the queued garment upload at the end of a
// scan-out. Returns the frame's scan state.
DigitizeState evaluate_garment_transition(PreviewRenderer& renderer, double now);

// Sets the scan uniforms of `program` (in use): an inactive state sets only u_digit = 0; an
// active one sets u_digit = `value`, u_front, u_band and u_time.
void set_digitize_uniforms(uint32_t program, const DigitizeState& state, int value);

// GLSL texts of the scan effect, pasted into the preview's programs:
// the vertex stage's uniforms and `vec3 scan_glitch(vec3 p)`;
std::string_view scan_vertex_glsl();
// the fragment prelude ("precision mediump float;", u_digit, u_front, u_band, v_seed,
// `digit_q` and `digitize`);
std::string_view scan_prelude_glsl();
// the scene fragment's scan terms: `bool scan_wire(inout vec3 c, inout float a)` (false:
// discard) and `vec3 scan_surface(vec3 colour, float q, vec3 n, vec3 v)`; they use CYAN and
// HUD_YELLOW, which the scene fragment text declares before them.
std::string_view scan_fragment_terms_glsl();

}  // namespace tvl::app::preview
