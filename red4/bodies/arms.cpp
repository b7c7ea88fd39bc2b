// V's arms: which body has which arm meshes, the pieces mapped onto the full arms through a
// k-d tree, the body's open border found on the 0.1 mm weld grid with flat edge arrays, and
// the full arms welded onto that border.
#include "red4/bodies/arms.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "core/morph/open_edges.h"
#include "core/refit/kd_tree.h"
#include "red4/game/depot_path.h"
#include "red4/glb/geometry.h"
#include "red4/morphtarget/paths.h"

namespace tvl::red4 {

namespace {

// The folders end in a backslash because arms_set puts the file stem straight after them, with no
// separator of its own.
constexpr std::string_view kFeminineArmsFolder =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\arms_hq\\";
constexpr std::string_view kMasculineArmsFolder =
    "base\\characters\\common\\player_base_bodies\\player_man_average\\arms_hq\\";
// Compared with == against a normalised path, so it has to be spelled the way normalize_depot_path
// returns paths.
constexpr std::string_view kMasculineBody =
    "base\\characters\\common\\player_base_bodies\\player_man_average\\t0_000_pma_base__full.mesh";

// The full stem already ends in "__full", while the piece stem gets its side here:
// "a0_000_pwa_base_hq" becomes "a0_000_pwa_base_hq__l.mesh" and "a0_000_pwa_base_hq__r.mesh". The
// two stems are passed apart because their numbers can differ.
ArmsSet arms_set(std::string_view folder, std::string_view full_stem, std::string_view piece_stem) {
  return {fmt::format("{}{}.mesh", folder, full_stem), fmt::format("{}{}__l.mesh", folder, piece_stem),
          fmt::format("{}{}__r.mesh", folder, piece_stem)};
}

// A piece of the set read from its cached glTF binary and mapped onto the full arms.
Red4Result<ArmPieceMap> load_piece_map(const ExportedMesh& piece, std::span<const Submesh> full_arms) {
  auto mesh = load_exported_mesh(piece);
  if (!mesh) return std::unexpected(mesh.error());
  // The piece's depot path goes along only to name the mesh in an error.
  return map_arm_pieces(glb_submeshes(*mesh), full_arms, piece.depot_path);
}

// The key order of body_open_edge_points. Vertices with equal keys must end up side by side,
// because points are told apart there by comparing neighbours.
bool grid_less(const morph::GridPoint& a, const morph::GridPoint& b) { return a < b; }

}  // namespace

std::optional<ArmsSet> arms_for_body(std::string_view depot_path) {
  // Normalising first lets callers pass any slash or letter case, since the masculine test below
  // is an exact comparison.
  const std::string path = normalize_depot_path(depot_path);
  if (body_variants_contain(feminine_body_variants(), path))
    return arms_set(kFeminineArmsFolder, "a0_000_pwa_base_hq__full", "a0_000_pwa_base_hq");
  // his full arms carry the number 001, his pieces 000
  if (path == kMasculineBody) return arms_set(kMasculineArmsFolder, "a0_001_pma_base_hq__full", "a0_000_pma_base_hq");
  return std::nullopt;
}

Red4Result<std::optional<ShapedArms>> shape_arms(const PipelineContext& ctx, std::string_view depot_path,
                                                 const std::vector<Submesh>& body, const StatusFn& status) {
  const std::optional<ArmsSet> set = arms_for_body(depot_path);
  // A success holding an empty optional, so callers can tell a body without arms from arms that
  // failed to load.
  if (!set) return std::optional<ShapedArms>{};
  auto loaded = load_arm_meshes(ctx, *set, status);
  if (!loaded) return std::unexpected(loaded.error());
  ShapedArms shaped;
  // The join reads full_submeshes out of the loaded arms, so it has to come before they are moved
  // into the result.
  shaped.join = join_arms_to_body(body, loaded->full_submeshes);
  shaped.arms = std::move(*loaded);
  return std::optional<ShapedArms>{std::move(shaped)};
}

Red4Result<LoadedArms> load_arm_meshes(const PipelineContext& ctx, const ArmsSet& set, const StatusFn& status) {
  LoadedArms loaded;
  loaded.set = set;
  // export all three first: a missing piece fails before any geometry is read
  auto full = export_mesh_cached(ctx, set.full, status);
  if (!full) return std::unexpected(full.error());
  auto left = export_mesh_cached(ctx, set.left, status);
  if (!left) return std::unexpected(left.error());
  auto right = export_mesh_cached(ctx, set.right, status);
  if (!right) return std::unexpected(right.error());
  loaded.full_file = std::move(*full);
  loaded.left_file = std::move(*left);
  loaded.right_file = std::move(*right);

  auto full_mesh = load_exported_mesh(loaded.full_file);
  if (!full_mesh) return std::unexpected(full_mesh.error());
  // Both pieces are mapped against these submeshes further down, so they must be filled before the
  // first load_piece_map call.
  loaded.full_submeshes = glb_submeshes(*full_mesh);
  loaded.full_uvs = submesh_uv_lists(full_mesh->primitives);
  loaded.full_lod_mask = top_lod_mask(*full_mesh);

  auto left_map = load_piece_map(loaded.left_file, loaded.full_submeshes);
  if (!left_map) return std::unexpected(left_map.error());
  loaded.left_map = std::move(*left_map);
  auto right_map = load_piece_map(loaded.right_file, loaded.full_submeshes);
  if (!right_map) return std::unexpected(right_map.error());
  loaded.right_map = std::move(*right_map);
  return loaded;
}

Red4Result<ArmPieceMap> map_arm_pieces(std::span<const Submesh> piece, std::span<const Submesh> full_arms,
                                       std::string_view piece_depot_path) {
  // gather every full-arms vertex with its (submesh, vertex) pair
  std::vector<glm::vec3> points;
  // Runs in step with points, so an index found by the tree also picks the pair. With submeshes of
  // 4 and 3 vertices, index 5 is (1, 1).
  std::vector<ArmVertexRef> refs;
  for (std::uint32_t s = 0; s < full_arms.size(); ++s) {
    const auto& positions = full_arms[s].positions;
    for (std::uint32_t v = 0; v < positions.size(); ++v) refs.emplace_back(s, v);
    points.insert(points.end(), positions.begin(), positions.end());
  }
  // Without this check the first piece vertex would find no neighbour and be reported as
  // infinitely far away, which hides the real cause.
  if (points.empty()) return std::unexpected(Red4Error::format(fmt::format("{}: the full arms have no vertices", piece_depot_path)));
  const refit::KdTree tree = refit::build_kd_tree(std::move(points));

  // nearest full-arms vertex of each piece vertex
  ArmPieceMap map(piece.size());
  for (size_t s = 0; s < piece.size(); ++s) {
    map[s].reserve(piece[s].positions.size());
    for (const glm::vec3& position : piece[s].positions) {
      refit::Neighbor nearest;
      const size_t found = refit::kd_nearest_into(tree, position, std::span(&nearest, 1));
      // No neighbour counts as infinitely far, so it fails the same reach test as a vertex that is
      // too distant.
      const float distance = found == 1 ? std::sqrt(nearest.dist_sq) : std::numeric_limits<float>::infinity();
      // Written as a negated <= so that a NaN distance is refused too. The reach is 0.1 mm: a
      // vertex 0.00025 m away fails and is reported as 0.25 mm.
      if (!(distance <= kArmPieceReach))
        return std::unexpected(Red4Error::format(fmt::format("{}: a vertex is not in the full arms ({:.2f} mm away)",
                                                             piece_depot_path, double(distance) * 1000.0)));
      map[s].push_back(refs[nearest.index]);
    }
  }
  return map;
}

std::vector<glm::vec3> body_open_edge_points(std::span<const Submesh> body) {
  // weld key of every vertex, submesh after submesh
  std::vector<size_t> first_vertex(body.size() + 1, 0);
  // Running totals turn a submesh's own vertex number into one number over the whole body.
  // Submeshes of 10, 4 and 6 vertices give 0, 10, 14, 20, so vertex 2 of submesh 1 is number 12.
  for (size_t s = 0; s < body.size(); ++s) first_vertex[s + 1] = first_vertex[s] + body[s].positions.size();
  const size_t vertex_count = first_vertex.back();
  std::vector<morph::GridPoint> keys;
  std::vector<glm::vec3> positions;
  keys.reserve(vertex_count);
  positions.reserve(vertex_count);
  for (const Submesh& submesh : body) {
    for (const glm::vec3& p : submesh.positions) keys.push_back(morph::grid_point(p));
    positions.insert(positions.end(), submesh.positions.begin(), submesh.positions.end());
  }

  // dense point ids in key order; the stable sort keeps the first vertex met first in its run
  std::vector<std::uint32_t> order(vertex_count);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return grid_less(keys[a], keys[b]); });
  std::vector<std::uint32_t> point_id(vertex_count);
  std::vector<std::uint32_t> point_vertex;  // per point id, the first vertex met with that key
  // A new point starts wherever the key differs from the one before it in sorted order. If
  // vertices 0, 1, 2 have keys B, A, B, the order is 1, 0, 2, point_vertex becomes {1, 0} and
  // point_id becomes {1, 0, 1}.
  for (size_t i = 0; i < vertex_count; ++i) {
    if (i == 0 || keys[order[i]] != keys[order[i - 1]]) point_vertex.push_back(order[i]);
    point_id[order[i]] = static_cast<std::uint32_t>(point_vertex.size() - 1);
  }

  // every whole triangle as point ids; one that names a vertex past its submesh is passed over
  std::vector<std::uint32_t> triangle_ids;
  for (size_t s = 0; s < body.size(); ++s) {
    const auto& indices = body[s].indices;
    const size_t count = body[s].positions.size();
    // One or two indices left over at the end form no triangle and are ignored: 7 indices give two
    // triangles.
    for (size_t t = 0; t + 3 <= indices.size(); t += 3) {
      // Tested against the submesh's own count before the offset is added; afterwards a bad index
      // could pass for a vertex of the next submesh.
      if (indices[t] >= count || indices[t + 1] >= count || indices[t + 2] >= count) continue;
      // Ids are shared by all submeshes, so a seam where two of them meet within one grid cell is
      // an edge with two triangles and not part of the border.
      for (size_t c = 0; c < 3; ++c) triangle_ids.push_back(point_id[first_vertex[s] + indices[t + c]]);
    }
  }

  // ids ascend with keys, so sorted unique ids are the border points in grid order
  std::vector<std::uint32_t> ends =
      morph::open_edge_ends(triangle_ids, static_cast<std::uint32_t>(point_vertex.size()));
  // A border point can end more than one open edge and so be listed repeatedly. Sorting brings the
  // repeats together, as unique drops only adjacent ones.
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  std::vector<glm::vec3> points;
  points.reserve(ends.size());
  // The grid serves only to match vertices; the points returned are real vertex positions, not
  // rounded ones, so arms are welded onto the body exactly.
  for (std::uint32_t id : ends) points.push_back(positions[point_vertex[id]]);
  return points;
}

