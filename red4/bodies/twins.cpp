// Twin meshes: (u, v, 0) k-d tree pairing, polar-factor rotations (averaged Newton X <- (X + X^-T) / 2), faded spread.
#include "red4/bodies/twins.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <glm/geometric.hpp>

#include "core/refit/kd_tree.h"

namespace tvl::red4 {

namespace {

using refit::Neighbor;

// Body candidates asked for per twin vertex.
constexpr std::size_t kPairingCandidates = 4;
// Pairs whose body positions make one rotation's neighbourhood.
constexpr std::size_t kRotationNeighbours = 10;
// Rotation iteration: a cross-covariance whose largest entry is below this has no direction;
// a determinant below this is singular; passes stop when no entry changes by this much, or
// after the last pass.
constexpr float kFlatCovariance = 1e-12f;
constexpr float kSingular = 1e-9f;
constexpr float kPolarConverged = 1e-6f;
constexpr int kPolarPasses = 30;
// Rest positions asked for per spread vertex.
constexpr std::size_t kSpreadNeighbours = 6;
// A vertex this close (metres) to a paired one copies its displacement.
constexpr float kSpreadCopyDistance = 1e-4f;
// Squared distance floor of the inverse-square weights (metres squared).
constexpr float kSpreadWeightFloor = 1e-12f;
// Squared displacement length (metres squared) at or below which nothing moved.
constexpr float kUnmoved = 1e-14f;

// r-th row, c-th column of a matrix stored by columns.
float at(const glm::mat3& m, int r, int c) { return m[c][r]; }

// A 3 x 3 matrix as nine floats by columns: the polar iteration's working form.
using Mat9 = std::array<float, 9>;
constexpr int kAt(int r, int c) { return 3 * c + r; }

// The cofactor matrix of x (entry (r, c) is (-1)^(r + c) times the minor without row r and
// column c) into `cof`; returns the determinant by the first row's cofactors.
inline float cofactors_and_determinant(const Mat9& x, Mat9& cof) {
  auto m = [&x](int r, int c) { return x[kAt(r, c)]; };
  // each entry from rows r + 1, r + 2 and columns c + 1, c + 2 (mod 3), which carries the sign
  cof[kAt(0, 0)] = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
  cof[kAt(1, 0)] = m(2, 1) * m(0, 2) - m(2, 2) * m(0, 1);
  cof[kAt(2, 0)] = m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1);
  cof[kAt(0, 1)] = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
  cof[kAt(1, 1)] = m(2, 2) * m(0, 0) - m(2, 0) * m(0, 2);
  cof[kAt(2, 1)] = m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2);
  cof[kAt(0, 2)] = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
  cof[kAt(1, 2)] = m(2, 0) * m(0, 1) - m(2, 1) * m(0, 0);
  cof[kAt(2, 2)] = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
  return m(0, 0) * cof[kAt(0, 0)] + m(0, 1) * cof[kAt(0, 1)] + m(0, 2) * cof[kAt(0, 2)];
}

// Largest absolute entry; entries that are not numbers are skipped.
float largest_entry(const Mat9& m) {
  float largest = 0.0f;
  for (float entry : m)
    if (std::abs(entry) > largest) largest = std::abs(entry);
  return largest;
}

// m times v, each row summed x, y, z.
glm::vec3 turn(const glm::mat3& m, glm::vec3 v) {
  return {(at(m, 0, 0) * v.x + at(m, 0, 1) * v.y) + at(m, 0, 2) * v.z,
          (at(m, 1, 0) * v.x + at(m, 1, 1) * v.y) + at(m, 1, 2) * v.z,
          (at(m, 2, 0) * v.x + at(m, 2, 1) * v.y) + at(m, 2, 2) * v.z};
}

// Where each submesh's vertices start in one flat per-vertex list.
std::vector<std::size_t> vertex_offsets(std::span<const Submesh> submeshes) {
  std::vector<std::size_t> offsets(submeshes.size() + 1, 0);
  for (std::size_t s = 0; s < submeshes.size(); ++s) offsets[s + 1] = offsets[s] + submeshes[s].positions.size();
  return offsets;
}

