// The preview rig: a fixed 23-bone skeleton every walked mesh is bound to, whatever skeleton
// the mesh carries. Each mesh's skin joints are merged by name into the loaded body's one
// binding, in which every joint follows one rig bone; a pose of the rig becomes 23 bone
// matrices, and meshes are skinned with their own weights (linear-blend skinning).
//
// Axes are the game's: metres, z up. Quaternions are glm's (Hamilton product, column
// vectors); RigPose keeps them as (x, y, z, w).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "red4/glb/accessors.h"
#include "red4/glb/mesh.h"

namespace tvl::app::preview {

// Log target of the walk and the springs.
inline constexpr std::string_view kPhysicsLogTarget = "tavrel::app::physics";

inline constexpr size_t kRigBoneCount = 23;

// One rig bone: its name (compared byte for byte), its parent (an earlier bone; none for the
// root) and, for a bone without children, how far (metres) its segment reaches past it.
struct RigBone {
  std::string_view name;
  std::optional<uint8_t> parent;
  float extension = 0.0f;
};

// The bones in processing order: every parent comes before its children.
inline constexpr std::array<RigBone, kRigBoneCount> kRigBones = {{
    {"Hips", std::nullopt, 0.0f},
    {"Spine", 0, 0.0f},
    {"Spine1", 1, 0.0f},
    {"Spine2", 2, 0.0f},
    {"Spine3", 3, 0.0f},
    {"Neck", 4, 0.0f},
    {"Head", 5, 0.25f},
    {"LeftShoulder", 4, 0.0f},
    {"LeftArm", 7, 0.0f},
    {"LeftForeArm", 8, 0.0f},
    {"LeftHand", 9, 0.2f},
    {"RightShoulder", 4, 0.0f},
    {"RightArm", 11, 0.0f},
    {"RightForeArm", 12, 0.0f},
    {"RightHand", 13, 0.2f},
    {"LeftUpLeg", 0, 0.0f},
    {"LeftLeg", 15, 0.0f},
    {"LeftFoot", 16, 0.0f},
    {"LeftToeBase", 17, 0.1f},
    {"RightUpLeg", 0, 0.0f},
    {"RightLeg", 19, 0.0f},
    {"RightFoot", 20, 0.0f},
    {"RightToeBase", 21, 0.1f},
}};

// Indices of the bones the walk and the springs name.
namespace bone {
inline constexpr uint8_t kHips = 0, kSpine = 1, kSpine1 = 2, kSpine2 = 3, kSpine3 = 4, kNeck = 5, kHead = 6,
                         kLeftShoulder = 7, kLeftArm = 8, kLeftForeArm = 9, kLeftHand = 10, kRightShoulder = 11,
                         kRightArm = 12, kRightForeArm = 13, kRightHand = 14, kLeftUpLeg = 15, kLeftLeg = 16,
                         kLeftFoot = 17, kLeftToeBase = 18, kRightUpLeg = 19, kRightLeg = 20, kRightFoot = 21,
                         kRightToeBase = 22;
}  // namespace bone

// The rig bone of exactly that name, or none.
std::optional<uint8_t> rig_bone_index(std::string_view name);

// The bones whose parent `bone_index` is, in bone order.
std::vector<uint8_t> rig_bone_children(uint8_t bone_index);

// The pose of the rig for one frame: per bone its rotation relative to its parent about the
// bone's rest pivot, as (x, y, z, w), and the root translation in metres.
struct RigPose {
  std::array<glm::vec4, kRigBoneCount> rotations;
  glm::vec3 root_translation{0.0f};

  // Every rotation (0, 0, 0, 1), the translation 0.
  static RigPose identity();
  bool operator==(const RigPose&) const = default;
};

// A pose rotation as glm's quaternion (whose constructor takes w first), and back.
inline glm::quat rig_rotation(const RigPose& pose, size_t bone_index) {
  const glm::vec4& r = pose.rotations[bone_index];
  return glm::quat(r.w, r.x, r.y, r.z);
}
inline void set_rig_rotation(RigPose& pose, size_t bone_index, const glm::quat& q) {
  pose.rotations[bone_index] = glm::vec4(q.x, q.y, q.z, q.w);
}

// One skeleton joint known to a binding.
struct RigJoint {
  uint8_t bone = bone::kHips;  // the rig bone it follows
  std::string name;
  glm::vec3 rest{0.0f};  // rest position, metres

  bool operator==(const RigJoint&) const = default;
};

// The most joints one binding holds: PrimitiveSkin keeps joint indices as u16.
inline constexpr size_t kMaxRigJoints = 65'536;

// The loaded body's one binding; only grows while the body stays loaded.
struct RigBinding {
  std::array<std::optional<uint32_t>, kRigBoneCount> bone_joints{};  // per bone, the joint driving it
  std::vector<RigJoint> joints;  // in the order first merged; each name once, at most kMaxRigJoints

