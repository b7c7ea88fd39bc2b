// Blur of intimate areas: a mask per body vertex (soft ellipsoids around the crotch and the
// buttocks, and discs around the nipples of feminine bodies, placed from landmarks of the
// base mesh), and the post-process pass that draws that mask with the depth of every
// occluder and mixes a 96-tap disc blur into the finished picture where the mask asks.
// Coordinates: metres, x across the body (midline x = 0), +y the front, z up.
#pragma once

#include "app/render/renderer_state.h"
#include "core/morph/submesh.h"

#include <glm/vec3.hpp>

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tvl::app::preview {

// Feminine (true) or masculine (false), from the third piece of the body's file name:
// "pwa" and "wa" are feminine, "pma" and "ma" masculine.
bool blur_body_kind(std::string_view depot_path);

// An ellipsoid around the crotch: full weight inside 70 % of the radii, none at the surface.
struct CrotchShape {
  glm::vec3 center{0.0f};
  glm::vec3 radii{1.0f};
};
// The same ellipsoid cut off in front of `y_limit` (weight 0 where y > y_limit).
struct ButtocksShape {
  float y_limit = 0.0f;
  glm::vec3 center{0.0f};
  glm::vec3 radii{1.0f};
};
// A disc around a nipple point: full within 0.026 m, none beyond 0.04 m.
struct NippleShape {
  glm::vec3 point{0.0f};
};
using BlurShape = std::variant<CrotchShape, ButtocksShape, NippleShape>;

// The weight 0..1 of one shape at `p`.
float blur_shape_weight(const BlurShape& shape, glm::vec3 p);
// The shapes of a body (crotch, buttocks, then the nipples of a feminine body); none when the
// body has no midline vertex in its 30-65 % height band.
std::vector<BlurShape> blur_shapes(std::span<const morph::Submesh> submeshes, bool feminine);
// Per vertex the largest weight of `shapes` at its position (0 without any; NaN ignored).
std::vector<float> blur_mask_for_submesh(std::span<const glm::vec3> positions, std::span<const BlurShape> shapes);
// The blur mask of a body: one value list per submesh, in submesh order.
std::vector<std::vector<float>> build_blur_mask(std::span<const morph::Submesh> submeshes, bool feminine);

// A colour texture for the blur targets (RGBA8, no data, linear filtering, clamped), or the
// error text.
std::expected<uint32_t, std::string> create_blur_texture(int width, int height);
// Deletes the blur targets' GL objects.
void destroy_blur_targets(BlurTargets& targets);
// The blur radius in pixels: 5.5 cm beside the body centre, seen from `eye`, projected with
// `mvp` onto a viewport of `width` x `height` pixels, clamped to 6..120.
float blur_radius_pixels(const glm::mat4& mvp, glm::vec3 body_center, glm::vec3 eye, int width, int height);

// The blur pass of one frame over the paint rectangle `viewport` (left, bottom, width,
// height in pixels) with the frame's scan state; restores the framebuffer bindings it found.
// A failure logs "preview blur unavailable: {}" (warn, tavrel::viewer) and leaves the frame
// unblurred; the next frame tries again.
void blur_pass(PreviewRenderer& renderer, const int viewport[4], const int scissor[4], const glm::mat4& mvp,
               glm::vec3 eye, const DigitizeState& scan);

// GLSL texts of the blur programs: the mask fragment stage (after the scan prelude), the
// full-screen triangle vertex stage and the disc-blur fragment stage.
std::string_view blur_mask_fragment_glsl();
std::string_view fullscreen_vertex_glsl();
std::string_view disc_blur_fragment_glsl();

}  // namespace tvl::app::preview
