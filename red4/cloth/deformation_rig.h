// The player body's deformation rig as the cloth layout and the cloth rig writer read it: bone
// names, parents, local transforms as stored and model-space transforms composed from them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "red4/error.h"

namespace tvl::red4 {

struct PipelineContext;

// A translation (X, Y, Z, metres, game axes) and a unit rotation stored (i, j, k, r).
struct BoneTransform {
  std::array<float, 3> translation{0.0f, 0.0f, 0.0f};
  std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};
  bool operator==(const BoneTransform&) const = default;
};

// One entry per bone in each list, in the rig file's bone order; a parent index is smaller than
// its bone's index or negative (a root).
struct DeformationRig {
  std::vector<std::string> bone_names;
  std::vector<std::int64_t> parents;
  std::vector<BoneTransform> local_transforms;
  std::vector<BoneTransform> model_transforms;
};

// Depot paths of the female and male player body's deformation rig.
inline constexpr std::string_view kFemaleDeformationRigPath =
    "base\\characters\\base_entities\\woman_base\\deformations_rigs\\woman_base_deformations.rig";
inline constexpr std::string_view kMaleDeformationRigPath =
    "base\\characters\\base_entities\\man_base\\deformations_rigs\\man_base_deformations.rig";

// The cache's work folder of the cloth build.
inline constexpr std::string_view kClothWorkFolder = "cloth_work";

// Reads a rig's WolvenKit JSON and composes model transforms in bone order; Format "rig: {}"
// with the first failing check's reason.
Red4Result<DeformationRig> read_deformation_rig(const Json& document);

// One entry of "boneTransforms": Translation X, Y, Z and Rotation i, j, k, r as numbers (whole
// numbers too), the rotation divided by its length (a zero or non-finite length: identity);
// none when either object or any of the seven numbers is missing.
std::optional<BoneTransform> read_bone_transform(const Json& entry);

// Extracts the female (or male) player body's deformation rig, serialises it into cloth_work
// and reads it; extraction and conversion errors come back unchanged.
Red4Result<DeformationRig> load_body_deformation_rig(const PipelineContext& ctx, bool female);

}  // namespace tvl::red4
