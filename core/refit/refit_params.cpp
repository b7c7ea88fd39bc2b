// Clamp of stored fit settings: projects and agents hand in any numbers.
#include "core/refit/refit_params.h"

#include <algorithm>
#include <cmath>

namespace tvl::refit {

// Pulls each fit setting into its range separately, except that the falloff's end depends on its
// already limited start.
RefitParams clamp_refit_params(const RefitParams& params) {
  const RefitParams defaults;
  // std::clamp would hand a NaN straight back, since both its comparisons are false.
  const auto finite_or = [](float value, float fallback) { return std::isfinite(value) ? value : fallback; };
  RefitParams out;
  out.neighbors = std::clamp<uint64_t>(params.neighbors, 1, 64);
  out.falloff_start = std::clamp(finite_or(params.falloff_start, defaults.falloff_start), 0.0f, 2.0f);
  // Needs out.falloff_start set first; a start of 0.5 with an end of 0.3 gives 0.501, so the
  // falloff band never collapses or inverts.
  out.falloff_end = std::clamp(finite_or(params.falloff_end, defaults.falloff_end), out.falloff_start + 0.001f, 4.0f);
  out.smooth_iterations = std::min<uint32_t>(params.smooth_iterations, 64);
  out.min_gap = std::clamp(finite_or(params.min_gap, defaults.min_gap), 0.0f, 0.1f);
  out.collision_passes = std::min<uint32_t>(params.collision_passes, 10);
  return out;
}

}  // namespace tvl::refit
