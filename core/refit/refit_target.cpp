// Refit target: 0.01 mm welded, area-weighted vertex normals; closest point on a triangle
// by the Voronoi-region tests of Ericson's "Real-Time Collision Detection" (5.1.5), asked
// only of the triangles around the nearest few vertices found through the k-d tree.
#include "core/refit/refit_target.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cmath>
#include <functional>
#include <limits>
#include <span>

#include <tbb/parallel_invoke.h>
#include <immintrin.h>

#include "core/refit/float4.h"
#include "core/refit/pool_loop.h"
#include "core/refit/transpose_eight.h"

namespace tvl::refit {
namespace {

// Closest-point queries look at the triangles around this many nearest vertices.
constexpr size_t kNearestVertices = kClosestPointVertices;
// closest_on_triangle, inlined into the closest-point queries' loop over candidates.
[[gnu::always_inline]] inline Barycentric closest_weights(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 ab = b - a;
  const Vec3 ac = c - a;
  const Vec3 ap = p - a;
  const float d1 = dot(ab, ap);
  const float d2 = dot(ac, ap);
  if (d1 <= 0.0f && d2 <= 0.0f) return {1, 0, 0};
  const Vec3 bp = p - b;
  const float d3 = dot(ab, bp);
  const float d4 = dot(ac, bp);
  if (d3 >= 0.0f && d4 <= d3) return {0, 1, 0};
  const float vc = d1 * d4 - d3 * d2;
  if (d1 > d3 && d3 <= 0.0f && d1 >= 0.0f && vc <= 0.0f) {
    const float v = d1 / (d1 - d3);
    return {1.0f - v, v, 0};
  }
  const Vec3 cp = p - c;
  const float d5 = dot(ab, cp);
  const float d6 = dot(ac, cp);
  if (d6 >= 0.0f && d5 <= d6) return {0, 0, 1};
  const float vb = d5 * d2 - d1 * d6;
  if (d2 > d6 && d6 <= 0.0f && d2 >= 0.0f && vb <= 0.0f) {
    const float w = d2 / (d2 - d6);
    return {1.0f - w, 0, w};
  }
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f && (d4 - d3) + (d5 - d6) > 0.0f) {
    const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return {0, 1.0f - w, w};
  }
  const float sum = (va + vb) + vc;
  if (std::isfinite(sum) && sum > 0.0f) {
    const float r = 1.0f / sum;
    const float v = vb * r;
    const float w = vc * r;
    return {(1.0f - v) - w, v, w};
  }
  // Degenerate triangle: the nearest corner, ties to a, then b.
  const float da = length_sq(p - a);
  const float db = length_sq(p - b);
  const float dc = length_sq(p - c);
  if (!total_less(db, da) && !total_less(dc, da)) return {1, 0, 0};
  if (!total_less(dc, db)) return {0, 1, 0};
  return {0, 0, 1};
}

// Candidates evaluated together: eight, as two groups of four lanes, or as one of eight lanes
// where the processor has AVX2. Each lane does the one-at-a-time test's float operations in the
// same order either way, so the answers are the same bits.
constexpr size_t kGroup = 8;

// A group's answers, one per candidate: the weights of each closest point, the point and its
// squared distance.
struct GroupHits {
  alignas(32) std::array<float, kGroup> wa, wb, wc;
  alignas(32) std::array<float, kGroup> qx, qy, qz;
  alignas(32) std::array<float, kGroup> dist_sq;
};

using lanes::choose;

// closest_weights of the four triangles at `rows` (each a.x a.y a.z b.x ... c.z) in lanes, then
// the point (a·wa + b·wb) + c·wc and its squared distance from p, into `hits` from `first` on.
// Returns the lanes no region decided (a degenerate triangle), to be worked out one at a time.
unsigned evaluate_four(const float* const* rows, const Vec3& p, GroupHits& hits, size_t first) {
  using lanes::Float4;
  using lanes::Int4;
  using lanes::splat;
  // the four triangles' nine coordinates turned into nine lanes of four: two 4 x 4 transposes
  // and the last coordinate alone
  Float4 v[9];
  {
    __m128 r0 = lanes::load4(rows[0]), r1 = lanes::load4(rows[1]), r2 = lanes::load4(rows[2]), r3 = lanes::load4(rows[3]);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    v[0] = r0, v[1] = r1, v[2] = r2, v[3] = r3;
    r0 = lanes::load4(rows[0] + 4), r1 = lanes::load4(rows[1] + 4), r2 = lanes::load4(rows[2] + 4), r3 = lanes::load4(rows[3] + 4);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    v[4] = r0, v[5] = r1, v[6] = r2, v[7] = r3;
    v[8] = Float4{rows[0][8], rows[1][8], rows[2][8], rows[3][8]};
  }
  const Float4 &ax = v[0], &ay = v[1], &az = v[2], &bx = v[3], &by = v[4], &bz = v[5], &cx = v[6], &cy = v[7], &cz = v[8];
  const Float4 px = splat(p.x), py = splat(p.y), pz = splat(p.z);
  const Float4 zero = splat(0.0f), one = splat(1.0f);
  const auto dot3 = [](Float4 x0, Float4 y0, Float4 z0, Float4 x1, Float4 y1, Float4 z1) {
    return (x0 * x1 + y0 * y1) + z0 * z1;
  };

  // closest_weights' quantities, all of them in every lane
  const Float4 abx = bx - ax, aby = by - ay, abz = bz - az;
  const Float4 acx = cx - ax, acy = cy - ay, acz = cz - az;
  const Float4 apx = px - ax, apy = py - ay, apz = pz - az;
  const Float4 d1 = dot3(abx, aby, abz, apx, apy, apz);
  const Float4 d2 = dot3(acx, acy, acz, apx, apy, apz);
  const Float4 bpx = px - bx, bpy = py - by, bpz = pz - bz;
  const Float4 d3 = dot3(abx, aby, abz, bpx, bpy, bpz);
  const Float4 d4 = dot3(acx, acy, acz, bpx, bpy, bpz);
  const Float4 vc = d1 * d4 - d3 * d2;
  const Float4 cpx = px - cx, cpy = py - cy, cpz = pz - cz;
  const Float4 d5 = dot3(abx, aby, abz, cpx, cpy, cpz);
  const Float4 d6 = dot3(acx, acy, acz, cpx, cpy, cpz);
  const Float4 vb = d5 * d2 - d1 * d6;
  const Float4 va = d3 * d6 - d5 * d4;
  const Float4 e43 = d4 - d3;
  const Float4 e56 = d5 - d6;
  const Float4 sum = (va + vb) + vc;

  // the regions' tests, in closest_weights' order
  const Int4 at_a = (d1 <= zero) & (d2 <= zero);
  const Int4 at_b = (d3 >= zero) & (d4 <= d3);
  const Int4 on_ab = (d1 > d3) & (d3 <= zero) & (d1 >= zero) & (vc <= zero);
  const Int4 at_c = (d6 >= zero) & (d5 <= d6);
  const Int4 on_ac = (d2 > d6) & (d6 <= zero) & (d2 >= zero) & (vb <= zero);
  const Int4 on_bc = (va <= zero) & (e43 >= zero) & (e56 >= zero) & ((e43 + e56) > zero);
  const Int4 inside = (sum > zero) & (sum <= splat(kFarDistance));  // finite and positive

  // each region's weights; the first region that holds wins, so they are laid over from the last
  const Float4 r = one / sum;
  const Float4 v_in = vb * r;
  const Float4 w_in = vc * r;
  Float4 wa = (one - v_in) - w_in, wb = v_in, wc = w_in;
  const Float4 w_bc = e43 / (e43 + e56);
  wa = choose(on_bc, zero, wa), wb = choose(on_bc, one - w_bc, wb), wc = choose(on_bc, w_bc, wc);
  const Float4 w_ac = d2 / (d2 - d6);
  wa = choose(on_ac, one - w_ac, wa), wb = choose(on_ac, zero, wb), wc = choose(on_ac, w_ac, wc);
  wa = choose(at_c, zero, wa), wb = choose(at_c, zero, wb), wc = choose(at_c, one, wc);
  const Float4 v_ab = d1 / (d1 - d3);
  wa = choose(on_ab, one - v_ab, wa), wb = choose(on_ab, v_ab, wb), wc = choose(on_ab, zero, wc);
  wa = choose(at_b, zero, wa), wb = choose(at_b, one, wb), wc = choose(at_b, zero, wc);
  wa = choose(at_a, one, wa), wb = choose(at_a, zero, wb), wc = choose(at_a, zero, wc);
  const Int4 decided = at_a | at_b | on_ab | at_c | on_ac | on_bc | inside;

  const Float4 qx = (ax * wa + bx * wb) + cx * wc;
  const Float4 qy = (ay * wa + by * wb) + cy * wc;
  const Float4 qz = (az * wa + bz * wb) + cz * wc;
  const Float4 dx = px - qx, dy = py - qy, dz = pz - qz;
  const Float4 dist_sq = (dx * dx + dy * dy) + dz * dz;
  const auto store = [&](std::array<float, kGroup>& to, Float4 value) { std::memcpy(&to[first], &value, sizeof value); };
  store(hits.wa, wa), store(hits.wb, wb), store(hits.wc, wc);
  store(hits.qx, qx), store(hits.qy, qy), store(hits.qz, qz);
  store(hits.dist_sq, dist_sq);
  return ~lanes::mask_bits(decided) & 0xfu;
}

// evaluate_four of eight triangles in one group of eight AVX2 lanes, the same operations in the
// same order (no fused multiply-add: the target does not allow one). Intrinsics and the shared
// always-inlined transpose only: nothing inline from elsewhere is compiled for this target.
__attribute__((target("avx2"))) unsigned evaluate_eight(const float* const* rows, const float* p, float* out) {
  // the eight triangles' first eight coordinates by an 8 x 8 transpose, the ninth alone
  __m256 r[8];
  for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(rows[i]);
  __m256 c[8];
  transpose_eight(r, c);
  const __m256 ax = c[0], ay = c[1], az = c[2], bx = c[3], by = c[4], bz = c[5], cx = c[6], cy = c[7];
  const __m256 cz = _mm256_setr_ps(rows[0][8], rows[1][8], rows[2][8], rows[3][8], rows[4][8], rows[5][8], rows[6][8],
                                   rows[7][8]);
  const __m256 px = _mm256_set1_ps(p[0]), py = _mm256_set1_ps(p[1]), pz = _mm256_set1_ps(p[2]);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
#define CORVANE_DOT3(x0, y0, z0, x1, y1, z1) \
  _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x0, x1), _mm256_mul_ps(y0, y1)), _mm256_mul_ps(z0, z1))
