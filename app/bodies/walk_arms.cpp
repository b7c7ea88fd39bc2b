// V's arms joined to a loaded player body during its load: their skin beside the body's, their
// joints in the body's rig binding.
#include "app/bodies/walk_arms.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "app/bodies/skin.h"
#include "app/render/rig.h"
#include "core/base/log.h"
#include "red4/bodies/arms.h"
#include "red4/pipeline/mesh.h"
#include "red4/pipeline/skin.h"

namespace tvl::app::bodies {

namespace {

// The arms' skin texture from the cache (found and exported when missing), or none.
std::optional<preview::SkinImage> arm_skin_texture(const red4::PipelineContext& ctx, const red4::ExportedMesh& arms,
                                                   const red4::StatusFn& status) {
  auto found = red4::find_body_skin_texture(ctx, arms, status);
  if (!found) {
    TVL_WARN(kSkinLogTarget, "arm skin texture: {}", found.error().display());
    return std::nullopt;
  }
  if (!*found) return std::nullopt;
  auto image = load_skin_texture(**found);
  if (!image) {
    TVL_WARN(kSkinLogTarget, "arm skin texture {}: {}", red4::display_path(**found), image.error());
    return std::nullopt;
  }
  return std::move(*image);
}

// Merges the arms' skin joints into the body's binding and appends one skin per arm primitive.
void bind_arms_to_rig(LoadedBody& body, const red4::ShapedArms& arms) {
  auto glb = red4::load_exported_mesh(arms.arms.full_file);
  if (!glb) {
    TVL_WARN(kSkinLogTarget, "arm skin for the walk: {}", glb.error().display());
    return;
  }
  if (!body.rig || !body.skins) return;
  const preview::RigRemap remap =
      preview::bind_mesh_to_rig(*body.rig, red4::skin_joint_names(*glb), arms.arms.set.full);
  body.skins->resize(arms.join.first_arm_submesh);
  for (const auto& influences : red4::submesh_influences(*glb))
    body.skins->push_back(preview::primitive_skin(influences, remap));
}

}  // namespace

float wrap_texture_coordinate(float x) {
  float wrapped = std::fmod(x, 1.0f);
  if (wrapped < 0.0f) wrapped += 1.0f;
  return wrapped;
}

void place_texture_coordinates(std::span<glm::vec2> uvs, float u_offset, float u_scale, float v_scale) {
  for (glm::vec2& uv : uvs)
    uv = {wrap_texture_coordinate(uv.x) * u_scale + u_offset, wrap_texture_coordinate(uv.y) * v_scale};
}

preview::SkinImage combine_skin_images(const preview::SkinImage& body, const preview::SkinImage& arms) {
  preview::SkinImage combined;
  combined.width = body.width + arms.width;
  combined.height = std::max(body.height, arms.height);
  combined.rgba.assign(size_t{combined.width} * combined.height * 4, 0);
  const size_t stride = size_t{combined.width} * 4;
  const size_t body_row = size_t{body.width} * 4;
  const size_t arms_row = size_t{arms.width} * 4;
  for (size_t y = 0; y < body.height && (y + 1) * body_row <= body.rgba.size(); ++y)
    std::memcpy(combined.rgba.data() + y * stride, body.rgba.data() + y * body_row, body_row);
  for (size_t y = 0; y < arms.height && (y + 1) * arms_row <= arms.rgba.size(); ++y)
    std::memcpy(combined.rgba.data() + y * stride + body_row, arms.rgba.data() + y * arms_row, arms_row);
  return combined;
}

LoadedBody prepare_walk_arms(const red4::PipelineContext& ctx, LoadedBody body, const red4::StatusFn& status) {
  auto shaped = red4::shape_arms(ctx, body.entry.depot_path, body.parts, status);
  if (!shaped) {
    TVL_WARN(kSkinLogTarget, "arms for {}: {}", body.entry.depot_path, shaped.error().display());
    return body;
  }
  if (!shaped->has_value()) return body;
  auto arms = std::make_shared<const red4::ShapedArms>(std::move(**shaped));

  // the arms' skin, and a copy of their texture coordinates
  std::optional<preview::SkinImage> arm_skin = arm_skin_texture(ctx, arms->arms.full_file, status);
  std::vector<PartUvs> arm_uvs = arms->arms.full_uvs;
  arm_uvs.resize(arms->arms.full_submeshes.size());

  // one image for body and arms, the body's own texture at its top-left; without both the
  // arms carry no texture coordinates and the body's skin stays as it is
  const size_t body_parts = arms->join.first_arm_submesh;
  body.uvs.resize(body_parts);
  if (body.skin && arm_skin) {
    const float width = static_cast<float>(body.skin->width + arm_skin->width);
    const float height = static_cast<float>(std::max(body.skin->height, arm_skin->height));
    const float body_u = static_cast<float>(body.skin->width) / width;
    const float body_v = static_cast<float>(body.skin->height) / height;
    const float arm_u = static_cast<float>(arm_skin->width) / width;
    const float arm_v = static_cast<float>(arm_skin->height) / height;
    for (PartUvs& uvs : body.uvs) {
      if (uvs) place_texture_coordinates(*uvs, 0.0f, body_u, body_v);
    }
    for (PartUvs& uvs : arm_uvs) {
      if (uvs) place_texture_coordinates(*uvs, body_u, arm_u, arm_v);
    }
    body.skin = combine_skin_images(*body.skin, *arm_skin);
    body.skin_placement = SkinPlacement{0.0f, body_u, body_v};
  } else {
    for (PartUvs& uvs : arm_uvs) uvs.reset();
  }

  TVL_INFO(kSkinLogTarget, "joined arms {} to {} ({} arm vertices on the arm holes)", arms->arms.set.full,
           body.entry.depot_path, arms->join.welded_count);

  // the joined parts, the arms' first-LOD flags and texture coordinates after the body's
  body.parts = arms->join.submeshes;
  body.first_lod.resize(body_parts, false);
  body.first_lod.insert(body.first_lod.end(), arms->arms.full_lod_mask.begin(), arms->arms.full_lod_mask.end());
  body.uvs.insert(body.uvs.end(), std::make_move_iterator(arm_uvs.begin()), std::make_move_iterator(arm_uvs.end()));
  body.uvs.resize(body.parts.size());

  // the arms follow the walk with the body
  bind_arms_to_rig(body, *arms);

  body.walk_arms = std::move(arms);
  return body;
}

}  // namespace tvl::app::bodies