ArmJoin join_arms_to_body(std::span<const Submesh> body, std::span<const Submesh> full_arms) {
  ArmJoin join;
  std::vector<glm::vec3> border = body_open_edge_points(body);
  // Read before the move on the next line, which gives the points away to the tree.
  const bool has_border = !border.empty();
  const refit::KdTree tree = refit::build_kd_tree(std::move(border));
  const float reach_sq = kArmWeldReach * kArmWeldReach;

  // The body comes first and unchanged, so its submesh numbers stay valid and arm submesh j sits
  // at first_arm_submesh + j.
  join.submeshes.assign(body.begin(), body.end());
  join.first_arm_submesh = static_cast<std::uint32_t>(body.size());
  join.offsets.reserve(full_arms.size());
  for (const Submesh& arm : full_arms) {
    Submesh joined{fmt::format("arms {}", arm.name), arm.positions, arm.indices};
    // Vertices that are not welded keep a zero offset, so adding offsets back later leaves them
    // alone.
    std::vector<glm::vec3> offsets(arm.positions.size(), glm::vec3(0.0f));
    if (has_border) {
      for (size_t v = 0; v < joined.positions.size(); ++v) {
        refit::Neighbor nearest;
        if (refit::kd_nearest_into(tree, joined.positions[v], std::span(&nearest, 1)) != 1) continue;
        // Squared distances are compared, which spares a root per vertex; 1 mm becomes 1e-6. A NaN
        // distance leaves the vertex unwelded.
        if (!(nearest.dist_sq <= reach_sq)) continue;
        const glm::vec3 point = tree.points[nearest.index];
        // Taken before the position is overwritten. A vertex at x 0.5004 welded onto 0.5000 stores
        // 0.0004, which join_arm_positions adds to the shaped position to restore the original
        // gap.
        offsets[v] = joined.positions[v] - point;
        joined.positions[v] = point;
        ++join.welded_count;
      }
    }
    join.submeshes.push_back(std::move(joined));
    // Pushed for every arm submesh, even without a border, so offsets stays parallel to the
    // appended submeshes.
    join.offsets.push_back(std::move(offsets));
  }
  assert(join.offsets.size() + join.first_arm_submesh == join.submeshes.size());
  return join;
}

