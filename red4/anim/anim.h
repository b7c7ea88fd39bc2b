// glTF animations read from a GLB file: the rig's node hierarchy with its rest pose and one
// named animation's rotation and translation channels, checked for everything sampling relies
// on. Everything stays in glTF axes (y up); anim_pose.h samples it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "core/base/json.h"
#include "red4/error.h"

namespace tvl::red4 {

// A rigid transform. Quaternions are glm's (constructed w, x, y, z); products are Hamilton
// products and q * v rotates v by a unit q.
struct JointTransform {
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 translation{0.0f};

  bool operator==(const JointTransform&) const = default;
};

// One node of the rig with its rest local transform; "scale" and "matrix" are not read.
struct RigNode {
  std::optional<std::size_t> parent;            // none for a root
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};   // unit length
  std::string name;                              // the node's "name", or "node_{index}"
  glm::vec3 translation{0.0f};
};

enum class TrackKind { Translation, Rotation };
enum class Interpolation { Step, Linear };

// One accepted channel: a node's translation or rotation keys.
struct AnimTrack {
  TrackKind kind = TrackKind::Translation;
  std::vector<glm::vec3> translations;  // Translation: one value per key
  std::vector<glm::quat> rotations;     // Rotation: one value per key, as stored (not normalised)
  std::vector<float> times;             // seconds, non-decreasing, finite
  std::uint64_t node = 0;
  Interpolation interpolation = Interpolation::Linear;

  // Number of values of the track's kind.
  std::size_t value_count() const { return kind == TrackKind::Translation ? translations.size() : rotations.size(); }
};

// The horizontal drift taken out of one joint while sampling: at time t its world position
// moves by -(velocity * t + offset). y is always 0 in both.
struct RootMotion {
  std::size_t joint = 0;
  glm::vec3 velocity{0.0f};  // units per second
  glm::vec3 offset{0.0f};
};

// One animation ready for sampling.
struct GltfAnimation {
  std::optional<RootMotion> root_motion;  // set by anchor_root_motion
  std::string name;
  std::vector<RigNode> nodes;               // file order
  std::vector<std::size_t> order;           // every node once, parents before children
  std::vector<JointTransform> rest_world;   // world transform of each node at rest
  std::vector<AnimTrack> tracks;            // channel order
  float duration = 0.0f;                    // seconds: the latest last key time, 0 without tracks
};

// Reads the animation named `name` (the first of that name) and the rig from a GLB file.
// Errors are Format, "no animation named {} in the file" is NotFound, and the container's
// errors pass on.
Red4Result<GltfAnimation> read_glb_animation(std::span<const std::uint8_t> bytes, std::string_view name);

// The document's nodes with parents from their "children" lists (the later parent wins).
Red4Result<std::vector<RigNode>> read_rig_nodes(const Json& document);

// The tracks of `animation` (an entry of "animations"), assembled with `nodes`.
Red4Result<GltfAnimation> read_animation_tracks(const Json& document, std::span<const std::uint8_t> bin,
                                                const Json& animation, std::vector<RigNode> nodes);

// Accessor `accessor`'s elements of `floats_per_element` floats each, flat, from BIN; integer
// components are read as normalised values.
Red4Result<std::vector<float>> read_accessor_floats(const Json& document, std::span<const std::uint8_t> bin,
                                                    std::uint64_t accessor, std::uint32_t floats_per_element);

// Checks nodes and tracks, orders the nodes parents first and computes the rest pose.
Red4Result<GltfAnimation> assemble_animation(std::string name, std::vector<RigNode> nodes,
                                             std::vector<AnimTrack> tracks);

// World transforms from one local transform per node, along `animation.order` (not
// renormalised).
std::vector<JointTransform> world_transforms(const GltfAnimation& animation, std::span<const JointTransform> locals);

// The rotation (x, y, z, w) divided by its length, or the identity when that length is zero or
// not finite.
glm::quat unit_rotation_or_identity(glm::quat rotation);

}  // namespace tvl::red4
