// One push-out pass's pushes: how far and in which direction garment vertices must move
// to clear the shaped body by the minimum gap, and to clear nipple bumps.
#pragma once

#include "core/refit/refit_target.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tvl::refit {

// The move of one garment vertex in one pass (metres).
struct Push {
  Vec3 normal_part{0.0f};  // along the surface normal, to reach the gap
  Vec3 bump_part{0.0f};    // along a bump's axis, to clear the bump

  bool operator==(const Push&) const = default;
};

// A push addressed to one garment vertex by a triangle.
struct CornerPush {
  uint32_t vertex = 0;
  Vec3 normal_part{0.0f};
  Vec3 bump_part{0.0f};
};

// A bump's push on a triangle and how much of it each corner takes.
struct BumpPush {
  Push push;
  std::array<float, 3> weights{};
};

// |normal_part + bump_part|², the measure by which pushes are compared.
float push_length_sq(const Push& push);

// True when all six numbers are 0 (a NaN is not zero).
bool is_zero_push(const Push& push);

// Signed distance of a garment position before the refit from the base body, or
// kFarDistance when the base surface gives no answer.
float base_clearance(const RefitTarget& target, const Vec3& position);

// The samples of a triangle: its centre ((p0 + p1) + p2) / 3, then the midpoints of the
// edges 01, 12 and 20.
std::array<Vec3, 4> triangle_samples(const Vec3& p0, const Vec3& p1, const Vec3& p2);

// Whether a sample point of the garment before the refit lay more than 1 cm inside the base body.
// `seeds` (base vertices near the sample) only bound the search for its nearest vertices.
bool is_sunken_sample(const RefitTarget& target, const Vec3& sample, std::span<const uint32_t> seeds = {});

// The same, first from the triangles around the sample's nearest vertex alone when
// `corner_clearance` (the least clearance magnitude of the garment vertices the sample lies
// between) says it is likely near the skin: a triangle there within 9.9 mm shows the sample is
// not 1 cm inside (the signed distance is at most the closest point's distance, which is at
// most that triangle's), with a margin far above rounding. A seed within 9.9 mm shows it at once
// when every base vertex has a triangle: the nearest vertex is no farther than the seed, and
// each triangle around it no farther than it. The answer is is_sunken_sample's.
bool is_sunken_sample_close(const RefitTarget& target, const Vec3& sample, float corner_clearance,
                            std::span<const uint32_t> seeds = {});

// is_sunken_sample of each of the four samples of a triangle before the refit.
std::array<bool, 4> sunken_sample_flags(const RefitTarget& target, const Vec3& p0, const Vec3& p1, const Vec3& p2);

// The smallest clearance of a triangle's corners, NaN ignored, kFarDistance at most.
float least_clearance(const std::array<uint32_t, 3>& corners, const std::vector<float>& clearances);

// True when a triangle of that least clearance was worn too deep inside to be pushed.
bool worn_inside(float least);

// The push a surface hit asks for at `gap`, given the point's clearance before the refit.
Push push_from_hit(const SurfaceHit& hit, float gap, float clearance);

// The push of one garment vertex; parts worn more than 2 mm inside the body are never pushed.
Push vertex_push(const RefitTarget& target, float gap, const Vec3& position, float clearance);

// The largest push among a triangle's samples and the bumps piercing it, spread over its
// corners; none when nothing pushes or the triangle was worn inside the body.
std::optional<std::array<CornerPush, 3>> triangle_push(const RefitTarget& target, float gap,
                                                       const std::array<uint32_t, 3>& corners,
                                                       const std::vector<Vec3>& positions,
                                                       const std::vector<float>& clearances,
                                                       const std::array<bool, 4>& sunken);

// triangle_push from the shaped-body hits of the four samples already looked up (null or
// none for a sample that is not tested) and the triangle's least clearance.
std::optional<std::array<CornerPush, 3>> triangle_push_from_hits(const RefitTarget& target, float gap,
                                                                 const std::array<uint32_t, 3>& corners,
                                                                 const std::vector<Vec3>& positions, float least,
                                                                 const std::array<const std::optional<SurfaceHit>*, 4>& hits);

// The push of a bump whose axis pierces triangle (p0, p1, p2) below its top, or none.
std::optional<BumpPush> bump_triangle_push(const NippleBump& bump, const Vec3& p0, const Vec3& p1, const Vec3& p2);

// How many times limit_turning_moves halves a weld id's move before it drops it.
inline constexpr int kMostMoveHalvings = 6;

// Scales back one pass's moves (per vertex, added to `current`) so that no triangle turns over:
// a triangle that faced its way before the refit (its normal, over `original`, within 90° of
// the normal it had there) before the moves still does after them. The moves of an offending
// triangle's moving corners are halved per weld id (welded vertices move alike) up to
// kMostMoveHalvings times, then dropped; a move that turns nothing keeps every bit. Triangles
// that already faced away before the moves, and degenerate ones, are not this pass's doing and
// are left alone. Returns the number of weld ids whose move was scaled back.
size_t limit_turning_moves(const std::vector<Vec3>& original, const std::vector<uint32_t>& indices,
                           const std::vector<Vec3>& current, const std::vector<uint32_t>& weld_ids, uint32_t weld_count,
                           std::vector<Vec3>& moves);

// The number of triangles of `indices` whose normal over `after` turned by more than 90° from
// its normal over `before` (degenerate ones in either are not counted).
size_t count_turned_triangles(const std::vector<Vec3>& before, const std::vector<Vec3>& after,
                              const std::vector<uint32_t>& indices);

}  // namespace tvl::refit
