// The physics stage: region sizes of the group's shaped bodies, then the jiggle build per group.
#include "red4/build/physics_stage.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/toml_writer.h"
#include "red4/build/player_bodies.h"
#include "red4/game/depot_path.h"
#include "red4/glb/mesh.h"
#include "red4/physics/dangle_scale.h"
#include "red4/physics/region_measure.h"
#include "red4/pipeline/mesh.h"

namespace tvl::red4 {

namespace {

// A multiplier at or below this leaves the region still, so a body without its vertices needs
// no note.
constexpr float kStillMultiplier = 0.01f;

// A game body from the cache: its mesh and its rest positions per submesh.
struct GameBodyMesh {
  GlbMesh mesh;
  MorphedPositions rest;
};

// The positions of each submesh, in order.
MorphedPositions take_positions(std::vector<Submesh> submeshes) {
  MorphedPositions positions;
  positions.reserve(submeshes.size());
  for (Submesh& submesh : submeshes) positions.push_back(std::move(submesh.positions));
  return positions;
}

// The game mesh of `depot_path` exported through the cache and read.
Red4Result<GameBodyMesh> load_game_body(const PipelineContext& ctx, std::string_view depot_path,
                                        const StatusFn& status) {
  auto exported = export_mesh_cached(ctx, depot_path, status);
  if (!exported) return std::unexpected(std::move(exported.error()));
  auto mesh = load_exported_mesh(*exported);
  if (!mesh) return std::unexpected(std::move(mesh.error()));
  MorphedPositions rest = take_positions(glb_submeshes(*mesh));
  return GameBodyMesh{std::move(*mesh), std::move(rest)};
}

// A multiplier as the log shows it: the shortest digits, "NaN" for a NaN.
std::string multiplier_text(float multiplier) {
  return std::isnan(multiplier) ? std::string("NaN") : fmt::format("{}", multiplier);
}

// The note on a region of an imported body that no vertex is skinned to.
std::string no_region_note(std::string_view label, std::string_view region) {
  return fmt::format(fmt::runtime(kNoRegionVerticesNote), label, region);
}

// The region sizes measured for one group.
struct RegionSizes {
  std::vector<float> breasts;
  std::vector<float> glutes;
};

// Step over the group's reshaped game bodies: each one found in `shaped` measured against its
// game mesh.
BuildResult<void> measure_game_bodies(const PipelineContext& ctx, VGroup group, const ShapedPositionsMap& shaped,
                                      const StatusFn& status, RegionSizes& sizes) {
  for (const std::string_view file : player_body_files(group)) {
    const auto found = shaped.find(normalize_depot_path(file));
    if (found == shaped.end()) continue;
    auto game = load_game_body(ctx, file, status);
    if (!game) return std::unexpected(BuildError(game.error()));
    sizes.breasts.push_back(body_region_size_ratio(game->mesh, game->rest, found->second, breast_joint_predicate));
    sizes.glutes.push_back(body_region_size_ratio(game->mesh, game->rest, found->second, glute_joint_predicate));
  }
  return {};
}

// Step over the imported bodies that replace one of the group's bodies: each one's own mesh
// measured against the body it replaces, with a note for a moving region it has no vertex of.
BuildResult<void> measure_imported_bodies(const PipelineContext& ctx, const GroupPhysicsRequest& request,
                                          std::span<const ImportedPhysicsBody> imported, const StatusFn& status,
                                          RegionSizes& sizes, std::vector<std::string>& notes) {
  for (const ImportedPhysicsBody& body : imported) {
    if (player_body_group(body.depot_path) != request.group) continue;
    auto game = load_game_body(ctx, body.depot_path, status);
    if (!game) return std::unexpected(BuildError(game.error()));
    auto own = read_glb_mesh_file(body.glb_file);
    if (!own) {
      // the system's I/O error names no file: say which glTF could not be read
      if (own.error().kind() == Red4Error::Kind::Io)
        return std::unexpected(BuildError(own.error()).context(fmt::format("reading {}", body.glb_file.string())));
      return std::unexpected(BuildError(own.error()));
    }
    const MorphedPositions own_positions =
        body.shaped_positions ? MorphedPositions{} : take_positions(glb_submeshes(*own));
    const MorphedPositions& positions = body.shaped_positions ? *body.shaped_positions : own_positions;

    const std::optional<float> breasts =
        mesh_region_size_ratio(game->mesh, game->rest, *own, positions, breast_joint_predicate);
    if (request.breasts > kStillMultiplier && !breasts && request.group == VGroup::Female)
      notes.push_back(no_region_note(body.label, "breast"));
    const std::optional<float> glutes =
        mesh_region_size_ratio(game->mesh, game->rest, *own, positions, glute_joint_predicate);
    if (request.glutes > kStillMultiplier && !glutes) notes.push_back(no_region_note(body.label, "glute"));

    TVL_INFO(kPhysicsStageLogTarget, "physics: {} against {}: breasts {}, glutes {}", body.label, body.depot_path,
             ratio_debug_text(breasts), ratio_debug_text(glutes));
    if (breasts) sizes.breasts.push_back(*breasts);
    if (glutes) sizes.glutes.push_back(*glutes);
  }
  return {};
}

}  // namespace

float largest_size_ratio(std::span<const float> ratios) {
  std::optional<float> largest;
  for (const float ratio : ratios) {
    if (std::isnan(ratio)) continue;
    if (!largest || ratio > *largest) largest = ratio;
  }
  return largest.value_or(1.0f);
}

std::string ratio_debug_text(std::optional<float> ratio) {
  if (!ratio) return "None";
  const std::string value = std::isnan(*ratio) ? std::string("NaN") : toml_float_text(*ratio);
  return fmt::format("Some({})", value);
}

BuildResult<GroupPhysicsFiles> build_group_physics(const PipelineContext& ctx,
                                                   std::span<const GroupPhysicsRequest> requests,
                                                   const ShapedPositionsMap& shaped,
                                                   std::span<const ImportedPhysicsBody> imported,
                                                   const std::optional<UniqueVSource>& unique_v,
                                                   const StatusFn& status) {
  GroupPhysicsFiles result;
  for (const GroupPhysicsRequest& request : requests) {
    RegionSizes sizes;
    if (auto measured = measure_game_bodies(ctx, request.group, shaped, status, sizes); !measured)
      return std::unexpected(std::move(measured.error()));
    if (auto measured = measure_imported_bodies(ctx, request, imported, status, sizes, result.notes); !measured)
      return std::unexpected(std::move(measured.error()));

    const bool female = request.group == VGroup::Female;
    const PhysicsTuning tuning{request.breasts, request.glutes, largest_size_ratio(sizes.breasts),
                               largest_size_ratio(sizes.glutes)};
    TVL_INFO(kPhysicsStageLogTarget, "physics for {} V: breasts {} (size {:.2f}), glutes {} (size {:.2f})",
             female ? "female" : "male", multiplier_text(tuning.breasts), tuning.breast_size,
             multiplier_text(tuning.glutes), tuning.glute_size);

    auto files = build_jiggle_physics(ctx, female, tuning, unique_v ? &*unique_v : nullptr, status);
    if (!files) return std::unexpected(BuildError(files.error()));
    for (ExtraFile& file : *files) result.files.push_back(std::move(file));
  }
  return result;
}

}  // namespace tvl::red4
