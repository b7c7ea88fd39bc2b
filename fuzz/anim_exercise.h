// Runs the animation reader and every pose function over one input, for the libFuzzer target
// and for the corpus regression test of the normal suite. Memory errors are the sanitizers' to
// find; the checks here catch reads and samples that break their own promises.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "red4/anim/anim.h"
#include "red4/anim/pose.h"

namespace tvl::fuzz {

namespace anim_detail {

// What a successful read promises to sampling.
inline std::string broken_read_promise(const red4::GltfAnimation& animation) {
  const std::size_t n = animation.nodes.size();
  if (animation.order.size() != n || animation.rest_world.size() != n) return "order or rest pose size";
  std::vector<int> position(n, -1);
  for (std::size_t k = 0; k < n; ++k) {
    if (animation.order[k] >= n || position[animation.order[k]] >= 0) return "order is not a permutation";
    position[animation.order[k]] = static_cast<int>(k);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (animation.nodes[i].parent && position[*animation.nodes[i].parent] >= position[i]) return "child before parent";
  if (!std::isfinite(animation.duration) || animation.duration < 0.0f) return "duration";
  for (const red4::AnimTrack& track : animation.tracks) {
    if (track.node >= n) return "track node";
    if (track.times.empty() || track.value_count() != track.times.size()) return "track key count";
    for (std::size_t k = 0; k < track.times.size(); ++k)
      if (!std::isfinite(track.times[k]) || (k > 0 && track.times[k] < track.times[k - 1])) return "track times";
    if (track.times.back() > animation.duration) return "track past the duration";
  }
  return {};
}

// Pose rotations are unit with w >= 0 whatever the keys hold (translations may carry the
// file's own non-finite values).
inline std::string broken_pose_promise(const red4::GltfAnimation& animation, float time) {
  const std::vector<red4::JointPoseDelta> deltas = red4::sample_animation_at(animation, time);
  if (deltas.size() != animation.nodes.size()) return "pose size";
  for (std::size_t i = 0; i < deltas.size(); ++i) {
    const glm::quat q = deltas[i].rotation;
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!(std::abs(length - 1.0f) < 1e-3f) || !(q.w >= 0.0f)) return "pose rotation of " + animation.nodes[i].name;
    if (deltas[i].name.data() != animation.nodes[i].name.data()) return "pose name";
  }
  return {};
}

}  // namespace anim_detail

// Reads "walk_0" from the input; when it reads, samples it raw and anchored on "Hips" across
// and around the loop. Returns what broke, or "".
inline std::string exercise_anim(std::span<const std::uint8_t> data) {
  auto animation = red4::read_glb_animation(data, "walk_0");
  if (!animation) return {};
  if (std::string broken = anim_detail::broken_read_promise(*animation); !broken.empty()) return broken;

  const float d = animation->duration;
  const float times[] = {0.0f, d * 0.37f, d, -0.5f * d - 0.1f, 1e30f, NAN, INFINITY};
  for (int anchored = 0; anchored < 2; ++anchored) {
    if (anchored == 1 && !red4::anchor_root_motion(*animation, "Hips")) break;
    for (float time : times)
      if (std::string broken = anim_detail::broken_pose_promise(*animation, time); !broken.empty()) return broken;
    (void)red4::sample_world_pose(*animation, d * 0.5f);
  }
  return {};
}

}  // namespace tvl::fuzz
