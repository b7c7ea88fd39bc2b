// The nipple overlay in the preview: the game's overlay mesh of a player base body bound once
// to the body's triangles (each overlay vertex to its nearest first-LOD body triangle, as
// barycentric weights and a height along the face normal), then placed on the body's current
// positions on every refresh, shaped by the Nipple Size and Nipple Protrusion amounts with the
// build's own shaping and textured with the body's skin.
//
// [SECTION] Loading
// [SECTION] Binding
// [SECTION] Placing and the preview mesh
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "app/model/bodies/body.h"
#include "app/model/preview/nipple_preview.h"
#include "app/render/renderer.h"
#include "core/morph/submesh.h"
#include "red4/bodies/luminance.h"
#include "red4/bodies/nipple_spots.h"
#include "red4/game/install.h"
#include "red4/glb/mesh.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::app {

struct App;
namespace job {
struct NippleOverlayLoaded;
}  // namespace job

}  // namespace tvl::app

namespace tvl::app::job {
struct NippleOverlayLoaded;
}

namespace tvl::app::preview {

// Log target of the overlay's own lines.
inline constexpr std::string_view kNipplePreviewLogTarget = "tavrel::nipple_preview";

// Nearest body triangles (by centroid) tried for each overlay vertex.
inline constexpr uint64_t kOverlayCandidates = 24;

// The records (OverlayBinding, NippleOverlayPreview) are app/model/preview/nipple_preview.h's.

// [SECTION] Loading

// What the overlay loader is given (copies).
struct NippleOverlayJob {
  red4::GameInstall game;
  std::shared_ptr<const red4::WolvenKitRunner> runner;
  std::string depot_path;                  // the overlay mesh's
  std::string body_key;                    // sent back with the result
  std::vector<morph::Submesh> body_parts;  // the body's parts at their base positions
  std::vector<uint8_t> bind_mask;          // per body part: 1 for a first-LOD part of the body's own
};

// The worker's body: the overlay exported through the cache (no progress texts), its first-LOD
// primitives bound to the body; returns the one NippleOverlayLoaded message.
job::NippleOverlayLoaded load_nipple_overlay(const NippleOverlayJob& request);

// Starts load_nipple_overlay as a body-keyed background loader (app/base/body_loader.h).
void start_nipple_overlay_loader(App& app, NippleOverlayJob request);

// The depot path of the nipple overlay drawn on a body-list row: that of the base-body
// companion row of kind Nipple following a game body; none for imported bodies and bodies
// without one.
std::optional<std::string> nipple_overlay_depot_path(const BodyEntry& entry);

// The bind mask of a body: per entry of `first_lod`, 1 when the part is shown and is one of
// the body's own parts (the first `own_parts`), else 0.
std::vector<uint8_t> overlay_bind_mask(const std::vector<bool>& first_lod, size_t own_parts);

// The submeshes whose flag is set, in order; a submesh beyond the flag list is dropped.
std::vector<morph::Submesh> keep_first_lod_submeshes(std::vector<morph::Submesh> submeshes, const std::vector<bool>& flags);

// One overlay primitive's two texture sets, each possibly absent.
struct OverlayUvSet {
  std::optional<std::vector<glm::vec2>> uv0;
  std::optional<std::vector<glm::vec2>> uv1;
};

// Copies of TEXCOORD_0 and TEXCOORD_1 of every primitive whose flag is set, in order.
std::vector<OverlayUvSet> overlay_uv_sets(const red4::GlbMesh& mesh, const std::vector<bool>& flags);

// [SECTION] Binding

// The overlay bound to the body, or nothing. The overlay submeshes (paired in order with
// `uv_sets`, the shorter list deciding) are merged; a pair missing either texture set, or
// whose set does not hold one entry per position, gives nothing, and an overlay triangle naming
// a vertex outside its submesh (or a trailing partial one) is dropped. Every merged vertex
// binds to the nearest of the kOverlayCandidates triangles with the nearest centroids among
// the body's whole triangles of the parts `body_mask` marks (a triangle naming a vertex outside
// its part is skipped); equal distances keep the nearer centroid. Nothing without a body
// triangle or an overlay vertex. A vertex that finds no candidate (a position that is not a
// number) is an internal failure: throws std::logic_error("candidates").
std::optional<NippleOverlayPreview> make_nipple_overlay_mesh(std::string body_key, std::span<const morph::Submesh> overlay,
                                                             std::span<const OverlayUvSet> uv_sets,
                                                             std::span<const morph::Submesh> body,
                                                             std::span<const uint8_t> body_mask);

// Barycentric weights (of a, b, c) of the point of triangle abc closest to p, by the Voronoi
// regions of the triangle tested in the order: corner a, corner b, edge ab, corner c, edge ac,
// edge bc, interior.
std::array<float, 3> closest_point_barycentric(glm::vec3 p, glm::vec3 a, glm::vec3 b, glm::vec3 c);

// [SECTION] Placing and the preview mesh

// The overlay's vertices on the given per-submesh positions, one per binding in order: the
// weighted corners of its triangle plus its offset along that triangle's unit normal (none
// for a degenerate triangle). The positions must be those of the body the bindings were made
// for: a binding outside them throws std::logic_error.
std::vector<glm::vec3> collect_positions(std::span<const OverlayBinding> bindings,
                                         std::span<const std::vector<glm::vec3>> positions);

// The overlay's preview mesh on the body's current positions: placed, shaped by the two
// effect amounts around the painted areolas (found on the skin once and kept in `overlay`;
// without a skin texture searched again on a later call), textured with the skin set flipped
// to image rows and moved into the body's part of the skin image by `placement`, and wholly
// inside the intimate-area blur. Bounds none.
PreviewBuffers build_nipple_preview(NippleOverlayPreview& overlay, std::span<const std::vector<glm::vec3>> positions,
                                    float size, float protrusion, const std::optional<bodies::SkinPlacement>& placement,
                                    const SkinImage* skin);

}  // namespace tvl::app::preview
