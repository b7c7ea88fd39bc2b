// Skin rewrite for refit garments: new joint influences written over JOINTS_n / WEIGHTS_n in
// place, and cloth dangle bones added as nodes under the skeleton's armature, to the skin's
// joint list and to its inverse bind matrices, together with the refit positions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "core/base/json.h"
#include "red4/error.h"
#include "red4/glb/accessors.h"
#include "red4/glb/mesh.h"

namespace tvl::red4 {

// A dangle bone the cloth layout adds to a garment's skin. Rotation and translation are in
// game axes, relative to the skeleton's armature node.
struct ClothBone {
  std::string name;                                 // unique among the file's nodes
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};       // unit quaternion (glm order: w, x, y, z)
  glm::vec3 translation{0.0f};
};

// Writes refit positions (game axes) and, per primitive, new influences (nothing keeps that
// primitive's skin data) into a copy of the file, and appends `bones` as joints J, J + 1, ...
// of the first skin. Influence weights need not be sorted or normalised: per vertex the largest
// ones that fit the file's slots are kept and renormalised. Returns the new GLB bytes; the
// GlbMesh is not changed.
Red4Result<std::vector<std::uint8_t>> rewrite_glb_skin(const GlbMesh& mesh, const MorphedPositions& positions,
                                                       std::span<const ClothBone> bones,
                                                       std::span<const std::optional<InfluenceLists>> influences);

// The first node (in array order) whose `children` hold the skin's first joint, or nothing.
std::optional<std::size_t> find_armature(const Json& skin, const Json& nodes);

}  // namespace tvl::red4
