// Companion meshes: the table and its lookups, the reshape of one companion (twin, follower or
// nipple overlay), the follower refit over the masked body, the skin as luminance and the
// nipple bumps of a body.
#include "red4/bodies/companions.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/base/png.h"
#include "core/refit/garment_refit.h"
#include "core/refit/refit_target.h"
#include "red4/bodies/areola.h"
#include "red4/game/depot_path.h"
#include "red4/glb/geometry.h"
#include "red4/pipeline/mesh.h"
#include "red4/pipeline/skin.h"

namespace tvl::red4 {

namespace {

// Both folders end in a backslash because the path builders below join folder and file with no
// separator of their own.
constexpr std::string_view kFeminineFolder = "base\\characters\\common\\player_base_bodies\\player_female_average\\";
constexpr std::string_view kMasculineFolder = "base\\characters\\common\\player_base_bodies\\player_man_average\\";
// Compared whole with a row's body, so the rows of the small- and big-breast bodies do not match
// it.
constexpr std::string_view kPlainFeminineBody = "t0_000_pwa_base__full.mesh";
// The breast-size overlays of the plain body's, in the order a build reaches them.
constexpr std::string_view kBreastSuffixes[] = {"breast_small", "breast_big"};

// A skin PNG file larger than this is not read (the decoded image has its own limit).
constexpr std::uint64_t kPngFileLimit = std::uint64_t{256} << 20;

// Protrusion heights below this (metres) raise no bump.
constexpr float kLeastBumpHeight = 1e-5f;

// The folder is picked from the body's name, not the companion's file, so a row's two paths always
// share one folder. A body without "_pwa_" gets the masculine one. A file such as
// "genitals\i0_000_pwa_base__nipple.mesh" brings its own subfolder along.
std::string_view folder_of(const CompanionMesh& row) {
  return row.body.find("_pwa_") != std::string_view::npos ? kFeminineFolder : kMasculineFolder;
}

// An effect amount a companion must follow: at least 1e-6 in size, or not a number.
bool effect_counts(float value) { return !(std::abs(value) < kCompanionMoveThreshold); }

// One of the two is enough, and the sign does not matter: a size of -0.5 with no protrusion
// counts.
bool effects_count(const NippleEffects& effects) { return effect_counts(effects.size) || effect_counts(effects.protrusion); }

}  // namespace

// Stops at the first vertex that moved far enough. The reshape and the first-person fit use the
// answer to decide whether a mesh is written at all, and an empty list on either side gives false.
bool positions_moved(std::span<const Submesh> submeshes, const MorphedPositions& moved) {
  const std::size_t count = std::min(submeshes.size(), moved.size());
  for (std::size_t s = 0; s < count; ++s) {
    const auto& own = submeshes[s].positions;
    const std::size_t vertices = std::min(own.size(), moved[s].size());
    for (std::size_t v = 0; v < vertices; ++v) {
      // in double: the square of an f32 difference is exact there, so a move along one axis
      // compares exactly with the threshold
      const glm::dvec3 d = glm::dvec3(moved[s][v]) - glm::dvec3(own[v]);
      // The threshold is the f32 constant widened, not the double 1e-6. A vertex moved from 0 to
      // 1e-6f on x therefore gives exactly the same number back from the root and is not counted.
      if (std::sqrt(glm::dot(d, d)) > double{kCompanionMoveThreshold}) return true;
    }
  }
  return false;
}

std::string companion_mesh_depot_path(const CompanionMesh& row) { return fmt::format("{}{}", folder_of(row), row.file); }

std::string companion_body_depot_path(const CompanionMesh& row) { return fmt::format("{}{}", folder_of(row), row.body); }

// The returned pointers refer to the constant table itself, so they stay valid for the whole run
// and must not be freed.
std::vector<const CompanionMesh*> companions_of_body(std::string_view depot_path) {
  const std::string wanted = normalize_depot_path(depot_path);
  std::vector<const CompanionMesh*> rows;
  // The loop variable has to be a reference: its address is stored, and a copy would leave a
  // dangling pointer in the result.
  for (const CompanionMesh& row : COMPANION_MESHES)
    if (normalize_depot_path(companion_body_depot_path(row)) == wanted) rows.push_back(&row);
  return rows;
}

bool companion_needs_shaping(const CompanionMesh& row, bool body_moved, const NippleEffects& effects) {
  if (body_moved) return true;
  return row.kind == CompanionKind::Nipple && effects_count(effects);
}

// The stem must carry the subfolder, since it is compared with the whole file field, exactly and
// without normalising: "genitals\i0_000_pwa_base__nipple" with "breast_big" finds
// "genitals\i0_000_pwa_base__nipple_breast_big.mesh".
std::optional<SuffixRow> companion_row_for(std::string_view stem, std::string_view suffix) {
  const std::string file = fmt::format("{}_{}.mesh", stem, suffix);
  for (const CompanionMesh& row : COMPANION_MESHES)
    if (row.file == file) return SuffixRow{std::string(suffix), &row};
  return std::nullopt;
}

std::vector<SuffixRow> breast_variant_companions(const CompanionMesh& row) {
  std::vector<SuffixRow> variants;
  // Both tests are needed: several followers share the plain body, and the other overlays belong
  // to other bodies.
  if (row.kind != CompanionKind::Nipple || row.body != kPlainFeminineBody) return variants;
  std::string_view stem = row.file;
  // Five characters is the length of ".mesh"; companion_row_for puts the extension back after the
  // suffix. Only the view shrinks, the row's text is untouched.
  if (stem.ends_with(".mesh")) stem.remove_suffix(5);
  for (std::string_view suffix : kBreastSuffixes)
    if (auto found = companion_row_for(stem, suffix)) variants.push_back(std::move(*found));
  return variants;
}

Red4Result<std::optional<MeshOutput>> reshape_companion_mesh(const PipelineContext& ctx, const CompanionMesh& row,
                                                             const CompanionContext& body, const StatusFn& status) {
  // the companion from the cache
  const std::string depot_path = companion_mesh_depot_path(row);
  // A Twin row reads the body's mesh with its game and shaped positions; the other kinds read the
  // refit body, and a Nipple row the effects too. An error means the companion could not be made,
  // while an empty optional means it may stay as the game has it.
  auto exported = export_mesh_cached(ctx, depot_path, status);
  if (!exported) return std::unexpected(exported.error());
  auto mesh = load_exported_mesh(*exported);
  if (!mesh) return std::unexpected(mesh.error());
  const std::vector<Submesh> submeshes = glb_submeshes(*mesh);

  // moved by its kind
  MorphedPositions positions;
  // Filled only by the nipple effects. Besides carrying the coordinates it forces a write further
  // down, even when no vertex moved.
  std::optional<std::vector<std::optional<std::vector<glm::vec2>>>> uv1;
  switch (row.kind) {
    case CompanionKind::Twin: {
      // No texture offset: a twin companion uses the body's coordinates as they are, unlike the
      // first-person torso, which is paired with a shift.
      const std::vector<TwinPair> pairs = pair_twin_vertices(*mesh, body.body_mesh, row.pairs, glm::vec2(0.0f));
      // Without a single pair the body's change cannot be carried over, so this is reported
      // instead of passing for an unchanged mesh.
      if (pairs.empty()) return std::unexpected(Red4Error::format(fmt::format("{}: no vertex pairs with its body", row.file)));
      positions = move_twin_vertices(pairs, submeshes, body.game_positions, body.shaped_positions);
      break;
    }
    case CompanionKind::Follower:
    case CompanionKind::Nipple: {
      auto refit = refit_follower_mesh(submeshes, body.refit);
      if (!refit) return std::unexpected(refit.error());
      positions = std::move(*refit);
      // Leaving here also spares the skin's export and decoding, which only the effects need.
      if (row.kind == CompanionKind::Follower || !effects_count(body.effects)) break;
      // the skin tells where the areolas are painted; without it the effects use the mesh alone
      const std::optional<LuminanceMap> skin = skin_texture_for_companion(ctx, companion_body_depot_path(row), status);
      // The effects start from the refit positions, so they act on the overlay as it lies on the
      // shaped body. The skin is handed over as a plain pointer into the local optional, null when
      // there is none.
      ShapedOverlay shaped = apply_nipple_effects(*mesh, submeshes, positions, body.effects.size, body.effects.protrusion,
                                                  skin ? &*skin : nullptr);
      positions = std::move(shaped.positions);
      uv1 = std::move(shaped.uv1);
      break;
    }
  }

  // written only when it changed
  if (!positions_moved(submeshes, positions) && !uv1) return std::optional<MeshOutput>{};
  GlbWriteOptions options;
  // The new coordinates go to texture set 1; otherwise the options keep their defaults.
  if (uv1) {
    options.uv_set = 1;
    options.uvs = std::move(uv1);
  }
  auto bytes = write_glb_geometry(*mesh, positions, options);
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<MeshOutput>{mesh_output(*exported, depot_path, std::move(*bytes))};
}

// The two vertex lists run in parallel: the same index is one vertex before and after shaping.
// Each masked submesh therefore needs as many shaped positions as it has vertices.
Red4Result<MorphedPositions> refit_follower_mesh(std::span<const Submesh> companion, const FollowedBody& body) {
  // the masked body submeshes merged into one target
  std::vector<glm::vec3> base, morphed;
  std::vector<std::uint32_t> indices;
  const std::size_t count = std::min({body.shaped.size(), body.submeshes.size(), body.mask.size()});
  for (std::size_t s = 0; s < count; ++s) {
    // Coarser levels of detail cover the same surface again, so merging them would mix several
    // copies into the neighbours of a companion vertex.
    if (!body.mask[s]) continue;
    // Read before the insert, so it is the number of vertices merged so far. If the first masked
    // submesh has 100 vertices, index 3 of the next one becomes 103.
    const auto offset = static_cast<std::uint32_t>(base.size());
    base.insert(base.end(), body.submeshes[s].positions.begin(), body.submeshes[s].positions.end());
    morphed.insert(morphed.end(), body.shaped[s].begin(), body.shaped[s].end());
    for (std::uint32_t index : body.submeshes[s].indices) indices.push_back(index + offset);
  }
  auto target = refit::build_refit_target(std::move(base), std::move(morphed), std::move(indices));
  if (!target) return std::unexpected(Red4Error::format(target.error()));

  // every companion submesh carried along, no push-out
  refit::RefitParams params;
  params.neighbors = 8;
  params.falloff_start = 0.12f;
  params.falloff_end = 0.35f;
  params.smooth_iterations = 4;
  params.min_gap = 0.002f;
  params.collision_passes = 3;
  MorphedPositions positions;
  positions.reserve(companion.size());
  // Each submesh is transferred by itself and yields one list in the same order, which callers
  // rely on when they index the result beside their submeshes. One refusal drops the whole result,
  // with the submesh named in the error.
  for (const Submesh& submesh : companion) {
    auto moved = refit::transfer_garment(*target, submesh.positions, submesh.indices, params);
    if (!moved) return std::unexpected(Red4Error::format(fmt::format("{}: {}", submesh.name, moved.error())));
    positions.push_back(std::move(*moved));
  }
  return positions;
}

// No failure here reaches the caller as an error: the skin only refines the nipple effects and
// bumps, which can also be worked out from the mesh alone.
std::optional<LuminanceMap> skin_texture_for_companion(const PipelineContext& ctx, std::string_view depot_path,
                                                       const StatusFn& status) {
  auto exported = export_mesh_cached(ctx, depot_path, status);
  if (!exported) {
    TVL_WARN(kCompanionsLogTarget, "skin of {}: {}", depot_path, exported.error().display());
    return std::nullopt;
  }
  // <stem>.diffuse.png beside the mesh
  auto png = find_body_skin_texture(ctx, *exported, status);
  // Two layers to tell apart: an error is a failed lookup and is logged, an empty optional is a
  // body without a texture and is not.
  if (!png) {
    TVL_WARN(kCompanionsLogTarget, "skin of {}: {}", depot_path, png.error().display());
    return std::nullopt;
  }
  if (!png->has_value()) return std::nullopt;
  auto map = load_png_luminance(**png);
  if (!map) {
    TVL_WARN(kCompanionsLogTarget, "skin {}: {}", display_path(**png), map.error());
    return std::nullopt;
  }
  return std::move(*map);
}

std::expected<LuminanceMap, std::string> load_png_luminance(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path, FileSizeLimit{kPngFileLimit, "PNG images"});
  if (!bytes) return std::unexpected(bytes.error().text);
  // Only a view of the bytes, which must stay alive until the decoding is done.
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());

  // refused from the header, before any pixel buffer is made
  auto size = read_png_size(data);
  if (!size) return std::unexpected(size.error());
  // Widened first so the product is taken in 64 bits. An image of 4096 by 4096 needs 67108864
  // bytes, exactly the limit, and still passes.
  if (std::uint64_t{size->width} * size->height * 4 > kLuminancePngLimit) return std::unexpected(std::string("PNG too large"));

  // grey comes out as (g, g, g), and alpha is never read by the luminance
  auto image = decode_png(data, kLuminancePngLimit);
  if (!image) return std::unexpected(image.error());
  auto map = luminance_map(static_cast<std::uint32_t>(image->width), static_cast<std::uint32_t>(image->height), image->rgba);
  if (!map) return std::unexpected(std::string("empty image"));
  return std::move(*map);
}

