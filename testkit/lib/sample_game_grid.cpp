#include "testkit/lib/sample_game_grid.h"

#include <algorithm>
#include <cmath>

namespace tvl::testkit {

namespace {

// One axis: the grid index in double precision, where the step's float rounding cannot reach,
// and back; index 0 gives `lo` and index 65,535 `hi` exactly.
float snap_axis(float value, float lo, float hi) {
  const double extent = static_cast<double>(hi) - static_cast<double>(lo);
  if (!(extent > 0.0) || !std::isfinite(value)) return value;
  // a value outside the box (a mesh stored on another mesh's grid) lands on the grid extended
  const double index = std::round((static_cast<double>(value) - lo) / extent * kMeshGridSteps);
  return static_cast<float>(static_cast<double>(lo) + index * extent / kMeshGridSteps);
}

}  // namespace

std::optional<MeshGridBox> mesh_grid_box(std::span<const std::vector<glm::vec3>> lists) {
  std::optional<MeshGridBox> box;
  for (const std::vector<glm::vec3>& list : lists)
    for (const glm::vec3& p : list) {
      if (!box) {
        box = MeshGridBox{p, p};
        continue;
      }
      for (int axis = 0; axis < 3; ++axis) {
        box->min[axis] = std::min(box->min[axis], p[axis]);
        box->max[axis] = std::max(box->max[axis], p[axis]);
      }
    }
  return box;
}

glm::vec3 snap_to_mesh_grid(glm::vec3 p, const MeshGridBox& box) {
  return {snap_axis(p.x, box.min.x, box.max.x), snap_axis(p.y, box.min.y, box.max.y),
          snap_axis(p.z, box.min.z, box.max.z)};
}

void snap_lists_to_mesh_grid(std::span<std::vector<glm::vec3>> lists) {
  const auto box = mesh_grid_box(lists);
  if (!box) return;
  for (std::vector<glm::vec3>& list : lists)
    for (glm::vec3& p : list) p = snap_to_mesh_grid(p, *box);
}

}  // namespace tvl::testkit