  bool operator==(const RigBinding&) const = default;
};

// A mesh's skin joint index -> RigJoint index; none for a joint the binding could not take,
// whose influences are then dropped.
using RigRemap = std::vector<std::optional<uint16_t>>;

// One primitive's influences, flat: vertex v's are influences[offsets[v]] up to
// influences[offsets[v + 1]], each a RigJoint index and a weight.
struct PrimitiveSkin {
  std::vector<uint32_t> offsets{0};  // vertex count + 1 entries when skinned; [0] when not
  std::vector<red4::Influence> influences;

  bool operator==(const PrimitiveSkin&) const = default;
};

// A bone's segment while marked joints look for their bone.
struct BoneSegment {
  uint8_t bone = 0;
  glm::vec3 start{0.0f};
  glm::vec3 end{0.0f};
};

// The 23 matrices that move rest positions to their posed positions, and one per RigJoint.
using BoneMatrices = std::array<glm::mat4, kRigBoneCount>;
using JointMatrices = std::vector<glm::mat4>;

// Merges one mesh's skin joints into `binding`: a name already bound maps to its joint; a new
// joint follows the bone of its name, or the bone whose segment lies nearest. Joints past
// kMaxRigJoints are not appended (one warn line naming `mesh_label`). Returns the remap.
RigRemap bind_mesh_to_rig(RigBinding& binding, std::span<const red4::SkinJoint> skin_joints,
                          std::string_view mesh_label);

// The bone segments of a binding, in the order they are built.
std::vector<BoneSegment> rig_bone_segments(const RigBinding& binding);

// The bone of the segment nearest to `point` (the first built wins ties); none without
// segments.
std::optional<uint8_t> nearest_bone_segment(std::span<const BoneSegment> segments, const glm::vec3& point);

// A primitive's influence lists with skin joint indices turned into RigJoint indices; an
// influence whose joint has no remap entry is dropped; an unskinned primitive gets offsets [0].
PrimitiveSkin primitive_skin(const std::optional<red4::InfluenceLists>& influences, const RigRemap& remap);

// A binding and one PrimitiveSkin per primitive.
struct BoundRig {
  RigBinding binding;
  std::vector<PrimitiveSkin> skins;
};

// A new binding for a body mesh from its first skin; none when that skin has no joints.
std::optional<BoundRig> bind_preview_rig(const red4::GlbMesh& mesh, std::string_view mesh_label);

// The rest position of the joint driving the bone, else of its nearest ancestor's; the origin
// when not even Hips has one.
glm::vec3 rig_bone_joint(const RigBinding& binding, uint8_t bone_index);

// True when Hips and at least one upper leg are bound.
bool can_walk(const RigBinding& binding);

// The bone matrices of a pose: per bone translation(p) · rotation(q) · translation(−p) after
// its parent's, Hips after the root translation.
BoneMatrices pose_rig_bones(const RigBinding& binding, const RigPose& pose);

// Per RigJoint, its bone's matrix.
JointMatrices rig_joint_matrices(const RigBinding& binding, const BoneMatrices& bones);

// The posed position of vertex `vertex`: (1 − W)·p + Σ wᵢ·(Mᵢ·p) over its influences whose
// joint has a matrix (weights not normalised, so a vertex without influences stays).
glm::vec3 skin_vertex(const PrimitiveSkin& skin, size_t vertex, std::span<const glm::mat4> joints,
                      const glm::vec3& rest);

// The positions of every submesh posed, in parallel over the vertices; a submesh without a skin
// whose offsets outnumber its vertices keeps its rest positions.
red4::MorphedPositions skin_submeshes(std::span<const std::vector<glm::vec3>> rest,
                                      std::span<const PrimitiveSkin> skins, std::span<const glm::mat4> joints);

// Keeps the walking body on the floor: h, the lowest rest z of the first-LOD submeshes, minus
// g, the lowest posed z of the same submeshes (NaN ignored), is added to every posed z and to
// every joint matrix's translation z when finite and not zero. Returns that shift (0 when none).
float ground_posed(std::span<const std::vector<glm::vec3>> rest, const std::vector<bool>& first_lod,
                   red4::MorphedPositions& posed, JointMatrices& joints);

// The fall-back leg length (metres) of a skeleton without usable legs.
inline constexpr float kDefaultLegLength = 0.9f;

// LeftUpLeg's z minus LeftFoot's z, or kDefaultLegLength when that is not above 0.2.
float leg_length(const RigBinding& binding);

}  // namespace tvl::app::preview
