// V's arms joined to a loaded player body during its load.
#include "app/bodies/walk_arms.h"

#include <memory>

#include "app/preview/skin.h"
#include "core/base/log.h"
#include "red4/bodies/arms.h"

namespace tvl::app::bodies {

LoadedBody prepare_walk_arms(const red4::PipelineContext& ctx, LoadedBody body, const red4::StatusFn& status) {
  auto shaped = red4::shape_arms(ctx, body.entry.depot_path, body.parts, status);
  if (!shaped) {
    TVL_WARN(preview::kSkinLogTarget, "arms for {}: {}", body.entry.depot_path, shaped.error().display());
    return body;
  }
  if (!shaped->has_value()) return body;
  auto arms = std::make_shared<const red4::ShapedArms>(std::move(**shaped));
  TVL_INFO(preview::kSkinLogTarget, "joined arms {} to {} ({} arm vertices on the arm holes)", arms->arms.set.full,
           body.entry.depot_path, arms->join.welded_count);

  // the arms keep no texture coordinates until their skin joins the body's, so the body's
  // own skin texture stays as it is
  body.parts = arms->join.submeshes;
  body.first_lod.resize(arms->join.first_arm_submesh, false);
  body.first_lod.insert(body.first_lod.end(), arms->arms.full_lod_mask.begin(), arms->arms.full_lod_mask.end());
  body.uvs.resize(arms->join.first_arm_submesh);
  body.uvs.resize(body.parts.size());
  body.walk_arms = std::move(arms);
  return body;
}

}  // namespace tvl::app::bodies