// Spreads the displacements onto every vertex whose flag in `skip` (flat, by vertex_offsets;
// empty: none) is clear, writing into `out` (a copy of the twin's positions).
void spread_into(std::span<const Submesh> twin, std::span<const RestDisplacement> moved, float radius,
                 std::span<const std::uint8_t> skip, MorphedPositions& out) {
  if (std::all_of(moved.begin(), moved.end(), [](const RestDisplacement& m) { return refit::length_sq(m.displacement) <= kUnmoved; }))
    return;
  if (!skip.empty() && std::all_of(skip.begin(), skip.end(), [](std::uint8_t skipped) { return skipped != 0; })) return;
  std::vector<glm::vec3> rests(moved.size());
  for (std::size_t i = 0; i < moved.size(); ++i) rests[i] = moved[i].rest;
  const refit::KdTree tree = refit::build_kd_tree(std::move(rests));

  std::array<Neighbor, kSpreadNeighbours> nearest;
  std::size_t flat = 0;
  for (std::size_t s = 0; s < twin.size(); ++s) {
    for (std::size_t v = 0; v < twin[s].positions.size(); ++v, ++flat) {
      if (!skip.empty() && skip[flat]) continue;
      const glm::vec3 p = twin[s].positions[v];
      const std::size_t found = refit::kd_nearest_into(tree, p, nearest);
      if (found == 0) continue;
      const float e = std::sqrt(nearest[0].dist_sq);
      if (!(e < radius)) continue;
      if (e < kSpreadCopyDistance) {
        out[s][v] = p + moved[nearest[0].index].displacement;
        continue;
      }
      float weight_sum = 0.0f;
      glm::vec3 weighted(0.0f);
      for (std::size_t k = 0; k < found; ++k) {
        const float w = 1.0f / std::max(nearest[k].dist_sq, kSpreadWeightFloor);
        weight_sum += w;
        weighted += w * moved[nearest[k].index].displacement;
      }
      const glm::vec3 average = weighted / weight_sum;
      const float t = 1.0f - e / radius;
      const float fade = t * t * (3.0f - 2.0f * t);
      out[s][v] = p + fade * average;
    }
  }
}

// The candidate body vertex of one twin vertex among the nearest texture points: the first
// within reach, replaced by a later one within reach strictly nearer in 3-D (a distance that
// is not a number counts as farther than any number).
std::optional<std::uint32_t> pick_candidate(std::span<const Neighbor> nearest, glm::vec3 twin_position,
                                            std::span<const glm::vec3> body_positions) {
  std::optional<std::uint32_t> candidate;
  float candidate_distance = 0.0f;
  for (const Neighbor& n : nearest) {
    if (!(std::sqrt(n.dist_sq) <= kTwinPairingReach)) continue;
    const float distance = glm::length(body_positions[n.index] - twin_position);
    if (!candidate || (distance < candidate_distance) || (std::isnan(candidate_distance) && !std::isnan(distance))) {
      candidate = n.index;
      candidate_distance = distance;
    }
  }
  return candidate;
}

}  // namespace

std::vector<TwinPair> pair_twin_vertices(const GlbMesh& twin, const GlbMesh& body, std::span<const TwinSubmeshPair> submesh_pairs,
                                         glm::vec2 uv_offset) {
  const std::vector<Submesh> twin_submeshes = glb_submeshes(twin);
  const std::vector<Submesh> body_submeshes = glb_submeshes(body);

  // texture-space pairing, submesh pair by submesh pair
  std::vector<TwinPair> pairs;
  // a little past the reach in squared distance, so the exact test below decides the edge
  const float search_reach = kTwinPairingReach * kTwinPairingReach * 1.001f;
  std::array<Neighbor, kPairingCandidates> nearest;
  for (const TwinSubmeshPair& pair : submesh_pairs) {
    if (pair.twin_submesh >= twin.primitives.size() || pair.body_submesh >= body.primitives.size()) continue;
    const auto& twin_uvs = twin.primitives[pair.twin_submesh].uv0;
    const auto& body_uvs = body.primitives[pair.body_submesh].uv0;
    if (!twin_uvs || !body_uvs) continue;
    const std::vector<glm::vec3>& body_positions = body_submeshes[pair.body_submesh].positions;
    const std::vector<glm::vec3>& twin_positions = twin_submeshes[pair.twin_submesh].positions;
    const std::size_t body_count = std::min(body_uvs->size(), body_positions.size());
    std::vector<glm::vec3> uv_points(body_count);
    for (std::size_t j = 0; j < body_count; ++j) uv_points[j] = glm::vec3((*body_uvs)[j], 0.0f);
    const refit::KdTree tree = refit::build_kd_tree(std::move(uv_points));

    const std::size_t twin_count = std::min(twin_uvs->size(), twin_positions.size());
    for (std::size_t i = 0; i < twin_count; ++i) {
      const glm::vec2 uv = (*twin_uvs)[i];
      const glm::vec3 query(uv.x - uv_offset.x, uv.y - uv_offset.y, 0.0f);
      const std::size_t found = refit::kd_nearest_within(tree, query, search_reach, nearest);
      const auto candidate = pick_candidate(std::span(nearest.data(), found), twin_positions[i], body_positions);
      if (candidate)
        pairs.push_back({pair.twin_submesh, static_cast<std::uint32_t>(i), pair.body_submesh, *candidate, glm::mat3(1.0f)});
    }
  }
  if (pairs.empty()) return pairs;

  // one rotation per pair from its nearest pairs by body position
  std::vector<glm::vec3> body_points(pairs.size()), twin_points(pairs.size());
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    body_points[k] = body_submeshes[pairs[k].body_submesh].positions[pairs[k].body_vertex];
    twin_points[k] = twin_submeshes[pairs[k].twin_submesh].positions[pairs[k].twin_vertex];
  }
  const refit::KdTree tree = refit::build_kd_tree(body_points);
  std::array<Neighbor, kRotationNeighbours> neighbours;
  std::array<std::uint32_t, kRotationNeighbours> neighbour_indices;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const std::size_t found = refit::kd_nearest_into(tree, body_points[k], neighbours);
    for (std::size_t n = 0; n < found; ++n) neighbour_indices[n] = neighbours[n].index;
    pairs[k].rotation = neighbourhood_rotation(std::span(neighbour_indices.data(), found), body_points, twin_points);
  }
  return pairs;
}

