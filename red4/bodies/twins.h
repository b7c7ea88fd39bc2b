// Twin meshes: meshes cut from the same surface as a body and sharing its texture layout
// (flat legs, first-person arms and torso). Each twin vertex is paired with a body vertex
// through their texture coordinates and follows that vertex's displacement, turned by the
// local rotation from the body's neighbourhood to the twin's; unpaired vertices near paired
// ones take a faded average of their displacements.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <glm/mat3x3.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "red4/glb/mesh.h"

namespace tvl::red4 {

// One paired twin vertex.
struct TwinPair {
  std::uint32_t twin_submesh = 0;
  std::uint32_t twin_vertex = 0;
  std::uint32_t body_submesh = 0;
  std::uint32_t body_vertex = 0;
  // Turns a displacement of the body's neighbourhood into one of the twin's; stored by
  // columns (column 0 multiplies x). The identity when no rotation was found.
  glm::mat3 rotation{1.0f};

  bool operator==(const TwinPair&) const = default;
};

// A twin submesh and the body submesh it follows.
struct TwinSubmeshPair {
  std::uint32_t twin_submesh = 0;
  std::uint32_t body_submesh = 0;
};

// A paired twin vertex's rest position and the displacement it took.
struct RestDisplacement {
  glm::vec3 rest{0.0f};
  glm::vec3 displacement{0.0f};
};

// How far, in first-set texture units, a body vertex may lie from a twin vertex to pair.
inline constexpr float kTwinPairingReach = 0.002f;
// How far from a paired twin vertex (metres) an unpaired one still follows.
inline constexpr float kTwinSpreadRadius = 0.01f;

// Pairs each vertex of the listed twin submeshes with the body vertex of the paired submesh
// nearest in the first texture set (the twin's coordinates less `uv_offset`), within
// kTwinPairingReach; among the 4 nearest within reach the one nearest in 3-D wins. Pairs of a
// submesh missing from either mesh, or without a first texture set, are skipped. Each pair
// gets the rotation of its 10 nearest pairs by body position. Empty when nothing paired.
std::vector<TwinPair> pair_twin_vertices(const GlbMesh& twin, const GlbMesh& body, std::span<const TwinSubmeshPair> submesh_pairs,
                                         glm::vec2 uv_offset);

// The rotation that best turns the listed pairs' body offsets from their mean onto their twin
// offsets (the orthogonal polar factor of the cross-covariance); the identity when the points
// coincide, the iteration meets a singular matrix, the result is a reflection, or an index lies
// past either list.
glm::mat3 neighbourhood_rotation(std::span<const std::uint32_t> neighbours, std::span<const glm::vec3> body_positions,
                                 std::span<const glm::vec3> twin_positions);

// The twin's positions after the body moved from `body_game` to `body_shaped` (per body
// submesh): paired vertices take their body vertex's turned displacement, the others
// spread_displacements of those within kTwinSpreadRadius. Pairs naming a vertex that is not in
// the given lists are passed over.
MorphedPositions move_twin_vertices(std::span<const TwinPair> pairs, std::span<const Submesh> twin,
                                    std::span<const std::vector<glm::vec3>> body_game,
                                    std::span<const std::vector<glm::vec3>> body_shaped);

// Every twin vertex moved by the displacements of its 6 nearest rest positions: within 1e-4 m
// of the nearest a copy of its displacement, else their inverse-square-weighted mean faded by
// a smoothstep to nothing at `radius`. Positions unchanged when no displacement is longer than
// 1e-7 m.
MorphedPositions spread_displacements(std::span<const Submesh> twin, std::span<const RestDisplacement> moved, float radius);

}  // namespace tvl::red4
