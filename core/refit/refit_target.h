// The body that garments are refit onto: its base and shaped surfaces prepared for
// closest-point queries, the per-vertex displacement between them, and nipple bumps.
#pragma once

#include "core/refit/geometry.h"
#include "core/refit/kd_tree.h"
#include "core/refit/vertex_grid.h"
#include "core/refit/weld.h"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tvl::refit {

// Per entry of a surface's vertex-to-triangle lists, the listed triangle's other two corners: the
// next after the listed vertex's place, then the last.
struct RingCorners {
  std::vector<uint32_t> next, last;
};

// What closest_body_point_within_gap reads of a surface, per vertex j (see there for how).
struct ClearanceBounds {
  // how far the normals turn over j's triangles: the largest |n_a - n_j| of their corners a
  std::vector<float> normal_turn;
  // how far j's triangles rise over j's tangent plane (the highest corner), and a hundredth of
  // j's farthest corner distance for rounding; +inf when a triangle of j is too thin for its
  // closest points to be trusted that far, -inf when j has no triangle (it offers none)
  std::vector<float> rise;
  float margin = 0.0f;  // metres, far above what rounding takes at the size of the coordinates
};

// One posed body mesh prepared for closest-point queries.
struct BodySurface {
  std::vector<Vec3> positions;            // metres
  std::vector<uint32_t> indices;          // triples are triangles; a remainder of 1 or 2 is ignored
  std::vector<Vec3> normals;              // per vertex, welded on the 0.01 mm grid; unit or zero
  std::vector<uint32_t> triangle_offsets;  // CSR: vertex i's triangles are vertex_triangles[offsets[i]..offsets[i+1])
  std::vector<uint32_t> vertex_triangles;  // triangle numbers, ascending; a triangle naming a vertex twice is listed twice
  // per entry of vertex_triangles, the triangle's next two corners after the listed vertex's place
  // (shared, as the lists above are alike, by the surfaces of one body's shapes)
  std::shared_ptr<const RingCorners> ring_corners;
  bool every_vertex_on_a_triangle = false;  // every vertex's list holds a triangle
  std::vector<std::array<Vec3, 3>> triangle_corners;  // per triangle its corners' positions (zero when out of range)
  KdTree tree;                            // over a copy of positions
  VertexGrid grid;                        // the tree's answers from the cells around a point
  ClearanceBounds clearance;              // a target's surfaces only; empty on one built alone
};

// A raised dome around a nipple that garments must clear (36 bytes).
struct NippleBump {
  Vec3 center{0.0f};      // middle of the dome's base
  Vec3 normal{0.0f};      // the dome's axis, out of the body; unit after sanitising
  float height = 0.0f;        // metres along the axis
  float inner_radius = 0.0f;  // full lift within this distance from the axis
  float outer_radius = 0.0f;  // no lift beyond this distance
};

// Answer of a closest-point query.
struct SurfaceHit {
  float signed_distance = 0.0f;  // along the normal, positive outside, less the bump lift
  Vec3 normal{0.0f};             // surface normal at the closest point
  Vec3 point{0.0f};              // closest point on the surface
  float lift = 0.0f;             // how far bumps raise the surface there
  Vec3 direction{0.0f};          // push direction: the lifting bump's axis, else `normal`
};

// A base and a shaped body with the same triangles; read-only once built (and bumps attached).
struct RefitTarget {
  BodySurface base;
  BodySurface morphed;
  std::vector<Vec3> displacement;  // morphed minus base, per vertex
  std::vector<NippleBump> nipple_bumps;
};

// Builds the target; fails with "base has {} vertices, morphed has {}", "body mesh is empty"
// or "body index out of range" (every index is checked, the ignored remainder too).
std::expected<RefitTarget, std::string> build_refit_target(std::vector<Vec3> base_positions,
                                                           std::vector<Vec3> morphed_positions,
                                                           std::vector<uint32_t> indices);

// The target of another shape of `previous`'s base body: `previous.base` is kept as it is (its
// positions and triangles are the base of the new target) and only the shaped surface is built,
// sharing the base's triangle lists. Equal, field by field, to build_refit_target of the base
// positions, `morphed_positions` and the base's indices; no bumps. Fails with "base has {}
// vertices, morphed has {}".
std::expected<RefitTarget, std::string> rebuild_refit_target(const RefitTarget& previous,
                                                             std::vector<Vec3> morphed_positions);

// Stores the sanitised bumps in the target (replacing earlier ones) and returns it.
RefitTarget attach_nipple_bumps(RefitTarget target, std::vector<NippleBump> bumps);

// Keeps the usable bumps in order (finite, axis of squared length > 0.5, height > 0,
// inner radius >= 0), their axes scaled to unit length.
std::vector<NippleBump> sanitize_nipple_bumps(std::vector<NippleBump> bumps);

