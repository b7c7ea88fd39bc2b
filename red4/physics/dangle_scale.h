// Dangle scaling: one region's jiggle multiplier and size ratio turned into factors on the
// dangle objects of an animation graph (particles, their container's gravity, ellipsoid
// limits), and the joint-name tests that pick a region's bones.
#pragma once

#include <array>
#include <string_view>

#include "core/base/json.h"
#include "red4/physics/resource_json.h"

namespace tvl::red4 {

// Whether a joint or bone name belongs to a region; a plain function of the name.
using JointNameTest = bool (*)(std::string_view name);

// Breast joints: the name contains "chest_front" (exact case).
bool breast_joint_predicate(std::string_view name);
// Glute joints: the name contains "buttock" (exact case).
bool glute_joint_predicate(std::string_view name);

// The joints of the glute region, in this order.
inline constexpr std::array<std::string_view, 2> GLUTE_JOINTS = {"l_leg_buttock_mscl_JNT", "r_leg_buttock_mscl_JNT"};

// The factors of one region. A multiplier of 0.4 with size 1 keeps the game's own values.
struct DangleScale {
  float radius_scale = 1.0f;  // size * sqrt(intensity): ellipsoid limits
  float pull_scale = 1.0f;    // 1 / intensity in 0.25 .. 2.5: pull force, damping, gravity
  float mass_scale = 1.0f;    // size^1.5 in 0.5 .. 4.0: mass, damping, gravity
  bool enabled = false;       // the multiplier (negative taken as 0) is above 0.01
};

// The factors of a multiplier and a size ratio, all in f32: intensity = max(multiplier, 0) / 0.4
// raised to 0.05, size = the ratio in 0.5 .. 3.0.
DangleScale compute_dangle_scale(float multiplier, float size_ratio);

// The visitor that scales the dangle objects of one region: particles and ellipsoid limits
// whose bone passes `test`, containers holding such a particle. `scale` is borrowed and must
// outlive the walk.
JsonObjectVisitor scale_dangle_parameters(JointNameTest test, const DangleScale& scale);

// Whether a particles container's "particles" hold one whose bone name passes `test`.
bool container_has_region_particle(const Json& container, JointNameTest test);

// Multiplies a numeric member by `factor` (widened to f64) in place, written as a floating-point
// number (null when not finite); a missing or non-numeric member is left alone.
void scale_json_number(Json& object, std::string_view member, float factor);

}  // namespace tvl::red4
