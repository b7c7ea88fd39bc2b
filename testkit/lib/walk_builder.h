// A GLB writer for animations over a node rig, as the WolvenKit CLI exports an .anims file:
// the rig's nodes with rest transforms, then named animations whose channels key rotations
// and translations. Used by the animation tests, the fuzz corpus and the sample game's walk.
// Everything is in glTF axes (y up).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "red4/glb/accessors.h"
#include "red4/glb/container.h"

namespace tvl::testkit {

// One rig node, placed relative to its parent (an earlier node, or none when parent < 0).
struct WalkBuildNode {
  std::string name;
  int parent = -1;
  glm::vec3 translation{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // glm order: w, x, y, z
};

// One channel with its own sampler. Values are (x, y, z) for "translation" and (x, y, z, w)
// for "rotation"; other paths ("scale", "weights") are written with three components.
struct WalkBuildChannel {
  std::size_t node = 0;
  std::string path = "rotation";
  std::vector<float> times;
  std::vector<glm::vec4> values;
  std::string interpolation = "LINEAR";                    // empty: the key is left out
  std::uint32_t value_component = red4::kComponentFloat;   // 5120, 5121, 5122, 5123 store normalised values
};

struct WalkBuildAnimation {
  std::string name = "walk_0";
  std::vector<WalkBuildChannel> channels;
};

struct WalkBuildScene {
  std::vector<WalkBuildNode> nodes;
  std::vector<WalkBuildAnimation> animations;
};

// The document and BIN of a scene, for tests that edit the document before writing it with
// red4::write_glb_container.
red4::GlbContainer build_walk_document(const WalkBuildScene& scene);

// The bytes of a GLB file holding the scene.
std::vector<std::uint8_t> build_walk_glb(const WalkBuildScene& scene);

// How the synthetic walk moves.
struct SyntheticWalkParams {
  std::string animation = "walk_0";
  int frames = 32;                 // keys at 0, 1/fps, ..., frames/fps (the last key closes the loop)
  float fps = 30.0f;
  float speed = 1.4f;              // metres per second along glTF -z (game +y)
  float hip_height = 1.0f;         // rest height of "Hips" above "Root"
  float bob = 0.03f;               // vertical hip travel, two bobs per cycle
  float sway = 0.025f;             // sideways hip travel, one sway per cycle
  float leg_swing = 0.45f;         // radians of thigh swing about x
  float arm_swing = 0.3f;          // radians of upper-arm swing about x
};

// A humanoid rig (Root, Hips, a three-bone spine with neck and head, two legs with feet and
// toes, two arms with hands) walking one gait cycle: "Hips" travels forward at `speed` with
// bob and sway, the legs and arms swing in opposition, and every other joint keeps its rest.
WalkBuildScene synthetic_walk(const SyntheticWalkParams& params = {});

}  // namespace tvl::testkit