#define CORVANE_CROSS_TERM(a, b, c, d) _mm256_sub_ps(_mm256_mul_ps(a, b), _mm256_mul_ps(c, d))
  const __m256 abx = _mm256_sub_ps(bx, ax), aby = _mm256_sub_ps(by, ay), abz = _mm256_sub_ps(bz, az);
  const __m256 acx = _mm256_sub_ps(cx, ax), acy = _mm256_sub_ps(cy, ay), acz = _mm256_sub_ps(cz, az);
  const __m256 apx = _mm256_sub_ps(px, ax), apy = _mm256_sub_ps(py, ay), apz = _mm256_sub_ps(pz, az);
  const __m256 d1 = CORVANE_DOT3(abx, aby, abz, apx, apy, apz);
  const __m256 d2 = CORVANE_DOT3(acx, acy, acz, apx, apy, apz);
  const __m256 bpx = _mm256_sub_ps(px, bx), bpy = _mm256_sub_ps(py, by), bpz = _mm256_sub_ps(pz, bz);
  const __m256 d3 = CORVANE_DOT3(abx, aby, abz, bpx, bpy, bpz);
  const __m256 d4 = CORVANE_DOT3(acx, acy, acz, bpx, bpy, bpz);
  const __m256 vc = CORVANE_CROSS_TERM(d1, d4, d3, d2);
  const __m256 cpx = _mm256_sub_ps(px, cx), cpy = _mm256_sub_ps(py, cy), cpz = _mm256_sub_ps(pz, cz);
  const __m256 d5 = CORVANE_DOT3(abx, aby, abz, cpx, cpy, cpz);
  const __m256 d6 = CORVANE_DOT3(acx, acy, acz, cpx, cpy, cpz);
  const __m256 vb = CORVANE_CROSS_TERM(d5, d2, d1, d6);
  const __m256 va = CORVANE_CROSS_TERM(d3, d6, d5, d4);
