// Geometry write-back: new positions (and optionally texture coordinates) written over a GLB
// file's old values in place, so everything else the file holds survives byte for byte; the
// authored normals of moved vertices turn with the local change of surface orientation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "red4/error.h"
#include "red4/glb/container.h"
#include "red4/glb/mesh.h"

namespace tvl::red4 {

// What a geometry write-back changes besides positions.
struct GlbWriteOptions {
  std::uint32_t uv_set = 0;  // 0: TEXCOORD_0, 1: TEXCOORD_1
  // Per primitive: nothing (keep its texture coordinates) or one pair per vertex.
  std::optional<std::vector<std::optional<std::vector<glm::vec2>>>> uvs;
};

// Writes new positions (game axes, one list per primitive) and options' texture coordinates
// into copies of the mesh's document and BIN; the GlbMesh is not changed. Unmoved primitives
// keep their positions, bounds and normals as they are.
Red4Result<GlbContainer> apply_geometry(const GlbMesh& mesh, const MorphedPositions& positions,
                                        const GlbWriteOptions& options);

// apply_geometry joined into the bytes of a new GLB file.
Red4Result<std::vector<std::uint8_t>> write_glb_geometry(const GlbMesh& mesh, const MorphedPositions& positions,
                                                         const GlbWriteOptions& options);

// write_glb_geometry with positions only.
Red4Result<std::vector<std::uint8_t>> write_glb_positions(const GlbMesh& mesh, const MorphedPositions& positions);

// Weld group per vertex: vertices in the same 0.01 mm cell (coordinates times 100000, rounded
// half away from zero, saturated to i32) share a group; groups are numbered by first appearance.
std::vector<std::uint32_t> weld_ids(std::span<const glm::vec3> positions);

// Per vertex the sum of the face vectors (B - A) x (C - A), not normalised, of every whole
// triangle touching its weld group. Triangles with an index out of range are skipped.
std::vector<glm::vec3> welded_normal_sums(std::span<const glm::vec3> positions, std::span<const std::uint32_t> indices,
                                          std::span<const std::uint32_t> weld, std::size_t group_count);

// New normals for moved positions: each authored normal turns by the shortest-arc rotation
// from its weld group's old face normal to the new one, and is kept exactly as authored where
// that orientation did not change. All inputs in the same axes, one entry per vertex.
std::vector<glm::vec3> transfer_normals(std::span<const glm::vec3> old_positions,
                                        std::span<const glm::vec3> new_positions,
                                        std::span<const std::uint32_t> indices, std::span<const glm::vec3> normals);

}  // namespace tvl::red4
