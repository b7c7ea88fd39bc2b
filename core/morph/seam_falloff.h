// Seam weights: how far each body vertex may follow the sliders, 0 on fixed submeshes and at
// the open borders of the movable ones, rising by smoothstep to 1 at `seam_falloff` metres.
#pragma once

#include "core/morph/submesh.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tvl::morph {

// One weight list per submesh, one weight per vertex, each in [0, 1]. Fixed numbers that
// match no submesh are ignored. Triangles naming a vertex that does not exist are skipped.
std::vector<std::vector<float>> compute_seam_weights(const std::vector<Submesh>& mesh, float seam_falloff,
                                                     std::span<const uint32_t> fixed_submeshes);

// 0.0 for every vertex of a fixed submesh, 1.0 for every other vertex.
std::vector<std::vector<float>> fill_movable_weights(const std::vector<Submesh>& mesh,
                                                     std::span<const uint32_t> fixed_submeshes);

}  // namespace tvl::morph
