// How far a body region reaches from its joints: the root mean square distance of the vertices
// that a region's joints mainly drive, and the ratio of that size between a shaped body and the
// game body. The build scales the breast and glute dangles by these ratios.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>
#include <glm/vec3.hpp>
#include "red4/glb/mesh.h"
#include "red4/physics/dangle_scale.h"

namespace tvl::red4 {

// Per primitive of a mesh, its vertex positions (game axes), in primitive order.
using RegionPositions = std::span<const std::vector<glm::vec3>>;

// The vertices counted for a region and their rms distance from their joints.
struct RegionDistance {
  std::uint64_t count = 0;
  float rms = 0.0f;

  bool operator==(const RegionDistance&) const = default;
};

// Over the vertices whose dominant influence (the largest weight by f32 total order, the later
// of equal weights) weighs at least 0.5 and lies on a joint of the first skin passing `test`:
// the count, and sqrt(sum / count) of the squared distances (each in f32, summed in f64) from
// vertex to joint; 0 for no vertex.
RegionDistance region_rms_distance(const GlbMesh& mesh, RegionPositions positions, JointNameTest test);

// The region's rms in the shaped positions over that in the game positions, both over the same
// mesh's skin; 1 when the shaped side counts no vertex or the game side's rms is not above 0.
float body_region_size_ratio(const GlbMesh& mesh, RegionPositions game, RegionPositions shaped, JointNameTest test);

// The same with a mesh and skin on each side: none when the measured side counts no vertex,
// 1 when the reference's rms is not above 0.
std::optional<float> mesh_region_size_ratio(const GlbMesh& reference_mesh, RegionPositions reference,
                                            const GlbMesh& measured_mesh, RegionPositions measured,
                                            JointNameTest test);

}  // namespace tvl::red4
