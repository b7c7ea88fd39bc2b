// Small f32 vector helpers shared by the morph engine and the refit: explicit x, y, z
// summation order, unit vectors that never divide by zero, and the IEEE 754 totalOrder.
#pragma once

#include <glm/vec3.hpp>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace tvl::refit {

using Vec3 = glm::vec3;

// Largest finite f32 (3.4028235e38): the "no answer" distance of the surface queries.
inline constexpr float kFarDistance = std::numeric_limits<float>::max();

// x·x' + y·y' + z·z', summed in that order.
inline float dot(const Vec3& a, const Vec3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

// Squared length, summed x, y, z.
inline float length_sq(const Vec3& v) { return dot(v, v); }

inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// v scaled to unit length, or (0, 0, 0) when 1/|v| is not a finite positive number.
inline Vec3 normalize_or_zero(const Vec3& v) {
  const float r = 1.0f / std::sqrt(length_sq(v));
  if (std::isfinite(r) && r > 0.0f) return v * r;
  return Vec3(0.0f);
}

// A signed integer whose order is the IEEE 754 totalOrder of the float:
// -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline int32_t total_order_key(float value) {
  const int32_t bits = std::bit_cast<int32_t>(value);
  return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

// a < b under the IEEE 754 totalOrder.
inline bool total_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

// True when both hold the same values, bit for bit (a NaN equals itself).
inline bool same_bits(const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof(Vec3)) == 0; }

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Hermite smoothstep of x across [e0, e1]; a band with e0 >= e1 is a step at e0.
inline float smoothstep(float e0, float e1, float x) {
  if (e0 >= e1) return x < e0 ? 0.0f : 1.0f;
  float t = (x - e0) / (e1 - e0);
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  return t * t * (3.0f - 2.0f * t);
}

// True when any of the three components is not exactly zero (NaN counts as non-zero).
inline bool any_nonzero(const Vec3& v) { return v.x != 0.0f || v.y != 0.0f || v.z != 0.0f; }

}  // namespace tvl::refit
