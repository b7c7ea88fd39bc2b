// The showcase's garment: size check over the first level of detail, refit, preview buffers;
// the body's refit target with its nipple bumps, kept until its inputs change.
#include "app/wardrobe/garment_refit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "app/base/app.h"
#include "app/bodies/slider_sets.h"
#include "red4/bodies/nipple_bumps.h"
#include "red4/bodies/nipple_effects.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/mesh.h"
#include "red4/pipeline/refit_garments.h"

namespace tvl::app::wardrobe {

namespace {

// Vertex total and height (highest minus lowest z, NaN ignored) of the marked submeshes; minus
// infinity without a coordinate.
struct FirstLodSize {
  std::uint64_t vertices = 0;
  float height = -std::numeric_limits<float>::infinity();
};

FirstLodSize first_lod_size(const std::vector<morph::Submesh>& submeshes, const std::vector<bool>& mask) {
  FirstLodSize size;
  float lowest = std::numeric_limits<float>::infinity();
  float highest = -std::numeric_limits<float>::infinity();
  const std::size_t count = std::min(submeshes.size(), mask.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (!mask[i]) continue;
    size.vertices += submeshes[i].positions.size();
    for (const morph::Vec3& p : submeshes[i].positions) {
      if (std::isnan(p.z)) continue;
      lowest = std::min(lowest, p.z);
      highest = std::max(highest, p.z);
    }
  }
  size.height = highest - lowest;
  if (std::isnan(size.height)) size.height = -std::numeric_limits<float>::infinity();  // no coordinate at all
  return size;
}

// Protrusion heights (metres) below this raise no bump.
constexpr float kLeastBumpHeight = 1e-5f;

// The nipple bumps of the refit target: those of the App's overlay while it belongs to the
// loaded body and a slider set shapes it, with the set's two effect amounts; else none.
std::vector<refit::NippleBump> body_nipple_bumps(const App& app, const red4::MorphedPositions& positions) {
  const config::Profile* profile = bodies::active_profile(app);
  if (!profile || !app.preview.nipple_overlay || app.preview.nipple_overlay->body_key != body_key(app.shaping.loaded->entry)) return {};
  const red4::NippleEffects effects = red4::nipple_effect_values(*profile, app.shaping.slider_values);
  return preview_nipple_bumps(*app.preview.nipple_overlay, positions, effects.size, effects.protrusion);
}

}  // namespace

std::expected<std::optional<preview::PreviewBuffers>, std::string> refit_showcase_garment(
    const red4::GarmentFile& file, const refit::RefitTarget* target, const refit::RefitParams& params,
    std::uint64_t min_vertices, float min_height) {
  auto mesh = red4::load_exported_mesh(red4::ExportedMesh{file.depot_path, file.mesh, file.glb});
  if (!mesh) return std::unexpected(mesh.error().display());
  const std::vector<morph::Submesh> submeshes = red4::glb_submeshes(*mesh);

  const FirstLodSize size = first_lod_size(submeshes, red4::top_lod_mask(*mesh));
  if (size.vertices < min_vertices || size.height < min_height) return std::nullopt;

  std::optional<red4::GarmentRefit> refit;
  if (target) {
    auto refitted = red4::refit_garment_mesh(*target, submeshes, params);
    if (!refitted) return std::unexpected(std::move(refitted.error()));
    refit = std::move(*refitted);
  }

  // every submesh, not only the first level of detail
  std::vector<preview::PreviewMesh> meshes;
  meshes.reserve(submeshes.size());
  for (std::size_t i = 0; i < submeshes.size(); ++i)
    meshes.push_back({refit ? std::span<const glm::vec3>(refit->positions[i]) : std::span<const glm::vec3>(submeshes[i].positions),
                      submeshes[i].indices});
  return preview::build_preview_buffers(meshes);
}

std::vector<refit::NippleBump> preview_nipple_bumps(const preview::NippleOverlayPreview& overlay,
                                                   std::span<const std::vector<glm::vec3>> positions, float size,
                                                   float protrusion) {
  if (red4::kProtrusionPerUnit * protrusion < kLeastBumpHeight) return {};
  const std::vector<glm::vec3> placed = preview::collect_positions(overlay.bindings, positions);
  return red4::nipple_bumps_for_overlay(placed, overlay.indices, overlay.uv0, overlay.uv1, size, protrusion,
                                        overlay.painted.value_or(red4::PaintedCenters{}));
}

std::shared_ptr<const refit::RefitTarget> body_refit_target(App& app) {
  BodyTargetCache& cache = app.garment_preview.body_target_cache;
  const std::optional<bodies::SharedPositions> shaped = bodies::shaped_positions(app);
  if (!shaped || !*shaped) {  // no body loaded
    cache = {};
    return nullptr;
  }
  const bodies::LoadedBody& body = *app.shaping.loaded;
  const red4::MorphedPositions& positions = **shaped;

  std::vector<refit::NippleBump> bumps;
  try {
    bumps = body_nipple_bumps(app, positions);
  } catch (const std::logic_error&) {  // an overlay bound to other parts than these
    cache = {};
    return nullptr;
  }
  if (cache.target && cache.revision == app.shaping.revision && same_bits(cache.bumps, bumps)) return cache.target;
  const std::shared_ptr<const refit::RefitTarget> previous = std::move(cache.target);
  cache = {};

  // every submesh that takes part needs its shaped positions, one per rest position
  const std::vector<morph::Submesh>& base = body.rest_shape ? *body.rest_shape : body.parts;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (i < body.first_lod.size() && !body.first_lod[i]) continue;
    if (i >= positions.size() || positions[i].size() != base[i].positions.size()) return nullptr;
  }
  red4::RefitBody merged = red4::merge_body_submeshes(base, positions, body.first_lod);
  // a slider moved on the same body: its base surface is the one already built
  auto target = previous && same_bits(previous->base.positions, merged.base_positions) &&
                        previous->base.indices == merged.indices
                    ? refit::rebuild_refit_target(*previous, std::move(merged.shaped_positions))
                    : refit::build_refit_target(std::move(merged.base_positions), std::move(merged.shaped_positions),
                                                std::move(merged.indices));
  if (!target) return nullptr;
  cache.target = std::make_shared<const refit::RefitTarget>(refit::attach_nipple_bumps(std::move(*target), bumps));
  cache.revision = app.shaping.revision;
  cache.bumps = std::move(bumps);
  return cache.target;
}

std::optional<refit::RefitTarget> refit_body_snapshot(App& app) {
  const std::shared_ptr<const refit::RefitTarget> target = body_refit_target(app);
  if (!target) return std::nullopt;
  return *target;
}

}  // namespace tvl::app::wardrobe
