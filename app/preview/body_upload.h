// The loaded body's upload to the preview renderer: its first-LOD meshes over the shaped (or
// the walk's posed) positions, with the nipple overlay placed on the same positions.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "app/model/bodies/body.h"
#include "app/render/renderer.h"
#include "core/morph/morph_model.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::preview {

// The preview meshes of the body's first-LOD parts over `lists` (one position list per part),
// borrowing every list; `weights` go to their part only.
std::vector<PreviewMesh> preview_meshes_for_body(
    const bodies::LoadedBody& body, const morph::MorphedPositions& lists,
    const std::optional<std::pair<size_t, std::vector<float>>>& weights);

// Rebuilds the body's preview mesh from its shaped positions, or from the walk's posed ones
// while the body walks (first-LOD parts, with their texture coordinates and blur values), and
// queues it in the renderer, with the loaded body's nipple overlay placed on the same
// positions; a posed body's bounds are the box of its unposed first-LOD shape. Nothing without
// a renderer or a loaded body.
void refresh_preview_mesh(App& app);

// The box of the positions of the parts whose flag is set; none when they hold no vertex.
std::optional<PreviewBounds> first_lod_bounds(std::span<const std::vector<glm::vec3>> positions,
                                              const std::vector<bool>& first_lod);

// The body's look changed without its shape (the Inspector's weights and markers, the side
// tab, the nipple overlay): rebuilds the preview mesh now, has the previewed garment refitted
// again on a later frame and asks for a repaint.
void redraw_body_look(App& app);

}  // namespace tvl::app::preview
