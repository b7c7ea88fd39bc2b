// Female V's first-person meshes: paired as twins of the arm pieces and the plain body, moved
// with them, the torso snapped onto the arms at the seam through a k-d tree over the arms'
// game positions, the overlay refit over the fitted torso.
#include "red4/bodies/first_person.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/refit/kd_tree.h"
#include "red4/bodies/companions.h"
#include "red4/bodies/nipple_effects.h"
#include "red4/glb/geometry.h"

namespace tvl::red4 {

namespace {

constexpr std::string_view kFirstPersonFolder =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\fpp\\";
// Looked for anywhere in the path as plain text, so case and backslashes must match; the path is
// not normalised first.
constexpr std::string_view kFeminineArmsMarker = "\\player_female_average\\arms_hq\\";
constexpr std::string_view kFirstPersonOverlay = "i0_000_pwa_fpp__nipple.mesh";

// A first-person arm paired with its third-person piece by primitive name: each primitive of
// the first LOD (or without a LOD number) with the piece's first primitive of the same name.
Red4Result<FirstPersonPiece> prepare_arm(const PipelineContext& ctx, std::string_view depot_path, const GlbMesh& piece,
                                         const StatusFn& status) {
  auto exported = export_mesh_cached(ctx, depot_path, status);
  if (!exported) return std::unexpected(exported.error());
  auto mesh = load_exported_mesh(*exported);
  if (!mesh) return std::unexpected(mesh.error());
  std::vector<TwinSubmeshPair> pairs;
  for (std::uint32_t p = 0; p < mesh->primitives.size(); ++p) {
    const std::optional<std::uint32_t> lod = submesh_lod(mesh->primitives[p].name);
    // Numbering starts at 1 for the finest level: a primitive with no number or with 1 goes on,
    // one with 2 gets no pair.
    if (lod && *lod != 1) continue;
    const auto same = std::find_if(piece.primitives.begin(), piece.primitives.end(),
                                   [&](const GlbPrimitive& q) { return q.name == mesh->primitives[p].name; });
    // The arm's own primitive comes first, the piece's second, as in the table of the flat legs. A
    // name the piece lacks is passed over without an error, so the list may be shorter than the
    // arm's primitives.
    if (same != piece.primitives.end()) pairs.push_back({p, static_cast<std::uint32_t>(same - piece.primitives.begin())});
  }
  // The mesh is moved in first, and the submeshes and pairs are then taken from its new place,
  // because the local one is spent by the move.
  FirstPersonPiece prepared{std::move(*exported), std::move(*mesh), {}, {}};
  prepared.submeshes = glb_submeshes(prepared.mesh);
  prepared.pairs = pair_twin_vertices(prepared.mesh, piece, pairs, glm::vec2(0.0f));
  return prepared;
}

// The first-person torso paired primitive by primitive with the plain body, its texture
// coordinates one unit further in v.
Red4Result<FirstPersonPiece> prepare_torso(const PipelineContext& ctx, std::string_view depot_path, const GlbMesh& body,
                                           const StatusFn& status) {
  auto exported = export_mesh_cached(ctx, depot_path, status);
  if (!exported) return std::unexpected(exported.error());
  auto mesh = load_exported_mesh(*exported);
  if (!mesh) return std::unexpected(mesh.error());
  std::vector<TwinSubmeshPair> pairs;
  // Paired by position, not by name, so this counts on the torso and the plain body listing their
  // primitives in the same order. Surplus primitives on either side stay unpaired.
  const std::size_t count = std::min(mesh->primitives.size(), body.primitives.size());
  for (std::uint32_t p = 0; p < count; ++p) pairs.push_back({p, p});
  FirstPersonPiece prepared{std::move(*exported), std::move(*mesh), {}, {}};
  prepared.submeshes = glb_submeshes(prepared.mesh);
  // The shift bridges the two layouts: a torso vertex at (0.3, 1.4) belongs to the body's (0.3,
  // 0.4). Without it the coordinates would lie a whole unit apart.
  prepared.pairs = pair_twin_vertices(prepared.mesh, body, pairs, glm::vec2(0.0f, 1.0f));
  return prepared;
}

// Every torso vertex within kFirstPersonSeamReach (strictly) of an arm vertex's game position
// takes that arm vertex's fitted position. Arms without vertices snap nothing.
void close_seam(const FirstPersonPiece& torso, MorphedPositions& torso_fitted,
                std::initializer_list<std::pair<const FirstPersonPiece*, const MorphedPositions*>> arms) {
  // gather the arm vertices, left then right, submesh by submesh
  std::vector<glm::vec3> game, fitted;
  // Entry i of both lists must be the same arm vertex, because the tree is built over the first
  // and its answer indexes the second. Taking the smaller count below keeps them in step.
  for (const auto& [piece, positions] : arms) {
    const std::size_t count = std::min(piece->submeshes.size(), positions->size());
    for (std::size_t s = 0; s < count; ++s) {
      const std::size_t vertices = std::min(piece->submeshes[s].positions.size(), (*positions)[s].size());
      game.insert(game.end(), piece->submeshes[s].positions.begin(), piece->submeshes[s].positions.begin() + vertices);
      fitted.insert(fitted.end(), (*positions)[s].begin(), (*positions)[s].begin() + vertices);
    }
  }
  if (game.empty()) return;
  const refit::KdTree tree = refit::build_kd_tree(std::move(game));
  // Squared once so it can be compared with the tree's squared distances without a root.
  const float reach_sq = kFirstPersonSeamReach * kFirstPersonSeamReach;

  // snap by the torso's game positions
  const std::size_t count = std::min(torso.submeshes.size(), torso_fitted.size());
  for (std::size_t s = 0; s < count; ++s) {
    const std::size_t vertices = std::min(torso.submeshes[s].positions.size(), torso_fitted[s].size());
    for (std::size_t v = 0; v < vertices; ++v) {
      refit::Neighbor nearest;
      // Searched from the torso's game position, not its fitted one: the two sides of the seam
      // meet in the game's shape, while after shaping each has followed a different mesh.
      if (refit::kd_nearest_into(tree, torso.submeshes[s].positions[v], std::span(&nearest, 1)) != 1) continue;
      // The arm's position is copied whole rather than its displacement, so both sides of the seam
      // end on the same point and no gap is left. The arms themselves are not changed.
      if (nearest.dist_sq < reach_sq) torso_fitted[s][v] = fitted[nearest.index];
    }
  }
}

}  // namespace

// The order left, right, torso is a contract: the preparation below picks the paths by index.
std::optional<FirstPersonPaths> first_person_paths(std::string_view full_arms_path) {
  if (full_arms_path.find(kFeminineArmsMarker) == std::string_view::npos) return std::nullopt;
  return FirstPersonPaths{fmt::format("{}a0_000_pwa_fpp__full_l.mesh", kFirstPersonFolder),
                          fmt::format("{}a0_000_pwa_fpp__full_r.mesh", kFirstPersonFolder),
                          fmt::format("{}t0_000_pwa_fpp__torso.mesh", kFirstPersonFolder)};
}

Red4Result<std::optional<FirstPersonMeshes>> prepare_first_person_meshes(const PipelineContext& ctx, const ShapedArms& arms,
                                                                         const GlbMesh& plain_body, const StatusFn& status) {
  // Decided before any file is loaded, so arms outside the feminine folder cost nothing and give
  // an empty optional, not an error.
  const std::optional<FirstPersonPaths> paths = first_person_paths(arms.arms.set.full);
  if (!paths) return std::optional<FirstPersonMeshes>{};

  // the third-person pieces the arms follow
  auto left_piece = load_exported_mesh(arms.arms.left_file);
  if (!left_piece) return std::unexpected(left_piece.error());
  auto right_piece = load_exported_mesh(arms.arms.right_file);
  if (!right_piece) return std::unexpected(right_piece.error());

  // A failure in either arm or the torso ends the preparation, since the seam needs all three;
  // only the overlay may be missing.
  auto left = prepare_arm(ctx, (*paths)[0], *left_piece, status);
  if (!left) return std::unexpected(left.error());
  auto right = prepare_arm(ctx, (*paths)[1], *right_piece, status);
  if (!right) return std::unexpected(right.error());
  auto torso = prepare_torso(ctx, (*paths)[2], plain_body, status);
  if (!torso) return std::unexpected(torso.error());
  FirstPersonMeshes meshes{std::move(*left), std::move(*right), std::move(*torso), std::nullopt, std::nullopt};

  // the overlay is optional: the pieces are written without it
  auto overlay_file = export_mesh_cached(ctx, fmt::format("{}{}", kFirstPersonFolder, kFirstPersonOverlay), status);
  // An export error is passed on as a load error, so the single test below covers both steps. The
  // file is dereferenced afterwards only when both succeeded.
  auto overlay = overlay_file ? load_exported_mesh(*overlay_file) : Red4Result<GlbMesh>(std::unexpected(overlay_file.error()));
  if (!overlay) {
    TVL_WARN(kFirstPersonLogTarget, "first-person nipple overlay: {}", overlay.error().display());
    return std::optional<FirstPersonMeshes>{std::move(meshes)};
  }
  meshes.overlay = FirstPersonOverlay{std::move(*overlay_file), std::move(*overlay)};
  // The skin comes from the torso, the surface the overlay lies on, and is looked up only once the
  // overlay is known to exist. It may still be empty.
  meshes.overlay_skin = skin_texture_for_companion(ctx, meshes.torso.file.depot_path, status);
  return std::optional<FirstPersonMeshes>{std::move(meshes)};
}

// The positions given must belong to the meshes used for pairing, the third-person arm pieces and
// the plain body, because the pairs index into them. The prepared meshes are only read, so one
// preparation can serve several shapes.
Red4Result<FirstPersonFit> fit_first_person_meshes(const FirstPersonMeshes& meshes, const GameAndShaped& left,
                                                   const GameAndShaped& right, const GameAndShaped& body,
                                                   float nipple_size, float nipple_protrusion) {
  // each piece with its twin
  MorphedPositions left_fitted = move_twin_vertices(meshes.left.pairs, meshes.left.submeshes, left.game, left.shaped);
  MorphedPositions right_fitted = move_twin_vertices(meshes.right.pairs, meshes.right.submeshes, right.game, right.shaped);
  MorphedPositions torso_fitted = move_twin_vertices(meshes.torso.pairs, meshes.torso.submeshes, body.game, body.shaped);

  // Has to follow all three moves, as it copies from the fitted arms, and to precede the writing
  // and the overlay's refit, which both read the closed torso.
  close_seam(meshes.torso, torso_fitted, {{&meshes.left, &left_fitted}, {&meshes.right, &right_fitted}});

  // the pieces that moved
  FirstPersonFit fit;
  const std::pair<const FirstPersonPiece*, const MorphedPositions*> pieces[] = {
      {&meshes.left, &left_fitted}, {&meshes.right, &right_fitted}, {&meshes.torso, &torso_fitted}};
  for (const auto& [piece, fitted] : pieces) {
    // An unmoved piece is left out of the outputs only; its geometry still joins the result at the
    // end.
    if (!positions_moved(piece->submeshes, *fitted)) continue;
    auto bytes = write_glb_positions(piece->mesh, *fitted);
    if (!bytes) return std::unexpected(bytes.error());
    fit.outputs.push_back(mesh_output(piece->file, piece->file.depot_path, std::move(*bytes)));
  }

  // the overlay over the fitted torso, shaped by the effects
  if (meshes.overlay) {
    const std::vector<bool> torso_mask = top_lod_mask(meshes.torso.mesh);
    const std::vector<Submesh> overlay = glb_submeshes(meshes.overlay->mesh);
    // The overlay follows the torso's own change, seam included, and only over its first level of
    // detail, while all of the overlay's submeshes are carried along.
    auto refit = refit_follower_mesh(overlay, FollowedBody{meshes.torso.submeshes, torso_mask, torso_fitted});
    if (!refit) return std::unexpected(refit.error());
    ShapedOverlay shaped = apply_nipple_effects(meshes.overlay->mesh, overlay, *refit, nipple_size, nipple_protrusion,
                                                meshes.overlay_skin ? &*meshes.overlay_skin : nullptr);
    // The effects ran whatever their amounts, so this test alone decides on writing. New texture
    // coordinates count as a change even with every vertex in place.
    if (positions_moved(overlay, shaped.positions) || shaped.uv1) {
      GlbWriteOptions options;
      if (shaped.uv1) {
        options.uv_set = 1;
        options.uvs = std::move(shaped.uv1);
      }
      auto bytes = write_glb_geometry(meshes.overlay->mesh, shaped.positions, options);
      if (!bytes) return std::unexpected(bytes.error());
      fit.outputs.push_back(mesh_output(meshes.overlay->file, meshes.overlay->file.depot_path, std::move(*bytes)));
    }
  }

  // the fitted geometry: torso, left arm, right arm
  for (auto& [piece, fitted] : {std::pair{&meshes.torso, &torso_fitted}, std::pair{&meshes.left, &left_fitted},
                                std::pair{&meshes.right, &right_fitted}}) {
    // Submeshes and positions are appended side by side so that they share an index. This order
    // differs from that of the outputs and must stay equal to the one in first_person_lod_mask.
    fit.submeshes.insert(fit.submeshes.end(), piece->submeshes.begin(), piece->submeshes.end());
    fit.positions.insert(fit.positions.end(), fitted->begin(), fitted->end());
  }
  return fit;
}

std::vector<std::uint8_t> first_person_lod_mask(const FirstPersonMeshes& meshes) {
  std::vector<std::uint8_t> mask;
  // Torso, left, right, as in the fitted geometry, so that an entry here describes the submesh at
  // the same index there.
  for (const FirstPersonPiece* piece : {&meshes.torso, &meshes.left, &meshes.right})
    for (bool top : top_lod_mask(piece->mesh)) mask.push_back(top ? 1 : 0);
  return mask;
}

}  // namespace tvl::red4
