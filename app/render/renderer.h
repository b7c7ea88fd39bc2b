// The 3D preview's renderer: every OpenGL object of the preview (three programs, eight mesh
// slots, the skin texture, the blur targets) and the draw of one frame. Producers (body,
// garment, head, nipple overlay, skin) only queue CPU-side data under the renderer's mutex;
// all GL work, uploads included, happens at the start of `draw_preview`, inside the preview
// panel's paint callback on the user-interface thread, with the GL context current.
//
// The scene is drawn into the preview's own picture (a multisampled target resolved once into
// a texture) only in a frame where what it shows changed: an upload, the camera, a display
// option, the panel's size, a running scan. Every other frame shows that texture again, so a
// frame whose change lies only in the chrome around the preview draws no 3D at all.
//
// World space: metres, z up, the body's midline at x = 0, its front towards +y.
#pragma once

#include "app/render/renderer_state.h"

#include "core/morph/submesh.h"
#include "gui/glyphs.h"
#include "gui/window_context.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tvl::app::preview {

// The GLSL texts of the three programs; every stage text begins with a line break.
struct PreviewShaderSources {
  std::string scene_vertex;
  std::string scan_prelude;
  std::string scene_fragment;
  std::string mask_fragment;
  std::string fullscreen_vertex;
  std::string disc_blur_fragment;
};
// The texts the preview uses.
PreviewShaderSources preview_shader_sources();

// "#version 300 es\n" on an OpenGL ES context, else "#version 330 core\n".
std::string_view glsl_version_line();

// Compiles and links one program from the version line and the two stage texts. Fails with
// "shader compile failed: {info log}" or "shader link failed: {info log}"; nothing is left
// behind on failure, and the shaders are deleted on success.
std::expected<uint32_t, std::string> compile_program(std::string_view version, std::string_view vertex,
                                                     std::string_view fragment);

// Creates the renderer with the current GL context: the scene, blur-mask and blur-composite
// programs, the empty vertex array and the eight slots. The first failure is returned as
// text and no GL object survives it.
std::expected<PreviewRenderer, std::string> create_preview_renderer();
// The same over other shader texts (tests break one on purpose).
std::expected<PreviewRenderer, std::string> create_preview_renderer(const PreviewShaderSources& sources);

// Deletes every GL object of the renderer (context current); the renderer is then empty.
void destroy_preview_renderer(PreviewRenderer& renderer);

// [SECTION] Producers (queue only; call with the renderer's mutex held)

// Queues the body upload, dropping a body upload still queued.
void set_body_mesh(PreviewRenderer& renderer, PreviewBuffers buffers);
// Queues the head's upload or removal, dropping what was queued before.
void set_head_mesh(PreviewRenderer& renderer, SlotUpload upload);
// Queues the nipple overlay's upload or removal, dropping what was queued before.
void set_nipple_overlay_mesh(PreviewRenderer& renderer, SlotUpload upload);
// Queues a skin texture or its removal; the latest one wins.
void set_skin_texture(PreviewRenderer& renderer, SkinUpload upload);

// [SECTION] Buffers

// One interleaved vertex list and one index list for all meshes (bounds none): area-weighted
// smooth normals from every full triple; trailing partial triples are uploaded but add
// nothing. Every index of a mesh must lie below its position count.
PreviewBuffers build_preview_buffers(std::span<const PreviewMesh> meshes);
// Pairs the i-th submesh's indices with the i-th position list (as many pairs as the shorter
// list has), without weights, texture coordinates or blur values.
PreviewBuffers preview_meshes_from_submeshes(std::span<const morph::Submesh> submeshes,
                                             std::span<const std::vector<glm::vec3>> positions);
// The line list of a triangle list's edges: each undirected edge once, as (min, max), in
// first-seen order; fewer than 3 indices give none.
std::vector<uint32_t> wire_edges(std::span<const uint32_t> indices);
// The floor grid around (cx, cy) at height z: 25 x 2 lines 0.25 m apart over 6 x 6 m, every
// metre in cyan; 100 vertices, indices (n, n + 1) per line.
PreviewBuffers floor_grid_buffers(glm::vec2 center, float floor_z);

// [SECTION] Drawing

// Maps "flat", "shaded" and "mesh" to their shading; anything else to none.
std::optional<Shading> parse_shading(std::string_view name);
// The settings name of a shading ("flat", "shaded", "mesh").
std::string_view shading_name(Shading shading);

// Draws one frame into the framebuffer bound by the toolkit, inside `info`'s paint rectangle:
// takes the queued uploads, clears, draws body, overlay, head, garment, wire cages and grid,
// and runs the blur pass when asked. `mvp` maps world to clip space; `eye` is the camera
// position and `light` the direction towards the key light.
void draw_preview(PreviewRenderer& renderer, const gui::PaintInfo& info, const glm::mat4& mvp, glm::vec3 eye,
                  glm::vec3 light, const DrawOptions& options);

// [SECTION] The picture

// Samples of the picture's multisampled target (fewer when the GL offers fewer).
inline constexpr int kPictureSamples = 4;

// True when the picture must be drawn for `key`: none drawn yet, it shows another key, an
// upload waits, or a garment scan runs or waits. Call with the renderer's mutex held.
bool picture_stale(const PreviewRenderer& renderer, const PictureKey& key);
// Draws the scene for `key` into the picture's target (made or remade for the key's size),
// resolves it into the picture's texture with an opaque alpha, and gives back the
// framebuffer bindings it found. Targets that cannot be made log "preview picture
// unavailable: {}" (warn, tavrel::viewer), mark the picture unavailable and return false.
bool draw_picture(PreviewRenderer& renderer, const PictureKey& key);

// The closure the preview panel hands to `gui::add_paint_callback` in a frame whose picture
// is stale, or in every frame while the picture is unavailable: it locks the renderer and
// draws the picture for `key`, or, without a picture, the scene straight into the bound
// framebuffer (`draw_preview`).
struct PreviewPaintCallback {
  std::shared_ptr<SharedPreviewRenderer> renderer;
  PictureKey key;

  void operator()(const gui::PaintInfo& info) const;
};

}  // namespace tvl::app::preview
