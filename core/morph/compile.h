// Compiling a slider-set profile against one body mesh into a MorphModel.
#pragma once

#include "core/config/config_error.h"
#include "core/config/slider_config.h"
#include "core/morph/morph_model.h"

#include <cstdint>
#include <expected>
#include <vector>

namespace tvl::morph {

// For a body the profile names: refuses a mesh whose per-submesh vertex counts differ from a
// non-empty `vertex_counts`, then compiles. The mesh becomes the model's base.
std::expected<MorphModel, config::ConfigError> compile_morph_for_authored_mesh(const config::SliderConfig& slider_set,
                                                                              size_t profile_index,
                                                                              std::vector<Submesh> mesh);

// For any other body: refuses profiles that address vertices by number (index selections,
// delta operations), then compiles.
std::expected<MorphModel, config::ConfigError> compile_morph_for_other_mesh(const config::SliderConfig& slider_set,
                                                                           size_t profile_index,
                                                                           std::vector<Submesh> mesh);

// The common compile: welds the mesh, weighs the seams and turns every keyframe's operations
// into sparse offsets. Refuses a profile number out of range and a triangle index beyond its
// submesh.
std::expected<MorphModel, config::ConfigError> compile_morph(const config::SliderConfig& slider_set,
                                                            size_t profile_index, std::vector<Submesh> mesh);

// Two neighbouring keys (or rows) that bracket a value, and the fraction t in [0, 1) of the way
// from the lower to the upper. `lower` == `upper` with t = 0 at and beyond the ends.
struct Bracket {
  size_t lower = 0;
  size_t upper = 0;
  float t = 0.0f;
};

// Brackets `value`, first clamped to [min, max], among `list` (ascending `.at`, not empty).
template <class Keyed>
Bracket bracket_at(const std::vector<Keyed>& list, float value, float min, float max) {
  float x = value;
  if (x < min) x = min;
  if (x > max) x = max;
  const size_t last = list.size() - 1;
  if (x <= list.front().at) return {0, 0, 0.0f};
  if (x >= list[last].at) return {last, last, 0.0f};
  // the first entry above x, by bisection
  size_t lo = 0, hi = last;
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (list[mid].at <= x) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return {lo, hi, (x - list[lo].at) / (list[hi].at - list[lo].at)};
}

// The bracket of `value` among a slider's keys, within the slider's range.
inline Bracket key_segment(const CompiledSlider& slider, float value) {
  return bracket_at(slider.keys, value, slider.min, slider.max);
}

// The vertex count of each submesh, in order.
std::vector<uint32_t> submesh_vertex_counts(const std::vector<Submesh>& mesh);

}  // namespace tvl::morph
