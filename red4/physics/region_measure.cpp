/*
 * Measures how far the vertices of a body region lie from the joints that drive them, and compares
 * two such measures as a ratio. One pass pairs the positions given by the caller with the skin
 * influences of the mesh, primitive by primitive and vertex by vertex, so both must follow the
 * same order. A vertex counts through its dominant influence alone. Both ratio functions measure
 * the shaped or measured side first and skip the other side when that one counts no vertex.
 */
#include "red4/physics/region_measure.h"

#include <algorithm>
#include <cmath>
#include <compare>

namespace tvl::red4 {

namespace {

// The influence with the largest weight by total order, the later of equal ones; none for an
// empty list.
const Influence* dominant_influence(std::span<const Influence> influences) {
  const Influence* best = nullptr;
  for (const Influence& influence : influences) {
    // The total order ranks every pair of floats, NaN included, so the choice never depends on an
    // unordered comparison.
    if (best == nullptr || std::strong_order(influence.weight, best->weight) >= 0) best = &influence;
  }
  return best;
}

}  // namespace

RegionDistance region_rms_distance(const GlbMesh& mesh, RegionPositions positions, JointNameTest test) {
  const std::vector<SkinJoint> joints = skin_joint_names(mesh);
  const std::vector<std::optional<InfluenceLists>> influences = submesh_influences(mesh);
  std::uint64_t count = 0;
  double sum = 0.0;
  // Primitives or vertices present on one side only are left out.
  const std::size_t primitives = std::min(positions.size(), influences.size());
  for (std::size_t p = 0; p < primitives; ++p) {
    if (!influences[p]) continue;
    const InfluenceLists& lists = *influences[p];
    const std::vector<glm::vec3>& points = positions[p];
    const std::size_t vertices = std::min(points.size(), lists.size());
    for (std::size_t v = 0; v < vertices; ++v) {
      const Influence* dominant = dominant_influence(lists[v]);
      if (dominant == nullptr) continue;
      // Checked before the joint is indexed. Weights 0.4, 0.35 and 0.25 have no influence reaching
      // half, so that vertex is not counted.
      if (dominant->joint >= joints.size() || dominant->weight < 0.5f) continue;
      const SkinJoint& joint = joints[dominant->joint];
      if (!test(joint.name)) continue;
      const float dx = points[v].x - joint.translation.x;
      const float dy = points[v].y - joint.translation.y;
      const float dz = points[v].z - joint.translation.z;
      const float squared = dx * dx + dy * dy + dz * dz;
      ++count;
      sum += static_cast<double>(squared);
    }
  }
  // Avoids dividing by zero. Squared distances 9 and 16 would give sqrt(25 / 2), about 3.54.
  if (count == 0) return {};
  return {count, static_cast<float>(std::sqrt(sum / static_cast<double>(count)))};
}

float body_region_size_ratio(const GlbMesh& mesh, RegionPositions game, RegionPositions shaped, JointNameTest test) {
  const RegionDistance measured = region_rms_distance(mesh, shaped, test);
  if (measured.count == 0) return 1.0f;
  const RegionDistance reference = region_rms_distance(mesh, game, test);
  // Written as a negation so that a NaN also gives 1. A reference without vertices has rms 0 and
  // ends here too.
  if (!(reference.rms > 0.0f)) return 1.0f;
  return measured.rms / reference.rms;
}

std::optional<float> mesh_region_size_ratio(const GlbMesh& reference_mesh, RegionPositions reference,
                                            const GlbMesh& measured_mesh, RegionPositions measured,
                                            JointNameTest test) {
  const RegionDistance side = region_rms_distance(measured_mesh, measured, test);
  // None tells the caller that the region is absent, which a ratio of 1 would hide.
  if (side.count == 0) return std::nullopt;
  const RegionDistance base = region_rms_distance(reference_mesh, reference, test);
  if (!(base.rms > 0.0f)) return 1.0f;
  return side.rms / base.rms;
}

}  // namespace tvl::red4
