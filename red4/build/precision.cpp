#include "red4/build/precision.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/base/log.h"
#include "red4/build/stage_routines.h"
#include "red4/pipeline/mesh.h"

namespace tvl::red4 {

glm::dvec3 mesh_grid_steps(const GlbMesh& mesh) {
  bool any = false;
  glm::vec3 lo(0.0f), hi(0.0f);
  for (const GlbPrimitive& primitive : mesh.primitives)
    for (const glm::vec3& p : primitive_positions(mesh, primitive)) {
      lo = any ? glm::min(lo, p) : p;
      hi = any ? glm::max(hi, p) : p;
      any = true;
    }
  return (glm::dvec3(hi) - glm::dvec3(lo)) / kMeshGridSteps;
}

bool change_below_precision(const GlbMesh& game, const GlbMesh& changed) {
  if (game.primitives.size() != changed.primitives.size()) return false;
  glm::dvec3 largest(0.0);
  for (std::size_t i = 0; i < game.primitives.size(); ++i) {
    const GlbPrimitive &a = game.primitives[i], &b = changed.primitives[i];
    if (a.vertex_count() != b.vertex_count() || a.indices != b.indices || a.uv0 != b.uv0 || a.uv1 != b.uv1)
      return false;
    const std::vector<glm::vec3> from = primitive_positions(game, a), to = primitive_positions(changed, b);
    for (std::size_t v = 0; v < from.size(); ++v)
      for (int axis = 0; axis < 3; ++axis) {
        const double change = std::abs(static_cast<double>(to[v][axis]) - static_cast<double>(from[v][axis]));
        // NaN never counts as below
        if (!(change <= largest[axis])) largest[axis] = std::isnan(change) ? INFINITY : change;
      }
  }
  const glm::dvec3 steps = mesh_grid_steps(game);
  for (int axis = 0; axis < 3; ++axis)
    if (!(largest[axis] == 0.0 || largest[axis] < steps[axis])) return false;
  return true;
}

std::optional<std::string> leave_out_below_precision(const PipelineContext& ctx, const BuildMesh& entry,
                                                     const StatusFn& status) {
  if (!entry.must_change) return std::nullopt;
  auto changed = read_mod_mesh_glb(entry.glb);
  if (!changed) return std::nullopt;
  auto exported = export_mesh_cached(ctx, entry.depot_path, status);
  if (!exported) return std::nullopt;
  auto game = load_exported_mesh(*exported);
  if (!game || !change_below_precision(*game, *changed)) return std::nullopt;
  std::string note = fmt::format(fmt::runtime(kBelowPrecisionNote), entry.depot_path);
  TVL_WARN(kPrecisionLogTarget, "{}", note);
  return note;
}

}  // namespace tvl::red4
