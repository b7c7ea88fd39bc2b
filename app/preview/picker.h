// Vertex picking: the vertex of the shown body that a click on the 3D view points at, by a
// Möller–Trumbore ray test over the first-LOD submeshes and the nearest corner of the
// closest triangle hit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "app/render/panel.h"

namespace tvl::app::preview {

// A picked vertex: its submesh in the body's submesh list, its index in that submesh, and
// the point of the triangle the ray hit (metres, z up).
struct PickHit {
  size_t submesh = 0;
  uint32_t vertex = 0;
  float point[3] = {};
};

// The closest triangle along `ray` over the submeshes the mask shows (a submesh past the
// mask's end counts as shown), and of its corners the one nearest to the hit point. Only
// the first min(positions, indices) submeshes take part; positions hold 3 floats a vertex,
// indices u32 triples (a trailing partial triple is ignored). Ties go to the earlier
// submesh, triangle and corner. Every index must lie below its submesh's vertex count.
std::optional<PickHit> pick_vertex(const PickRay& ray, std::span<const std::span<const float>> positions,
                                   std::span<const std::span<const uint32_t>> indices,
                                   std::span<const uint8_t> first_lod_mask);

}  // namespace tvl::app::preview
