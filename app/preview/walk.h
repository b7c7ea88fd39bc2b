// The preview's walk: the game's walk animation mapped to the rig and sampled at a phase, the
// built-in procedural walk cycle, their crossfade, the per-frame walk step that fades the walk
// in and out, and the worker that loads the game's walk for a body.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/render/jiggle.h"
#include "app/render/rig.h"
#include "app/model/preview/walk.h"
#include "red4/anim/walk_loader.h"
#include "red4/game/install.h"
#include "red4/glb/mesh.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::app {

struct App;
namespace job {
struct WalkLoaded;
}  // namespace job

}  // namespace tvl::app

namespace tvl::app::job {
struct WalkLoaded;
}

namespace tvl::app::preview {

// Per bone, the first animation joint of exactly the bone's name.
GameWalk map_rig_to_tracks(red4::WalkAnimation walk, std::string label);

// The game walk's pose at phase `phase` (radians) and eased weight `s`; the identity for s ≤ 0
// or a walk without duration.
RigPose sample_game_walk(const GameWalk& game, float phase, float s);

// The built-in walk cycle's pose at phase `phase`, eased weight `s` and leg length `leg` (metres).
RigPose builtin_walk_pose(float phase, float s, float leg);

// The pose between `a` (t = 0) and `b` (t = 1), t clamped to 0..1.
RigPose blend_rig_poses(const RigPose& a, const RigPose& b, float t);

// "game" while a game walk is present, "built-in" while a note is, else "loading".
std::string_view walk_source(const WalkState& walk);

// This frame's pose: smoothstep of the weight, then the game pose, the built-in pose or their
// crossfade by the blend.
RigPose sample_walk_pose(const WalkState& walk, float leg);

// The per-frame walk step: crossfade, period, fade and phase. Returns true when the walk has
// just faded out of a posed body (posed dropped), so the walked meshes go back to rest once.
bool advance_walk(WalkState& walk, float dt, bool wanted);

// A body's walk state and springs as applying a body leaves them.
void reset_motion(Motion& motion);

// What the walk loader is given (copies).
struct WalkJob {
  red4::GameInstall game;
  std::shared_ptr<const red4::WolvenKitRunner> runner;
  std::string depot_path;  // the body's
  std::string body_key;    // sent back with the result
};

// The worker's body: loads the body's walk (progress written to the log as "walk: {}") and
// returns the one WalkLoaded message.
job::WalkLoaded walk_loader(const WalkJob& request);

// Starts walk_loader as a body-keyed background loader (app/base/body_loader.h).
void start_walk_loader(App& app, WalkJob request);

// Applies a walk load's message while the body it was loaded for is the loaded one; a stale
// walk is dropped silently.
void apply_walk_loaded(App& app, job::WalkLoaded&& message);

// Stores a walk load's outcome: the game walk and no note, or (logged as a warning) no game walk
// and the error as the note.
void apply_walk_animation(WalkState& walk, std::expected<GameWalk, std::string> result);

}  // namespace tvl::app::preview
