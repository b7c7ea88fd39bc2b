// The body-following stage: per V group, the group's body files read through the cache, the
// arms shaped or taken from the build's arms pair, then in order the arm meshes, female V's
// first-person meshes, each body file's companions, the plain nipple overlay's breast-size
// targets and the arm cyberware. Every entry whose geometry must change passes the game mesh's
// precision rule before it is kept.
#include "red4/build/following_stage.h"

#include <cassert>
#include <cmath>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "core/base/log.h"
#include "red4/bodies/arms_slider_data.h"
#include "red4/bodies/first_person.h"
#include "red4/build/cyberware.h"
#include "red4/build/player_bodies.h"
#include "red4/build/precision.h"
#include "red4/build/shaping.h"
#include "red4/game/depot_path.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/mesh.h"

namespace tvl::red4 {

namespace {

namespace fs = std::filesystem;

// Where the stage logs the parts it leaves out.
constexpr std::string_view kFollowingStageLogTarget = "tavrel::app::build";

// Progress texts of the stage's own steps.
constexpr std::string_view kShapingArmsText = "Shaping the arms...";
constexpr std::string_view kShapingFirstPersonText = "Shaping the first-person arms and body...";

// One body file of the group being processed.
struct GroupBodyRecord {
  std::string_view file;                         // as the table holds it
  GlbMesh mesh;                                  // the game's, from the cache
  MorphedPositions game;                         // per submesh, the game's positions
  const MorphedPositions* reshaped = nullptr;    // the driver's shaped positions; none when it did not reshape the file
  bool changed = false;                          // shaped differs from game (a NaN counts as different)