#undef CORVANE_DOT3
#undef CORVANE_CROSS_TERM
  const __m256 e43 = _mm256_sub_ps(d4, d3);
  const __m256 e56 = _mm256_sub_ps(d5, d6);
  const __m256 sum = _mm256_add_ps(_mm256_add_ps(va, vb), vc);

  // the regions' tests, in closest_weights' order (ordered comparisons: false with a NaN, as in C)
  const __m256 at_a = _mm256_and_ps(_mm256_cmp_ps(d1, zero, _CMP_LE_OQ), _mm256_cmp_ps(d2, zero, _CMP_LE_OQ));
  const __m256 at_b = _mm256_and_ps(_mm256_cmp_ps(d3, zero, _CMP_GE_OQ), _mm256_cmp_ps(d4, d3, _CMP_LE_OQ));
  const __m256 on_ab = _mm256_and_ps(
      _mm256_and_ps(_mm256_cmp_ps(d1, d3, _CMP_GT_OQ), _mm256_cmp_ps(d3, zero, _CMP_LE_OQ)),
      _mm256_and_ps(_mm256_cmp_ps(d1, zero, _CMP_GE_OQ), _mm256_cmp_ps(vc, zero, _CMP_LE_OQ)));
  const __m256 at_c = _mm256_and_ps(_mm256_cmp_ps(d6, zero, _CMP_GE_OQ), _mm256_cmp_ps(d5, d6, _CMP_LE_OQ));
  const __m256 on_ac = _mm256_and_ps(
      _mm256_and_ps(_mm256_cmp_ps(d2, d6, _CMP_GT_OQ), _mm256_cmp_ps(d6, zero, _CMP_LE_OQ)),
      _mm256_and_ps(_mm256_cmp_ps(d2, zero, _CMP_GE_OQ), _mm256_cmp_ps(vb, zero, _CMP_LE_OQ)));
  const __m256 on_bc = _mm256_and_ps(
      _mm256_and_ps(_mm256_cmp_ps(va, zero, _CMP_LE_OQ), _mm256_cmp_ps(e43, zero, _CMP_GE_OQ)),
      _mm256_and_ps(_mm256_cmp_ps(e56, zero, _CMP_GE_OQ), _mm256_cmp_ps(_mm256_add_ps(e43, e56), zero, _CMP_GT_OQ)));
  const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(sum, zero, _CMP_GT_OQ),
                                      _mm256_cmp_ps(sum, _mm256_set1_ps(kFarDistance), _CMP_LE_OQ));

  // each region's weights, laid over from the last (blendv takes `b` where the mask is set)
  const __m256 rs = _mm256_div_ps(one, sum);
  const __m256 v_in = _mm256_mul_ps(vb, rs);
  const __m256 w_in = _mm256_mul_ps(vc, rs);
  __m256 wa = _mm256_sub_ps(_mm256_sub_ps(one, v_in), w_in), wb = v_in, wc = w_in;
  const __m256 w_bc = _mm256_div_ps(e43, _mm256_add_ps(e43, e56));
  wa = _mm256_blendv_ps(wa, zero, on_bc), wb = _mm256_blendv_ps(wb, _mm256_sub_ps(one, w_bc), on_bc);
  wc = _mm256_blendv_ps(wc, w_bc, on_bc);
  const __m256 w_ac = _mm256_div_ps(d2, _mm256_sub_ps(d2, d6));
  wa = _mm256_blendv_ps(wa, _mm256_sub_ps(one, w_ac), on_ac), wb = _mm256_blendv_ps(wb, zero, on_ac);
  wc = _mm256_blendv_ps(wc, w_ac, on_ac);
  wa = _mm256_blendv_ps(wa, zero, at_c), wb = _mm256_blendv_ps(wb, zero, at_c), wc = _mm256_blendv_ps(wc, one, at_c);
  const __m256 v_ab = _mm256_div_ps(d1, _mm256_sub_ps(d1, d3));
  wa = _mm256_blendv_ps(wa, _mm256_sub_ps(one, v_ab), on_ab), wb = _mm256_blendv_ps(wb, v_ab, on_ab);
  wc = _mm256_blendv_ps(wc, zero, on_ab);
  wa = _mm256_blendv_ps(wa, zero, at_b), wb = _mm256_blendv_ps(wb, one, at_b), wc = _mm256_blendv_ps(wc, zero, at_b);
  wa = _mm256_blendv_ps(wa, one, at_a), wb = _mm256_blendv_ps(wb, zero, at_a), wc = _mm256_blendv_ps(wc, zero, at_a);
  const __m256 decided = _mm256_or_ps(
      _mm256_or_ps(_mm256_or_ps(at_a, at_b), _mm256_or_ps(on_ab, at_c)),
      _mm256_or_ps(_mm256_or_ps(on_ac, on_bc), inside));

  const __m256 qx = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ax, wa), _mm256_mul_ps(bx, wb)), _mm256_mul_ps(cx, wc));
  const __m256 qy = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ay, wa), _mm256_mul_ps(by, wb)), _mm256_mul_ps(cy, wc));
  const __m256 qz = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(az, wa), _mm256_mul_ps(bz, wb)), _mm256_mul_ps(cz, wc));
  const __m256 dx = _mm256_sub_ps(px, qx), dy = _mm256_sub_ps(py, qy), dz = _mm256_sub_ps(pz, qz);
  const __m256 dist_sq =
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
  _mm256_storeu_ps(out, wa), _mm256_storeu_ps(out + 8, wb), _mm256_storeu_ps(out + 16, wc);
  _mm256_storeu_ps(out + 24, qx), _mm256_storeu_ps(out + 32, qy), _mm256_storeu_ps(out + 40, qz);
  _mm256_storeu_ps(out + 48, dist_sq);
  return ~unsigned(_mm256_movemask_ps(decided)) & 0xffu;
}

const bool kHasAvx2 = processor_has_avx2();

// Whether the groups of eight lanes are used (the processor has AVX2, and the tests allow it).
std::atomic<bool> g_eight_lanes{kHasAvx2};

// Candidate triangles of one query gathered before any is evaluated, then evaluated a group of
// kGroup at a time: at most this many at once.
constexpr size_t kMostCandidates = 8 * kGroup;

