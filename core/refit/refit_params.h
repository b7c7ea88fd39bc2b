// The user's garment fit setting per body group, and its sanitising clamp.
#pragma once

#include <cstdint>

namespace tvl::refit {

// Fit setting of the garment refit; lengths in metres.
struct RefitParams {
  uint64_t neighbors = 8;          // nearest base-body vertices a garment vertex averages over
  float falloff_start = 0.12f;     // closer than this: follows the body fully
  float falloff_end = 0.35f;       // this far or farther: does not follow; smoothstep between
  uint32_t smooth_iterations = 4;  // smoothing passes over the transferred displacements
  float min_gap = 0.002f;          // least room the push-out leaves (never below 0.0005 in use)
  uint32_t collision_passes = 3;   // push-out passes after the first

  bool operator==(const RefitParams&) const = default;
};

// A copy limited to the usable ranges; a non-finite length first becomes its default.
RefitParams clamp_refit_params(const RefitParams& params);

}  // namespace tvl::refit