  // Per submesh, the shaped positions: the driver's, read in place, or the game's.
  const MorphedPositions& shaped() const { return reshaped ? *reshaped : game; }
};

// The shaped arms a group's meshes follow.
struct GroupArms {
  std::shared_ptr<const ShapedArms> arms;
  MorphedPositions game;    // per full-arms submesh
  MorphedPositions shaped;  // per full-arms submesh
  bool moved = false;
};

MorphedPositions positions_of(std::span<const Submesh> submeshes) {
  MorphedPositions positions;
  positions.reserve(submeshes.size());
  for (const Submesh& submesh : submeshes) positions.push_back(submesh.positions);
  return positions;
}

// Whether two position lists differ at all: submesh count, vertex count or any coordinate not
// exactly equal (NaN is never equal).
bool positions_differ(const MorphedPositions& a, const MorphedPositions& b) {
  if (a.size() != b.size()) return true;
  for (std::size_t s = 0; s < a.size(); ++s) {
    if (a[s].size() != b[s].size()) return true;
    for (std::size_t v = 0; v < a[s].size(); ++v)
      for (int axis = 0; axis < 3; ++axis)
        if (!(a[s][v][axis] == b[s][v][axis])) return true;
  }
  return false;
}

// Whether a nipple amount changes the overlays; a value that is not a number counts.
bool companion_move_counts(float amount) { return !(std::abs(amount) < kCompanionMoveThreshold); }

// Appends `entry`, unless it must change and its change lies below the game mesh's precision:
// then its note (already logged by the rule) goes to the unchanged meshes instead.
void keep_entry(const PipelineContext& ctx, BuildMesh entry, FollowingMeshes& out, const StatusFn& status) {
  if (entry.must_change) {
    if (auto note = leave_out_below_precision(ctx, entry, status)) {
      out.unchanged.push_back(std::move(*note));
      return;
    }
  }
  out.meshes.push_back(std::move(entry));
}

// A part left out: logged at warn and noted.
void leave_out(std::string note, FollowingMeshes& out) {
  TVL_WARN(kFollowingStageLogTarget, "{}", note);
  out.notes.push_back(std::move(note));
}

// The first arms pair loaded from the same full-arms depot path (byte for byte).
const ArmsPair* arms_pair_for(std::span<const ArmsPair> pairs, const ArmsSet& set) {
  for (const ArmsPair& pair : pairs)
    if (pair.second && pair.second->arms.set.full == set.full) return &pair;
  return nullptr;
}

// Whether the group has anything to follow: a reshaped body file or an arms pair.
bool group_is_reshaped(std::span<const std::string_view> files, const ShapedPositionsMap& shaped,
                       const ArmsPair* pair) {
  if (pair) return true;
  for (std::string_view file : files)
    if (shaped.contains(normalize_depot_path(file))) return true;
  return false;
}

// Every body file of the group through the cache, in table order.
BuildResult<std::vector<GroupBodyRecord>> load_group_records(const PipelineContext& ctx,
                                                             std::span<const std::string_view> files,
                                                             const ShapedPositionsMap& shaped, const StatusFn& status) {
  std::vector<GroupBodyRecord> records;
  records.reserve(files.size());
  for (std::string_view file : files) {
    auto exported = export_mesh_cached(ctx, file, status);
    if (!exported) return std::unexpected(BuildError(exported.error()));
    auto mesh = load_exported_mesh(*exported);
    if (!mesh) return std::unexpected(BuildError(mesh.error()));
    GroupBodyRecord record;
    record.file = file;
    record.game = positions_of(glb_submeshes(*mesh));
    record.mesh = std::move(*mesh);
    const auto found = shaped.find(normalize_depot_path(file));
    if (found != shaped.end()) record.reshaped = &found->second;
    record.changed = positions_differ(record.shaped(), record.game);
    records.push_back(std::move(record));
  }
  return records;
}

// The arms of the group: the pair's, with its shaped arm positions, or the plain body's arms
// loaded at the game's positions.
BuildResult<GroupArms> group_arms(const PipelineContext& ctx, const GroupBodyRecord& plain, const ArmsPair* pair,
                                  const StatusFn& status) {
  GroupArms arms;
  if (pair) {
    arms.arms = pair->second;
    arms.game = positions_of(arms.arms->arms.full_submeshes);
    arms.shaped = join_arm_positions(*arms.arms, pair->first.positions).second;
  } else {
    auto shaped = shape_arms(ctx, plain.file, glb_submeshes(plain.mesh), status);
    if (!shaped) return std::unexpected(BuildError(shaped.error()));
    if (!*shaped) return std::unexpected(BuildError(fmt::format("internal error: {} has no arms", plain.file)));
    arms.arms = std::make_shared<const ShapedArms>(std::move(**shaped));
    arms.game = positions_of(arms.arms->arms.full_submeshes);
    arms.shaped = arms.game;
  }
  arms.moved = arms_changed(*arms.arms, arms.shaped);
  return arms;
}

// Female V's first-person meshes fitted to the plain body and the arms; their entries are kept
// and their shaped body returned for the cyberware. Nothing for arms without first-person meshes.
BuildResult<std::optional<ShapedBody>> follow_first_person(const PipelineContext& ctx, const GroupArms& arms,
                                                           const GroupBodyRecord& plain, const NippleEffects& effects,
                                                           FollowingMeshes& out, const StatusFn& status) {
  auto prepared = prepare_first_person_meshes(ctx, *arms.arms, plain.mesh, status);
  if (!prepared) return std::unexpected(BuildError(prepared.error()));
  if (!*prepared) return std::optional<ShapedBody>();
  send_status(status, kShapingFirstPersonText);

  const MorphedPositions left_game = arm_piece_positions(*arms.arms, arms.game, true);
  const MorphedPositions left_shaped = arm_piece_positions(*arms.arms, arms.shaped, true);
  const MorphedPositions right_game = arm_piece_positions(*arms.arms, arms.game, false);
  const MorphedPositions right_shaped = arm_piece_positions(*arms.arms, arms.shaped, false);
  auto fit = fit_first_person_meshes(**prepared, {left_game, left_shaped}, {right_game, right_shaped},
                                     {plain.game, plain.shaped()}, effects.size, effects.protrusion);
  if (!fit) return std::unexpected(BuildError(fit.error()));
  for (BuildMesh& entry : fit->outputs) keep_entry(ctx, std::move(entry), out, status);

  std::vector<bool> mask;
  for (const std::uint8_t top : first_person_lod_mask(**prepared)) mask.push_back(top != 0);
  return std::optional<ShapedBody>(
      make_shaped_body(std::move(fit->submeshes), std::move(mask), std::move(fit->positions)));
}

// The companions of one body file that the build must reshape, in table order; a companion that
// fails is left out with its note.
void follow_companions(const PipelineContext& ctx, const GroupBodyRecord& record, const GroupArms& arms,
                       const NippleEffects& effects, FollowingMeshes& out, const StatusFn& status) {
  const std::string body_path = normalize_depot_path(record.file);
  const bool changed = record.changed || arms.moved;
  std::optional<ShapedBody> refit_target;  // made once, for the first companion that needs it
  for (const CompanionMesh& row : COMPANION_MESHES) {
    if (!follows_body(body_path, row) || !companion_needs_shaping(row, changed, effects)) continue;
    if (!refit_target) {
      MorphedPositions positions = record.shaped();
      positions.insert(positions.end(), arms.shaped.begin(), arms.shaped.end());
      refit_target = assemble_shaped_body(record.mesh, positions, arms.arms.get());
    }
    send_status(status, fmt::format("Shaping {}...", row.file));
    const CompanionContext body{record.mesh, record.game, record.shaped(),
                                FollowedBody{refit_target->submeshes, refit_target->lod_mask, refit_target->positions},
                                effects};
    auto reshaped = reshape_companion_mesh(ctx, row, body, status);
    if (!reshaped) {
      leave_out(fmt::format("{}: {}", row.file, reshaped.error().display()), out);
      continue;
    }
    if (*reshaped) keep_entry(ctx, std::move(**reshaped), out, status);
  }
}

// Per submesh, the positions of a mesh's glTF.
MorphedPositions glb_positions(const GlbMesh& mesh) { return positions_of(glb_submeshes(mesh)); }

// The positions of a breast-size variant: its reshaped entry's when the build made one, else
// its game mesh's.
BuildResult<MorphedPositions> variant_positions(const PipelineContext& ctx, const CompanionMesh& variant,
                                                std::span<const BuildMesh> meshes, const StatusFn& status) {
  if (const auto index = find_companion_mod_mesh(meshes, variant)) {
    auto glb = read_mod_mesh_glb(meshes[*index].glb);
    if (!glb) return std::unexpected(BuildError(glb.error()));
    return glb_positions(*glb);
  }
  auto exported = export_mesh_cached(ctx, companion_mesh_depot_path(variant), status);
  if (!exported) return std::unexpected(BuildError(exported.error()));
  auto mesh = load_exported_mesh(*exported);
  if (!mesh) return std::unexpected(BuildError(mesh.error()));
  return glb_positions(*mesh);
}

// The unchanged game overlay, appended only to carry its targets: its geometry is not meant to
// change, so build_mod rebuilds its morphtarget and does not pack it.
BuildResult<BuildMesh> carrier_overlay(const PipelineContext& ctx, const CompanionMesh& row, const StatusFn& status) {
  const std::string depot_path = companion_mesh_depot_path(row);
  auto exported = export_mesh_cached(ctx, depot_path, status);
  if (!exported) return std::unexpected(BuildError(exported.error()));
  BuildMesh entry;
  entry.source = exported->mesh;
  entry.depot_path = depot_path;
  entry.glb = GlbSource::file(exported->glb);
  return entry;
}

// The breast-size targets of one overlay row set on its plain entry, appending the unchanged
// overlay when only a variant was reshaped. An entry appended here stays when a later step fails.
BuildResult<void> set_breast_size_targets(const PipelineContext& ctx, const CompanionMesh& row,
                                          std::span<const SuffixRow> variants, std::vector<BuildMesh>& meshes,
                                          const StatusFn& status) {
  std::vector<MorphTargetUpdate> targets;
  for (const auto& [name, variant] : variants) {
    auto positions = variant_positions(ctx, *variant, meshes, status);
    if (!positions) return std::unexpected(std::move(positions.error()));
    targets.push_back(MorphTargetUpdate{name, std::move(*positions)});
  }

  std::optional<std::size_t> plain = find_companion_mod_mesh(meshes, row);
  if (!plain) {
    auto carrier = carrier_overlay(ctx, row, status);
    if (!carrier) return std::unexpected(std::move(carrier.error()));
    meshes.push_back(std::move(*carrier));
    plain = meshes.size() - 1;
  }

  auto plain_glb = read_mod_mesh_glb(meshes[*plain].glb);
  if (!plain_glb) return std::unexpected(BuildError(plain_glb.error()));
  const std::vector<GlbPrimitive>& primitives = plain_glb->primitives;
  for (const MorphTargetUpdate& target : targets) {
    bool same = target.chunk_positions.size() == primitives.size();
    for (std::size_t s = 0; same && s < primitives.size(); ++s)
      same = target.chunk_positions[s].size() == primitives[s].vertex_count();
    if (!same)
      return std::unexpected(BuildError(fmt::format("{}: the {} overlay does not match the plain one's vertices",
                                                    row.file, target.name)));
  }

  // the mod build draws the variants through the overlay's morphtarget
  meshes[*plain].variants = std::move(targets);
  meshes[*plain].has_morphtarget = true;
  return {};
}

// Step over every overlay row of the plain body that has breast-size variants; a failure leaves
// that overlay's targets out with its note.
void follow_breast_sizes(const PipelineContext& ctx, std::string_view plain_file, FollowingMeshes& out,
                         const StatusFn& status) {
  const std::string plain_path = normalize_depot_path(plain_file);
  for (const CompanionMesh& row : COMPANION_MESHES) {
    if (!follows_body(plain_path, row)) continue;
    const std::vector<SuffixRow> variants = breast_variant_companions(row);
    if (variants.empty()) continue;
    bool present = find_companion_mod_mesh(out.meshes, row).has_value();
    for (const SuffixRow& variant : variants) present = present || find_companion_mod_mesh(out.meshes, *variant.second);
    if (!present) continue;
    if (auto set = set_breast_size_targets(ctx, row, variants, out.meshes, status); !set)
      leave_out(fmt::format("nipple overlay breast sizes: {}", set.error().chain_text()), out);
  }
}

// The arm cyberware carried along with the pair's shaped body (and female V's first-person
// body when there is one); its meshes and failures are kept.
BuildResult<void> follow_arm_cyberware(const PipelineContext& ctx, const GroupArms& arms, const ArmsPair& pair,
                                       const std::optional<ShapedBody>& first_person,
                                       const refit::RefitParams& params, FollowingMeshes& out, const StatusFn& status) {
  const bool feminine = arms.arms->arms.set.full.find("\\player_female_average") != std::string::npos;
  const fs::path work_folder = ctx.cache / "refit" / "cyberware" / (feminine ? "feminine" : "masculine");
  std::optional<ShapedBodyView> body_b;
  if (first_person) body_b.emplace(view_of(*first_person));
  auto refit = refit_arm_cyberware(ctx, feminine, view_of(pair.first), body_b, params, work_folder, status);
  if (!refit) return std::unexpected(std::move(refit.error()));
  for (BuildMesh& entry : refit->meshes) keep_entry(ctx, std::move(entry), out, status);
  for (std::string& failure : refit->failures) leave_out(std::move(failure), out);
  return {};
}

// Every mesh that follows one V group's bodies, appended to `out` in the stage's order.
BuildResult<void> follow_group(const PipelineContext& ctx, std::span<const std::string_view> files,
                               const ShapedPositionsMap& shaped, const NippleAmounts& nipples,
                               std::span<const ArmsPair> arms_pairs, const refit::RefitParams& params,
                               FollowingMeshes& out, const StatusFn& status) {
  assert(!files.empty());
  const std::optional<ArmsSet> set = arms_for_body(files.front());
  if (!set) return std::unexpected(BuildError(fmt::format("internal error: {} has no arms set", files.front())));
  const ArmsPair* pair = arms_pair_for(arms_pairs, *set);
  if (!group_is_reshaped(files, shaped, pair)) return {};

  auto records = load_group_records(ctx, files, shaped, status);
  if (!records) return std::unexpected(std::move(records.error()));
  const GroupBodyRecord& plain = records->front();
  auto arms = group_arms(ctx, plain, pair, status);
  if (!arms) return std::unexpected(std::move(arms.error()));

  // the arms and their pieces
  if (arms->moved) {
    send_status(status, kShapingArmsText);
    auto written = write_shaped_arms(*arms->arms, arms->shaped);
    if (!written) return std::unexpected(BuildError(written.error()));
    for (BuildMesh& entry : *written) keep_entry(ctx, std::move(entry), out, status);
  }

  // female V's first-person meshes follow the plain body
  std::optional<ShapedBody> first_person;
  const NippleEffects plain_effects = nipple_effects_for_path(nipples, plain.file);
  if (plain.changed || arms->moved || companion_move_counts(plain_effects.size) || companion_move_counts(plain_effects.protrusion)) {
    auto fitted = follow_first_person(ctx, *arms, plain, plain_effects, out, status);
    if (!fitted) return std::unexpected(std::move(fitted.error()));
    first_person = std::move(*fitted);
  }

  for (const GroupBodyRecord& record : *records)
    follow_companions(ctx, record, *arms, nipple_effects_for_path(nipples, record.file), out, status);
  follow_breast_sizes(ctx, plain.file, out, status);

  // the cyberware sits on arms the build reshaped
  if (pair && arms->moved)
    if (auto carried = follow_arm_cyberware(ctx, *arms, *pair, first_person, params, out, status); !carried)
      return carried;
  return {};
}

}  // namespace

bool follows_body(std::string_view normalized_body_path, const CompanionMesh& row) {
  return normalize_depot_path(companion_body_depot_path(row)) == normalized_body_path;
}

BuildResult<FollowingMeshes> shape_following_meshes(const PipelineContext& ctx, const ShapedPositionsMap& shaped,
                                                    const NippleAmounts& nipples, std::span<const ArmsPair> arms_pairs,
                                                    const std::array<refit::RefitParams, 2>& fit_params,
                                                    const StatusFn& status) {
  FollowingMeshes result;
  for (std::size_t group = 0; group < PLAYER_BODY_FILES.size(); ++group) {
    if (auto followed = follow_group(ctx, PLAYER_BODY_FILES[group], shaped, nipples, arms_pairs, fit_params[group],
                                     result, status);
        !followed)
      return std::unexpected(std::move(followed.error()));
  }
  return result;
}

}  // namespace tvl::red4
