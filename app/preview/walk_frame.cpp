// The walking frame of the preview: the walk step, the return to rest and the posed body, head
// and garment of every walking frame.
#include "app/preview/walk_frame.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <imgui.h>

#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/slider_sets.h"
#include "app/preview/body_upload.h"
#include "app/preview/head.h"
#include "app/render/jiggle.h"
#include "app/render/rig.h"
#include "app/render/scan.h"
#include "app/preview/walk.h"
#include "app/model/wardrobe/garment_preview.h"
#include "core/base/log.h"

namespace tvl::app::preview {

namespace {

// The rest positions of each submesh: the refit ones where the garment has them, else the
// read ones.
std::vector<std::vector<glm::vec3>> garment_rest_positions(const wardrobe::GarmentPreview& garment) {
  std::vector<std::vector<glm::vec3>> rest;
  rest.reserve(garment.submeshes.size());
  for (size_t i = 0; i < garment.submeshes.size(); ++i) {
    const bool refit = garment.refit_positions && i < garment.refit_positions->size();
    rest.push_back(refit ? (*garment.refit_positions)[i] : garment.submeshes[i].positions);
  }
  return rest;
}

// The body's first-LOD positions as read from the game, in one list.
std::vector<glm::vec3> first_lod_read_positions(const bodies::LoadedBody& body) {
  std::vector<glm::vec3> flat;
  for (size_t i = 0; i < body.parts.size(); ++i) {
    if (i < body.first_lod.size() && !body.first_lod[i]) continue;
    flat.insert(flat.end(), body.parts[i].positions.begin(), body.parts[i].positions.end());
  }
  return flat;
}

// The text before the first line feed.
std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

// Drops the previewed garment's rig binding and its sway.
void drop_garment_rig(Motion& motion) {
  motion.garment.reset();
  motion.jiggle.garment_sway.reset();
}

// The walk has faded out of a posed body: the body, the head and the garment go back to rest.
void return_to_rest(App& app) {
  drop_garment_rig(app.preview.motion);
  refresh_preview_mesh(app);
  upload_head_stand_in(app);
  if (app.build.showcase || !app.preview.renderer) return;
  std::optional<PreviewBuffers> garment = wardrobe::preview_garment_mesh(app.wardrobe);
  if (!garment) return;
  std::lock_guard lock(app.preview.renderer->mutex);
  set_garment_preview_mesh(app.preview.renderer->renderer, std::move(*garment), false);
}

// Soft points for this body and shape, built when missing or made for another shape.
void ensure_jiggle_points(App& app) {
  JiggleState& jiggle = app.preview.motion.jiggle;
  const bodies::LoadedBody& body = *app.shaping.loaded;
  if (!body.rig || (jiggle.points && jiggle.model_revision == app.shaping.model_revision)) return;
  jiggle.points = build_jiggle_points(body.parts, body.first_lod, bodies::active_profile(app), *body.rig);
  jiggle.model_revision = app.shaping.model_revision;
  jiggle.garment_influences.reset();
  TVL_DEBUG(kPhysicsLogTarget, "physics: {} soft regions on {}", jiggle.points->size(), body.entry.label);
}

// The head skinned with this frame's joint matrices, queued as the pending head mesh.
void pose_head(App& app, std::span<const glm::mat4> joints) {
  if (!app.preview.head || !app.preview.head->skins || !app.preview.renderer) return;
  const ReferenceHead& head = *app.preview.head;
  std::vector<std::vector<glm::vec3>> rest;
  rest.reserve(head.submeshes.size());
  for (const morph::Submesh& submesh : head.submeshes) rest.push_back(submesh.positions);
  const red4::MorphedPositions posed = skin_submeshes(rest, *head.skins, joints);
  std::vector<PreviewMesh> meshes;
  meshes.reserve(posed.size());
  for (size_t i = 0; i < posed.size(); ++i) meshes.push_back({posed[i], head.submeshes[i].indices});
  PreviewBuffers buffers = build_preview_buffers(meshes);
  std::lock_guard lock(app.preview.renderer->mutex);
  set_head_mesh(app.preview.renderer->renderer, std::move(buffers));
}

// Binds the previewed garment into the loaded body's rig under `key`: its skin joints merged,
// one skin per submesh, its sway against the body's read first-LOD positions, the garment
// influences of the springs dropped.
void bind_garment(App& app, const std::string& key, const std::vector<std::vector<glm::vec3>>& rest) {
  bodies::LoadedBody& body = *app.shaping.loaded;
  const wardrobe::GarmentPreview& garment = *app.wardrobe.preview;
  const std::vector<red4::SkinJoint> no_joints;
  const std::vector<red4::SkinJoint>& skin_joints = garment.skin ? garment.skin->joints : no_joints;
  GarmentRig bound{key, bind_mesh_to_rig(*body.rig, skin_joints, first_line(key)), {}};
  bound.skins.reserve(garment.submeshes.size());
  for (size_t i = 0; i < garment.submeshes.size(); ++i) {
    const bool skinned = garment.skin && i < garment.skin->influences.size();
    bound.skins.push_back(primitive_skin(skinned ? garment.skin->influences[i] : std::nullopt, bound.joints));
  }
  app.preview.motion.jiggle.garment_sway = build_jiggle_weights(rest, first_lod_read_positions(body));
  app.preview.motion.jiggle.garment_influences.reset();
  app.preview.motion.garment = std::move(bound);
  TVL_DEBUG(kPhysicsLogTarget, "physics: bound garment {} ({} joints)", first_line(key), skin_joints.size());
}

// The previewed garment on a walking frame: bound when it changed, skinned with the frame's
// joint matrices, moved with the soft points, swayed, and handed to the renderer.
void pose_garment(App& app, const BoneMatrices& bones, JointMatrices& joints, float ground_shift,
                  const morph::MorphedPositions& shaped, float dt) {
  if (!app.wardrobe.preview) {
    drop_garment_rig(app.preview.motion);
    return;
  }
  const std::optional<std::string> key = wardrobe::previewed_garment_key(app.wardrobe);
  const wardrobe::GarmentPreview& garment = *app.wardrobe.preview;
  if (!key || garment.submeshes.empty() || !app.shaping.loaded->rig) return;

  const std::vector<std::vector<glm::vec3>> rest = garment_rest_positions(garment);
  if (!app.preview.motion.garment || app.preview.motion.garment->key != *key) {
    bind_garment(app, *key, rest);
    // joints the garment brought follow their bones from this frame on, on the floor as well
    const RigBinding& rig = *app.shaping.loaded->rig;
    if (rig.joints.size() > joints.size()) {
      joints = rig_joint_matrices(rig, bones);
      for (glm::mat4& m : joints) m[3][2] += ground_shift;
    }
  }

  red4::MorphedPositions posed = skin_submeshes(rest, app.preview.motion.garment->skins, joints);
  JiggleState& jiggle = app.preview.motion.jiggle;
  if (jiggle.points) {
    const uint64_t revision = app.shaping.revision;
    if (!jiggle.garment_influences || jiggle.garment_influences->model_revision != jiggle.model_revision ||
        jiggle.garment_influences->shape_revision != revision) {
      jiggle.garment_influences = bind_garments_to_jiggle(*jiggle.points, shaped, app.shaping.loaded->first_lod, rest);
      jiggle.garment_influences->model_revision = jiggle.model_revision;
      jiggle.garment_influences->shape_revision = revision;
    }
    apply_jiggle_to_garments(*jiggle.points, *jiggle.garment_influences, posed);
  }
  const project::GroupPhysics physics = bodies::loaded_group_physics(app);
  const float intensity = physics.enabled && physics.cloth_in_mod ? physics.wardrobe : 0.0f;
  if (jiggle.garment_sway) posed = deform_with_jiggle(*jiggle.garment_sway, posed, dt, intensity);

  if (!app.preview.renderer) return;
  PreviewBuffers buffers = preview_meshes_from_submeshes(garment.submeshes, posed);
  std::lock_guard lock(app.preview.renderer->mutex);
  set_garment_preview_mesh(app.preview.renderer->renderer, std::move(buffers), false);
}

// One walking frame of the loaded body (weight above 0).
void walk_frame(App& app, float dt) {
  if (!app.shaping.loaded) return;
  ensure_jiggle_points(app);
  const std::optional<bodies::SharedPositions> shaped = bodies::shaped_positions(app);
  const bodies::LoadedBody& body = *app.shaping.loaded;
  if (!shaped || !body.rig || !body.skins) return;

  const RigPose pose = sample_walk_pose(app.preview.motion.walk, leg_length(*body.rig));
  const BoneMatrices bones = pose_rig_bones(*body.rig, pose);
  JointMatrices joints = rig_joint_matrices(*body.rig, bones);
  red4::MorphedPositions posed = skin_submeshes(**shaped, *body.skins, joints);
  const float ground_shift = ground_posed(**shaped, body.first_lod, posed, joints);
  if (app.preview.motion.jiggle.points)
    step_preview_jiggle(*app.preview.motion.jiggle.points, bones, dt, jiggle_amounts(bodies::loaded_group_physics(app)), posed);

  app.preview.motion.walk.posed = std::make_shared<const red4::MorphedPositions>(std::move(posed));
  refresh_preview_mesh(app);
  pose_head(app, joints);
  if (!app.build.showcase) pose_garment(app, bones, joints, ground_shift, **shaped, dt);
}

}  // namespace

bool walk_wanted(const App& app) {
  return app.main_window.side_tab == SideTab::Physics && !app.settings.reduce_motion && !app.tasks.busy && !app.build.showcase &&
         app.shaping.loaded && app.shaping.loaded->rig && can_walk(*app.shaping.loaded->rig) && app.shaping.loaded->skins;
}

void update_walk(App& app, float dt) {
  dt = std::isnan(dt) ? 0.0f : std::clamp(dt, 0.0f, 0.1f);  // the springs' longest step
  if (advance_walk(app.preview.motion.walk, dt, walk_wanted(app))) {
    return_to_rest(app);
    return;
  }
  if (app.preview.motion.walk.weight <= 0.0f) return;
  if (app.main_window.ctx) app.main_window.ctx->request_repaint();
  walk_frame(app, dt);
}

void update_walk_frame(App& app) {
  const float dt = ImGui::GetCurrentContext() != nullptr ? ImGui::GetIO().DeltaTime : 0.0f;
  update_walk(app, dt);
}

JiggleAmounts jiggle_amounts(const project::GroupPhysics& physics) {
  return {.enabled = physics.enabled, .breasts = physics.breasts, .glutes = physics.glutes};
}

}  // namespace tvl::app::preview