Red4Result<std::vector<NippleBump>> nipple_bumps_for_body(const PipelineContext& ctx, std::string_view depot_path,
                                                          const FollowedBody& body, float size, float protrusion,
                                                          const StatusFn& status) {
  std::vector<NippleBump> bumps;
  // Tested before anything is exported, so a body without protrusion costs nothing here. The size
  // alone never raises a bump.
  if (protrusion * kProtrusionPerUnit < kLeastBumpHeight) return bumps;

  // the body's overlay
  const CompanionMesh* row = nullptr;
  // The table has at most one Nipple row per body, so the first one found is the only one.
  for (const CompanionMesh* candidate : companions_of_body(depot_path))
    if (candidate->kind == CompanionKind::Nipple) {
      row = candidate;
      break;
    }
  // A body without an overlay is an ordinary case and gives an empty list, not an error.
  if (!row) return bumps;
  auto exported = export_mesh_cached(ctx, companion_mesh_depot_path(*row), status);
  if (!exported) return std::unexpected(exported.error());
  auto mesh = load_exported_mesh(*exported);
  if (!mesh) return std::unexpected(mesh.error());

  // its first level of detail, refit over the shaped body
  const std::vector<bool> top = top_lod_mask(*mesh);
  const std::vector<Submesh> all = glb_submeshes(*mesh);
  std::vector<const GlbPrimitive*> primitives;
  std::vector<Submesh> kept;
  // The two lists grow together, so one index serves both and the refit result. The primitives are
  // pointers into the loaded mesh, which has to outlive the loop below.
  for (std::size_t p = 0; p < all.size() && p < top.size() && p < mesh->primitives.size(); ++p) {
    if (!top[p]) continue;
    primitives.push_back(&mesh->primitives[p]);
    kept.push_back(all[p]);
  }
  auto refit = refit_follower_mesh(kept, body);
  if (!refit) return std::unexpected(refit.error());

  // a bump per spot, around the painted areolas when the skin can be had
  const std::optional<LuminanceMap> skin = skin_texture_for_companion(ctx, companion_body_depot_path(*row), status);
  const LuminanceSampler sampler = skin ? sample_luminance_closure(*skin) : LuminanceSampler{};
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const GlbPrimitive& primitive = *primitives[k];
    // Both texture sets are dereferenced below, so a primitive lacking either adds no bumps.
    if (!primitive.uv0 || !primitive.uv1) continue;
    const PaintedCenters painted =
        skin ? find_areola((*refit)[k], kept[k].indices, *primitive.uv0, *primitive.uv1, sampler) : PaintedCenters{};
    // Measured on the refit positions, so the bumps sit where the overlay lies on the shaped body,
    // not on the game's.
    std::vector<NippleBump> found =
        nipple_bumps_for_overlay((*refit)[k], kept[k].indices, *primitive.uv0, *primitive.uv1, size, protrusion, painted);
    bumps.insert(bumps.end(), found.begin(), found.end());
  }
  return bumps;
}

}  // namespace tvl::red4
