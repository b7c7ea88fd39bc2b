/*
 * Decides whether a build's mesh differs enough from the game mesh it replaces to be worth
 * importing. judge_mesh_content finds the glTF beside the mesh's source, reads both meshes and
 * hands them to compare_mesh_content; unchanged_mesh_note turns the verdict into text. The
 * comparison first requires the same structure, then holds the largest move on each axis against
 * the step from mesh_grid_steps. Doubt falls to Changed: a glTF that is missing or unreadable, or
 * a NaN position, keeps the mesh in the build.
 */
#include "red4/pipeline/mesh_precision.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/base/text.h"
#include "red4/game/depot_path.h"
#include "red4/pipeline/mesh.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

glm::dvec3 mesh_grid_steps(const GlbMesh& mesh) {
  // The first position sets both corners. Starting from the zero vectors would pull the origin
  // into the box: x from 2 to 4 would measure 4 instead of 2.
  bool any = false;
  glm::vec3 lo(0.0f), hi(0.0f);
  for (const GlbPrimitive& primitive : mesh.primitives)
    for (const glm::vec3& p : primitive_positions(mesh, primitive)) {
      lo = any ? glm::min(lo, p) : p;
      hi = any ? glm::max(hi, p) : p;
      any = true;
    }
  return (glm::dvec3(hi) - glm::dvec3(lo)) / 2.0 / kMeshGridHalfSteps;
}

MeshContentChange compare_mesh_content(const GlbMesh& game, const GlbMesh& changed) {
  // Primitives are paired by index, so equal counts must be settled before the loop, and the same
  // primitives in another order count as Changed.
  if (game.primitives.size() != changed.primitives.size() || skin_joint_names(game) != skin_joint_names(changed))
    return MeshContentChange::Changed;
  glm::dvec3 largest(0.0);
  for (std::size_t i = 0; i < game.primitives.size(); ++i) {
    const GlbPrimitive &a = game.primitives[i], &b = changed.primitives[i];
    // a skin that gained bones (cloth) changes the mesh although no position moves
    if (a.vertex_count() != b.vertex_count() || a.indices != b.indices || a.uv0 != b.uv0 || a.uv1 != b.uv1 ||
        a.influences != b.influences)
      return MeshContentChange::Changed;
    const std::vector<glm::vec3> from = primitive_positions(game, a), to = primitive_positions(changed, b);
    for (std::size_t v = 0; v < from.size(); ++v)
      for (int axis = 0; axis < 3; ++axis) {
        // NaN is stored as infinity because a stored NaN would be overwritten by the next vertex's
        // change; infinity stays and fails the step test below.
        const double change = std::abs(static_cast<double>(to[v][axis]) - static_cast<double>(from[v][axis]));
        // NaN never counts as below
        if (!(change <= largest[axis])) largest[axis] = std::isnan(change) ? INFINITY : change;
      }
  }
  if (largest == glm::dvec3(0.0)) return MeshContentChange::Unchanged;
  const glm::dvec3 steps = mesh_grid_steps(game);
  // With an extent of 2 the step is 1 / 32,767, about 0.0000305: a move of 0.00002 stays below it,
  // 0.00004 does not. A flat axis has step 0, hence the separate test for no move.
  for (int axis = 0; axis < 3; ++axis)
    if (!(largest[axis] == 0.0 || largest[axis] < steps[axis])) return MeshContentChange::Changed;
  return MeshContentChange::BelowPrecision;
}

bool change_below_precision(const GlbMesh& game, const GlbMesh& changed) {
  return compare_mesh_content(game, changed) != MeshContentChange::Changed;
}

std::optional<fs::path> replaced_mesh_glb(const BuildMesh& mesh) {
  // the depot path's parts against the last parts of the source's path
  const fs::path relative = depot_to_local_path(fs::path(), mesh.depot_path);
  std::vector<std::string> wanted, have;
  for (const fs::path& part : relative) wanted.push_back(ascii_lower(part.string()));
  for (const fs::path& part : mesh.source) have.push_back(ascii_lower(part.string()));
  // The size test keeps the backward comparison from running past the start of `have`.
  if (wanted.empty() || wanted.size() > have.size() ||
      !std::equal(wanted.rbegin(), wanted.rend(), have.rbegin()))
    return std::nullopt;
  fs::path glb = fs::path(mesh.source).replace_extension("glb");
  std::error_code ec;
  if (!fs::is_regular_file(glb, ec)) return std::nullopt;
  return glb;
}

std::optional<std::string> unchanged_mesh_note(MeshContentChange change, std::string_view depot_path) {
  switch (change) {
    case MeshContentChange::Changed: return std::nullopt;
    case MeshContentChange::BelowPrecision: return fmt::format(fmt::runtime(kBelowPrecisionNote), depot_path);
    case MeshContentChange::Unchanged: return fmt::format(fmt::runtime(kUnchangedNote), depot_path);
  }
  return std::nullopt;
}

MeshContentChange judge_mesh_content(const BuildMesh& mesh) {
  const std::optional<fs::path> replaced = replaced_mesh_glb(mesh);
  if (!replaced) return MeshContentChange::Changed;
  auto game = read_glb_mesh_file(*replaced);
  if (!game) return MeshContentChange::Changed;
  auto bytes = read_glb_source(mesh.glb);
  if (!bytes) return MeshContentChange::Changed;
  auto changed = read_glb_mesh(*bytes);
  if (!changed) return MeshContentChange::Changed;
  return compare_mesh_content(*game, *changed);
}

}  // namespace tvl::red4
