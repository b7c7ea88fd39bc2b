// Female V's first-person meshes: her first-person arms follow the third-person arm pieces and
// her first-person torso the plain body, all three as twins through their texture layouts (the
// torso's coordinates lie one unit further in v); the torso then takes the arms' positions where
// it touches them (the seam), and her first-person nipple overlay is refit over the fitted
// torso and shaped by the nipple effects.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "red4/bodies/arms.h"
#include "red4/bodies/luminance.h"
#include "red4/bodies/mesh_output.h"
#include "red4/bodies/twins.h"
#include "red4/error.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/mesh.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// Log target of the first-person steps.
inline constexpr std::string_view kFirstPersonLogTarget = "tvl_red4::fpp";

// The depot paths of the first-person left arm, right arm and torso.
using FirstPersonPaths = std::array<std::string, 3>;

// One first-person mesh with its pairing to the third-person mesh it follows.
struct FirstPersonPiece {
  ExportedMesh file;
  GlbMesh mesh;                     // kept for writing the mesh back
  std::vector<Submesh> submeshes;   // game axes, as in the game
  std::vector<TwinPair> pairs;      // with the third-person twin
};

// The first-person nipple overlay as exported.
struct FirstPersonOverlay {
  ExportedMesh file;
  GlbMesh mesh;
};

// Female V's first-person meshes, ready to fit.
struct FirstPersonMeshes {
  FirstPersonPiece left;
  FirstPersonPiece right;
  FirstPersonPiece torso;
  std::optional<FirstPersonOverlay> overlay;
  std::optional<LuminanceMap> overlay_skin;  // the torso's skin, for the areola search; only with an overlay
};

// The first-person meshes fitted to the shaped body.
struct FirstPersonFit {
  // Left arm, right arm, torso (each only when it moved), then the overlay (when it changed).
  std::vector<MeshOutput> outputs;
  std::vector<Submesh> submeshes;  // torso, left arm, right arm, concatenated (game positions)
  MorphedPositions positions;      // the fitted positions of those submeshes, same order
};

// A game position and its shaped one, per submesh.
struct GameAndShaped {
  const MorphedPositions& game;
  const MorphedPositions& shaped;
};

// A torso vertex closer than this (metres, strictly) to a first-person arm vertex takes that
// vertex's fitted position, so the seam stays closed.
inline constexpr float kFirstPersonSeamReach = 0.0001f;

// The first-person paths for the full arms at `full_arms_path`: only female V's arms have them.
std::optional<FirstPersonPaths> first_person_paths(std::string_view full_arms_path);

// Female V's first-person meshes exported and paired: each arm primitive of the first LOD (or
// without a LOD number) with the third-person piece's primitive of the same name, the torso's
// primitives one by one with the plain body's at texture offset (0, 1). Nothing for arms
// without first-person meshes; the first export, read or parse error otherwise. The overlay is
// optional: its failure is logged ("first-person nipple overlay: {}", tvl_red4::fpp).
Red4Result<std::optional<FirstPersonMeshes>> prepare_first_person_meshes(const PipelineContext& ctx, const ShapedArms& arms,
                                                                         const GlbMesh& plain_body, const StatusFn& status);

// The pieces moved with their twins (the arms with the pieces' positions, the torso with the
// plain body's), the seam closed, the overlay refit over the fitted torso and shaped by the
// effects; the MeshOutput of each piece that moved by more than 1e-6 m and of a changed overlay.
Red4Result<FirstPersonFit> fit_first_person_meshes(const FirstPersonMeshes& meshes, const GameAndShaped& left,
                                                   const GameAndShaped& right, const GameAndShaped& body,
                                                   float nipple_size, float nipple_protrusion);

// One byte per primitive of the torso, the left arm and the right arm (in that order): 1 for
// the first level of detail.
std::vector<std::uint8_t> first_person_lod_mask(const FirstPersonMeshes& meshes);

}  // namespace tvl::red4
