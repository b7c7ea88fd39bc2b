// V's arms joined to a loaded player body, so that the preview and its walk show a whole body
// and the slider set shapes the arms with it: the arms' skin texture placed beside the body's
// in one combined image, and the arms' skin joints merged into the body's rig binding.
#pragma once

#include <span>

#include <glm/vec2.hpp>

#include "app/model/bodies/body.h"
#include "app/render/renderer.h"
#include "red4/pipeline/context.h"
#include "red4/shared_types.h"

namespace tvl::app::bodies {

// The body with its arms joined: the parts become the joined list, the arms' first-LOD flags
// and texture-coordinate lists are appended (remapped into the combined skin when both skins
// exist, else none), the arms' skins join the body's binding, and the shared arms are kept in
// `walk_arms`. A body without arms comes back unchanged; every failure is logged (target
// tavrel::app::skin) and the body goes on without that piece. Never fails.
LoadedBody prepare_walk_arms(const red4::PipelineContext& ctx, LoadedBody body, const red4::StatusFn& status);

// The body's texture and the arms' side by side, top-aligned: (Wb + Wa) × max(Hb, Ha), the
// rest transparent black.
preview::SkinImage combine_skin_images(const preview::SkinImage& body, const preview::SkinImage& arms);

// The remainder of x divided by 1, in [0, 1) (1.0 wraps to 0.0, -0.25 to 0.75).
float wrap_texture_coordinate(float x);

// Texture coordinates wrapped and moved into a rectangle of the combined image: u scaled by
// `u_scale` and shifted by `u_offset`, v scaled by `v_scale`.
void place_texture_coordinates(std::span<glm::vec2> uvs, float u_offset, float u_scale, float v_scale);

}  // namespace tvl::app::bodies