// The comparison is with the game's unwelded arms, so the weld offsets must already be added back.
// Positions still on the border can be up to 1 mm off and would count as a change by themselves.
bool arms_changed(const ShapedArms& arms, const MorphedPositions& full_positions) {
  const auto& game = arms.arms.full_submeshes;
  const size_t submeshes = std::min(game.size(), full_positions.size());
  for (size_t s = 0; s < submeshes; ++s) {
    const size_t vertices = std::min(game[s].positions.size(), full_positions[s].size());
    for (size_t v = 0; v < vertices; ++v) {
      const glm::vec3 d = full_positions[s][v] - game[s].positions[v];
      if (std::sqrt(refit::length_sq(d)) > kArmsMoveThreshold) return true;
    }
  }
  return false;
}

// The map's pairs index full_positions directly, so it must hold every submesh and vertex of the
// full arms, unlike in arms_changed, which accepts shorter lists.
MorphedPositions arm_piece_positions(const ShapedArms& arms, const MorphedPositions& full_positions, bool left) {
  const ArmPieceMap& map = left ? arms.arms.left_map : arms.arms.right_map;
  MorphedPositions positions(map.size());
  for (size_t s = 0; s < map.size(); ++s) {
    positions[s].reserve(map[s].size());
    // Piece vertices mapped to the same full-arms vertex receive the same position, so they cannot
    // drift apart.
    for (const auto& [submesh, vertex] : map[s]) positions[s].push_back(full_positions[submesh][vertex]);
  }
  return positions;
}

