// Garment refit: carries a garment made for the base body along with the body's change
// (inverse-distance displacement transfer, welded smoothing) and pushes it back out of the
// shaped body. Loops run on the shared oneTBB pool; results never depend on thread count.
#pragma once

#include "core/refit/push_out.h"
#include "core/refit/refit_params.h"
#include "core/refit/refit_target.h"
#include "core/refit/weld.h"

#include <cstdint>
#include <expected>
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

// Transferred displacement (and clearance before the refit) per garment vertex.
struct Transfer {
  std::vector<Vec3> displacements;
  std::vector<float> clearances;  // empty unless asked for
};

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

// Per vertex the inverse-distance mean displacement of the nearest base-body vertices,
// faded by distance, then smoothed over the welded garment; clearances when asked for.
// Indices must be in range.
Transfer transfer_displacements(const RefitTarget& target, const std::vector<Vec3>& positions,
                                const std::vector<uint32_t>& indices, const RefitParams& params, bool with_clearance);

}  // namespace tvl::refit
