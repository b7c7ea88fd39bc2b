// Deformation rig reading: the lists checked in a fixed order, then model transforms composed
// parent-first (translation = P.t + P.q * L.t, rotation = P.q * L.q renormalised).
#include "red4/cloth/deformation_rig.h"

#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>

#include "red4/anim/anim.h"
#include "red4/morphtarget/json.h"
#include "red4/physics/joint_chain_rig.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/json.h"

namespace tvl::red4 {

namespace {

Red4Error deformation_rig_error(std::string_view reason) { return Red4Error::format(fmt::format("rig: {}", reason)); }

// Returns a pointer into the document, valid only while that object lives unchanged. Null covers
// both a missing member and a value that is not an object, so callers need one test.
const Json* member_of(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Accepts a null object so that a failed lookup can be passed straight in. Integers count as
// numbers too and are converted to float.
std::optional<float> number_member(const Json* object, std::string_view name) {
  const Json* value = object ? member_of(*object, name) : nullptr;
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<float>();
}

// Storage is (i, j, k, r) while glm's constructor takes the real part first; from_glm is the
// reverse, and the two must change together.
glm::quat to_glm(const std::array<float, 4>& q) { return glm::quat(q[3], q[0], q[1], q[2]); }
std::array<float, 4> from_glm(glm::quat q) { return {q.x, q.y, q.z, q.w}; }

}  // namespace

std::optional<BoneTransform> read_bone_transform(const Json& entry) {
  const Json* translation = member_of(entry, "Translation");
  const Json* rotation = member_of(entry, "Rotation");
  if (!translation || !rotation) return std::nullopt;
  const auto x = number_member(translation, "X"), y = number_member(translation, "Y"),
             z = number_member(translation, "Z");
  const auto i = number_member(rotation, "i"), j = number_member(rotation, "j"), k = number_member(rotation, "k"),
             r = number_member(rotation, "r");
  // These test whether each number is present, not its value, so a coordinate of 0 passes.
  if (!x || !y || !z || !i || !j || !k || !r) return std::nullopt;
  BoneTransform transform;
  transform.translation = {*x, *y, *z};
  transform.rotation = from_glm(unit_rotation_or_identity(glm::quat(*r, *i, *j, *k)));
  return transform;
}

// Runs in two passes: the three stored lists are read and checked for equal length, then model
// transforms are composed from them. The first failure ends the read, so no partly filled rig is
// returned.
Red4Result<DeformationRig> read_deformation_rig(const Json& document) {
  const Json* root = find_json_pointer(document, "/Data/RootChunk");
  if (!root) return std::unexpected(deformation_rig_error("no root chunk"));
  const Json* names = member_of(*root, "boneNames");
  if (!names || !names->is_array()) return std::unexpected(deformation_rig_error("no bone names"));
  const Json* parents = member_of(*root, "boneParentIndexes");
  if (!parents || !parents->is_array()) return std::unexpected(deformation_rig_error("no parents"));
  const Json* transforms = member_of(*root, "boneTransforms");
  if (!transforms || !transforms->is_array()) return std::unexpected(deformation_rig_error("no transforms"));

  DeformationRig rig;
  rig.bone_names = bone_name_texts(*names);
  rig.parents.reserve(parents->size());
  for (const Json& entry : *parents) rig.parents.push_back(parent_index(entry));
  rig.local_transforms.reserve(transforms->size());
  for (const Json& entry : *transforms) {
    std::optional<BoneTransform> transform = read_bone_transform(entry);
    // One unreadable entry fails the whole rig; skipping it would shift later transforms against
    // their names and parents.
    if (!transform) return std::unexpected(deformation_rig_error("bad transform"));
    rig.local_transforms.push_back(*transform);
  }
  // From here on one bone index is used in all the lists, which is only valid when their lengths
  // agree.
  if (rig.bone_names.size() != rig.parents.size() || rig.parents.size() != rig.local_transforms.size())
    return std::unexpected(deformation_rig_error("bone lists differ in length"));

  // compose parent-first; parents before their bones make one pass enough
  rig.model_transforms.reserve(rig.local_transforms.size());
  for (std::size_t bone = 0; bone < rig.local_transforms.size(); ++bone) {
    const std::int64_t parent = rig.parents[bone];
    const BoneTransform& local = rig.local_transforms[bone];
    // A root has nothing above it, so its local transform already is its model transform. Handling
    // negatives first also makes the unsigned cast below sound.
    if (parent < 0) {
      rig.model_transforms.push_back(local);
      continue;
    }
    // At this point model_transforms holds exactly `bone` entries, so only a smaller parent index
    // can be read. A bone that is its own parent is refused as well.
    if (static_cast<std::uint64_t>(parent) >= bone) return std::unexpected(deformation_rig_error("a bone comes before its parent"));
    const BoneTransform& above = rig.model_transforms[static_cast<std::size_t>(parent)];
    const glm::quat p = to_glm(above.rotation);
    // The parent's rotation turns the local offset before the parent's position is added. With a
    // parent at (0, 0, 1) turned 90 degrees about z, a local offset (1, 0, 0) becomes (0, 1, 0)
    // and the bone lands at (0, 1, 1).
    const glm::vec3 moved = p * glm::vec3(local.translation[0], local.translation[1], local.translation[2]);
    BoneTransform model;
    model.translation = {above.translation[0] + moved.x, above.translation[1] + moved.y,
                         above.translation[2] + moved.z};
    // The parent's rotation goes on the left, as quaternion products do not commute. Normalising
    // at each bone keeps rounding from building up down a long chain, and the cloth rig writer's
    // conjugate relies on unit length.
    model.rotation = from_glm(unit_rotation_or_identity(p * to_glm(local.rotation)));
    rig.model_transforms.push_back(model);
  }
  return rig;
}

// Extracts, converts and parses in turn, each step using the previous one's result and stopping at
// the first error. Nothing is kept between calls here, so each call goes through all three steps
// again.
Red4Result<DeformationRig> load_body_deformation_rig(const PipelineContext& ctx, bool female) {
  auto file = extract_game_file(ctx, female ? kFemaleDeformationRigPath : kMaleDeformationRigPath);
  if (!file) return std::unexpected(file.error());
  auto document = serialize_to_json(ctx, *file, ctx.cache / kClothWorkFolder);
  if (!document) return std::unexpected(document.error());
  return read_deformation_rig(*document);
}

}  // namespace tvl::red4
