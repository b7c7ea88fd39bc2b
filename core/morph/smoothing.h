// Late steps of evaluation on the welded body: smoothing a group's offsets, and relaxing the
// offsets around faces the shaping turned inside out.
#pragma once

#include "core/config/slider_config.h"
#include "core/morph/morph_model.h"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tvl::morph {

// One group smoothed in an evaluation: its plain sliders' offsets gather in `accumulator`.
struct SmoothingJob {
  std::string group;
  float amount = 0.0f;  // smoothing passes, fractional
  config::SmoothMethod method = config::SmoothMethod::laplacian;
  std::vector<std::vector<Vec3>> accumulator;  // shaped like the base
};

// Smooths the job's offsets over the welded mesh (normal and tangent parts apart, on the
// moved vertices and a few rings around them) and adds them to `result`; appends the welded
// vertices it added to (each once) to `written` when given.
void smooth_group_offsets(const WeldedMesh& welded, const SmoothingJob& job, MorphedPositions& result,
                          std::vector<uint32_t>* written = nullptr);

// Relaxes the offsets around faces turned by more than 120 degrees from the base, at most 120
// sweeps, and writes the corrected vertices into `result`.
void repair_inverted_triangles(const MorphModel& model, MorphedPositions& result);

// The same when no welded vertex outside `moved` (each listed once) differs from the base, on
// a body whose base positions are all finite: an untouched face keeps its base normal, so
// only the faces around `moved` and those turned over at rest are looked at. Returns the
// welded vertices it wrote.
std::vector<uint32_t> repair_inverted_triangles(const MorphModel& model, MorphedPositions& result,
                                                std::span<const uint32_t> moved);

// The faces that count as turned over with every offset zero (their base normal comes from
// their own vertices, the welded positions from the last vertex welded in), ascending.
std::vector<uint32_t> faces_inverted_at_rest(const WeldedMesh& welded);

// New offsets of the region's vertices (weight above 0, with neighbours), each halfway toward
// its neighbours' mean scaled by its seam weight, all from the same offsets.
std::vector<std::pair<uint32_t, Vec3>> relax_offsets(const WeldedMesh& welded, std::span<const Vec3> offsets,
                                                     std::span<const uint32_t> region);

}  // namespace tvl::morph
