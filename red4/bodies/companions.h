// Companion meshes: the game meshes drawn together with each player base body (flat legs,
// seam fix, censored and cyberware-doll bodies, nipple overlays), found through a fixed table
// and moved with the shaped body into the mod: as a twin through the shared texture layout, as
// a follower refit over the body, or as a nipple overlay refit and then shaped by the nipple
// effects. Also the body's skin as a luminance image and the nipple bumps the build's
// wardrobe refit keeps garments above.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "red4/bodies/luminance.h"
#include "red4/bodies/mesh_output.h"
#include "red4/bodies/nipple_bumps.h"
#include "red4/bodies/nipple_effects.h"
#include "red4/bodies/twins.h"
#include "red4/error.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/context.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// Log target of the companion steps.
inline constexpr std::string_view kCompanionsLogTarget = "tvl_red4::companions";

// How a companion follows its body.
enum class CompanionKind {
  Twin,      // shares the body's texture layout; each vertex follows a paired body vertex
  Follower,  // refit over the shaped body
  Nipple,    // a nipple overlay: refit like a Follower, then shaped by the nipple effects
};

// One row of the companion table. Rows are constants.
struct CompanionMesh {
  CompanionKind kind = CompanionKind::Follower;
  std::span<const TwinSubmeshPair> pairs;  // Twin only: (own submesh, body submesh)
  std::string_view file;                   // relative to the base body's folder
  std::string_view body;                   // the base body it follows, in the same folder
};

// The flat legs mirror the body's leg primitives 5, 6 and 7.
inline constexpr TwinSubmeshPair kFlatLegsPairs[] = {{0, 5}, {1, 6}, {2, 7}};

// The companion table. The two censored files have one underscore between "base" and "full".
inline constexpr std::array<CompanionMesh, 13> COMPANION_MESHES = {{
    {CompanionKind::Twin, kFlatLegsPairs, "l0_000_pwa_base__cs_flat.mesh", "t0_000_pwa_base__full.mesh"},
    {CompanionKind::Follower, {}, "t0_000_pwa_base__full_seamfix.mesh", "t0_000_pwa_base__full.mesh"},
    {CompanionKind::Follower, {}, "i0_000_pwa_base_full_censored.mesh", "t0_000_pwa_base__full.mesh"},
    {CompanionKind::Follower, {}, "t0_000_pwa_doll__cyberware.mesh", "t0_000_pwa_base__full.mesh"},
    {CompanionKind::Follower, {}, "t0_000_pwa_doll__cyberware_breast_big.mesh", "t0_000_pwa_base__full_breast_big.mesh"},
    {CompanionKind::Follower, {}, "t0_000_pwa_doll__cyberware_breast_small.mesh", "t0_000_pwa_base__full_breast_small.mesh"},
    {CompanionKind::Nipple, {}, "genitals\\i0_000_pwa_base__nipple.mesh", "t0_000_pwa_base__full.mesh"},
    {CompanionKind::Nipple, {}, "genitals\\i0_000_pwa_base__nipple_breast_big.mesh", "t0_000_pwa_base__full_breast_big.mesh"},
    {CompanionKind::Nipple, {}, "genitals\\i0_000_pwa_base__nipple_breast_small.mesh", "t0_000_pwa_base__full_breast_small.mesh"},
    {CompanionKind::Follower, {}, "t0_000_pma_base__full_seamfix.mesh", "t0_000_pma_base__full.mesh"},
    {CompanionKind::Follower, {}, "i0_000_pma_base_full_censored.mesh", "t0_000_pma_base__full.mesh"},
    {CompanionKind::Follower, {}, "t0_000_pma_doll__cyberware.mesh", "t0_000_pma_base__full.mesh"},
    {CompanionKind::Nipple, {}, "genitals\\i0_000_pma_base__nipple.mesh", "t0_000_pma_base__full.mesh"},
}};

// A row and the breast-size suffix it was found under.
using SuffixRow = std::pair<std::string, const CompanionMesh*>;

// The refit body a follower is carried over: the body's submeshes at the game's positions (the
// shaped arms joined as further submeshes when the body has them), which of them take part (the
// first level of detail), and each one's shaped positions. Borrowed from the caller.
struct FollowedBody {
  std::span<const Submesh> submeshes;
  const std::vector<bool>& mask;
  const MorphedPositions& shaped;
};