// The candidates of the rings of `nearest` (`count` vertices, at most kNearestVertices) in ring
// order, each triangle at its first place (as the one-at-a-time loop in closest_surface_point_near
// takes them), into `out`, eight ring entries at a time; `out` needs room for every entry of the
// rings and eight more. Returns how many.
__attribute__((target("avx2,popcnt"))) size_t ring_candidates_eight(const BodySurface& surface,
                                                                    const Neighbor* nearest, size_t count,
                                                                    uint32_t* out) {
  const __m256i lane_numbers = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i one_up = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
  const __m256i top = _mm256_set1_epi32(7);
  __m256i earlier[kNearestVertices];
  size_t taken = 0;
  for (size_t j = 0; j < count; ++j) {
    const uint32_t v = nearest[j].index;
    const uint32_t end = surface.triangle_offsets[v + 1];
    __m256i before = _mm256_set1_epi32(-1);  // the eight entries before (none: no triangle)
    for (uint32_t at = surface.triangle_offsets[v]; at < end; at += 8) {
      const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(int32_t(end - at)), lane_numbers);
      // only the ring's own entries are read (no lambda: it would not take this target)
      const __m256i t = _mm256_maskload_epi32(reinterpret_cast<const int*>(surface.vertex_triangles.data() + at), inside);
      const __m256i next = _mm256_maskload_epi32(reinterpret_cast<const int*>(surface.ring_corners->next.data() + at), inside);
      const __m256i last = _mm256_maskload_epi32(reinterpret_cast<const int*>(surface.ring_corners->last.data() + at), inside);
      // a triangle listed twice side by side (naming the vertex twice) is taken at its first entry
      const __m256i previous =
          _mm256_blend_epi32(_mm256_permutevar8x32_epi32(t, one_up), _mm256_permutevar8x32_epi32(before, top), 1);
      __m256i skip = _mm256_cmpeq_epi32(t, previous);
      // a triangle with a corner among the earlier vertices was taken in that vertex's ring
      for (size_t e = 0; e < j; ++e) {
        skip = _mm256_or_si256(skip, _mm256_or_si256(_mm256_cmpeq_epi32(next, earlier[e]), _mm256_cmpeq_epi32(last, earlier[e])));
      }
      const unsigned take = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(skip, inside))));
      const __m256i lanes = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(lanes::kSetLanes[take])));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + taken), _mm256_permutevar8x32_epi32(t, lanes));
      taken += unsigned(__builtin_popcount(take));
      before = t;
    }
    earlier[j] = _mm256_set1_epi32(int32_t(v));
  }
  return taken;
}

// The candidate triangles of one query and their answers.
class CandidateLanes {
 public:
  explicit CandidateLanes(const Vec3& p) : p_(p), eight_(g_eight_lanes.load(std::memory_order_relaxed)) {}

  // Adds triangle `t` with its corners (kept by address: they must outlive the evaluation).
  void add(uint32_t t, const std::array<Vec3, 3>& corners) {
    static_assert(sizeof(std::array<Vec3, 3>) == 9 * sizeof(float));
    corners_[count_] = &corners[0].x;
    triangles_[count_++] = t;
  }
  bool full() const { return count_ == kMostCandidates; }
  size_t size() const { return count_; }
  uint32_t triangle(size_t i) const { return triangles_[i]; }
  void clear() { count_ = 0; }
  bool eight() const { return eight_; }

  // The candidates of the rings of `nearest` as the one-at-a-time loop takes them, eight ring
  // entries at a time, in place of any added before; only where eight() holds and the rings
  // hold at most kMostCandidates entries together.
  void take_rings(const BodySurface& surface, std::span<const Neighbor> nearest) {
    count_ = ring_candidates_eight(surface, nearest.data(), nearest.size(), triangles_.data());
    for (size_t i = 0; i < count_; ++i) corners_[i] = &surface.triangle_corners[triangles_[i]][0].x;
  }

  // closest_weights of every candidate, then the point (a·wa + b·wb) + c·wc and its squared
  // distance from p, as the one-at-a-time loop computes them: candidate i's in group i / kGroup,
  // lane i % kGroup; the lanes past size() hold no answer.
  std::span<const GroupHits> evaluate() {
    const size_t groups = (count_ + kGroup - 1) / kGroup;
    for (size_t i = count_; i < groups * kGroup; ++i) corners_[i] = corners_[0];
    static_assert(sizeof(GroupHits) == 7 * kGroup * sizeof(float));
    for (size_t g = 0; g < groups; ++g) {
      const float* const* rows = corners_.data() + g * kGroup;
      GroupHits& hits = hits_[g];
      const size_t filled = std::min(count_ - g * kGroup, kGroup);
      unsigned undecided;
      if (eight_) {
        const float p[3] = {p_.x, p_.y, p_.z};
        undecided = evaluate_eight(rows, p, hits.wa.data());
      } else {
        undecided = evaluate_four(rows, p_, hits, 0);
        if (filled > lanes::kLanes) undecided |= evaluate_four(rows + lanes::kLanes, p_, hits, lanes::kLanes) << lanes::kLanes;
      }
      undecided &= (1u << filled) - 1u;
      if (undecided != 0) [[unlikely]] {
        for (unsigned lane = 0; lane < filled; ++lane) {
          if (!(undecided >> lane & 1u)) continue;
          // a degenerate triangle: its nearest corner, one at a time
          const float* c = rows[lane];
          const Vec3 a(c[0], c[1], c[2]), b(c[3], c[4], c[5]), cc(c[6], c[7], c[8]);
          const Barycentric w = closest_weights(p_, a, b, cc);
          const Vec3 q = (a * w.a + b * w.b) + cc * w.c;
          hits.wa[lane] = w.a, hits.wb[lane] = w.b, hits.wc[lane] = w.c;
          hits.qx[lane] = q.x, hits.qy[lane] = q.y, hits.qz[lane] = q.z;
          hits.dist_sq[lane] = length_sq(p_ - q);
        }
      }
    }
    return std::span<const GroupHits>(hits_.data(), groups);
  }

 private:
  Vec3 p_;
  bool eight_;
  // per candidate a.x a.y a.z b.x ... c.z, and its triangle (left unset: only the first size() are read)
  std::array<const float*, kMostCandidates + kGroup> corners_;
  std::array<uint32_t, kMostCandidates + kGroup> triangles_;
  size_t count_ = 0;
  std::array<GroupHits, kMostCandidates / kGroup> hits_;
};

}  // namespace

void allow_eight_lanes(bool allow) {
  g_eight_lanes.store(allow && kHasAvx2, std::memory_order_relaxed);
  allow_grid_eight_lanes(allow);
}

Barycentric closest_on_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  return closest_weights(p, a, b, c);
}

