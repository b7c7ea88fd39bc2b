// Push-out: vertex pushes from the closest shaped-body point, triangle pushes from the
// centre and edge midpoints (so skin bulging between corners is caught), and bump pushes
// where a nipple bump's axis pierces a triangle, spread over the corners by barycentrics.
#include "core/refit/push_out.h"

#include <cmath>

namespace tvl::refit {
namespace {

constexpr float kClearanceFloor = -0.002f;  // worn deeper inside than this: never pushed
constexpr float kSunkenDepth = -0.01f;      // samples deeper inside than this are not tested
constexpr float kBumpMargin = 0.00075f;     // room left above a bump's top
constexpr float kClearanceShare = 0.1f;     // part of a former positive clearance a bump push keeps
constexpr float kLeastCosine = 0.5f;        // a slanted bump axis lengthens the move at most 2x
constexpr float kParallelLimit = 1e-12f;    // squared metres: axis parallel to the triangle

// A triangle's normal, not normalised (zero for a degenerate one).
Vec3 face_normal(const std::vector<Vec3>& positions, const uint32_t* corners) {
  const Vec3& p0 = positions[corners[0]];
  return cross(positions[corners[1]] - p0, positions[corners[2]] - p0);
}

// Whether a normal lies within 90° of a reference normal (false when either is zero).
bool faces(const Vec3& normal, const Vec3& reference) { return dot(normal, reference) > 0.0f; }

}  // namespace

std::array<Vec3, 4> triangle_samples(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
  return {((p0 + p1) + p2) / 3.0f, (p0 + p1) * 0.5f, (p1 + p2) * 0.5f, (p2 + p0) * 0.5f};
}

bool is_sunken_sample(const RefitTarget& target, const Vec3& sample, std::span<const uint32_t> seeds) {
  const std::optional<SurfaceHit> hit = closest_surface_point(target.base, sample, seeds);
  return hit && hit->signed_distance < kSunkenDepth;
}

bool is_sunken_sample_close(const RefitTarget& target, const Vec3& sample, float corner_clearance,
                            std::span<const uint32_t> seeds) {
  // within this reach the sample's signed distance cannot fall below kSunkenDepth
  constexpr float kNotSunkenReach = -kSunkenDepth * 0.99f;
  // the whole query tests the triangles around the sample's nearest vertex, which lies no farther
  // than any seed, and a triangle lies no farther than its corner
  const BodySurface& base = target.base;
  if (base.every_vertex_on_a_triangle) {
    for (const uint32_t seed : seeds) {
      if (seed < base.positions.size() && length_sq(sample - base.positions[seed]) < kNotSunkenReach * kNotSunkenReach)
        return false;
    }
  }
  if (std::fabs(corner_clearance) < kNotSunkenReach && surface_within(base, sample, kNotSunkenReach, seeds)) return false;
  return is_sunken_sample(target, sample, seeds);
}

float least_clearance(const std::array<uint32_t, 3>& corners, const std::vector<float>& clearances) {
  float least = kFarDistance;
  for (uint32_t corner : corners) {
    const float c = clearances[corner];
    if (!std::isnan(c) && c < least) least = c;
  }
  return least;
}

bool worn_inside(float least) { return least < kClearanceFloor; }

float push_length_sq(const Push& push) { return length_sq(push.normal_part + push.bump_part); }

bool is_zero_push(const Push& push) { return !any_nonzero(push.normal_part) && !any_nonzero(push.bump_part); }

float base_clearance(const RefitTarget& target, const Vec3& position) {
  const std::optional<SurfaceHit> hit = closest_surface_point(target.base, position);
  return hit ? hit->signed_distance : kFarDistance;
}

std::array<bool, 4> sunken_sample_flags(const RefitTarget& target, const Vec3& p0, const Vec3& p1, const Vec3& p2) {
  std::array<bool, 4> flags{};
  const std::array<Vec3, 4> samples = triangle_samples(p0, p1, p2);
  for (size_t k = 0; k < 4; ++k) flags[k] = is_sunken_sample(target, samples[k]);
  return flags;
}

Push push_from_hit(const SurfaceHit& hit, float gap, float clearance) {
  const float s = hit.signed_distance + hit.lift;  // distance from the skin without bumps
  const float t0 = std::isnan(s) ? gap : std::max(s, gap);
  Push push;
  push.normal_part = hit.normal * (t0 - s);
  float t = t0;
  if (hit.lift > 0.0f) {
    // A clearance the base body could not answer is unknown, not huge: it keeps no share.
    const float known = clearance == kFarDistance ? 0.0f : std::fmax(clearance, 0.0f);
    t = std::max(t0, known * kClearanceShare + hit.lift + kBumpMargin);
  }
  push.bump_part = hit.direction * (t - t0) / std::fmax(dot(hit.normal, hit.direction), kLeastCosine);
  return push;
}

Push vertex_push(const RefitTarget& target, float gap, const Vec3& position, float clearance) {
  if (clearance < kClearanceFloor) return {};
  const std::optional<SurfaceHit> hit = closest_body_point(target, position);
  if (!hit) return {};
  return push_from_hit(*hit, gap, clearance);
}

std::optional<std::array<CornerPush, 3>> triangle_push(const RefitTarget& target, float gap,
                                                       const std::array<uint32_t, 3>& corners,
                                                       const std::vector<Vec3>& positions,
                                                       const std::vector<float>& clearances,
                                                       const std::array<bool, 4>& sunken) {
  const float least = least_clearance(corners, clearances);
  if (worn_inside(least)) return std::nullopt;
  const std::array<Vec3, 4> samples =
      triangle_samples(positions[corners[0]], positions[corners[1]], positions[corners[2]]);
  std::array<std::optional<SurfaceHit>, 4> hits;
  std::array<const std::optional<SurfaceHit>*, 4> tested{};
  for (size_t k = 0; k < 4; ++k) {
    if (sunken[k]) continue;
    hits[k] = closest_body_point(target, samples[k]);
    tested[k] = &hits[k];
  }
  return triangle_push_from_hits(target, gap, corners, positions, least, tested);
}

std::optional<std::array<CornerPush, 3>> triangle_push_from_hits(const RefitTarget& target, float gap,
                                                                 const std::array<uint32_t, 3>& corners,
                                                                 const std::vector<Vec3>& positions, float least,
                                                                 const std::array<const std::optional<SurfaceHit>*, 4>& hits) {
  if (worn_inside(least)) return std::nullopt;
  const Vec3& p0 = positions[corners[0]];
  const Vec3& p1 = positions[corners[1]];
  const Vec3& p2 = positions[corners[2]];
  // the candidate of greatest squared length; a later one wins a tie
  bool chosen = false;
  BumpPush best;
  float best_length = 0.0f;
  const auto consider = [&](const Push& push, const std::array<float, 3>& weights) {
    const float length = push_length_sq(push);
    if (!chosen || !total_less(length, best_length)) {
      chosen = true;
      best = {push, weights};
      best_length = length;
    }
  };
  for (const std::optional<SurfaceHit>* hit : hits) {
    if (hit == nullptr || !hit->has_value()) continue;
    const Push push = push_from_hit(**hit, gap, least);
    if (!is_zero_push(push)) consider(push, {1.0f, 1.0f, 1.0f});
  }
  for (const NippleBump& bump : target.nipple_bumps) {
    const std::optional<BumpPush> bump_push = bump_triangle_push(bump, p0, p1, p2);
    if (bump_push && !is_zero_push(bump_push->push)) consider(bump_push->push, bump_push->weights);
  }
  if (!chosen) return std::nullopt;

  std::array<CornerPush, 3> result;
  for (size_t j = 0; j < 3; ++j) {
    result[j] = {corners[j], best.push.normal_part * best.weights[j], best.push.bump_part * best.weights[j]};
  }
  return result;
}

std::optional<BumpPush> bump_triangle_push(const NippleBump& bump, const Vec3& p0, const Vec3& p1, const Vec3& p2) {
  const Vec3 n = cross(p1 - p0, p2 - p0);
  const float den = dot(bump.normal, n);
  if (std::fabs(den) < kParallelLimit) return std::nullopt;
  const float t = dot(p0 - bump.center, n) / den;  // along the axis from the bump's centre
  if (t < -bump.outer_radius) return std::nullopt;
  const float depth = bump.height + kBumpMargin - t;
  if (depth <= 0.0f) return std::nullopt;
  const Vec3 h = bump.center + bump.normal * t;
  const float nn = dot(n, n);
  const float b0 = dot(n, cross(p2 - p1, h - p1)) / nn;
  const float b1 = dot(n, cross(p0 - p2, h - p2)) / nn;
  const float b2 = dot(n, cross(p1 - p0, h - p0)) / nn;
  if (b0 < 0.0f || b1 < 0.0f || b2 < 0.0f) return std::nullopt;
  const float norm = (b0 * b0 + b1 * b1) + b2 * b2;
  BumpPush result;
  result.push.bump_part = bump.normal * depth;
  result.weights = {b0 / norm, b1 / norm, b2 / norm};
  return result;
}

size_t limit_turning_moves(const std::vector<Vec3>& original, const std::vector<uint32_t>& indices,
                           const std::vector<Vec3>& current, const std::vector<uint32_t>& weld_ids, uint32_t weld_count,
                           std::vector<Vec3>& moves) {
  const size_t triangle_count = indices.size() / 3;
  // the triangles the moves could turn: a corner moves, and the triangle faces its old way now
  std::vector<uint32_t> watched;
  for (size_t t = 0; t < triangle_count; ++t) {
    const uint32_t* corners = &indices[3 * t];
    if (!any_nonzero(moves[corners[0]]) && !any_nonzero(moves[corners[1]]) && !any_nonzero(moves[corners[2]])) continue;
    if (faces(face_normal(current, corners), face_normal(original, corners))) watched.push_back(uint32_t(t));
  }
  if (watched.empty()) return 0;

  std::vector<float> scale(weld_count, 1.0f);
  const auto turned = [&](uint32_t t) {
    const uint32_t* corners = &indices[3 * t];
    std::array<Vec3, 3> p;
    for (size_t j = 0; j < 3; ++j) {
      const float s = scale[weld_ids[corners[j]]];
      p[j] = s == 1.0f ? current[corners[j]] + moves[corners[j]] : current[corners[j]] + moves[corners[j]] * s;
    }
    return !faces(cross(p[1] - p[0], p[2] - p[0]), face_normal(original, corners));
  };
  // each round steps every weld id of a turned triangle once: halved, after kMostMoveHalvings
  // rounds dropped; a triangle whose corners all stand still faces as before, so this ends
  std::vector<uint32_t> offending, stepped;
  std::vector<uint8_t> stepped_flag(weld_count, 0);
  for (int round = 0;; ++round) {
    offending.clear();
    for (const uint32_t t : watched)
      if (turned(t)) offending.push_back(t);
    if (offending.empty()) break;
    const float factor = round < kMostMoveHalvings ? 0.5f : 0.0f;
    for (const uint32_t t : offending)
      for (size_t j = 0; j < 3; ++j) {
        const uint32_t vertex = indices[3 * t + j];
        const uint32_t id = weld_ids[vertex];
        if (stepped_flag[id] || !any_nonzero(moves[vertex])) continue;
        stepped_flag[id] = 1;
        stepped.push_back(id);
        scale[id] *= factor;
      }
    for (const uint32_t id : stepped) stepped_flag[id] = 0;
    stepped.clear();
  }

  size_t limited = 0;
  for (uint32_t id = 0; id < weld_count; ++id) limited += scale[id] != 1.0f;
  for (size_t i = 0; i < moves.size(); ++i) {
    const float s = scale[weld_ids[i]];
    if (s != 1.0f) moves[i] = moves[i] * s;
  }
  return limited;
}

size_t count_turned_triangles(const std::vector<Vec3>& before, const std::vector<Vec3>& after,
                              const std::vector<uint32_t>& indices) {
  size_t turned = 0;
  for (size_t t = 0; t + 2 < indices.size(); t += 3) {
    const Vec3 reference = face_normal(before, &indices[t]);
    const Vec3 now = face_normal(after, &indices[t]);
    if (!any_nonzero(reference) || !any_nonzero(now)) continue;
    turned += !faces(now, reference);
  }
  return turned;
}

}  // namespace tvl::refit
