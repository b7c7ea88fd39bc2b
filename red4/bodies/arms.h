// V's arms: the full arms and the two arm pieces the game draws apart from the body, joined to
// the body as extra submeshes with the arm vertices on the arm holes welded onto the body's
// open border (nearest border point within 1 mm), so the joined mesh is closed at the
// shoulders; after shaping, the pieces take their positions from the full-arms vertex each one
// lies on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "red4/bodies/mesh_output.h"
#include "red4/error.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/mesh.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// The depot paths of one body's arm meshes.
struct ArmsSet {
  std::string full;   // the whole arms
  std::string left;   // the left arm alone
  std::string right;  // the right arm alone

  bool operator==(const ArmsSet&) const = default;
};

// Where a piece vertex is taken from: (full-arms submesh, full-arms vertex).
using ArmVertexRef = std::pair<std::uint32_t, std::uint32_t>;
// Per piece submesh, per vertex in order, its full-arms vertex.
using ArmPieceMap = std::vector<std::vector<ArmVertexRef>>;

// The loaded meshes of one ArmsSet.
struct LoadedArms {
  ArmsSet set;
  ExportedMesh full_file;
  ExportedMesh left_file;
  ExportedMesh right_file;
  std::vector<Submesh> full_submeshes;                             // every primitive of every LOD, game axes
  std::vector<std::optional<std::vector<glm::vec2>>> full_uvs;     // per full-arms submesh, its first texture set
  std::vector<bool> full_lod_mask;                                 // per full-arms submesh, first LOD or not
  ArmPieceMap left_map;
  ArmPieceMap right_map;
};

// The full arms joined to one body.
struct ArmJoin {
  // The body's submeshes, then one "arms {}" submesh per full-arms submesh with welded positions.
  std::vector<Submesh> submeshes;
  // Per appended arm submesh, per vertex: position before welding minus after (metres).
  std::vector<std::vector<glm::vec3>> offsets;
  std::uint32_t first_arm_submesh = 0;  // the body's submesh count
  std::uint32_t welded_count = 0;       // arm vertices moved onto the border
};

// A body's loaded arms and their join; built once and then only read, shared through a
// std::shared_ptr<const ShapedArms> by the loaded body and the build.
struct ShapedArms {
  LoadedArms arms;
  ArmJoin join;
};

// How far (metres) a piece vertex may lie from its full-arms vertex.
inline constexpr float kArmPieceReach = 0.0001f;
// How far (metres) an arm vertex may lie from the body's border to be welded onto it, inclusive.
inline constexpr float kArmWeldReach = 0.001f;
// Arms moved by no more than this (metres) are left as the game's.
inline constexpr float kArmsMoveThreshold = 1e-6f;

// The arm meshes of a player body (depot path in any slash or letter case), or nothing.
std::optional<ArmsSet> arms_for_body(std::string_view depot_path);

// The arms of the body at `depot_path` (its unshaped game submeshes in `body`), loaded and
// joined; nothing, touching no file, when the body has no arms.
Red4Result<std::optional<ShapedArms>> shape_arms(const PipelineContext& ctx, std::string_view depot_path,
                                                 const std::vector<Submesh>& body, const StatusFn& status);

// The three meshes of a set exported through the cache, the full arms read and both pieces mapped.
Red4Result<LoadedArms> load_arm_meshes(const PipelineContext& ctx, const ArmsSet& set, const StatusFn& status);

// Per piece vertex, the nearest full-arms vertex of any submesh (every LOD); Format
// "{}: a vertex is not in the full arms ({:.2} mm away)" past kArmPieceReach, Format
// "{}: the full arms have no vertices" without one (the piece's depot path).
Red4Result<ArmPieceMap> map_arm_pieces(std::span<const Submesh> piece, std::span<const Submesh> full_arms,
                                       std::string_view piece_depot_path);

// The positions of the body's open border on the 0.1 mm weld grid: every point of an edge used
// by exactly one triangle over all submeshes and LODs together, in grid order, each at the
// first position met for it.
std::vector<glm::vec3> body_open_edge_points(std::span<const Submesh> body);

// The body's submeshes followed by the full arms, arm vertices within kArmWeldReach of the
// border moved onto its nearest point.
ArmJoin join_arms_to_body(std::span<const Submesh> body, std::span<const Submesh> full_arms);

// Whether any vertex of `full_positions` lies more than kArmsMoveThreshold from the game's
// (common prefix of submeshes and vertices).
bool arms_changed(const ShapedArms& arms, const MorphedPositions& full_positions);

// The positions of the left (`left` set) or right piece taken from the full arms' positions.
MorphedPositions arm_piece_positions(const ShapedArms& arms, const MorphedPositions& full_positions, bool left);

// The full arms and both pieces with the given full-arms positions, in that order; empty when
// the arms did not move.
Red4Result<std::vector<MeshOutput>> write_shaped_arms(const ShapedArms& arms, const MorphedPositions& full_positions);

// The cached mesh's glTF binary with new positions, as a MeshOutput for `depot_path`.
Red4Result<MeshOutput> encode_arm_mesh(const ExportedMesh& mesh, std::string_view depot_path,
                                       const MorphedPositions& positions);

}  // namespace tvl::red4