namespace {

// Whether triangle t of `indices` names only vertices below n.
bool triangle_in_range(const std::vector<uint32_t>& indices, size_t n, size_t t) {
  return indices[3 * t] < n && indices[3 * t + 1] < n && indices[3 * t + 2] < n;
}

// The vertex-to-triangle lists (CSR) of `surface`'s indices over n vertices.
void vertex_triangle_lists(BodySurface& surface, const std::vector<uint32_t>& indices, size_t n) {
  const size_t triangle_count = indices.size() / 3;
  surface.triangle_offsets.assign(n + 1, 0);
  for (size_t t = 0; t < triangle_count; ++t) {
    if (!triangle_in_range(indices, n, t)) continue;
    for (size_t corner = 0; corner < 3; ++corner) ++surface.triangle_offsets[indices[3 * t + corner] + 1];
  }
  for (size_t i = 0; i < n; ++i) surface.triangle_offsets[i + 1] += surface.triangle_offsets[i];
  surface.vertex_triangles.resize(surface.triangle_offsets[n]);
  auto corners = std::make_shared<RingCorners>();
  corners->next.resize(surface.triangle_offsets[n]);
  corners->last.resize(surface.triangle_offsets[n]);
  std::vector<uint32_t> fill(surface.triangle_offsets.begin(), surface.triangle_offsets.end() - 1);
  for (size_t t = 0; t < triangle_count; ++t) {
    if (!triangle_in_range(indices, n, t)) continue;
    for (size_t corner = 0; corner < 3; ++corner) {
      const uint32_t at = fill[indices[3 * t + corner]]++;
      surface.vertex_triangles[at] = static_cast<uint32_t>(t);
      corners->next[at] = indices[3 * t + (corner + 1) % 3];
      corners->last[at] = indices[3 * t + (corner + 2) % 3];
    }
  }
  surface.ring_corners = std::move(corners);
}

// build_body_surface with its vertex-to-triangle lists taken from `lists` when given (a surface
// of as many vertices and the same indices), else worked out.
BodySurface body_surface(std::vector<Vec3> positions, std::vector<uint32_t> indices, const BodySurface* lists) {
  BodySurface surface;
  const size_t n = positions.size();
  const size_t triangle_count = indices.size() / 3;
  // A triangle naming a vertex that does not exist takes no part (build_refit_target refuses them).
  const auto in_range = [&](size_t t) { return triangle_in_range(indices, n, t); };

  // area-weighted normals summed per weld id
  const Welding welding = weld_vertices(positions);
  std::vector<Vec3> sums(welding.count, Vec3(0.0f));
  for (size_t t = 0; t < triangle_count; ++t) {
    if (!in_range(t)) continue;
    const uint32_t i0 = indices[3 * t], i1 = indices[3 * t + 1], i2 = indices[3 * t + 2];
    const Vec3 face = cross(positions[i1] - positions[i0], positions[i2] - positions[i0]);
    sums[welding.ids[i0]] += face;
    sums[welding.ids[i1]] += face;
    sums[welding.ids[i2]] += face;
  }
  surface.normals.resize(n);
  for (size_t i = 0; i < n; ++i) surface.normals[i] = normalize_or_zero(sums[welding.ids[i]]);

  if (lists != nullptr) {
    surface.triangle_offsets = lists->triangle_offsets;
    surface.vertex_triangles = lists->vertex_triangles;
    surface.ring_corners = lists->ring_corners;
  } else {
    vertex_triangle_lists(surface, indices, n);
  }
  surface.every_vertex_on_a_triangle =
      lists != nullptr ? lists->every_vertex_on_a_triangle
                       : std::adjacent_find(surface.triangle_offsets.begin(), surface.triangle_offsets.end(),
                                            std::equal_to<>()) == surface.triangle_offsets.end();

  // corner positions per triangle, so a query reads a candidate from one place
  surface.triangle_corners.assign(triangle_count, {Vec3(0.0f), Vec3(0.0f), Vec3(0.0f)});
  for (size_t t = 0; t < triangle_count; ++t) {
    if (!in_range(t)) continue;
    for (size_t corner = 0; corner < 3; ++corner) surface.triangle_corners[t][corner] = positions[indices[3 * t + corner]];
  }

  surface.tree = build_kd_tree(positions);
  surface.grid = build_vertex_grid(surface.tree, indices);
  surface.positions = std::move(positions);
  surface.indices = std::move(indices);
  return surface;
}

// Triangles whose doubled area is below this share of their longest edge squared (an angle under
// about 11.5 degrees) are too thin for closest_body_point_within_gap: rounding can move the
// weights of their closest points by more than its margins hold.
constexpr float kLeastThickness = 0.2f;
// Share of a vertex's farthest corner distance set aside for the rounding of closest points on
// its triangles (far above what rounding takes on triangles thick enough).
constexpr float kRoundingShare = 0.01f;
// Vertices or triangles per task when the clearance bounds are worked out on the pool.
constexpr size_t kBoundsGrain = 4096;

// The clearance bounds of a surface with its lists, normals and grid built (none without a grid:
// the query that reads them could not use them).
ClearanceBounds clearance_bounds(const BodySurface& surface) {
  ClearanceBounds bounds;
  if (surface.grid.cell_starts.empty() || !surface.ring_corners) return bounds;
  const size_t n = surface.positions.size();
  const std::vector<Vec3>& positions = surface.positions;
  const std::vector<Vec3>& normals = surface.normals;
  const RingCorners& corners = *surface.ring_corners;
  std::vector<uint8_t> thin(surface.triangle_corners.size());
  for_each_on_pool(thin.size(), kBoundsGrain, [&](size_t t) {
    const std::array<Vec3, 3>& c = surface.triangle_corners[t];
    const Vec3 ab = c[1] - c[0], ac = c[2] - c[0], bc = c[2] - c[1];
    const float longest = std::max(std::max(length_sq(ab), length_sq(ac)), length_sq(bc));
    thin[t] = !(std::sqrt(length_sq(cross(ab, ac))) >= kLeastThickness * longest);
  });
  bounds.normal_turn.resize(n);
  bounds.rise.resize(n);
  for_each_on_pool(n, kBoundsGrain, [&](size_t j) {
    const uint32_t begin = surface.triangle_offsets[j], end = surface.triangle_offsets[j + 1];
    if (begin == end) {
      bounds.normal_turn[j] = 0.0f;
      bounds.rise[j] = -std::numeric_limits<float>::infinity();
      return;
    }
    const Vec3& at_j = positions[j];
    const Vec3& n_j = normals[j];
    float turn_sq = 0.0f, rise = 0.0f, farthest_sq = 0.0f;  // j itself: no turn, no rise
    bool any_thin = false;
    for (uint32_t at = begin; at < end; ++at) {
      any_thin = any_thin || thin[surface.vertex_triangles[at]];
      for (const uint32_t a : {corners.next[at], corners.last[at]}) {
        const Vec3 away = positions[a] - at_j;
        turn_sq = std::max(turn_sq, length_sq(normals[a] - n_j));
        rise = std::max(rise, dot(away, n_j));
        farthest_sq = std::max(farthest_sq, length_sq(away));
      }
    }
    bounds.normal_turn[j] = std::sqrt(turn_sq);
    bounds.rise[j] = any_thin ? std::numeric_limits<float>::infinity() : rise + kRoundingShare * std::sqrt(farthest_sq);
  });
  // every coordinate is finite (the surface has a grid)
  float size = 0.0f;
  for (const Vec3& p : positions) size = std::max({size, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  bounds.margin = 2e-5f + 1e-5f * size;
  return bounds;
}

// The least height over the surface that the closest point among the triangles of `count`
// vertices (at(i) gives the i-th's squared distance and place; the nearest ones among them) can
// leave, less the margin: the closest point q lies no farther than the nearest of them with a
// triangle, u. On a triangle of one of them, j, q's normal is n = Σ w_a n_a / |Σ w_a n_a| over
// the corners a, so the signed distance (p - q)·n is at least the least (p - q)·n_a when that is
// positive, and (p - q)·n_a = (p - v_j)·n_j - (q - v_j)·n_j + (p - q)·(n_a - n_j) is at least
// (p - v_j)·n_j - rise(j) - |p - u| turn(j). Not a number or below 0 proves nothing.
// `nearest_sq` is the squared distance of u (nearest_on_a_triangle).
template <class At>
float least_height(const BodySurface& surface, const Vec3& p, size_t count, const At& at, float nearest_sq) {
  const ClearanceBounds& bounds = surface.clearance;
  const float reach_of_q = std::sqrt(nearest_sq);
  float least = std::numeric_limits<float>::infinity();
  bool known = true;  // no term is not a number
  for (size_t i = 0; i < count; ++i) {
    const uint32_t j = at(i).second;
    const float height = dot(p - surface.positions[j], surface.normals[j]);
    const float floor = height - reach_of_q * bounds.normal_turn[j] - bounds.rise[j];
    known = known && !std::isnan(floor);
    least = std::min(least, floor);
  }
  return known ? least - bounds.margin : std::numeric_limits<float>::quiet_NaN();
}

// The least squared distance of the `count` vertices (at(i) as for least_height) that have a
// triangle (+inf when none has).
template <class At>
float nearest_on_a_triangle(const BodySurface& surface, size_t count, const At& at) {
  float nearest_sq = std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < count; ++i) {
    const auto [dist_sq, j] = at(i);
    if (surface.clearance.rise[j] != -std::numeric_limits<float>::infinity()) {
      nearest_sq = std::min(nearest_sq, dist_sq);
    }
  }
  return nearest_sq;
}

// The least of the squared distances `within` holds (+inf when it holds none), four lanes at a
// time (a minimum rounds nothing, so in any order the same value); the places past the last are
// set to +inf for it.
float least_within(GridWithin& within) {
  using namespace lanes;
  const size_t count = within.count;
  for (size_t i = count; i < count + kLanes; ++i) within.dists[i] = std::numeric_limits<float>::infinity();
  __m128 least = _mm_set1_ps(std::numeric_limits<float>::infinity());
  for (size_t i = 0; i < count; i += kLanes) least = _mm_min_ps(least, _mm_loadu_ps(within.dists.data() + i));
  least = _mm_min_ps(least, _mm_movehl_ps(least, least));
  least = _mm_min_ss(least, _mm_shuffle_ps(least, least, 1));
  return _mm_cvtss_f32(least);
}

// morphed - base, per vertex (both of one length).
std::vector<Vec3> displacements(const std::vector<Vec3>& base, const std::vector<Vec3>& morphed) {
  std::vector<Vec3> displacement(base.size());
  for (size_t i = 0; i < base.size(); ++i) displacement[i] = morphed[i] - base[i];
  return displacement;
}

std::string count_mismatch(size_t base, size_t morphed) {
  return "base has " + std::to_string(base) + " vertices, morphed has " + std::to_string(morphed);
}

}  // namespace

BodySurface build_body_surface(std::vector<Vec3> positions, std::vector<uint32_t> indices) {
  return body_surface(std::move(positions), std::move(indices), nullptr);
}

std::expected<RefitTarget, std::string> build_refit_target(std::vector<Vec3> base_positions,
                                                           std::vector<Vec3> morphed_positions,
                                                           std::vector<uint32_t> indices) {
  if (base_positions.size() != morphed_positions.size()) {
    return std::unexpected(count_mismatch(base_positions.size(), morphed_positions.size()));
  }
  if (base_positions.empty() || indices.size() < 3) return std::unexpected(std::string("body mesh is empty"));
  for (uint32_t index : indices) {
    if (index >= base_positions.size()) return std::unexpected(std::string("body index out of range"));
  }
  RefitTarget target;
  target.displacement = displacements(base_positions, morphed_positions);
  // the two surfaces share nothing: built side by side on the pool
  std::vector<uint32_t> base_indices = indices;
  tbb::parallel_invoke(
      [&] {
        target.base = build_body_surface(std::move(base_positions), std::move(base_indices));
        target.base.clearance = clearance_bounds(target.base);
      },
      [&] {
        target.morphed = build_body_surface(std::move(morphed_positions), std::move(indices));
        target.morphed.clearance = clearance_bounds(target.morphed);
      });
  return target;
}

std::expected<RefitTarget, std::string> rebuild_refit_target(const RefitTarget& previous,
                                                             std::vector<Vec3> morphed_positions) {
  const std::vector<Vec3>& base_positions = previous.base.positions;
  if (base_positions.size() != morphed_positions.size()) {
    return std::unexpected(count_mismatch(base_positions.size(), morphed_positions.size()));
  }
  RefitTarget target;
  target.displacement = displacements(base_positions, morphed_positions);
  target.base = previous.base;
  target.morphed = body_surface(std::move(morphed_positions), previous.base.indices, &previous.base);
  target.morphed.clearance = clearance_bounds(target.morphed);
  return target;
}

std::vector<NippleBump> sanitize_nipple_bumps(std::vector<NippleBump> bumps) {
  const auto finite3 = [](const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
  size_t kept = 0;
  for (NippleBump& bump : bumps) {
    const float nn = length_sq(bump.normal);
    const bool usable = finite3(bump.center) && finite3(bump.normal) && nn > 0.5f && std::isfinite(bump.height) &&
                        bump.height > 0.0f && std::isfinite(bump.inner_radius) && bump.inner_radius >= 0.0f &&
                        std::isfinite(bump.outer_radius);
    if (!usable) continue;
    bump.normal = bump.normal * (1.0f / std::sqrt(nn));
    bumps[kept++] = bump;
  }
  bumps.resize(kept);
  return bumps;
}

RefitTarget attach_nipple_bumps(RefitTarget target, std::vector<NippleBump> bumps) {
  target.nipple_bumps = sanitize_nipple_bumps(std::move(bumps));
  return target;
}

size_t surface_nearest(const BodySurface& surface, const Vec3& point, std::span<Neighbor> out,
                       std::span<const uint32_t> seeds) {
  return grid_nearest_seeded(surface.grid, surface.tree, point, seeds, out);
}

std::optional<SurfaceHit> closest_surface_point(const BodySurface& surface, const Vec3& p,
                                                std::span<const uint32_t> seeds) {
  std::array<Neighbor, kNearestVertices> nearest;
  const size_t nearest_count = surface_nearest(surface, p, nearest, seeds);
  return closest_surface_point_near(surface, p, std::span(nearest.data(), nearest_count));
}

std::optional<SurfaceHit> closest_surface_point_near(const BodySurface& surface, const Vec3& p,
                                                     std::span<const Neighbor> nearest_list, bool* alone) {
  const std::span<const Neighbor> nearest = nearest_list.first(std::min<size_t>(nearest_list.size(), kNearestVertices));
  bool found = false;
  bool tied = false;  // another candidate lies exactly as near as the best so far
  float best = 0.0f;
  uint32_t best_triangle = 0;
  Barycentric best_weights{};
  Vec3 best_point(0.0f);
  // Candidates are gathered, worked out in groups of lanes (each lane the scalar test's operations
  // in the same order), then taken as in candidate order: a later one wins only when strictly
  // nearer, so the first of equal distances is kept exactly as one at a time, and the best ties
  // when another candidate lies exactly as near.
  CandidateLanes lanes(p);
  const auto take_lanes = [&] {
    using namespace lanes;
    const std::span<const GroupHits> groups = lanes.evaluate();
    const size_t count = lanes.size();
    // the filled lanes' finite distances (+inf elsewhere), four at a time, and the least of them
    const Float4 inf = splat(std::numeric_limits<float>::infinity());
    // +inf past the filled quads too, so the search for the least below reads all of d: a loop
    // to a bound the compiler sees (the lanes never hold more than kMostCandidates)
    std::array<Float4, kMostCandidates / kLanes> d;
    d.fill(inf);
    const size_t quads = std::min(groups.size() * (kGroup / kLanes), d.size());
    Float4 least = inf;
    for (size_t c = 0; c < quads; ++c) {
      const Float4 dist = load4(groups[c / 2].dist_sq.data() + (c % 2) * kLanes);
      const size_t filled = count > c * kLanes ? std::min(count - c * kLanes, kLanes) : 0;
      d[c] = choose((dist <= splat(kFarDistance)) & kFirstLanes[filled], dist, inf);
      least = _mm_min_ps(least, d[c]);
    }
    least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(2, 3, 0, 1)));
    least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(1, 0, 3, 2)));
    const float nearest_here = least[0];
    if (nearest_here == std::numeric_limits<float>::infinity()) {
      // no candidate with a finite distance
    } else if (!found || nearest_here < best) {
      uint64_t at_least = 0;
      for (size_t c = 0; c < d.size(); ++c) at_least |= uint64_t(mask_bits(d[c] == least)) << (c * kLanes);
      const size_t i = size_t(std::countr_zero(at_least));
      const GroupHits& hits = groups[i / kGroup];
      const size_t lane = i % kGroup;
      tied = (at_least & (at_least - 1)) != 0;
      found = true;
      best = nearest_here;
      best_triangle = lanes.triangle(i);
      best_weights = {hits.wa[lane], hits.wb[lane], hits.wc[lane]};
      best_point = Vec3(hits.qx[lane], hits.qy[lane], hits.qz[lane]);
    } else if (nearest_here == best) {
      tied = true;
    }
    lanes.clear();
  };
  // A triangle is tested once, at its first place among the candidates (a second test could only
  // tie with the first, and ties keep the first): the ring of a later nearest vertex leaves out
  // the triangles with a corner among the earlier ones, whose rings held them, and a ring lists
  // a triangle naming its vertex twice twice, side by side.
  static_assert(kNearestVertices <= 2 * lanes::kLanes + 1);
  lanes::Int4 earlier_low = lanes::splat_int(-1), earlier_high = lanes::splat_int(-1);  // -1: no vertex
  const auto named_earlier = [&](uint32_t t) {
    using namespace lanes;
    const Int4 a = splat_int(int32_t(surface.indices[3 * t])), b = splat_int(int32_t(surface.indices[3 * t + 1])),
               c = splat_int(int32_t(surface.indices[3 * t + 2]));
    return mask_bits(((earlier_low == a) | (earlier_low == b)) | ((earlier_low == c) | (earlier_high == a)) |
                     ((earlier_high == b) | (earlier_high == c))) != 0;
  };
  size_t ring_entries = 0;
  for (const Neighbor& near : nearest) ring_entries += surface.triangle_offsets[near.index + 1] - surface.triangle_offsets[near.index];
  if (lanes.eight() && ring_entries <= kMostCandidates && surface.ring_corners) {
    lanes.take_rings(surface, nearest);
  } else {
    for (size_t j = 0; j < nearest.size(); ++j) {
      const uint32_t v = nearest[j].index;
      const uint32_t begin = surface.triangle_offsets[v];
      const uint32_t end = surface.triangle_offsets[v + 1];
      uint32_t previous = UINT32_MAX;
      for (uint32_t at = begin; at < end; ++at) {
        const uint32_t t = surface.vertex_triangles[at];
        if (t == previous || (j > 0 && named_earlier(t))) continue;
        previous = t;
        lanes.add(t, surface.triangle_corners[t]);
        if (lanes.full()) take_lanes();
      }
      if (j < lanes::kLanes) {
        earlier_low[j] = int32_t(v);
      } else {
        earlier_high[j - lanes::kLanes] = int32_t(v);
      }
    }
  }
  if (lanes.size() > 0) take_lanes();
  if (alone) *alone = found && !tied;
  if (!found) return std::nullopt;

  const uint32_t ia = surface.indices[3 * best_triangle];
  const uint32_t ib = surface.indices[3 * best_triangle + 1];
  const uint32_t ic = surface.indices[3 * best_triangle + 2];
  Vec3 n = normalize_or_zero((surface.normals[ia] * best_weights.a + surface.normals[ib] * best_weights.b) +
                             surface.normals[ic] * best_weights.c);
  if (n == Vec3(0.0f)) {
    const Vec3& a = surface.positions[ia];
    n = normalize_or_zero(cross(surface.positions[ib] - a, surface.positions[ic] - a));
  }
  return SurfaceHit{dot(p - best_point, n), n, best_point, 0.0f, n};
}

