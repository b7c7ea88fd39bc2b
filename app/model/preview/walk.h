// The preview's motion as the App keeps it: the game's walk mapped to the rig, the walk state
// of the loaded body (fade, phase, crossfade), the springs and the previewed garment's rig
// binding.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/render/jiggle.h"
#include "app/render/rig.h"
#include "red4/anim/walk_loader.h"
#include "red4/glb/mesh.h"

namespace tvl::app::preview {

// The game's walk mapped to the rig.
struct GameWalk {
  red4::WalkAnimation walk;
  std::array<std::optional<uint32_t>, kRigBoneCount> tracks{};  // per bone, its animation joint
  std::string label;                                            // "walk_0 from wa_....anims"
};

// Seconds per cycle of the built-in walk.
inline constexpr float kBuiltinWalkPeriod = 1.15f;

// The walk of the loaded body; reset whenever a body is applied.
struct WalkState {
  std::optional<GameWalk> game;            // none while loading and while the built-in walk plays
  std::optional<std::string> note;         // why the built-in walk plays instead of the game's
  std::shared_ptr<const red4::MorphedPositions> posed;  // the posed body while it walks
  float weight = 0.0f;                     // 0..1, how far the walk has faded in
  float phase = 0.0f;                      // [0, 2π), radians
  float period = kBuiltinWalkPeriod;       // seconds per cycle
  float blend = 0.0f;                      // 0..1, the game walk's share
};

// The previewed garment bound to the rig while the body walks: its key ("{name}\n{depot
// path}"), its skin joints' indices in the loaded body's binding and one skin per submesh.
struct GarmentRig {
  std::string key;
  RigRemap joints;
  std::vector<PrimitiveSkin> skins;
};

// The preview's motion in the App: the walk, the springs and the garment's rig binding.
struct Motion {
  WalkState walk;
  JiggleState jiggle;
  std::optional<GarmentRig> garment;  // none until a walking frame binds the previewed garment
};

}  // namespace tvl::app::preview
