// Animation sampling: per track a binary search for the surrounding keys (with the loop closed
// from the last key back to the first when the animation runs on past it), lerp or slerp, then
// one pass down the hierarchy.
#include "red4/anim/pose.h"

#include <algorithm>
#include <cmath>

namespace tvl::red4 {

namespace {

// Past the last key, the loop closes back to the first key only over a gap longer than this.
constexpr float kLoopGap = 1e-6f;
// Keys whose directions agree this closely blend linearly (arccos loses precision near 1).
constexpr float kSlerpLinearLimit = 1.0f - 0x1p-23f;
// anchor_root_motion averages the drift-free position over this many samples of the loop.
constexpr int kAnchorSamples = 64;

struct KeyBlend {
  std::size_t i0 = 0;
  std::size_t i1 = 0;
  float f = 0.0f;
};

KeyBlend key_blend(const AnimTrack& track, float t, float duration) {
  const std::vector<float>& times = track.times;
  const std::size_t n = times.size();
  KeyBlend blend;
  if (n == 1 || t <= times.front()) {
    // the first key holds before it
  } else if (t < times.back()) {
    blend.i1 = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin());
    blend.i0 = blend.i1 - 1;
    const float gap = times[blend.i1] - times[blend.i0];
    blend.f = gap > 0.0f ? (t - times[blend.i0]) / gap : 0.0f;
  } else if (t < duration && duration - times.back() > kLoopGap) {
    blend.i0 = n - 1;
    blend.i1 = 0;
    blend.f = (t - times.back()) / (duration - times.back());
  } else {
    blend.i0 = blend.i1 = n - 1;
  }
  if (track.interpolation == Interpolation::Step) blend.f = 0.0f;
  return blend;
}

float dot4(glm::quat a, glm::quat b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

// Spherical interpolation along the shorter arc; zero-length keys count as the identity.
glm::quat slerp_keys(glm::quat from, glm::quat to, float f) {
  const glm::quat a = unit_rotation_or_identity(from);
  glm::quat b = unit_rotation_or_identity(to);
  if (dot4(a, b) < 0.0f) b = -b;
  const float d = dot4(a, b);
  glm::quat result;
  if (d > kSlerpLinearLimit) {
    result = unit_rotation_or_identity(a * (1.0f - f) + b * f);
  } else {
    const float theta = std::acos(d);
    result = (a * std::sin((1.0f - f) * theta) + b * std::sin(f * theta)) / std::sin(theta);
  }
  return unit_rotation_or_identity(result);
}

// glTF (y up) to game axes (z up): a quarter turn about x.
glm::vec3 game_vector(glm::vec3 v) { return {v.x, -v.z, v.y}; }
glm::quat game_rotation(glm::quat q) { return glm::quat(q.w, q.x, -q.z, q.y); }

}  // namespace

std::vector<JointTransform> sample_world_pose(const GltfAnimation& animation, float time) {
  std::vector<JointTransform> locals;
  locals.reserve(animation.nodes.size());
  for (const RigNode& node : animation.nodes) locals.push_back({node.rotation, node.translation});

  for (const AnimTrack& track : animation.tracks) {
    const KeyBlend k = key_blend(track, time, animation.duration);
    JointTransform& local = locals[track.node];
    if (track.kind == TrackKind::Translation)
      local.translation = track.translations[k.i0] * (1.0f - k.f) + track.translations[k.i1] * k.f;
    else
      local.rotation = slerp_keys(track.rotations[k.i0], track.rotations[k.i1], k.f);
  }

  if (const std::optional<RootMotion>& motion = animation.root_motion) {
    // move the joint's world position by -D: in its parent's frame that is conj(R) applied to D
    const glm::vec3 drift = motion->velocity * time + motion->offset;
    glm::quat parent_world(1.0f, 0.0f, 0.0f, 0.0f);
    for (std::optional<std::size_t> p = animation.nodes[motion->joint].parent; p; p = animation.nodes[*p].parent)
      parent_world = locals[*p].rotation * parent_world;
    locals[motion->joint].translation -= glm::conjugate(parent_world) * drift;
  }
  return world_transforms(animation, locals);
}

bool anchor_root_motion(GltfAnimation& animation, std::string_view joint_name) {
  const auto named = std::find_if(animation.nodes.begin(), animation.nodes.end(),
                                  [&](const RigNode& node) { return node.name == joint_name; });
  if (named == animation.nodes.end()) return false;
  const std::size_t joint = static_cast<std::size_t>(named - animation.nodes.begin());
  animation.root_motion.reset();

  // the span of the joint's translation keys
  bool has_track = false;
  float t0 = 0.0f;
  float t1 = 0.0f;
  for (const AnimTrack& track : animation.tracks) {
    if (track.node != joint || track.kind != TrackKind::Translation) continue;
    t0 = has_track ? std::min(t0, track.times.front()) : track.times.front();
    t1 = has_track ? std::max(t1, track.times.back()) : track.times.back();
    has_track = true;
  }

  glm::vec3 velocity(0.0f);
  if (has_track && t1 - t0 > kLoopGap) {
    const glm::vec3 p0 = sample_world_pose(animation, t0)[joint].translation;
    const glm::vec3 p1 = sample_world_pose(animation, t1)[joint].translation;
    velocity = glm::vec3((p1.x - p0.x) / (t1 - t0), 0.0f, (p1.z - p0.z) / (t1 - t0));
  }

  // the mean horizontal position with the drift removed, relative to rest
  float sum_x = 0.0f;
  float sum_z = 0.0f;
  for (int j = 0; j < kAnchorSamples; ++j) {
    const float tj = static_cast<float>(j) * animation.duration * (1.0f / kAnchorSamples);
    const glm::vec3 pj = sample_world_pose(animation, tj)[joint].translation;
    sum_x += pj.x - velocity.x * tj;
    sum_z += pj.z - velocity.z * tj;
  }
  const glm::vec3 rest = animation.rest_world[joint].translation;
  const glm::vec3 offset(sum_x / kAnchorSamples - rest.x, 0.0f, sum_z / kAnchorSamples - rest.z);
  animation.root_motion = RootMotion{joint, velocity, offset};
  return true;
}

std::vector<JointPoseDelta> sample_animation_at(const GltfAnimation& animation, float time) {
  float t = 0.0f;
  if (std::isfinite(time) && animation.duration > 0.0f) {
    t = std::fmod(time, animation.duration);
    if (t < 0.0f) t += animation.duration;
  }
  const std::vector<JointTransform> pose = sample_world_pose(animation, t);

  std::vector<JointPoseDelta> deltas;
  deltas.reserve(animation.nodes.size());
  for (std::size_t i = 0; i < animation.nodes.size(); ++i) {
    const JointTransform& rest = animation.rest_world[i];
    glm::quat rotation = unit_rotation_or_identity(game_rotation(pose[i].rotation * glm::conjugate(rest.rotation)));
    if (rotation.w < 0.0f) rotation = -rotation;
    deltas.push_back({animation.nodes[i].name, rotation, game_vector(pose[i].translation - rest.translation)});
  }
  return deltas;
}

}  // namespace tvl::red4