bool surface_within(const BodySurface& surface, const Vec3& p, float reach, std::span<const uint32_t> seeds) {
  std::array<Neighbor, 1> nearest;
  if (surface_nearest(surface, p, nearest, seeds) == 0) return false;
  // the full query's candidates begin with these triangles and keep the nearest it computes,
  // so its answer is at most this near
  const float reach_sq = reach * reach;
  CandidateLanes lanes(p);
  bool within = false;
  const auto take_lanes = [&] {
    const std::span<const GroupHits> groups = lanes.evaluate();
    for (size_t i = 0; i < lanes.size(); ++i) within = within || groups[i / kGroup].dist_sq[i % kGroup] < reach_sq;
    lanes.clear();
  };
  const uint32_t begin = surface.triangle_offsets[nearest[0].index];
  const uint32_t end = surface.triangle_offsets[nearest[0].index + 1];
  for (uint32_t at = begin; at < end && !within; ++at) {
    const uint32_t t = surface.vertex_triangles[at];
    lanes.add(t, surface.triangle_corners[t]);
    if (lanes.full()) take_lanes();
  }
  if (lanes.size() > 0) take_lanes();
  return within;
}

std::optional<SurfaceHit> closest_body_point(const RefitTarget& target, const Vec3& p, std::span<const uint32_t> seeds) {
  std::array<Neighbor, kNearestVertices> nearest;
  const size_t nearest_count = surface_nearest(target.morphed, p, nearest, seeds);
  return closest_body_point_near(target, p, std::span(nearest.data(), nearest_count));
}

