// The 8 x 8 transpose of AVX2 registers that the refit's eight-lane code shares. It has internal
// linkage and is always inlined, so each file compiles its own copy into its own AVX2 functions
// and no copy built for AVX2 can stand in for code built without it.
#pragma once

#include <immintrin.h>

namespace tvl::refit {

// Eight rows of eight floats as eight columns: `columns[j]` holds `rows[0][j]` ... `rows[7][j]`.
[[gnu::target("avx2"), gnu::always_inline]] static inline void transpose_eight(const __m256 (&rows)[8],
                                                                              __m256 (&columns)[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(rows[0], rows[1]), t1 = _mm256_unpackhi_ps(rows[0], rows[1]);
  const __m256 t2 = _mm256_unpacklo_ps(rows[2], rows[3]), t3 = _mm256_unpackhi_ps(rows[2], rows[3]);
  const __m256 t4 = _mm256_unpacklo_ps(rows[4], rows[5]), t5 = _mm256_unpackhi_ps(rows[4], rows[5]);
  const __m256 t6 = _mm256_unpacklo_ps(rows[6], rows[7]), t7 = _mm256_unpackhi_ps(rows[6], rows[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  columns[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  columns[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  columns[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  columns[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  columns[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  columns[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  columns[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  columns[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

}  // namespace tvl::refit
