// Arm cyberware refit: listing by pattern, the nearest-distance assignment to one of two
// bodies, and the displacement-only refit of each body's meshes on the shared pool.
#include "red4/build/cyberware.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/refit/refit_target.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/refit_garments.h"

namespace tvl::red4 {

namespace {

// Only every kAssignmentStride-th first-level-of-detail vertex of a mesh is measured: a mesh
// lies on one arm, so a fifth of its vertices tell the bodies apart as surely as all of them.
constexpr std::size_t kAssignmentStride = 5;

// The message every error that ends the refit is given as its context.
constexpr std::string_view kRefitContext = "arm cyberware";

// The body's first-level-of-detail submeshes joined: rest positions, shaped ones, indices.
RefitBody merged(const ShapedBodyView& body) {
  return merge_body_submeshes(body.submeshes, body.positions, body.lod_mask);
}

// Every kAssignmentStride-th position of the mesh's first-level-of-detail primitives, in order,
// from the first.
std::vector<refit::Vec3> assignment_points(const GlbMesh& mesh) {
  const std::vector<bool> top = top_lod_mask(mesh);
  std::vector<refit::Vec3> kept;
  std::size_t at = 0;  // running index over the first-level positions
  for (std::size_t p = 0; p < mesh.primitives.size(); ++p) {
    if (!top[p]) continue;
    const std::vector<glm::vec3> positions = primitive_positions(mesh, mesh.primitives[p]);
    // the first kept index in this primitive continues the stride across primitives
    for (std::size_t i = (kAssignmentStride - at % kAssignmentStride) % kAssignmentStride; i < positions.size();
         i += kAssignmentStride)
      kept.push_back(positions[i]);
    at += positions.size();
  }
  return kept;
}

// One body's meshes refit as a batch: the target built from the merged body, the progress text,
// the displacement-only refit, then the mesh records and failure texts appended. A body without
// meshes builds no target and sends nothing.
BuildResult<void> refit_body_meshes(std::span<const GarmentFile> meshes, const ShapedBodyView& view,
                                    const refit::RefitParams& params, const std::filesystem::path& work_folder,
                                    const StatusFn& status, CyberwareRefit& out) {
  if (meshes.empty()) return {};
  RefitBody body = merged(view);
  auto target = refit::build_refit_target(std::move(body.base_positions), std::move(body.shaped_positions),
                                          std::move(body.indices));
  if (!target) return std::unexpected(BuildError(std::move(target.error())).context(std::string(kRefitContext)));
  send_status(status, fmt::format("Refitting {} cyberware meshes...", meshes.size()));
  RefitBatch batch = refit_garments_parallel(meshes, *target, params, false, work_folder, RefitProgress{});
  for (const RefitOutput& output : batch.outputs)
    out.meshes.push_back(garment_mod_mesh(output.file.depot_path, output.file.mesh, output.refit_glb));
  for (std::string& error : batch.errors) out.failures.push_back(std::move(error));
  return {};
}

}  // namespace

ShapedBodyView view_of(const ShapedBody& body) { return ShapedBodyView{body.submeshes, body.lod_mask, body.positions}; }

std::string arm_cyberware_pattern(bool feminine) {
  return fmt::format(fmt::runtime(kArmCyberwarePattern), feminine ? "wa" : "ma");
}

float median_of(std::span<const refit::Vec3> points, const refit::KdTree& tree) {
  constexpr float kFarthest = std::numeric_limits<float>::max();
  if (points.empty()) return kFarthest;
  std::vector<float> distances;
  distances.reserve(points.size());
  refit::Neighbor nearest;
  for (const refit::Vec3& point : points) {
    const std::size_t found = refit::kd_nearest_into(tree, point, std::span(&nearest, 1));
    distances.push_back(found == 0 ? kFarthest : nearest.dist_sq);
  }
  // the element a full sort would put at n/2
  const auto middle = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2);
  std::nth_element(distances.begin(), middle, distances.end());
  return *middle;
}

CyberwareAssignment assign_arm_cyberware(std::span<const GarmentFile> meshes, const ShapedBodyView& body_a,
                                         const std::optional<ShapedBodyView>& body_b) {
  CyberwareAssignment assignment;
  if (!body_b) {
    assignment.body_a.assign(meshes.begin(), meshes.end());
    return assignment;
  }
  // the cyberware is made for the unshaped arms: measure against the rest positions
  const refit::KdTree tree_a = refit::build_kd_tree(std::move(merged(body_a).base_positions));
  const refit::KdTree tree_b = refit::build_kd_tree(std::move(merged(*body_b).base_positions));
  for (const GarmentFile& file : meshes) {
    auto mesh = read_glb_mesh_file(file.glb);
    if (!mesh) {
      assignment.failures.push_back(fmt::format("{}: {}", file.depot_path, mesh.error().display()));
      continue;
    }
    const std::vector<refit::Vec3> points = assignment_points(*mesh);
    const bool on_b = median_of(points, tree_a) > median_of(points, tree_b);
    (on_b ? assignment.body_b : assignment.body_a).push_back(file);
  }
  return assignment;
}

refit::RefitParams cyberware_refit_params(const refit::RefitParams& group) {
  refit::RefitParams params = group;
  params.falloff_start = kCyberwareFalloffStart;
  params.falloff_end = kCyberwareFalloffEnd;
  params.min_gap = 0.0f;
  return params;
}

BuildResult<CyberwareRefit> refit_arm_cyberware(const PipelineContext& ctx, bool feminine, const ShapedBodyView& body_a,
                                                const std::optional<ShapedBodyView>& body_b,
                                                const refit::RefitParams& params,
                                                const std::filesystem::path& work_folder, const StatusFn& status) {
  send_status(status, "Finding arm cyberware...");
  auto listed = list_game_garments(ctx, arm_cyberware_pattern(feminine), false, status);
  if (!listed) return std::unexpected(BuildError(listed.error()).context(std::string(kRefitContext)));
  if (auto cleared = clear_import_folder(work_folder, ctx.cache); !cleared)
    return std::unexpected(BuildError(cleared.error()).context(std::string(kRefitContext)));

  CyberwareAssignment assignment = assign_arm_cyberware(*listed, body_a, body_b);
  CyberwareRefit refit;
  refit.failures = std::move(assignment.failures);
  const refit::RefitParams carried = cyberware_refit_params(params);
  if (auto done = refit_body_meshes(assignment.body_a, body_a, carried, work_folder, status, refit); !done)
    return std::unexpected(std::move(done.error()));
  if (body_b) {
    if (auto done = refit_body_meshes(assignment.body_b, *body_b, carried, work_folder, status, refit); !done)
      return std::unexpected(std::move(done.error()));
  }
  return refit;
}

}  // namespace tvl::red4
