// Poses from a glTF animation: world poses at a time, the walk's horizontal drift measured
// and taken out (root motion), and per-frame deltas from the rest pose in game axes for the
// preview.
#pragma once

#include <string_view>
#include <vector>

#include "red4/anim/anim.h"

namespace tvl::red4 {

// One node's pose relative to its rest pose, game axes (z up).
struct JointPoseDelta {
  std::string_view name;  // the node's name, borrowed from the animation
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // unit, w >= 0: pose rotation x conj(rest rotation)
  glm::vec3 translation{0.0f};                  // pose position - rest position
};

// The pose at `time` seconds, wrapped into [0, duration) (0 for a time that is not finite or
// an animation without duration), as one delta per node in node order.
std::vector<JointPoseDelta> sample_animation_at(const GltfAnimation& animation, float time);

// Every node's world transform at the finite time `time` (glTF axes), with root motion taken
// out when the animation has it.
std::vector<JointTransform> sample_world_pose(const GltfAnimation& animation, float time);

// Measures the horizontal drift of the first node named `joint_name` (its velocity over its
// translation keys and its mean offset from rest over 64 samples) and stores it as the
// animation's root motion. False, and the animation unchanged, when no node has that name.
bool anchor_root_motion(GltfAnimation& animation, std::string_view joint_name);

}  // namespace tvl::red4