glm::mat3 neighbourhood_rotation(std::span<const std::uint32_t> neighbours, std::span<const glm::vec3> body_positions,
                                 std::span<const glm::vec3> twin_positions) {
  const glm::mat3 identity(1.0f);
  if (neighbours.empty()) return identity;
  for (std::uint32_t k : neighbours)
    if (k >= body_positions.size() || k >= twin_positions.size()) return identity;

  // means
  glm::vec3 mean_body(0.0f), mean_twin(0.0f);
  for (std::uint32_t k : neighbours) {
    mean_body += body_positions[k];
    mean_twin += twin_positions[k];
  }
  const float n = static_cast<float>(neighbours.size());
  mean_body /= n;
  mean_twin /= n;

  // cross-covariance H = sum t' b'^T: entry (r, c) is the sum of t'_r b'_c
  Mat9 h{};
  for (std::uint32_t k : neighbours) {
    const glm::vec3 b = body_positions[k] - mean_body, t = twin_positions[k] - mean_twin;
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) h[kAt(r, c)] += t[r] * b[c];
  }
  const float largest = largest_entry(h);
  if (largest < kFlatCovariance) return identity;
  Mat9 x;
  for (int i = 0; i < 9; ++i) x[i] = h[i] / largest;

  // averaged Newton iteration towards the orthogonal polar factor: C / det is X^-T
  Mat9 cof;
  for (int pass = 0; pass < kPolarPasses; ++pass) {
    const float det = cofactors_and_determinant(x, cof);
    if (!(std::abs(det) >= kSingular)) return identity;
    float change = 0.0f;
    for (int i = 0; i < 9; ++i) {
      const float next = (x[i] + cof[i] / det) * 0.5f;
      change = std::max(change, std::abs(next - x[i]));
      x[i] = next;
    }
    if (change < kPolarConverged) break;
  }
  if (!(cofactors_and_determinant(x, cof) >= 0.0f)) return identity;
  glm::mat3 rotation;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) rotation[c][r] = x[kAt(r, c)];
  return rotation;
}

MorphedPositions move_twin_vertices(std::span<const TwinPair> pairs, std::span<const Submesh> twin,
                                    std::span<const std::vector<glm::vec3>> body_game,
                                    std::span<const std::vector<glm::vec3>> body_shaped) {
  MorphedPositions out;
  out.reserve(twin.size());
  for (const Submesh& submesh : twin) out.push_back(submesh.positions);
  const std::vector<std::size_t> offsets = vertex_offsets(twin);
  std::vector<std::uint8_t> paired(offsets.back(), 0);

  // paired vertices take their body vertex's displacement, turned
  std::vector<RestDisplacement> moved;
  moved.reserve(pairs.size());
  for (const TwinPair& pair : pairs) {
    if (pair.twin_submesh >= twin.size() || pair.twin_vertex >= twin[pair.twin_submesh].positions.size()) continue;
    if (pair.body_submesh >= body_game.size() || pair.body_submesh >= body_shaped.size()) continue;
    const auto& game = body_game[pair.body_submesh];
    const auto& shaped = body_shaped[pair.body_submesh];
    if (pair.body_vertex >= game.size() || pair.body_vertex >= shaped.size()) continue;
    const glm::vec3 displacement = turn(pair.rotation, shaped[pair.body_vertex] - game[pair.body_vertex]);
    const glm::vec3 rest = twin[pair.twin_submesh].positions[pair.twin_vertex];
    out[pair.twin_submesh][pair.twin_vertex] = rest + displacement;
    paired[offsets[pair.twin_submesh] + pair.twin_vertex] = 1;
    moved.push_back({rest, displacement});
  }

  // the others follow the paired ones near them
  spread_into(twin, moved, kTwinSpreadRadius, paired, out);
  return out;
}

MorphedPositions spread_displacements(std::span<const Submesh> twin, std::span<const RestDisplacement> moved, float radius) {
  MorphedPositions out;
  out.reserve(twin.size());
  for (const Submesh& submesh : twin) out.push_back(submesh.positions);
  spread_into(twin, moved, radius, {}, out);
  return out;
}

}  // namespace tvl::red4
