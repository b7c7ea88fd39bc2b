// The dangle values every particle of every cloth graph shares, derived from the wardrobe's
// physics intensity (1 is the tuned amount). All arithmetic is f32, as the graph stores it.
#pragma once

namespace tvl::red4 {

struct ClothTuning {
  float pull_force_factor = 20.0f;          // free particles' pull back to the pose
  float damping = 4.0f;                     // free particles' damping
  float mass = 0.8f;                        // free particles' mass
  float ellipsoid_radius = 0.05f;           // metres, each ellipsoid constraint
  float cone_half_angle = 45.0f;            // degrees, each cone constraint
  float gravity = 9.81f;                    // m/s^2, the particles container
  float collision_capsule_radius = 0.012f;  // metres, free particles
  bool operator==(const ClothTuning&) const = default;
};

// The tuning of an intensity: raised to at least 0.05 (a NaN counts as 0.05), then lowered to
// at most 2, so 0 gives the stiffest cloth and anything past 2 the loosest.
ClothTuning cloth_tuning(float intensity);

}  // namespace tvl::red4