std::optional<SurfaceHit> closest_body_point_near(const RefitTarget& target, const Vec3& p,
                                                  std::span<const Neighbor> nearest) {
  return raised_by_bumps(target, closest_surface_point_near(target.morphed, p, nearest));
}

std::optional<SurfaceHit> raised_by_bumps(const RefitTarget& target, std::optional<SurfaceHit> hit) {
  if (!hit) return hit;
  float lift = 0.0f;
  Vec3 direction = hit->normal;
  const Vec3& q = hit->point;
  const Vec3& n = hit->normal;
  for (const NippleBump& bump : target.nipple_bumps) {
    const float outer = std::fmax(bump.outer_radius, bump.inner_radius + 0.00001f);
    const Vec3 from_center = q - bump.center;
    const float h = dot(from_center, bump.normal);
    if (h < -outer || h > bump.height) continue;
    const float r = std::sqrt(length_sq(from_center - bump.normal * h));
    if (r >= outer) continue;
    const float s_r = smoothstep(bump.inner_radius, outer, r);
    const float c = dot(n, bump.normal);
    float x = 2.0f * c;
    x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
    const float s_a = x * x * (3.0f - 2.0f * x);
    const float candidate = c * bump.height * (1.0f - s_r) * s_a;
    if (candidate > lift) {
      lift = candidate;
      direction = bump.normal;
    }
  }
  hit->signed_distance -= lift;
  hit->lift = lift;
  hit->direction = direction;
  return hit;
}

