// The build driver: the stages of one build in their order over one working state, the failures
// that end the build and those that only leave a part out, and the summary.
#include "red4/build/build_driver.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/log.h"
#include "red4/bodies/nipple_effects.h"
#include "red4/build/cloth_stage.h"
#include "red4/build/following_stage.h"
#include "red4/build/physics_stage.h"
#include "red4/build/shaping.h"
#include "red4/build/stage_routines.h"
#include "red4/build/wardrobe_stage.h"
#include "red4/game/depot_path.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/build.h"
#include "red4/pipeline/mesh.h"

namespace tvl::red4 {

namespace {

// What one run builds up between its stages; dropped when the run returns.
struct WorkingState {
  std::vector<BuildMesh> meshes;            // what the mod writes, in the order added
  std::vector<ExtraFile> files;             // generated files packed beside the meshes
  std::vector<std::string> notes;           // parts left out of the mod
  std::vector<std::string> unchanged;       // meshes left out as the game's own
  std::vector<std::string> wardrobe_notes;  // why a V group's garments were not refit
  std::vector<std::string> physics_notes;
  std::uint64_t cloth_garments = 0;
  ShapedPositionsMap shaped;                // every game body reshaped, by normalised depot path
  NippleAmounts nipples;                    // the same bodies' nipple amounts
  ShapedPositionsMap family;                // positions of the breast-size family's bodies
  std::optional<std::size_t> plain_index;   // where the family's base body sits in `meshes`
  std::vector<ArmsPair> arms_pairs;         // at most one per arms set
};

// Stores a body's positions under its normalised path when the build has a breast-size family,
// and notes where the family's base body sits; without a family the positions are dropped.
void collect_shaped_body_positions(const BuildJob& job, WorkingState& state, std::string_view depot_path,
                                   MorphedPositions positions, std::size_t index) {
  if (!job.variants) return;
  std::string normalized = normalize_depot_path(depot_path);
  if (normalized == job.variants->base) state.plain_index = index;
  state.family.insert_or_assign(std::move(normalized), std::move(positions));
}

// Appends the pair unless a pair made from the same arms set (its full-arms path) is there.
void add_arms_pair(WorkingState& state, ArmsPair pair) {
  const std::string& full = pair.second->arms.set.full;
  const bool known = std::any_of(state.arms_pairs.begin(), state.arms_pairs.end(),
                                 [&](const ArmsPair& held) { return held.second->arms.set.full == full; });
  if (!known) state.arms_pairs.push_back(std::move(pair));
}

// The positions of each submesh of a game mesh taken through the cache.
Red4Result<MorphedPositions> game_mesh_positions(const PipelineContext& ctx, std::string_view depot_path,
                                                 const StatusFn& status) {
  auto exported = export_mesh_cached(ctx, depot_path, status);
  if (!exported) return std::unexpected(std::move(exported.error()));
  auto mesh = load_exported_mesh(*exported);
  if (!mesh) return std::unexpected(std::move(mesh.error()));
  MorphedPositions positions;
  for (Submesh& submesh : glb_submeshes(*mesh)) positions.push_back(std::move(submesh.positions));
  return positions;
}

// The loaded body: its maps, its mesh first and its arms pair first.
void add_loaded_body(BuildJob& job, WorkingState& state) {
  if (job.loaded_included && !job.loaded_imported) {
    const std::string key = normalize_depot_path(job.loaded_depot_path);
    state.shaped.insert_or_assign(key, job.loaded_positions);
    state.nipples.insert_or_assign(key, job.nipples);
  }
  if (job.loaded) {
    if (job.loaded_is_variant)
      collect_shaped_body_positions(job, state, job.loaded_depot_path, job.loaded_positions, 0);
    state.meshes.push_back(std::move(*job.loaded));
  }
  if (job.loaded_shape) state.arms_pairs.push_back(std::move(*job.loaded_shape));
}

// Each other reshaped body, shaped in list order; the first failure ends the build.
BuildResult<void> add_other_bodies(BuildJob& job, std::span<const std::string> body_keys, WorkingState& state,
                                   const PipelineContext& ctx, const StatusFn& status) {
  assert(body_keys.size() == job.bodies.size() && "one include key per reshaped body");
  for (std::size_t index = 0; index < job.bodies.size(); ++index) {
    const BuildBody& body = job.bodies[index];
    send_status(status, fmt::format(fmt::runtime(kMorphingBodyText), body.label));
    auto prepared = prepare_body_entry(body, ctx, status);
    if (!prepared) return std::unexpected(std::move(prepared.error()));

    const std::string& key = body_keys[index];
    const auto imported = std::find_if(job.imported_physics.begin(), job.imported_physics.end(),
                                       [&](const ImportedPhysicsBody& held) { return held.key == key; });
    if (imported != job.imported_physics.end()) imported->shaped_positions = prepared->positions;

    if (!body.import_folder) {
      const std::string normalized = normalize_depot_path(body.depot_path);
      state.shaped.insert_or_assign(normalized, prepared->positions);
      state.nipples.insert_or_assign(normalized,
                                     nipple_effect_values(body.slider_set.profile.at(body.profile), body.values));
      collect_shaped_body_positions(job, state, body.depot_path, std::move(prepared->positions), state.meshes.size());
    }
    state.meshes.push_back(std::move(prepared->mesh));
    if (prepared->arms) add_arms_pair(state, std::move(*prepared->arms));
  }
  return {};
}

// The plain feminine body with its breast-size targets: the game's mesh when it was not
// reshaped (it only carries the targets, so its mesh need not change), each target the shaped
// variant when it was reshaped, else the game's own variant.
BuildResult<void> add_plain_body(const BuildJob& job, WorkingState& state, const PipelineContext& ctx,
                                 const StatusFn& status) {
  if (!job.variants) return {};
  if (!state.plain_index) {
    auto exported = export_mesh_cached(ctx, job.variants->base, status);
    if (!exported) return std::unexpected(BuildError(exported.error()));
    BuildMesh carrier;
    carrier.source = exported->mesh;
    carrier.depot_path = job.variants->base;
    carrier.glb = GlbSource::file(exported->glb);
    carrier.has_morphtarget = true;
    state.plain_index = state.meshes.size();
    state.meshes.push_back(std::move(carrier));
  }
  std::vector<MorphTargetUpdate> targets;
  for (const BodyVariant& variant : job.variants->variants) {
    const auto shaped = state.family.find(normalize_depot_path(variant.path));
    if (shaped != state.family.end()) {
      targets.push_back({variant.name, shaped->second});
      continue;
    }
    auto game = game_mesh_positions(ctx, variant.path, status);
    if (!game) return std::unexpected(BuildError(game.error()));
    targets.push_back({variant.name, std::move(*game)});
  }
  state.meshes[*state.plain_index].variants = std::move(targets);
  return {};
}

// The physics of every V group with physics on; a failure leaves the physics out.
void add_physics(const BuildJob& job, WorkingState& state, const PipelineContext& ctx, const StatusFn& status) {
  if (job.physics.empty()) return;
  auto physics = build_group_physics(ctx, job.physics, state.shaped, job.imported_physics, job.unique_v, status);
  if (!physics) {
    TVL_WARN(kBuildLogTarget, "physics: {}", physics.error());
    state.notes.push_back(fmt::format("physics: {}", physics.error()));
    return;
  }
  state.files = std::move(physics->files);
  state.physics_notes = std::move(physics->notes);
}

// Drops each refit garment whose file an earlier V group already refits (the mod can hold one
// file per depot path; the first group in build order keeps it) with a note, and records the
// group's own garments.
void drop_garments_refit_earlier(std::vector<RefitOutput>& refit, VGroup group, std::map<std::string, VGroup>& held,
                                 WorkingState& state) {
  std::vector<RefitOutput> kept;
  kept.reserve(refit.size());
  for (RefitOutput& garment : refit) {
    std::string key = normalize_depot_path(garment.file.depot_path);
    const auto earlier = held.find(key);
    if (earlier != held.end() && earlier->second != group) {
      const std::string note = fmt::format("{}: {} and {} both refit this file; {}'s refit is left out",
                                           garment.file.depot_path, label_of(earlier->second), label_of(group),
                                           label_of(group));
      TVL_WARN(kBuildLogTarget, "{}", note);
      state.notes.push_back(note);
      continue;
    }
    held.emplace(std::move(key), group);
    kept.push_back(std::move(garment));
  }
  refit = std::move(kept);
}

// One V group's garments refit (and given cloth when the group has it). Only the refit
// stage's own failure ends the build.
BuildResult<void> add_group_wardrobe(const BuildJob& job, WorkingState& state, VGroup group,
                                     const WardrobeRequest& request, std::map<std::string, VGroup>& held,
                                     const PipelineContext& ctx, const StatusFn& status,
                                     const GarmentLister& list_garments) {
  const std::string_view label = label_of(group);
  auto garments = list_group_garments(request.garments, ctx, group, status, list_garments);
  if (!garments) {
    TVL_WARN(kBuildLogTarget, "{}'s garments: {}", label, garments.error().display());
    state.wardrobe_notes.push_back(fmt::format("{}: listing garments failed: {}", label, garments.error().display()));
    return {};
  }
  if (garments->empty()) return {};

  assert(request.target && "the job's maker gives every Refit plan its fit body");
  auto refit = refit_wardrobe_stage(*request.target, *garments, request.params, group, ctx, status);
  if (!refit) return std::unexpected(std::move(refit.error()));
  drop_garments_refit_earlier(refit->refit, group, held, state);

  std::vector<BuildMesh> garment_meshes;
  garment_meshes.reserve(refit->refit.size());
  for (const RefitOutput& garment : refit->refit)
    garment_meshes.push_back(garment_mod_mesh(garment.file.depot_path, garment.file.mesh, garment.refit_glb));

  const auto intensity = job.cloth.find(group == VGroup::Female);
  if (intensity != job.cloth.end()) {
    const ClothStageInput input{group, intensity->second, refit->refit, refit->target, refit->body_positions};
    auto cloth = lay_out_wardrobe_cloth(ctx, input, status);
    if (cloth) {
      for (ExtraFile& file : cloth->cloth) state.files.push_back(std::move(file));
      for (BuildMesh& mesh : garment_meshes) {
        const auto bones = cloth->per_garment.find(normalize_depot_path(mesh.depot_path));
        if (bones != cloth->per_garment.end()) mesh.cloth_bones = bones->second;
      }
      state.cloth_garments += cloth->per_garment.size();
      for (std::string& failure : cloth->failures) state.notes.push_back(std::move(failure));
    } else {
      TVL_WARN(kBuildLogTarget, "cloth: {}", cloth.error());
      state.notes.push_back(fmt::format("cloth: {}", cloth.error()));
    }
  }

  for (BuildMesh& mesh : garment_meshes) state.meshes.push_back(std::move(mesh));
  for (std::string& failure : refit->failures) state.notes.push_back(std::move(failure));
  return {};
}

// The notes joined with "; ", none when there are none.
std::optional<std::string> joined_notes(const std::vector<std::string>& notes) {
  if (notes.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(notes, "; "));
}

}  // namespace

BuildResult<BuildSummary> run_build_job(BuildJob job, std::span<const std::string> body_keys,
                                        const std::filesystem::path& cache, const StatusFn& status,
                                        const GarmentLister& list_garments) {
  const PipelineContext ctx{cache, *job.wolvenkit, job.game};
  WorkingState state;

  // the bodies
  add_loaded_body(job, state);
  if (auto bodies = add_other_bodies(job, body_keys, state, ctx, status); !bodies)
    return std::unexpected(bodies.error());
  if (auto plain = add_plain_body(job, state, ctx, status); !plain) return std::unexpected(plain.error());

  // what follows the bodies, then the physics
  auto following = shape_following_meshes(ctx, state.shaped, state.nipples, state.arms_pairs, job.fit_params, status);
  if (!following) return std::unexpected(std::move(following.error()));
  for (BuildMesh& mesh : following->meshes) state.meshes.push_back(std::move(mesh));
  state.notes = std::move(following->notes);
  state.unchanged = std::move(following->unchanged);
  add_physics(job, state, ctx, status);

  // each V group's wardrobe
  std::map<std::string, VGroup> held;  // normalised garment depot path -> the group that refits it
  for (const auto& [group, plan] : job.wardrobe) {
    if (const auto* skipped = std::get_if<WardrobePlan::Skipped>(&plan.plan)) {
      state.wardrobe_notes.push_back(skipped->text);
    } else if (const auto* refit = std::get_if<WardrobePlan::Refit>(&plan.plan)) {
      if (auto done = add_group_wardrobe(job, state, group, refit->request, held, ctx, status, list_garments); !done)
        return std::unexpected(done.error());
    }
  }

  // the mod
  BuildRequest request{std::move(state.meshes), std::move(state.files), std::move(job.destination), job.mod_name,
                       job.slider_set_source};
  auto built = build_mod(ctx, request, status);
  if (!built) return std::unexpected(BuildError(built.error()));

  BuildSummary summary;
  summary.target = std::move(built->archive);
  summary.left_out = std::move(state.notes);
  for (const std::string& note : built->left_out) summary.left_out.push_back(note);
  summary.unchanged = std::move(state.unchanged);
  for (std::string& note : built->unchanged) summary.unchanged.push_back(std::move(note));
  summary.not_ticked = std::move(job.not_ticked);
  summary.wardrobe_not_refit = joined_notes(state.wardrobe_notes);
  summary.physics = joined_notes(state.physics_notes);
  summary.bodies = job.reshaped_count;
  summary.cloth_garments = state.cloth_garments;
  summary.files = built->files.size();
  summary.exported = job.exporting;
  return summary;
}

Red4Result<std::vector<GarmentFile>> list_group_garments(const GarmentSource& source, const PipelineContext& ctx,
                                                         VGroup group, const StatusFn& status,
                                                         const GarmentLister& list_garments) {
  if (const auto* listed = std::get_if<GarmentSource::Listed>(&source.source)) return listed->garments;
  const auto& stored = std::get<GarmentSource::Stored>(source.source);
  send_status(status, fmt::format("Listing {}'s garments...", label_of(group)));
  return list_garments(ctx, group, stored, status);
}

}  // namespace tvl::red4
