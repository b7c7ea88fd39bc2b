// The preview rig: binding by name and nearest bone segment, posing, linear-blend skinning on
// the shared pool, grounding and the leg length.
#include "app/render/rig.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <glm/gtc/matrix_transform.hpp>

#include "core/base/log.h"

namespace tvl::app::preview {

namespace {

// Vertices per pool task: small enough to spread a 50,000-vertex body over every core.
constexpr size_t kSkinGrain = 1024;

// A segment shorter than this (squared metres) counts as its start point.
constexpr float kDegenerateSegmentSq = 1e-12f;

// Gives the squared distance, which orders segments as the true distance would and needs no square
// root. The nearest point is found by projecting onto the segment and clamping to its ends.
float squared_distance_to_segment(const BoneSegment& segment, const glm::vec3& point) {
  const glm::vec3 along = segment.end - segment.start;
  const float length_sq = glm::dot(along, along);
  // Written as a negated `>=` so that a NaN length also takes the point branch, and the division
  // below never sees a zero length.
  if (!(length_sq >= kDegenerateSegmentSq)) {
    const glm::vec3 d = point - segment.start;
    return glm::dot(d, d);
  }
  // `t` is the place along the segment, 0 at the start and 1 at the end. For a segment from z 1.0
  // to 1.4, a point at z 1.1 gives 0.25, and one at z 1.8 gives 2.0, clamped to 1.
  const float t = std::clamp(glm::dot(point - segment.start, along) / length_sq, 0.0f, 1.0f);
  const glm::vec3 d = point - (segment.start + along * t);
  return glm::dot(d, d);
}

}  // namespace

std::optional<uint8_t> rig_bone_index(std::string_view name) {
  for (size_t i = 0; i < kRigBoneCount; ++i) {
    if (kRigBones[i].name == name) return static_cast<uint8_t>(i);
  }
  return std::nullopt;
}

std::vector<uint8_t> rig_bone_children(uint8_t bone_index) {
  std::vector<uint8_t> children;
  for (size_t i = 0; i < kRigBoneCount; ++i) {
    if (kRigBones[i].parent == bone_index) children.push_back(static_cast<uint8_t>(i));
  }
  return children;
}

RigPose RigPose::identity() {
  RigPose pose;
  pose.rotations.fill(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
  return pose;
}

// The pivot of a bone: its own joint's rest position, else that of the closest ancestor that has
// one, else the origin. Posing and segment building can therefore ask for any bone, even one the
// mesh lacks.
glm::vec3 rig_bone_joint(const RigBinding& binding, uint8_t bone_index) {
  std::optional<uint8_t> current = bone_index;
  while (current) {
    if (const auto joint = binding.bone_joints[*current]; joint && *joint < binding.joints.size())
      return binding.joints[*joint].rest;
    current = kRigBones[*current].parent;
  }
  return glm::vec3(0.0f);
}

std::vector<BoneSegment> rig_bone_segments(const RigBinding& binding) {
  std::vector<BoneSegment> segments;
  for (size_t b = 0; b < kRigBoneCount; ++b) {
    // Bones without a joint of their own get no segment, so nothing is bound to a borrowed pivot.
    if (!binding.bone_joints[b]) continue;
    const auto bone_index = static_cast<uint8_t>(b);
    const glm::vec3 start = rig_bone_joint(binding, bone_index);
    const std::vector<uint8_t> children = rig_bone_children(bone_index);
    // A child without a joint resolves back to this bone's pivot. That gives a zero-length
    // segment, which the distance test treats as a point.
    for (uint8_t child : children) segments.push_back({bone_index, start, rig_bone_joint(binding, child)});
    if (!children.empty()) continue;
    // a leaf reaches past its joint along the direction from its parent's pivot
    glm::vec3 direction(0.0f);
    if (const auto parent = kRigBones[b].parent) {
      const glm::vec3 from_parent = start - rig_bone_joint(binding, *parent);
      const float length = glm::length(from_parent);
      // With coincident pivots or a non-finite length the direction stays zero, and the leaf's
      // segment shrinks to its start point. Otherwise, a parent at z 1.0, a leaf at z 1.2 and an
      // extension of 0.1 end the segment at z 1.3.
      if (std::isfinite(length) && length > 0.0f) direction = from_parent / length;
    }
    segments.push_back({bone_index, start, start + direction * kRigBones[b].extension});
  }
  return segments;
}

std::optional<uint8_t> nearest_bone_segment(std::span<const BoneSegment> segments, const glm::vec3& point) {
  std::optional<uint8_t> nearest;
  float best = std::numeric_limits<float>::infinity();
  for (const BoneSegment& segment : segments) {
    const float d = squared_distance_to_segment(segment, point);
    // The strict comparison keeps the earlier segment on a tie, so the result follows the bone
    // table's order. A NaN distance never wins.
    if (d < best) {
      best = d;
      nearest = segment.bone;
    }
  }
  // every distance NaN: the first segment built
  if (!nearest && !segments.empty()) nearest = segments.front().bone;
  return nearest;
}

// Adds one mesh's joints to a binding that may already hold others. The returned remap has one
// entry per skin joint, in the same order, because influences index it by the mesh's own joint
// number.
RigRemap bind_mesh_to_rig(RigBinding& binding, std::span<const red4::SkinJoint> skin_joints,
                          std::string_view mesh_label) {
  // merge by name; the map holds views of the joints' names, so the list must not move while
  // this call appends, and it never grows past kMaxRigJoints
  binding.joints.reserve(std::min(binding.joints.size() + skin_joints.size(), kMaxRigJoints));
  std::unordered_map<std::string_view, uint32_t> by_name;
  by_name.reserve(binding.joints.size() + skin_joints.size());
  for (size_t j = 0; j < binding.joints.size(); ++j) by_name.emplace(binding.joints[j].name, static_cast<uint32_t>(j));

  RigRemap remap;
  remap.reserve(skin_joints.size());
  std::vector<uint32_t> marked;
  size_t refused = 0;
  for (const red4::SkinJoint& joint : skin_joints) {
    // A name already bound, by an earlier mesh or earlier in this list, reuses that joint; its
    // first rest position and bone stay.
    if (const auto found = by_name.find(joint.name); found != by_name.end()) {
      remap.push_back(static_cast<uint16_t>(found->second));
      continue;
    }
    if (binding.joints.size() >= kMaxRigJoints) {
      // a u16 index would wrap onto another joint: the joint stays out, its influences dropped
      remap.push_back(std::nullopt);
      ++refused;
      continue;
    }
    const auto index = static_cast<uint32_t>(binding.joints.size());
    // The hips are the fallback: a joint with no rig name keeps them if no segment exists to
    // choose from.
    RigJoint added{bone::kHips, joint.name, joint.translation};
    if (const auto bone_index = rig_bone_index(joint.name)) {
      added.bone = *bone_index;
      binding.bone_joints[*bone_index] = index;
    } else {
      marked.push_back(index);
    }
    binding.joints.push_back(std::move(added));
    // The key must view the string stored in the binding, since `added` has been moved from and
    // ends with this iteration.
    by_name.emplace(binding.joints.back().name, index);
    remap.push_back(static_cast<uint16_t>(index));
  }
  if (refused > 0) {
    TVL_WARN(kPhysicsLogTarget, "rig binding of {}: {} skin joints past the {} a binding holds are left out; their influences are dropped",
             mesh_label, refused, kMaxRigJoints);
  }

  // each marked joint follows the bone whose segment lies nearest
  if (!marked.empty()) {
    // Segments are built only after all joints are appended, so a marked joint listed before the
    // rig bones still sees them. Joints marked in earlier calls are not reassigned.
    const std::vector<BoneSegment> segments = rig_bone_segments(binding);
    for (uint32_t index : marked) {
      if (const auto nearest = nearest_bone_segment(segments, binding.joints[index].rest))
        binding.joints[index].bone = *nearest;
    }
  }
  return remap;
}

PrimitiveSkin primitive_skin(const std::optional<red4::InfluenceLists>& influences, const RigRemap& remap) {
  PrimitiveSkin skin;
  if (!influences) return skin;
  const size_t vertices = influences->size();
  skin.offsets.reserve(vertices + 1);
  for (size_t v = 0; v < vertices; ++v) {
    for (const red4::Influence& influence : (*influences)[v]) {
      // A dropped influence's weight is not shared among the others. With 0.7 kept and 0.3
      // dropped, `skin_vertex` holds the vertex to its rest position with the missing 0.3.
      if (influence.joint >= remap.size() || !remap[influence.joint]) continue;
      skin.influences.push_back({*remap[influence.joint], influence.weight});
    }
    // Pushed for every vertex, even one with no influences left, so that its range is empty and
    // later vertices keep their places.
    skin.offsets.push_back(static_cast<uint32_t>(skin.influences.size()));
  }
  return skin;
}

std::optional<BoundRig> bind_preview_rig(const red4::GlbMesh& mesh, std::string_view mesh_label) {
  const std::vector<red4::SkinJoint> joints = red4::skin_joint_names(mesh);
  if (joints.empty()) return std::nullopt;
  BoundRig rig;
  const RigRemap remap = bind_mesh_to_rig(rig.binding, joints, mesh_label);
  // Skins keep the order of the mesh's submeshes, as `skin_submeshes` pairs them with position
  // lists by index.
  for (const auto& influences : red4::submesh_influences(mesh)) rig.skins.push_back(primitive_skin(influences, remap));
  return rig;
}

// Looks at the bones' own joints, not `rig_bone_joint`, whose ancestor fallback would hide a
// missing leg.
bool can_walk(const RigBinding& binding) {
  return binding.bone_joints[bone::kHips] &&
         (binding.bone_joints[bone::kLeftUpLeg] || binding.bone_joints[bone::kRightUpLeg]);
}

BoneMatrices pose_rig_bones(const RigBinding& binding, const RigPose& pose) {
  BoneMatrices bones;
  const glm::mat4 root = glm::translate(glm::mat4(1.0f), pose.root_translation);
  for (size_t b = 0; b < kRigBoneCount; ++b) {
    const glm::vec3 pivot = rig_bone_joint(binding, static_cast<uint8_t>(b));
    // Rotates about the pivot: move it to the origin, turn, move back. The pivot itself stays put,
    // and an identity rotation leaves the rest pose unchanged.
    const glm::mat4 local = glm::translate(glm::mat4(1.0f), pivot) * glm::mat4_cast(rig_rotation(pose, b)) *
                            glm::translate(glm::mat4(1.0f), -pivot);
    const auto parent = kRigBones[b].parent;
    // Reads the parent's finished matrix, so the bone table must list parents before children.
    // Bones without a parent start from the root translation.
    bones[b] = (parent ? bones[*parent] : root) * local;
  }
  return bones;
}

JointMatrices rig_joint_matrices(const RigBinding& binding, const BoneMatrices& bones) {
  JointMatrices joints;
  joints.reserve(binding.joints.size());
  for (const RigJoint& joint : binding.joints) joints.push_back(bones[joint.bone]);
  return joints;
}

glm::vec3 skin_vertex(const PrimitiveSkin& skin, size_t vertex, std::span<const glm::mat4> joints,
                      const glm::vec3& rest) {
  float total = 0.0f;
  glm::vec3 sum(0.0f);
  const glm::vec4 p(rest, 1.0f);
  for (uint32_t i = skin.offsets[vertex]; i < skin.offsets[vertex + 1]; ++i) {
    const red4::Influence& influence = skin.influences[i];
    if (influence.joint >= joints.size()) continue;
    total += influence.weight;
    sum += influence.weight * glm::vec3(joints[influence.joint] * p);
  }
  // Weight missing from a total of 1 holds the vertex at rest. At rest z 1.0, a single weight of
  // 0.5 on a joint raised by 0.2 gives 0.5 * 1.0 + 0.5 * 1.2 = 1.1.
  return (1.0f - total) * rest + sum;
}

red4::MorphedPositions skin_submeshes(std::span<const std::vector<glm::vec3>> rest,
                                      std::span<const PrimitiveSkin> skins, std::span<const glm::mat4> joints) {
  red4::MorphedPositions posed(rest.size());
  for (size_t s = 0; s < rest.size(); ++s) {
    const std::vector<glm::vec3>& from = rest[s];
    // Vertex v reads offsets v and v + 1, so one more offset than vertices is needed, and the last
    // one must lie within the influence list. A submesh failing this is copied at rest.
    const bool skinned = s < skins.size() && skins[s].offsets.size() > from.size() &&
                         skins[s].influences.size() >= skins[s].offsets[from.size()];
    if (!skinned) {
      posed[s] = from;
      continue;
    }
    const PrimitiveSkin& skin = skins[s];
    std::vector<glm::vec3>& to = posed[s];
    to.resize(from.size());
    // each vertex writes only its own slot, so the result never depends on the thread count
    tbb::parallel_for(tbb::blocked_range<size_t>(0, from.size(), kSkinGrain), [&](const tbb::blocked_range<size_t>& range) {
      for (size_t v = range.begin(); v < range.end(); ++v) to[v] = skin_vertex(skin, v, joints, from[v]);
    });
  }
  return posed;
}

// Shifts the posed mesh vertically so that its lowest point returns to the rest pose's lowest
// height. Rest at 0.0 and posed at 0.05 give a shift of -0.05. Only first-LOD submeshes are
// measured, but every posed submesh moves.
float ground_posed(std::span<const std::vector<glm::vec3>> rest, const std::vector<bool>& first_lod,
                   red4::MorphedPositions& posed, JointMatrices& joints) {
  float h = std::numeric_limits<float>::infinity();
  float g = std::numeric_limits<float>::infinity();
  const size_t count = std::min({rest.size(), posed.size(), first_lod.size()});
  for (size_t s = 0; s < count; ++s) {
    if (!first_lod[s]) continue;
    // a NaN never compares below, so it is skipped (and the loop stays inline, unlike fmin)
    for (const glm::vec3& p : rest[s]) h = p.z < h ? p.z : h;
    for (const glm::vec3& p : posed[s]) g = p.z < g ? p.z : g;
  }
  const float d = h - g;
  // With no measured vertices both minima stay infinite and their difference is NaN, so nothing
  // moves.
  if (!std::isfinite(d) || d == 0.0f) return 0.0f;
  for (std::vector<glm::vec3>& part : posed) {
    for (glm::vec3& p : part) p.z += d;
  }
  // Column 3, row 2 is the z translation; the joint matrices take the same shift as the vertices.
  for (glm::mat4& m : joints) m[3][2] += d;
  return d;
}

float leg_length(const RigBinding& binding) {
  const float length = rig_bone_joint(binding, bone::kLeftUpLeg).z - rig_bone_joint(binding, bone::kLeftFoot).z;
  // A missing joint borrows an ancestor's pivot or the origin, so the difference can be zero or
  // negative. Those, NaN and anything up to 0.2 m give the default; pivots at z 0.95 and 0.10 give
  // 0.85.
  return length > 0.2f ? length : kDefaultLegLength;
}

}  // namespace tvl::app::preview
