// Four floats as one GCC vector (plain SSE2 on x86-64), for the searches that scan stored
// coordinates four at a time; comparisons give 0 or -1 per lane. Each lane does the same float
// operations in the same order as one value alone, so the results are the same bits.
#pragma once

#include <xmmintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tvl::refit::lanes {

inline constexpr size_t kLanes = 4;
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));

// `v` in every lane.
inline Float4 splat(float v) { return Float4{v, v, v, v}; }

// `v` in every lane.
inline Int4 splat_int(int32_t v) { return Int4{v, v, v, v}; }

// Four floats from `p`, which need not be aligned.
inline Float4 load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Per count n up to kLanes, the first n lanes set (-1).
inline constexpr Int4 kFirstLanes[kLanes + 1] = {
    Int4{0, 0, 0, 0}, Int4{-1, 0, 0, 0}, Int4{-1, -1, 0, 0}, Int4{-1, -1, -1, 0}, Int4{-1, -1, -1, -1}};

// Bitwise choice per lane: `yes` where `mask` is set (-1), else `no`.
inline Float4 choose(Int4 mask, Float4 yes, Float4 no) {
  return std::bit_cast<Float4>((mask & std::bit_cast<Int4>(yes)) | (~mask & std::bit_cast<Int4>(no)));
}

// Per mask of eight lanes, the numbers of its set lanes in order, a byte each (the rest 0): the
// permutation that moves the set lanes of a group of eight to its front.
inline constexpr std::array<uint64_t, 256> kSetLanes = [] {
  std::array<uint64_t, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned at = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if (mask >> lane & 1u) table[mask] |= uint64_t(lane) << (8 * at++);
    }
  }
  return table;
}();

// One bit per lane of a comparison's result, lane 0 lowest.
inline unsigned mask_bits(Int4 mask) { return unsigned(_mm_movemask_ps(std::bit_cast<__m128>(mask))); }

}  // namespace tvl::refit::lanes