Red4Result<std::vector<MeshOutput>> write_shaped_arms(const ShapedArms& arms, const MorphedPositions& full_positions) {
  std::vector<MeshOutput> outputs;
  // Unmoved arms give an empty list as a success, so nothing is encoded for them.
  if (!arms_changed(arms, full_positions)) return outputs;
  const LoadedArms& loaded = arms.arms;
  // all three, even when one side did not move: the pieces must match the full arms
  const std::pair<const ExportedMesh*, MorphedPositions> meshes[] = {
      {&loaded.full_file, full_positions},
      {&loaded.left_file, arm_piece_positions(arms, full_positions, true)},
      {&loaded.right_file, arm_piece_positions(arms, full_positions, false)}};
  // Paired with meshes by index, so both lists must keep the order full, left, right.
  const std::string* paths[] = {&loaded.set.full, &loaded.set.left, &loaded.set.right};
  for (size_t i = 0; i < 3; ++i) {
    auto output = encode_arm_mesh(*meshes[i].first, *paths[i], meshes[i].second);
    // One failure drops the outputs already made, so a caller never receives a partial set.
    if (!output) return std::unexpected(output.error());
    outputs.push_back(std::move(*output));
  }
  return outputs;
}

Red4Result<MeshOutput> encode_arm_mesh(const ExportedMesh& mesh, std::string_view depot_path,
                                       const MorphedPositions& positions) {
  // Read again from the cached export, because LoadedArms keeps the file entries and the geometry
  // taken from them, not the parsed meshes.
  auto glb = load_exported_mesh(mesh);
  if (!glb) return std::unexpected(glb.error());
  auto bytes = write_glb_positions(*glb, positions);
  if (!bytes) return std::unexpected(bytes.error());
  return mesh_output(mesh, depot_path, std::move(*bytes));
}

}  // namespace tvl::red4
