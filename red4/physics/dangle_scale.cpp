// Dangle scaling. The factors follow how a dangle particle reacts: a stronger jiggle is a weaker
// pull back to the bone, and a bigger region is heavier and reaches further.
#include "red4/physics/dangle_scale.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "red4/morphtarget/json.h"

namespace tvl::red4 {

namespace {

// The game's own values belong to a multiplier of 0.4.
constexpr float kNeutralMultiplier = 0.4f;

// The bone name of a particle or constraint: "/bone/name/$value", empty when there is none.
std::string_view bone_name(const Json& object) {
  // The returned view borrows the text inside the tree, so it holds only while that name is left
  // unchanged; the scaling below writes numbers only.
  const Json* name = find_json_pointer(object, "/bone/name/$value");
  return name && name->is_string() ? std::string_view(name->get_ref<const std::string&>()) : std::string_view();
}

std::string_view type_of(const Json& object) {
  const auto it = object.find("$type");
  return it != object.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                               : std::string_view();
}

}  // namespace

bool breast_joint_predicate(std::string_view name) { return name.find("chest_front") != std::string_view::npos; }

// A substring test, so one word covers both sides: "l_leg_buttock_mscl_JNT" and
// "r_leg_buttock_mscl_JNT" pass, an empty name does not.
bool glute_joint_predicate(std::string_view name) { return name.find("buttock") != std::string_view::npos; }

DangleScale compute_dangle_scale(float multiplier, float size_ratio) {
  // NaN needs its own check because std::max(NaN, 0.0f) returns its first argument, the NaN.
  const float m = std::isnan(multiplier) ? 0.0f : std::max(multiplier, 0.0f);
  float intensity = m / kNeutralMultiplier;
  // The floor keeps the division below finite: a multiplier of 0 gives intensity 0.05, whose
  // inverse 20 is then clamped to 2.5.
  if (intensity < 0.05f) intensity = 0.05f;
  float size = size_ratio;
  if (size < 0.5f) size = 0.5f;
  if (size > 3.0f) size = 3.0f;
  DangleScale scale;
  scale.radius_scale = size * std::sqrt(intensity);
  // Multiplier 0.8 gives intensity 2 and pull 0.5. The bounds are reached at multipliers 1.6
  // (0.25) and 0.16 (2.5); beyond them only the radius still follows the multiplier.
  scale.pull_scale = std::clamp(1.0f / intensity, 0.25f, 2.5f);
  // The clamp is narrower than the size range allows: size 0.5 would give 0.35 and size 3 about
  // 5.2.
  scale.mass_scale = std::clamp(std::pow(size, 1.5f), 0.5f, 4.0f);
  // Tested on the multiplier itself, since the floored intensity can no longer tell 0 from 0.02.
  scale.enabled = m > 0.01f;
  return scale;
}

// Values are multiplied in place, so walking the same tree twice applies the factors twice.
JsonObjectVisitor scale_dangle_parameters(JointNameTest test, const DangleScale& scale) {
  const DangleScale* factors = &scale;
  return [test, factors](Json& object) {
    const DangleScale& s = *factors;
    const std::string_view type = type_of(object);
    if (type == "animDyngParticle") {
      if (!test(bone_name(object))) return;
      scale_json_number(object, "pullForceFactor", s.pull_scale);
      // For a spring, damping relative to sqrt(pull * mass) sets how fast it settles; this factor
      // keeps that ratio. Pull 0.25 with mass 4 leaves damping as it was.
      scale_json_number(object, "damping", std::sqrt(s.pull_scale * s.mass_scale));
      scale_json_number(object, "mass", s.mass_scale);
    } else if (type == "animDyngParticlesContainer") {
      // Gravity belongs to the whole container, so a single matching particle is enough to rescale
      // it. The test reads names only, so it does not matter whether the particles were scaled
      // before.
      if (container_has_region_particle(object, test))
        scale_json_number(object, "gravityWS", s.pull_scale / s.mass_scale);
    } else if (type == "animDyngConstraintEllipsoid") {
      if (!test(bone_name(object))) return;
      scale_json_number(object, "constraintRadius", s.radius_scale);
      // The limit's centre offset grows with its radius, which keeps an off-centre ellipsoid in
      // proportion. The radius is already written when a missing transform ends the step here.
      const auto transform = object.find("ellipsoidTransformLS");
      if (transform == object.end() || !transform->is_object()) return;
      const auto translation = transform->find("Translation");
      if (translation == transform->end() || !translation->is_object()) return;
      for (const char* axis : {"X", "Y", "Z"}) scale_json_number(*translation, axis, s.radius_scale);
    }
  };
}

bool container_has_region_particle(const Json& container, JointNameTest test) {
  if (!container.is_object()) return false;
  const auto particles = container.find("particles");
  if (particles == container.end() || !particles->is_array()) return false;
  // An item that is not an object is tested under an empty name, which both region tests reject.
  for (const Json& particle : *particles)
    if (test(particle.is_object() ? bone_name(particle) : std::string_view())) return true;
  return false;
}

void scale_json_number(Json& object, std::string_view member, float factor) {
  if (!object.is_object()) return;
  const auto it = object.find(member);
  if (it == object.end() || !it->is_number()) return;
  // An infinite product is stored as null because JSON has no number for it; a later call then
  // skips the member as non-numeric.
  const double product = it->get<double>() * static_cast<double>(factor);
  *it = std::isfinite(product) ? Json(product) : Json(nullptr);
}

}  // namespace tvl::red4