// What reshape_companion_mesh needs of the shaped body; borrowed from the caller.
struct CompanionContext {
  const GlbMesh& body_mesh;                  // the game body's glTF, for twin pairing
  const MorphedPositions& game_positions;    // per body submesh, the game's positions
  const MorphedPositions& shaped_positions;  // per body submesh, the shaped positions
  FollowedBody refit;
  NippleEffects effects;
};

// Effects and moves below this (metres or slider units) count as none.
inline constexpr float kCompanionMoveThreshold = 1e-6f;

// Whether any vertex of `moved` lies more than kCompanionMoveThreshold from its place in
// `submeshes` (common prefix of submeshes and vertices); exactly 1e-6 m is no move.
bool positions_moved(std::span<const Submesh> submeshes, const MorphedPositions& moved);

// The row's depot path: the folder of its body ("_pwa_" in the body's name: female V's, else
// male V's), then its file.
std::string companion_mesh_depot_path(const CompanionMesh& row);

// The depot path of the row's body.
std::string companion_body_depot_path(const CompanionMesh& row);

// The rows following the body at `depot_path` (compared normalised), in table order; none for
// bodies outside the table.
std::vector<const CompanionMesh*> companions_of_body(std::string_view depot_path);

// Whether a build reshapes the row: always when the body moved, else only a Nipple row with an
// effect of at least 1e-6 (a value that is not a number counts as large).
bool companion_needs_shaping(const CompanionMesh& row, bool body_moved, const NippleEffects& effects);

// The first row whose file is exactly "{stem}_{suffix}.mesh", with the suffix; none without one.
std::optional<SuffixRow> companion_row_for(std::string_view stem, std::string_view suffix);

// For the Nipple row of female V's plain body, the overlays of her small- and big-breast
// bodies in that order (each when the table has it); empty for every other row.
std::vector<SuffixRow> breast_variant_companions(const CompanionMesh& row);

// The companion taken from the cache and moved with the shaped body; a MeshOutput when it
// changed (a vertex moved by more than 1e-6 m, or a nipple overlay gained a new texture set),
// nothing when it did not.
Red4Result<std::optional<MeshOutput>> reshape_companion_mesh(const PipelineContext& ctx, const CompanionMesh& row,
                                                             const CompanionContext& body, const StatusFn& status);

// The companion's submeshes (all of them, every LOD) carried along with the body's change over
// the masked refit body: displacement transfer and smoothing of the garment refit (8 neighbours,
// falloff 0.12 to 0.35 m, 4 passes), no push-out. The refit target's refusals become Format.
Red4Result<MorphedPositions> refit_follower_mesh(std::span<const Submesh> companion, const FollowedBody& body);

// The skin of the body at `depot_path` as a luminance map, or nothing: an export or lookup
// failure logs "skin of {}: {}", an unreadable PNG "skin {}: {}" (warnings, target
// tvl_red4::companions); a body without a skin texture gives nothing without a message.
std::optional<LuminanceMap> skin_texture_for_companion(const PipelineContext& ctx, std::string_view depot_path,
                                                       const StatusFn& status);

// The largest decoded image (RGBA8 bytes) load_png_luminance accepts.
inline constexpr std::uint64_t kLuminancePngLimit = std::uint64_t{64} << 20;

// A PNG file's luminance: any colour type and depth decoded to 8-bit RGBA (grey as g, g, g),
// alpha ignored. Errors: the read's text, the decoder's, "PNG too large" past
// kLuminancePngLimit (checked from the header), "empty image".
std::expected<LuminanceMap, std::string> load_png_luminance(const std::filesystem::path& path);

// The nipple bumps of the body at `depot_path` over its shaped refit body: its nipple overlay's
// first-LOD primitives refit over the body, their spots (areolas found on the skin when it can
// be had) with the protrusion's height. Empty for a protrusion below 1e-5 m or a body without an
// overlay; the overlay's export, read, parse or refit error otherwise.
Red4Result<std::vector<NippleBump>> nipple_bumps_for_body(const PipelineContext& ctx, std::string_view depot_path,
                                                          const FollowedBody& body, float size, float protrusion,
                                                          const StatusFn& status);

}  // namespace tvl::red4
