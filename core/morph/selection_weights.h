// Which vertices of one submesh a selection covers, each with its weight.
#pragma once

#include "core/config/slider_config.h"
#include "core/morph/submesh.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tvl::morph {

// One covered vertex; the weight is always above 0.
struct VertexWeight {
  uint32_t vertex = 0;  // index into the submesh's positions
  float weight = 0.0f;  // (0, 1] for the shapes, as given for an index list

  bool operator==(const VertexWeight&) const = default;
};

// The vertices of `positions` that `selection` covers: weight 1 in its core, falling by
// smoothstep across its soft band, absent outside. Shapes and All list vertices ascending,
// once each; an index list keeps its own order and repeats, unchecked against `positions`.
std::vector<VertexWeight> selection_weights(const config::Selection& selection, std::span<const Vec3> positions);

// The selection's f32 3-vector as a Vec3.
inline Vec3 to_vec3(const config::Float3& v) { return {v[0], v[1], v[2]}; }

}  // namespace tvl::morph
