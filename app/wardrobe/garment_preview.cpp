// The previewed garment: choosing, refitting and the frame's step.
#include "app/wardrobe/garment_preview.h"

#include <cassert>
#include <mutex>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/render/scan.h"
#include "app/wardrobe/garment_refit.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/mesh.h"
#include "red4/pipeline/refit_garments.h"

namespace tvl::app::wardrobe {

// Keeps one garment on show and fitted to the shaped body. Choosing a garment only loads its mesh,
// unfitted, into the wardrobe state. The frame step then compares a stamp of body revision,
// garment key and preview revision with the stamp of the last refit, and when they differ it
// refits and hands the mesh to the renderer. Code that changes an input therefore has to change
// the stamp rather than call the refit. A cache keeps the garment's reading against the base body,
// so a new body shape alone does not repeat that work.
void preview_garment_at(WardrobeState& wardrobe, std::size_t index) {
  assert(index < wardrobe.garments.size());
  const Garment& garment = wardrobe.garments[index];
  const red4::GarmentFile& file = garment.file;
  auto mesh = red4::load_exported_mesh(red4::ExportedMesh{file.depot_path, file.mesh, file.glb});
  if (!mesh) {
    wardrobe.preview_error = fmt::format("Could not load {}: {}", garment.name, mesh.error().display());
    return;
  }
  GarmentPreview preview;
  preview.submeshes = red4::glb_submeshes(*mesh);
  std::vector<red4::SkinJoint> joints = red4::skin_joint_names(*mesh);
  if (!joints.empty()) preview.skin = GarmentSkin{std::move(joints), red4::submesh_influences(*mesh)};
  preview.index = index;
  // Replacing the whole preview only after everything has loaded keeps the old one through a
  // failed load, and drops the previous garment's refit positions and push values.
  wardrobe.preview = std::move(preview);
  wardrobe.preview_error.reset();
}

std::expected<void, std::string> set_garment_preview(WardrobeState& wardrobe, std::optional<std::string_view> text) {
  if (!text) {
    wardrobe.preview.reset();
    return {};
  }
  for (std::size_t i = 0; i < wardrobe.garments.size(); ++i) {
    const Garment& garment = wardrobe.garments[i];
    if (!ascii_iequal(garment.name, *text) && !ascii_iequal(garment.file.depot_path, *text)) continue;
    preview_garment_at(wardrobe, i);
    // preview_garment_at returns nothing, but it sets this field on failure and clears it on
    // success, so the field describes the load just made.
    if (wardrobe.preview_error) return std::unexpected(*wardrobe.preview_error);
    return {};
  }
  return std::unexpected(fmt::format("no garment `{}`; see list_garments", *text));
}

void refit_preview_garment(WardrobeState& wardrobe, const refit::RefitTarget& target) {
  PreviewGarmentCache once;
  refit_preview_garment(wardrobe, target, once);
}

void refit_preview_garment(WardrobeState& wardrobe, const refit::RefitTarget& target, PreviewGarmentCache& kept) {
  if (!wardrobe.preview) return;
  GarmentPreview& preview = *wardrobe.preview;
  const refit::RefitParams& params = wardrobe.live_refit_params;

  // The refit works on one vertex list. Submeshes of 100 and 50 vertices are joined into 150
  // positions here, and the result is split back into 100 and 50 at the end.
  const red4::JoinedSubmeshes joined = red4::join_submeshes(preview.submeshes);
  const std::vector<refit::Vec3>& positions = joined.positions;
  const std::vector<std::uint32_t>& indices = joined.indices;

  // These are the inputs of prepare_garment that decide whether the reading still holds. The
  // shaped positions and the other fit parameters are left out, so changing those reuses it.
  const bool reusable = kept.garment && kept.garment->neighbors == params.neighbors &&
                        same_bits(kept.garment->positions, positions) && same_bits(kept.garment->indices, indices) &&
                        same_bits(kept.base_positions, target.base.positions) &&
                        same_bits(kept.base_indices, target.base.indices);
  if (!reusable) {
    // Emptying the cache first means a failed preparation leaves no reading behind, and the memo
    // never outlives the reading it was filled with.
    kept = {};
    auto prepared = refit::prepare_garment(target, positions, indices, params.neighbors);
    if (!prepared) {
      // glb_submeshes keeps indices inside each primitive, so this is not expected to happen
      TVL_WARN(kWardrobeLogTarget, "preview refit: {}", prepared.error());
      return;
    }
    kept = {std::move(*prepared), target.base.positions, target.base.indices, {}};
  }
  refit::RefitResult refit = refit::refit_prepared_garment(target, *kept.garment, params, &kept.memo);

  preview.refit_positions = red4::split_joined_positions(preview.submeshes, refit.positions);
  preview.pushed_vertices = refit.moved;
  preview.max_push = refit.max_push;
}

GarmentRefitStamp garment_refit_stamp(const App& app) {
  // With no body loaded the revision is absent rather than a number, so loading or unloading a
  // body always changes the stamp.
  const std::optional<uint64_t> shaping_revision =
      app.shaping.loaded ? std::optional<uint64_t>(app.shaping.revision) : std::nullopt;
  return {shaping_revision, previewed_garment_key(app.wardrobe), app.garment_preview.revision};
}

bool garment_refit_due(const App& app) { return garment_refit_stamp(app) != app.garment_preview.refitted_for; }

void update_garment_preview(App& app) {
  // a build's showcase holds the garment slot; the due refit waits until it stops
  if (app.build.showcase) return;
  // a drag finishes first: the refit runs on the first frame after the release
  GarmentRefitStamp stamp = garment_refit_stamp(app);
  if (stamp == app.garment_preview.refitted_for || pointer_held(app)) return;
  // The stamp is stored before the attempt and stays even when there is no target or the refit
  // fails, so a failure is not repeated every frame but waits for an input to change.
  app.garment_preview.refitted_for = std::move(stamp);

  if (app.wardrobe.preview)
    if (const std::shared_ptr<const refit::RefitTarget> target = body_refit_target(app))
      refit_preview_garment(app.wardrobe, *target, app.garment_preview.preview_garment_cache);

  std::optional<std::string> key = previewed_garment_key(app.wardrobe);
  // The comparison must come before the shown key is overwritten. A slider move keeps the same
  // key, so the garment updates without the animation.
  const bool animate = key != app.garment_preview.shown_garment_key && !app.settings.reduce_motion;
  app.garment_preview.shown_garment_key = std::move(key);

  if (!app.preview.renderer) return;
  std::optional<preview::PreviewBuffers> mesh = preview_garment_mesh(app.wardrobe);
  preview::SlotUpload upload = mesh ? preview::SlotUpload(std::move(*mesh)) : preview::SlotUpload(preview::Removal{});
  // The buffers are built before the lock is taken, so the renderer's mutex is held only for the
  // handover. A missing mesh was turned into a removal, which empties the slot.
  std::lock_guard lock(app.preview.renderer->mutex);
  preview::set_garment_preview_mesh(app.preview.renderer->renderer, std::move(upload), animate);
}

}  // namespace tvl::app::wardrobe
