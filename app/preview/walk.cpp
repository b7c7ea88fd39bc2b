// The walk: game-walk sampling, the built-in cycle, the crossfade, the walk step and the loader.
#include "app/preview/walk.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <glm/gtc/quaternion.hpp>

#include "app/base/app.h"
#include "app/base/body_loader.h"
#include "app/base/jobs.h"
#include "app/kit/settings/user_folders.h"
#include "app/base/status.h"
#include "core/base/log.h"
#include "red4/anim/pose.h"
#include "red4/pipeline/context.h"

namespace tvl::app::preview {

namespace {

// Produces the preview's walking pose and loads the animation behind it. Each frame advance_walk
// moves the weight, blend, period and phase held in WalkState, and sample_walk_pose turns them
// into a RigPose from the loaded animation, the procedural cycle or a mix. Both sources are read
// at the same phase within one 0..2π cycle, so a crossfade never has to align two clocks. Loading
// runs apart from this: start_walk_loader queues walk_loader, and apply_walk_loaded stores its
// result as either a game walk or a note.
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
// Past this |dot| two rotations are so close that the sine form divides by almost nothing.
constexpr float kNlerpThreshold = 0.9999999f;
// Crossfade, fade-in and fade-out times, seconds.
constexpr float kBlendSeconds = 0.6f;
constexpr float kFadeInSeconds = 0.8f;
constexpr float kFadeOutSeconds = 0.6f;
// The longest frame step the walk takes, seconds.
constexpr float kMaxStep = 0.1f;
// Shorter periods are not stored (a broken animation's duration).
constexpr float kShortestPeriod = 0.05f;

const glm::quat kIdentity(1.0f, 0.0f, 0.0f, 0.0f);

// Expects w within 0..1 and does not clamp. The slope is zero at both ends, so fades start and
// stop softly: 0.25 gives 0.156 and 0.5 gives 0.5.
float smoothstep01(float w) { return (3.0f - 2.0f * w) * w * w; }

// Rotation by `degrees` about the x, y or z axis.
glm::quat axis_rotation(float degrees, const glm::vec3& axis) {
  const float half = glm::radians(degrees) * 0.5f;
  const float s = std::sin(half);
  // glm's constructor takes w first. With a unit axis the result has unit length: 90 degrees about
  // x gives w = x = 0.7071.
  return glm::quat(std::cos(half), axis.x * s, axis.y * s, axis.z * s);
}
glm::quat rot_x(float degrees) { return axis_rotation(degrees, {1.0f, 0.0f, 0.0f}); }
glm::quat rot_y(float degrees) { return axis_rotation(degrees, {0.0f, 1.0f, 0.0f}); }
glm::quat rot_z(float degrees) { return axis_rotation(degrees, {0.0f, 0.0f, 1.0f}); }

glm::quat normalised(const glm::quat& q) {
  const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // Written as a negated comparison so that a NaN length also falls back to the identity, as zero
  // and infinity do.
  if (!(length > 0.0f) || !std::isfinite(length)) return kIdentity;
  return glm::quat(q.w / length, q.x / length, q.y / length, q.z / length);
}

// From a (t = 0) to b (t = 1) along the shorter arc.
glm::quat slerp_short(const glm::quat& a, glm::quat b, float t) {
  float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // q and -q are the same rotation, so flipping b when the dot is negative picks the shorter way
  // round.
  if (dot < 0.0f) {
    b = -b;
    dot = -dot;
  }
  if (dot > kNlerpThreshold) return normalised(a * (1.0f - t) + b * t);
  // Here dot lies between 0 and the threshold, so theta is above 0 and at most a quarter turn, and
  // the sine divided by below is not zero.
  const float theta = std::acos(dot);
  const float sin_theta = std::sin(theta);
  return (a * std::sin((1.0f - t) * theta) + b * std::sin(t * theta)) / sin_theta;
}

float wrap_phase(float phase) {
  // fmod keeps the sign of its input, so a phase of -1 stays -1 and needs the added turn to become
  // 5.283.
  float wrapped = std::fmod(phase, kTwoPi);
  if (wrapped < 0.0f) wrapped += kTwoPi;
  return wrapped;
}

}  // namespace

GameWalk map_rig_to_tracks(red4::WalkAnimation walk, std::string label) {
  GameWalk game{std::move(walk), {}, std::move(label)};
  // Must refer to the animation inside `game`, because `walk` has already been moved from. A bone
  // that finds no node keeps an empty track, which sample_game_walk handles.
  const std::vector<red4::RigNode>& nodes = game.walk.animation.nodes;
  for (size_t b = 0; b < kRigBoneCount; ++b) {
    for (size_t j = 0; j < nodes.size(); ++j) {
      if (nodes[j].name == kRigBones[b].name) {
        game.tracks[b] = static_cast<uint32_t>(j);
        break;
      }
    }
  }
  return game;
}

// Reads model-space rotations from the animation, makes each relative to its parent bone, then
// scales that local turn toward the identity by the weight. Scaling the local turns fades the
// whole chain evenly.
RigPose sample_game_walk(const GameWalk& game, float phase, float s) {
  RigPose pose = RigPose::identity();
  const float duration = game.walk.animation.duration;
  if (!(s > 0.0f) || !(duration > 0.0f)) return pose;
  // Maps one turn of phase to one loop: phase π in a 1.2 s animation samples at 0.6 s.
  const float time = wrap_phase(phase) / kTwoPi * duration;
  const std::vector<red4::JointPoseDelta> deltas = red4::sample_animation_at(game.walk.animation, time);

  // model rotations: a bone without a track turns with its parent
  std::array<glm::quat, kRigBoneCount> model;
  // Relies on kRigBones listing a parent before its children, since model[*parent] must already be
  // filled when a child without a track copies it.
  for (size_t b = 0; b < kRigBoneCount; ++b) {
    const auto track = game.tracks[b];
    if (track && *track < deltas.size()) {
      model[b] = deltas[*track].rotation;
    } else {
      const auto parent = kRigBones[b].parent;
      model[b] = parent ? model[*parent] : kIdentity;
    }
  }

  const float f = std::min(s, 1.0f);
  for (size_t b = 0; b < kRigBoneCount; ++b) {
    const auto parent = kRigBones[b].parent;
    // Removes the parent's turn from the bone's. A bone that copied its parent ends up with the
    // identity, so it adds no turn of its own.
    glm::quat local = normalised(parent ? glm::conjugate(model[*parent]) * model[b] : model[b]);
    // A non-negative w makes the angle below the short one, so f = 0.5 turns a 40 degree rotation
    // into 20 and not into half of the long way round.
    if (local.w < 0.0f) local = -local;
    glm::quat rotation;
    if (std::fabs(local.w) > kNlerpThreshold) {
      rotation = normalised(kIdentity * (1.0f - f) + local * f);
    } else {
      const float theta = std::acos(local.w);
      rotation = (kIdentity * std::sin((1.0f - f) * theta) + local * std::sin(f * theta)) / std::sin(theta);
    }
    set_rig_rotation(pose, b, rotation);
  }
  if (const auto hips = game.tracks[bone::kHips]; hips && *hips < deltas.size())
    pose.root_translation = f * deltas[*hips].translation;
  return pose;
}

// Every joint angle comes from the sine n and cosine c of the phase. The thighs swing by 22
// degrees times n in opposite directions, and the other joints follow from that, scaled by the
// weight s.
RigPose builtin_walk_pose(float phase, float s, float leg) {
  RigPose pose = RigPose::identity();
  if (!(s > 0.0f)) return pose;
  const float n = std::sin(phase);
  const float c = std::cos(phase);
  // Knee bend in degrees, with separate terms for the two halves of the cycle. At phase 0 the left
  // knee bends 42 while the right bends 7; at phase π they swap.
  const float k_left = 7.0f * std::max(-c, 0.0f) + 42.0f * std::pow(std::max(c, 0.0f), 1.5f);
  const float k_right = 7.0f * std::max(c, 0.0f) + 42.0f * std::pow(std::max(-c, 0.0f), 1.5f);
  const float back_n = std::max(-n, 0.0f);
  const float front_n = std::max(n, 0.0f);

  set_rig_rotation(pose, bone::kHips, rot_z(-5.0f * s * n) * rot_y(-3.0f * s * c));
  // Four spine bones take a quarter each, so the twist adds up to about 15 degrees along the
  // chain, against the 5 the hips turn the other way.
  for (uint8_t spine : {bone::kSpine, bone::kSpine1, bone::kSpine2, bone::kSpine3})
    set_rig_rotation(pose, spine, rot_z(15.0f * 0.25f * s * n) * rot_y(3.0f * 0.25f * s * c));
  set_rig_rotation(pose, bone::kNeck, rot_z(-5.0f * s * n));
  set_rig_rotation(pose, bone::kLeftArm, rot_y(-20.0f * s) * rot_x(-15.0f * s * n));
  set_rig_rotation(pose, bone::kLeftForeArm, rot_x(s * (12.0f * back_n - 15.0f)));
  set_rig_rotation(pose, bone::kRightArm, rot_y(20.0f * s) * rot_x(15.0f * s * n));
  set_rig_rotation(pose, bone::kRightForeArm, rot_x(s * (12.0f * front_n - 15.0f)));
  set_rig_rotation(pose, bone::kLeftUpLeg, rot_x(22.0f * s * n));
  set_rig_rotation(pose, bone::kLeftLeg, rot_x(-s * k_left));
  // 22n - k_left is the shin's combined angle, and the foot undoes 80 percent of it. At phase 0
  // with s = 1 that is -0.8 * (0 - 42) = 33.6 degrees.
  set_rig_rotation(pose, bone::kLeftFoot, rot_x(s * (-0.8f * (22.0f * n - k_left) - 10.0f * back_n * back_n)));
  set_rig_rotation(pose, bone::kRightUpLeg, rot_x(-22.0f * s * n));
  set_rig_rotation(pose, bone::kRightLeg, rot_x(-s * k_right));
  set_rig_rotation(pose, bone::kRightFoot, rot_x(s * (-0.8f * (-22.0f * n - k_right) - 10.0f * front_n * front_n)));

  // Lowers the root as the legs spread, twice per cycle because of |n|. With a 0.9 m leg at full
  // swing, 0.8 * 0.9 * (1 - cos 22°) is about 0.052 m.
  pose.root_translation = glm::vec3(0.015f * s * c, 0.0f,
                                    -0.8f * leg * (1.0f - std::cos(glm::radians(22.0f * s * std::fabs(n)))));
  return pose;
}

RigPose blend_rig_poses(const RigPose& a, const RigPose& b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  RigPose pose;
  pose.root_translation = (1.0f - t) * a.root_translation + t * b.root_translation;
  for (size_t i = 0; i < kRigBoneCount; ++i)
    set_rig_rotation(pose, i, slerp_short(rig_rotation(a, i), rig_rotation(b, i), t));
  return pose;
}

std::string_view walk_source(const WalkState& walk) {
  // apply_walk_animation sets either the game walk or the note and clears the other, so having
  // neither means no load result has been stored yet.
  if (walk.game) return "game";
  if (walk.note) return "built-in";
  return "loading";
}

RigPose sample_walk_pose(const WalkState& walk, float leg) {
  const float s = smoothstep01(walk.weight);
  // A finished crossfade samples only the game walk. Without a game walk the built-in pose is used
  // whatever the blend still says.
  if (walk.game && walk.blend >= 1.0f) return sample_game_walk(*walk.game, walk.phase, s);
  const RigPose builtin = builtin_walk_pose(walk.phase, s, leg);
  if (walk.game && walk.blend > 0.0f) return blend_rig_poses(builtin, sample_game_walk(*walk.game, walk.phase, s), walk.blend);
  return builtin;
}

bool advance_walk(WalkState& walk, float dt, bool wanted) {
  // NaN is tested first because std::clamp would pass it through. After a half-second stall the
  // walk moves on by only 0.1 s.
  dt = std::isnan(dt) ? 0.0f : std::clamp(dt, 0.0f, kMaxStep);

  // crossfade toward the game walk, at once while the body stands
  const float target = walk.game ? 1.0f : 0.0f;
  if (walk.weight <= 0.0f) {
    walk.blend = target;
  } else {
    const float step = dt / kBlendSeconds;
    walk.blend = walk.blend < target ? std::min(walk.blend + step, target) : std::max(walk.blend - step, target);
  }

  float period = kBuiltinWalkPeriod;
  // The period switches halfway through the crossfade. Both walks share the phase, so this changes
  // the pace but does not make the pose jump.
  if (walk.game && walk.blend >= 0.5f) period = walk.game->walk.animation.duration;
  // A rejected duration leaves the previous period in place, which keeps a zero out of the
  // division in the phase step.
  if (std::isfinite(period) && period > kShortestPeriod) walk.period = period;

  walk.weight = wanted ? std::min(walk.weight + dt / kFadeInSeconds, 1.0f)
                       : std::max(walk.weight - dt / kFadeOutSeconds, 0.0f);

  if (walk.weight <= 0.0f) {
    // Resetting the phase makes the next walk start from the same point of the cycle.
    walk.phase = 0.0f;
    if (!walk.posed) return false;
    walk.posed.reset();
    return true;
  }
  const float s = smoothstep01(walk.weight);
  // The pace grows with the fade, from 0.4 of full speed to all of it. With a 1 s period, s = 0.5
  // and dt = 0.1, the phase moves 0.7 * 2π * 0.1, about 0.44 rad.
  walk.phase = wrap_phase(walk.phase + (0.4f + 0.6f * s) * kTwoPi / walk.period * dt);
  return false;
}

void reset_motion(Motion& motion) {
  motion.walk = WalkState{};
  motion.jiggle = JiggleState{};
  motion.garment.reset();
}

job::WalkLoaded walk_loader(const WalkJob& request) {
  const red4::PipelineContext context{settings::data_folder(), *request.runner, request.game};
  const red4::StatusFn log_walk_status = [](std::string_view text) { TVL_INFO(kAppLogTarget, "walk: {}", text); };
  auto loaded = red4::load_walk_animation(context, request.depot_path, log_walk_status);
  std::expected<GameWalk, std::string> result = std::unexpected(std::string());
  if (loaded) {
    // The label has to be made before the next line moves the animation out of `loaded`.
    std::string label = red4::walk_source_label(loaded->source);
    result = map_rig_to_tracks(std::move(*loaded), std::move(label));
  } else {
    result = std::unexpected(loaded.error().display());
  }
  return job::WalkLoaded{request.body_key, std::make_unique<std::expected<GameWalk, std::string>>(std::move(result))};
}

void start_walk_loader(App& app, WalkJob request) {
  // The callback wraps an error from the loader machinery in the same message type, so it too ends
  // as a note instead of leaving walk_source at "loading".
  start_body_loader(app, std::move(request), walk_loader, [](std::string key, std::string error) -> JobMessage {
    auto walk = std::make_unique<std::expected<GameWalk, std::string>>(std::unexpected(std::move(error)));
    return job::WalkLoaded{std::move(key), std::move(walk)};
  });
}

void apply_walk_animation(WalkState& walk, std::expected<GameWalk, std::string> result) {
  if (!result) {
    TVL_WARN(kPhysicsLogTarget, "walk: {}; the built-in walk plays instead", result.error());
    walk.game.reset();
    walk.note = std::move(result.error());
    return;
  }
  // Counts the rig bones that found a track; the log line must come before the move below empties
  // the result.
  const auto mapped = std::count_if(result->tracks.begin(), result->tracks.end(), [](const auto& t) { return t.has_value(); });
  TVL_INFO(kPhysicsLogTarget, "walk: the game's {} ({:.2f} s loop, {} of {} drivers)", result->label,
           result->walk.animation.duration, mapped, kRigBoneCount);
  walk.game = std::move(*result);
  walk.note.reset();
}

void apply_walk_loaded(App& app, job::WalkLoaded&& message) {
  // A message without a result is dropped as well, since the next line dereferences it.
  if (!loaded_body_is(app, message.body_key) || !message.walk) return;
  apply_walk_animation(app.preview.motion.walk, std::move(*message.walk));
}

}  // namespace tvl::app::preview
