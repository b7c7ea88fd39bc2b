// Garment refit: carries a garment made for the base body along with the body's change
// (inverse-distance displacement transfer, welded smoothing) and pushes it back out of the
// shaped body. Loops run on the shared oneTBB pool; results never depend on thread count.
#pragma once

#include "core/refit/push_out.h"
#include "core/refit/refit_params.h"
#include "core/refit/refit_target.h"
#include "core/refit/weld.h"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tvl::refit {

// Result of refit_garment.
struct RefitResult {
  std::vector<Vec3> positions;  // one per garment vertex, input order
  uint64_t moved = 0;           // vertices that received a non-zero push in some pass
  float max_push = 0.0f;        // longest single-pass push before smoothing (metres)
};

// Weld-id adjacency of a garment along its triangle edges.
using WeldedNeighbors = NeighborLists;

// A garment read against the base body alone: all a refit works out before it looks at the
// shaped body, so refits onto other shapes of the same base body, or with another fit of the
// same neighbour count, start from it and give the same bits as refit_garment.
struct PreparedGarment {
  std::vector<Vec3> positions;
  std::vector<uint32_t> indices;
  uint64_t neighbors = 0;  // the fit's neighbour count it was read with
  Welding welding;
  WeldedNeighbors welded;
  // per vertex its nearest base vertices, nearest first: vertex i's are the first
  // nearest_counts[i] entries of nearest[i * nearest_stride ...]
  size_t nearest_stride = 0;
  std::vector<uint32_t> nearest_counts;
  std::vector<Neighbor> nearest;
  std::vector<float> clearances;  // signed distance from the base body before the refit
  // triangle t's sample edges 01, 12, 20 are edges triangle_edges[t]; edge e joins edge_ends[e]
  std::vector<std::array<uint32_t, 3>> triangle_edges;
  std::vector<std::array<uint32_t, 2>> edge_ends;
  std::vector<float> least;               // per triangle, its corners' least clearance
  std::vector<uint8_t> centre_tested;     // per triangle: its centre is ever tested
  std::vector<uint8_t> edge_tested;       // per edge: its midpoint is ever tested
};

// One closest-point query of a refit's first push-out pass, as the memo below keeps it.
struct MemoSample {
  Vec3 point{0.0f};  // where the sample was asked
  // squared distance of its kClosestPointVertices-th nearest shaped-body vertex, when the next
  // vertex lay strictly farther and the nearest ones at distinct distances (or one triangle was
  // strictly nearest among theirs); negative: not reusable
  float reach = -1.0f;
  std::array<uint32_t, kClosestPointVertices> nearest{};  // those vertices, nearest first
  std::optional<SurfaceHit> hit;  // the plain shaped surface's closest point, before bumps
};

// What a refit of a prepared garment found on the shaped body in its first pass, kept for the
// next refit of the same garment (onto another shape of the same base body, or with another
// fit): a sample asked at the same point whose nearest vertices, their triangles and normals
// are unchanged and near which no vertex of the new shape came takes its answer from here. A
// refit gives the same bits with or without a memo, and with any memo.
struct RefitMemo {
  // the garment and the shaped body it was recorded on
  std::vector<Vec3> garment_positions;
  std::vector<uint32_t> garment_indices;
  std::vector<Vec3> body_positions, body_normals;
  std::vector<uint32_t> body_indices;
  // the garment's vertices, then its triangles' centres, then its edges' midpoints
  std::vector<MemoSample> samples;
  size_t reused = 0;  // samples the last refit took from here
};

// Reads a garment (positions, triangle indices) against the target's base body with the fit's
// neighbour count; the shaped body is not read. Same refusal as refit_garment.
std::expected<PreparedGarment, std::string> prepare_garment(const RefitTarget& target, const std::vector<Vec3>& positions,
                                                            const std::vector<uint32_t>& indices, uint64_t neighbors);

// refit_garment of a prepared garment; `target` must have the base body it was prepared
// against and `params` its neighbour count. With a memo, the first pass takes what it can from
// it and leaves in it what this refit found.
RefitResult refit_prepared_garment(const RefitTarget& target, const PreparedGarment& garment, const RefitParams& params,
                                   RefitMemo* memo = nullptr);

// Refits a garment (positions, triangle indices) onto the target: transfer, smoothing and
// push-out passes. Refuses a garment whose triangles name a vertex that does not exist.
std::expected<RefitResult, std::string> refit_garment(const RefitTarget& target, const std::vector<Vec3>& positions,
                                                      const std::vector<uint32_t>& indices, const RefitParams& params);

// Only carries the garment along (transfer and smoothing, no push-out); same refusal.
std::expected<std::vector<Vec3>, std::string> transfer_garment(const RefitTarget& target,
                                                               const std::vector<Vec3>& positions,
                                                               const std::vector<uint32_t>& indices,
                                                               const RefitParams& params);

// Neighbour lists of the weld ids along triangle edges; indices must be in range.
WeldedNeighbors welded_neighbors(const std::vector<uint32_t>& indices, const Welding& welding);

// Averages the field per weld id, then `passes` times moves every id halfway to the mean of
// its neighbours; every vertex takes its id's vector. 0 passes leaves the field unchanged.
void smooth_welded(std::vector<Vec3>& field, const Welding& welding, const WeldedNeighbors& neighbors,
                   uint32_t passes);

// smooth_welded, but a vertex whose own vector was longer than the smoothed one keeps it.
void smooth_keep_longer(std::vector<Vec3>& field, const Welding& welding, const WeldedNeighbors& neighbors,
                        uint32_t passes);

}  // namespace tvl::refit
