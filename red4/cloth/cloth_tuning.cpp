// Cloth tuning from the intensity: a softer pull and a wider cone the higher it is.
#include "red4/cloth/cloth_tuning.h"

#include <algorithm>
#include <cmath>

namespace tvl::red4 {

namespace {
constexpr float kMinIntensity = 0.05f;
constexpr float kMaxIntensity = 2.0f;
}  // namespace

ClothTuning cloth_tuning(float intensity) {
  float i = intensity >= kMinIntensity ? intensity : kMinIntensity;  // NaN fails the test too
  i = std::min(i, kMaxIntensity);
  ClothTuning tuning;
  tuning.pull_force_factor = std::clamp(20.0f / i, 6.0f, 80.0f);
  tuning.damping = 4.0f * std::sqrt(tuning.pull_force_factor / 20.0f);
  tuning.mass = 0.8f;
  tuning.ellipsoid_radius = std::clamp(0.05f * std::pow(i, 0.75f), 0.02f, 0.1f);
  tuning.cone_half_angle = std::clamp(15.0f * i + 30.0f, 25.0f, 60.0f);
  tuning.gravity = 9.81f;
  tuning.collision_capsule_radius = 0.012f;
  return tuning;
}

}  // namespace tvl::red4
