/*
 * Narrows a group's refit garments to cloth candidates, lays each one out in a parallel job and
 * passes the resulting layouts to a single cloth build. The entities and the rig are loaded first
 * because the candidate test and the jobs read them. A job that finds loose cloth replaces the
 * garment's refit glTF on disk, so that file stays rewritten even if the cloth build then fails.
 */
#include "red4/build/cloth_stage.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "core/base/log.h"
#include "red4/cloth/cloth_bridge.h"
#include "red4/cloth/garment_entities.h"
#include "red4/game/depot_path.h"
#include "red4/glb/mesh.h"
#include "red4/glb/skin.h"
#include "red4/pipeline/files.h"

namespace tvl::red4 {

namespace {

constexpr std::string_view kClothStageLogTarget = "tavrel::app::build";

// The failure text of one garment's layout job.
std::string cloth_failure(std::string_view depot_path, std::string_view error) {
  return fmt::format("{}: cloth: {}", depot_path, error);
}

// A refit garment's positions as its glTF holds them, per submesh.
MorphedPositions refit_positions_of(const GlbMesh& mesh) {
  MorphedPositions positions;
  for (Submesh& submesh : glb_submeshes(mesh)) positions.push_back(std::move(submesh.positions));
  return positions;
}

}  // namespace

bool is_cloth_candidate(std::string_view depot_path, std::span<const GarmentEntity> entities) {
  // The name test comes first, so the entities are searched only for garments whose name passes.
  if (!is_loose_garment_name(depot_path)) return false;
  return std::any_of(entities.begin(), entities.end(),
                     [&](const GarmentEntity& entity) { return entity_draws_mesh(entity.json, depot_path); });
}

std::expected<std::optional<GarmentClothLayout>, std::string> lay_out_cloth_job(const RefitOutput& garment,
                                                                               const ClothJobInput& input) {
  const std::string& depot_path = garment.file.depot_path;
  auto mesh = read_glb_mesh_file(garment.refit_glb);
  if (!mesh) return std::unexpected(cloth_failure(depot_path, mesh.error().display()));
  const MorphedPositions positions = refit_positions_of(*mesh);

  std::optional<ClothLayout> layout =
      lay_out_garment_cloth(cloth_garment_input(*mesh, positions), ClothBody{input.target, input.body_positions},
                            input.rig, input.params);
  // An empty optional inside a successful result means a tight garment, which the caller counts
  // neither as a layout nor as a failure. Returning here comes before any write.
  if (!layout) return std::optional<GarmentClothLayout>{};

  // The bones and the skin are read from the layout here, before the return moves it away.
  const std::vector<ClothBone> bones = cloth_bones(*layout);
  auto bytes = rewrite_glb_skin(*mesh, positions, bones, layout->skin);
  if (!bytes) return std::unexpected(cloth_failure(depot_path, bytes.error().display()));
  // The view borrows the bytes, so they must outlive the write below.
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto written = write_file_replacing(garment.refit_glb, view); !written)
    return std::unexpected(cloth_failure(depot_path, written.error().display()));
  return GarmentClothLayout{depot_path, std::move(*layout)};
}

BuildResult<WardrobeCloth> lay_out_wardrobe_cloth(const PipelineContext& ctx, const ClothStageInput& input,
                                                  const StatusFn& status, const ClothPhysicsBuilder& builder) {
  const bool female = input.kind == VGroup::Female;
  auto entities = list_garment_entities(ctx, female, status);
  if (!entities) return std::unexpected(BuildError(entities.error()));
  auto rig = load_body_deformation_rig(ctx, female);
  if (!rig) return std::unexpected(BuildError(rig.error()));

  // candidates, in refit order
  std::vector<const RefitOutput*> candidates;
  // The pointers refer to elements of the caller's span, which has to stay in place until the jobs
  // finish.
  for (const RefitOutput& garment : input.refit)
    if (is_cloth_candidate(garment.file.depot_path, *entities)) candidates.push_back(&garment);
  send_status(status, fmt::format(fmt::runtime(kLayingOutClothText), candidates.size()));

  // one layout job per candidate; each writes only its own slot and its own garment's file
  const ClothLayoutParams params;
  const ClothJobInput job_input{input.target, input.body_positions, *rig, params};
  // Sized before the jobs start, so no slot moves while threads write to the others.
  std::vector<std::expected<std::optional<GarmentClothLayout>, std::string>> outcomes(candidates.size());
  // The call returns only once the jobs are done, which is why the lambda may capture locals by
  // reference.
  tbb::parallel_for(std::size_t{0}, candidates.size(),
                    [&](std::size_t i) { outcomes[i] = lay_out_cloth_job(*candidates[i], job_input); });

  WardrobeCloth result;
  std::vector<GarmentClothLayout> layouts;
  // Reading the slots by index keeps layouts and failures in candidate order, whichever job
  // finished first.
  for (auto& outcome : outcomes) {
    if (!outcome)
      result.failures.push_back(std::move(outcome.error()));
    else if (outcome->has_value())
      layouts.push_back(std::move(**outcome));
  }
  // The total is the refit garments, not the candidates: 10 refit, 4 candidates and 3 layouts log
  // "3 of 10".
  TVL_INFO(kClothStageLogTarget, "cloth: {} of {} refit garments hang loose (intensity {})", layouts.size(),
           input.refit.size(), input.intensity);

  // The layouts are lent rather than moved, since the particle counts are still read from them
  // below.
  auto built = builder(ctx, female, input.intensity, layouts, *entities, status);
  if (!built) return std::unexpected(BuildError(built.error()));
  for (const std::string& depot_path : built->not_drawn)
    result.failures.push_back(fmt::format("{}: cloth: no entity draws it", depot_path));
  result.cloth = std::move(built->files);
  // a later layout of the same garment replaces an earlier one
  for (const GarmentClothLayout& layout : layouts)
    result.per_garment.insert_or_assign(normalize_depot_path(layout.depot_path),
                                        static_cast<std::uint64_t>(layout.layout.particles.size()));
  return result;
}

}  // namespace tvl::red4