// Welded normals, triangle lists and the point tree of one mesh; a triangle with an index
// out of range is left out of both.
BodySurface build_body_surface(std::vector<Vec3> positions, std::vector<uint32_t> indices);

// Weights (of a, b, c) of the point of triangle (a, b, c) closest to p: the region tests in a
// fixed order; a degenerate triangle gives its nearest corner, ties to a, then b.
struct Barycentric {
  float a, b, c;
};
Barycentric closest_on_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c);

// How many nearest vertices' triangles a closest-point query looks at.
inline constexpr size_t kClosestPointVertices = 6;

// The surface's kd_nearest_into answer for `point`, found through its grid; `seeds` (surface
// vertices near the point, as for grid_nearest_seeded) only bound the search.
size_t surface_nearest(const BodySurface& surface, const Vec3& point, std::span<Neighbor> out,
                       std::span<const uint32_t> seeds = {});

// Closest point of the plain surface among the triangles around the 6 nearest vertices.
// `seeds` (surface vertices near the point, as for grid_nearest_seeded) only bound the search.
std::optional<SurfaceHit> closest_surface_point(const BodySurface& surface, const Vec3& point,
                                                std::span<const uint32_t> seeds = {});

// The same from the nearest vertices already found: `nearest` is the point's kd_nearest
// answer on surface.tree for some k (its first kClosestPointVertices entries are the answer
// for that many). `alone`, when given, tells whether every other triangle tested lay strictly
// farther than the one found: the answer then depends on which vertices were nearest, not on
// their order.
std::optional<SurfaceHit> closest_surface_point_near(const BodySurface& surface, const Vec3& point,
                                                     std::span<const Neighbor> nearest, bool* alone = nullptr);

// For the tests: whether closest-point queries may evaluate their candidates eight at a time in
// AVX2 lanes where the processor has them (the default) rather than four at a time; the answers
// are the same bits either way.
void allow_eight_lanes(bool allow);

// True when the closest point closest_surface_point finds lies within `reach` of `point` for
// certain: one of the triangles around the point's nearest vertex (which that query tests too)
// is nearer than `reach` as the query computes it. False when none is, which proves nothing.
bool surface_within(const BodySurface& surface, const Vec3& point, float reach, std::span<const uint32_t> seeds = {});

// Closest point of the shaped surface, raised by the target's nipple bumps. `seeds` (shaped-body
// vertices near the point) only bound the search, as for closest_surface_point.
std::optional<SurfaceHit> closest_body_point(const RefitTarget& target, const Vec3& point,
                                             std::span<const uint32_t> seeds = {});

// The same from the point's nearest vertices on target.morphed.tree already found (as for
// closest_surface_point_near).
std::optional<SurfaceHit> closest_body_point_near(const RefitTarget& target, const Vec3& point,
                                                  std::span<const Neighbor> nearest);

// A closest point of the plain shaped surface (closest_surface_point of target.morphed) raised
// by the target's nipple bumps, as closest_body_point gives it.
std::optional<SurfaceHit> raised_by_bumps(const RefitTarget& target, std::optional<SurfaceHit> hit);

// closest_body_point(target, point, seeds), bit for bit, where it may answer a hit with a lift or
// a signed distance below `gap` (> 0); none where it certainly answers none or a hit without lift
// at least `gap` outside, found without looking for the closest point: every vertex within the
// reach of the seeds (the nearest vertices among them) lies under the point by more than `gap`
// however the normals turn over its triangles, and no bump is near. Without clearance bounds it
// is closest_body_point.
std::optional<SurfaceHit> closest_body_point_within_gap(const RefitTarget& target, const Vec3& point, float gap,
                                                        std::span<const uint32_t> seeds);

// closest_body_point_within_gap of each of `points` with its own `seeds` into `hits` (all three
// of one length), the seeds' reaches worked out side by side (grid_seed_reaches, `seed_points`
// as there: the seeds' coordinates on target.morphed).
void closest_body_points_within_gap(const RefitTarget& target, std::span<const Vec3> points, float gap,
                                    std::span<const std::span<const uint32_t>> seeds,
                                    std::span<const float* const> seed_points,
                                    std::span<std::optional<SurfaceHit>> hits);

// A lower bound, above 0, of the signed distance of the hit closest_surface_point_near(surface,
// point, nearest) answers, from the nearest vertices alone (by the same bounds as
// closest_body_point_within_gap: the first kClosestPointVertices of the point's answer are
// read); none where the surface's clearance bounds vouch for nothing above 0, or it has none.
std::optional<float> height_floor(const BodySurface& surface, const Vec3& point, std::span<const Neighbor> nearest);

// Signed distance of `point` from the shaped body with bumps, or kFarDistance without a hit.
float body_surface_distance(const RefitTarget& target, const Vec3& point);

}  // namespace tvl::refit
