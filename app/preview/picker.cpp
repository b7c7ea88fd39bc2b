// Vertex picking by the Möller–Trumbore ray–triangle test ("Fast, Minimum Storage
// Ray/Triangle Intersection", 1997), in f32 like the positions it reads.
#include "app/preview/picker.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include <glm/glm.hpp>

namespace tvl::app::preview {

namespace {

// Below this |det| the ray runs parallel to the triangle's plane.
constexpr float kParallelDet = 1e-12f;

glm::vec3 corner(std::span<const float> positions, uint32_t index) {
  assert(size_t{index} * 3 + 2 < positions.size() && "pick index past its submesh's positions");
  const float* p = positions.data() + size_t{index} * 3;
  return {p[0], p[1], p[2]};
}

// The ray parameter t of the hit, or none. Edges (u = 0, v = 0, u + v = 1) count as hits.
std::optional<float> intersect(glm::vec3 origin, glm::vec3 direction, glm::vec3 p0, glm::vec3 p1, glm::vec3 p2) {
  const glm::vec3 e1 = p1 - p0;
  const glm::vec3 e2 = p2 - p0;
  const glm::vec3 h = glm::cross(direction, e2);
  const float det = glm::dot(e1, h);
  if (std::fabs(det) < kParallelDet) return std::nullopt;
  const glm::vec3 s = origin - p0;
  const float u = glm::dot(s, h) / det;
  if (u < 0.0f || u > 1.0f) return std::nullopt;
  const glm::vec3 q = glm::cross(s, e1);
  const float v = glm::dot(direction, q) / det;
  if (v < 0.0f || u + v > 1.0f) return std::nullopt;
  const float t = glm::dot(e2, q) / det;
  if (!(t > 0.0f)) return std::nullopt;
  return t;
}

float distance_squared(glm::vec3 a, glm::vec3 b) {
  const glm::vec3 d = a - b;
  return glm::dot(d, d);
}

}  // namespace

std::optional<PickHit> pick_vertex(const PickRay& ray, std::span<const std::span<const float>> positions,
                                   std::span<const std::span<const uint32_t>> indices,
                                   std::span<const uint8_t> first_lod_mask) {
  const glm::vec3 origin = ray.origin;
  const glm::vec3 direction = ray.direction;
  const size_t submeshes = std::min(positions.size(), indices.size());
  std::optional<PickHit> best;
  float best_t = 0.0f;
  for (size_t i = 0; i < submeshes; ++i) {
    if (i < first_lod_mask.size() && first_lod_mask[i] != 1) continue;
    const std::span<const float> points = positions[i];
    const std::span<const uint32_t> triangles = indices[i];
    if (triangles.size() < 3) continue;
    for (size_t k = 0; k + 2 < triangles.size(); k += 3) {
      const uint32_t a = triangles[k], b = triangles[k + 1], c = triangles[k + 2];
      const glm::vec3 p0 = corner(points, a), p1 = corner(points, b), p2 = corner(points, c);
      const auto t = intersect(origin, direction, p0, p1, p2);
      // Strictly nearer only: among equal distances the first triangle found stays.
      if (!t || (best && !(*t < best_t))) continue;
      best_t = *t;
      const glm::vec3 point = origin + *t * direction;
      // The nearest corner; a later corner wins only when strictly nearer.
      uint32_t chosen = a;
      float chosen_d = distance_squared(p0, point);
      if (const float d = distance_squared(p1, point); d < chosen_d) chosen = b, chosen_d = d;
      if (const float d = distance_squared(p2, point); d < chosen_d) chosen = c;
      best = PickHit{.submesh = i, .vertex = chosen, .point = {point.x, point.y, point.z}};
    }
  }
  return best;
}

}  // namespace tvl::app::preview