namespace {

// closest_body_point_within_gap past its first steps: the surface has clearance bounds, gap > 0,
// and `reach` is what grid_seed_reach gives for the point and its seeds.
std::optional<SurfaceHit> within_gap_from_reach(const RefitTarget& target, const Vec3& p, float gap,
                                                std::span<const uint32_t> seeds, const std::optional<float>& reach) {
  const BodySurface& body = target.morphed;
  if (!reach) return closest_body_point(target, p, seeds);
  // The closest point lies no farther than any of the nearest vertices that has a triangle, all
  // within the reach; a bump lifts only points within 2 outer radii and its height of its centre.
  const float nearest_far = std::sqrt(*reach);
  for (const NippleBump& bump : target.nipple_bumps) {
    const float outer = std::fmax(bump.outer_radius, bump.inner_radius + 0.00001f);
    const float away = nearest_far + 2.0f * outer + bump.height + 0.001f;
    if (!(length_sq(p - bump.center) > away * away)) return closest_body_point(target, p, seeds);
  }
  // every vertex within the reach: the nearest are among them
  GridWithin within;
  if (!grid_within(body.grid, body.tree, p, *reach, within)) return closest_body_point(target, p, seeds);
  const auto gathered = [&](size_t i) { return std::pair{within.dists[i], body.grid.indices[within.slots[i]]}; };
  // with every vertex on a triangle the nearest of them with one is the nearest of them
  const float nearest_sq = body.every_vertex_on_a_triangle ? least_within(within)
                                                           : nearest_on_a_triangle(body, within.count, gathered);
  const bool clear = least_height(body, p, within.count, gathered, nearest_sq) >= gap;
  if (clear) return std::nullopt;
  std::array<Neighbor, kNearestVertices> nearest;
  const size_t count = grid_nearest_of(body.grid, body.tree, p, within, nearest);
  return closest_body_point_near(target, p, std::span(nearest.data(), count));
}

}  // namespace

std::optional<SurfaceHit> closest_body_point_within_gap(const RefitTarget& target, const Vec3& p, float gap,
                                                        std::span<const uint32_t> seeds) {
  const BodySurface& body = target.morphed;
  if (body.clearance.normal_turn.empty() || !(gap > 0.0f)) return closest_body_point(target, p, seeds);
  return within_gap_from_reach(target, p, gap, seeds,
                               grid_seed_reach(body.grid, body.tree, p, seeds, kNearestVertices));
}

void closest_body_points_within_gap(const RefitTarget& target, std::span<const Vec3> points, float gap,
                                    std::span<const std::span<const uint32_t>> seeds,
                                    std::span<const float* const> seed_points,
                                    std::span<std::optional<SurfaceHit>> hits) {
  assert(seeds.size() == points.size() && hits.size() == points.size());
  const BodySurface& body = target.morphed;
  if (body.clearance.normal_turn.empty() || !(gap > 0.0f)) {
    for (size_t i = 0; i < points.size(); ++i) hits[i] = closest_body_point(target, points[i], seeds[i]);
    return;
  }
  std::array<std::optional<float>, kSeedReachLanes> reaches;
  for (size_t start = 0; start < points.size(); start += kSeedReachLanes) {
    const size_t count = std::min(kSeedReachLanes, points.size() - start);
    grid_seed_reaches(body.grid, body.tree, points.subspan(start, count), seeds.subspan(start, count),
                      seed_points.empty() ? seed_points : seed_points.subspan(start, count), kNearestVertices,
                      std::span(reaches.data(), count));
    for (size_t i = 0; i < count; ++i)
      hits[start + i] = within_gap_from_reach(target, points[start + i], gap, seeds[start + i], reaches[i]);
  }
}

std::optional<float> height_floor(const BodySurface& surface, const Vec3& p, std::span<const Neighbor> nearest) {
  if (surface.clearance.normal_turn.empty()) return std::nullopt;
  const std::span<const Neighbor> first = nearest.first(std::min(nearest.size(), kNearestVertices));
  const auto at = [&](size_t i) { return std::pair{first[i].dist_sq, first[i].index}; };
  const float least = least_height(surface, p, first.size(), at, nearest_on_a_triangle(surface, first.size(), at));
  if (!(least > 0.0f)) return std::nullopt;
  return least;
}

float body_surface_distance(const RefitTarget& target, const Vec3& point) {
  const std::optional<SurfaceHit> hit = closest_body_point(target, point);
  return hit ? hit->signed_distance : kFarDistance;
}

}  // namespace tvl::refit
