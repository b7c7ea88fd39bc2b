// The loaded body's upload to the preview renderer.
#include "app/preview/body_upload.h"

#include <algorithm>
#include <mutex>

#include "app/base/app.h"
#include "app/bodies/body_values.h"
#include "app/bodies/slider_sets.h"
#include "app/preview/nipple_preview.h"
#include "app/model/wardrobe/garment_preview.h"
#include "red4/bodies/nipple_effects.h"

namespace tvl::app::preview {

namespace {

// The two nipple effect amounts of the selected set's profile for the body; 0 and 0 without one.
red4::NippleEffects selected_nipple_effects(const App& app) {
  if (!app.shaping.selected_slider_set || *app.shaping.selected_slider_set >= app.shaping.slider_sets.size()) return {};
  const config::SliderConfig& set = app.shaping.slider_sets[*app.shaping.selected_slider_set];
  if (app.shaping.profile_index >= set.profile.size()) return {};
  return red4::nipple_effect_values(set.profile[app.shaping.profile_index], app.shaping.slider_values);
}

// Queues the loaded body's nipple overlay on the positions the body is shown with; an overlay
// of another body (or none) leaves the slot as it is. Call with the renderer's mutex held.
void queue_nipple_overlay(App& app, PreviewRenderer& renderer, const morph::MorphedPositions& positions) {
  if (!app.preview.nipple_overlay || app.preview.nipple_overlay->body_key != body_key(app.shaping.loaded->entry)) return;
  const red4::NippleEffects effects = selected_nipple_effects(app);
  const bodies::LoadedBody& body = *app.shaping.loaded;
  set_nipple_overlay_mesh(renderer, build_nipple_preview(*app.preview.nipple_overlay, positions, effects.size, effects.protrusion,
                                                       body.skin_placement, body.skin ? &*body.skin : nullptr));
}

}  // namespace

std::vector<PreviewMesh> preview_meshes_for_body(
    const bodies::LoadedBody& body, const morph::MorphedPositions& lists,
    const std::optional<std::pair<size_t, std::vector<float>>>& weights) {
  std::vector<PreviewMesh> meshes;
  const size_t count = std::min(body.parts.size(), lists.size());
  for (size_t i = 0; i < count; ++i) {
    if (i >= body.first_lod.size() || !body.first_lod[i]) continue;
    PreviewMesh mesh;
    mesh.positions = lists[i];
    mesh.indices = body.parts[i].indices;
    if (weights && weights->first == i) mesh.weights = weights->second;
    if (i < body.uvs.size() && body.uvs[i]) mesh.uvs = *body.uvs[i];
    if (i < body.blur_weights.size()) mesh.blur = body.blur_weights[i];
    meshes.push_back(mesh);
  }
  return meshes;
}

void refresh_preview_mesh(App& app) {
  if (!app.preview.renderer || !app.shaping.loaded) return;
  const std::optional<bodies::SharedPositions> shaped = bodies::shaped_positions(app);
  // the walk's posed body while it walks, else the shaped one
  const bodies::SharedPositions posed = app.preview.motion.walk.posed;
  const std::optional<bodies::SharedPositions> positions =
      posed ? std::optional<bodies::SharedPositions>(posed) : shaped;
  if (!positions || !*positions) return;
  const std::optional<std::pair<size_t, std::vector<float>>> weights = bodies::preview_selection_weights(app);
  PreviewBuffers buffers = build_preview_buffers(preview_meshes_for_body(*app.shaping.loaded, **positions, weights));
  // a walking body keeps the bounds of its unposed shape, so the camera and floor stay put
  if (posed && shaped) buffers.bounds = first_lod_bounds(**shaped, app.shaping.loaded->first_lod);

  std::lock_guard lock(app.preview.renderer->mutex);
  set_body_mesh(app.preview.renderer->renderer, std::move(buffers));
  queue_nipple_overlay(app, app.preview.renderer->renderer, **positions);
}

std::optional<PreviewBounds> first_lod_bounds(std::span<const std::vector<glm::vec3>> positions,
                                              const std::vector<bool>& first_lod) {
  std::optional<PreviewBounds> box;
  for (size_t i = 0; i < positions.size(); ++i) {
    if (i >= first_lod.size() || !first_lod[i]) continue;
    for (const glm::vec3& p : positions[i]) {
      if (!box) {
        box = PreviewBounds{p, p};
      } else {
        box->min = glm::min(box->min, p);
        box->max = glm::max(box->max, p);
      }
    }
  }
  return box;
}

void redraw_body_look(App& app) {
  wardrobe::mark_refit_stale(app.garment_preview);
  refresh_preview_mesh(app);
  if (app.main_window.ctx) app.main_window.ctx->request_repaint();
}

}  // namespace tvl::app::preview
