// Selection weights: distance from a sphere's centre, a capsule's axis segment or a box,
// against a hard core and a smoothstep band; index lists pass their own weights through.
#include "core/morph/selection_weights.h"

#include <algorithm>
#include <cmath>

namespace tvl::morph {
namespace {

// The smallest squared axis length a capsule divides by: keeps a zero-length axis finite.
constexpr float kCapsuleLengthFloor = 1e-12f;

float distance(const Vec3& p, const Vec3& c) {
  const float dx = p.x - c.x;
  const float dy = p.y - c.y;
  const float dz = p.z - c.z;
  return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

// Weight at `e` metres past the core of a band `f` wide (0 < e < f): 1 - e/f through smoothstep.
float band_weight(float e, float f) {
  const float u = 1.0f - e / f;
  return (3.0f - 2.0f * u) * (u * u);
}

// Appends the vertex with its band weight, unless that weight came out as 0 or less.
void push_band(std::vector<VertexWeight>& out, uint32_t vertex, float e, float f) {
  const float w = band_weight(e, f);
  if (w > 0.0f) out.push_back({vertex, w});
}

std::vector<VertexWeight> weigh(const config::Selection::Indices& s, std::span<const Vec3>) {
  std::vector<VertexWeight> out;
  out.reserve(s.indices.size());
  for (size_t k = 0; k < s.indices.size(); ++k) {
    float w = 1.0f;
    if (k < s.weights.size()) {
      w = s.weights[k];
      if (!(w > 0.0f)) continue;
    }
    out.push_back({s.indices[k], w});
  }
  return out;
}

std::vector<VertexWeight> weigh(const config::Selection::Sphere& s, std::span<const Vec3> positions) {
  std::vector<VertexWeight> out;
  const Vec3 center = to_vec3(s.center);
  const float inset = s.falloff - s.radius;
  for (size_t i = 0; i < positions.size(); ++i) {
    const auto vertex = static_cast<uint32_t>(i);
    const float e = distance(positions[i], center) + inset;
    if (e <= 0.0f) {
      out.push_back({vertex, 1.0f});
    } else if (s.falloff > 0.0f && e < s.falloff) {
      push_band(out, vertex, e, s.falloff);
    }
  }
  return out;
}

std::vector<VertexWeight> weigh(const config::Selection::Capsule& s, std::span<const Vec3> positions) {
  std::vector<VertexWeight> out;
  const Vec3 a = to_vec3(s.a);
  const Vec3 ab = to_vec3(s.b) - a;
  const float length_sq = std::max((ab.x * ab.x + ab.y * ab.y) + ab.z * ab.z, kCapsuleLengthFloor);
  const float inset = s.falloff - s.radius;
  for (size_t i = 0; i < positions.size(); ++i) {
    const auto vertex = static_cast<uint32_t>(i);
    const Vec3& p = positions[i];
    float t = (((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) + (p.z - a.z) * ab.z) / length_sq;
    t = std::clamp(t, 0.0f, 1.0f);
    const Vec3 q = ab * t + a;
    const float e = inset + distance(p, q);
    if (e <= 0.0f) {
      out.push_back({vertex, 1.0f});
    } else if (s.falloff > 0.0f && e < s.falloff) {
      push_band(out, vertex, e, s.falloff);
    }
  }
  return out;
}

std::vector<VertexWeight> weigh(const config::Selection::Box& s, std::span<const Vec3> positions) {
  std::vector<VertexWeight> out;
  const Vec3 lo = to_vec3(s.min);
  const Vec3 hi = to_vec3(s.max);
  for (size_t i = 0; i < positions.size(); ++i) {
    const auto vertex = static_cast<uint32_t>(i);
    const Vec3& p = positions[i];
    const auto excess = [](float below, float above) { return std::max(std::max(below, above), 0.0f); };
    const float ex = excess(lo.x - p.x, p.x - hi.x);
    const float ey = excess(lo.y - p.y, p.y - hi.y);
    const float ez = excess(lo.z - p.z, p.z - hi.z);
    const float squared = (ex * ex + ey * ey) + ez * ez;
    if (squared == 0.0f) {
      out.push_back({vertex, 1.0f});
      continue;
    }
    if (!(s.falloff > 0.0f)) continue;
    const float d = std::sqrt(squared);
    if (d < s.falloff) push_band(out, vertex, d, s.falloff);
  }
  return out;
}

std::vector<VertexWeight> weigh(const config::Selection::All&, std::span<const Vec3> positions) {
  std::vector<VertexWeight> out(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) out[i] = {static_cast<uint32_t>(i), 1.0f};
  return out;
}

}  // namespace

std::vector<VertexWeight> selection_weights(const config::Selection& selection, std::span<const Vec3> positions) {
  return std::visit([&](const auto& kind) { return weigh(kind, positions); }, selection.kind);
}

}  // namespace tvl::morph
