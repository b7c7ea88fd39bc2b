// Soft points and garment sway: damped springs sub-stepped at 120 Hz with semi-implicit Euler.
#include "app/render/jiggle.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cassert>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "core/morph/selection_weights.h"
#include "core/refit/kd_tree.h"

namespace tvl::app::preview {

namespace {

constexpr float kFullTurn = 2.0f * std::numbers::pi_v<float>;
// The longest frame step the springs take, seconds.
constexpr float kJiggleMaxStep = 0.1f;
// Soft points lighter than this (summed weights) are left out.
constexpr float kMinPointWeight = 0.001f;

// Spheres around the skeleton's joints when the slider set names no region (metres).
constexpr float kGluteRadius = 0.1f, kGluteFalloff = 0.07f;
constexpr float kChestRadius = 0.08f, kChestFalloff = 0.04f;
// The chest joints sit on the ribs: the breast's centre lies forward of and below their mean.
const glm::vec3 kChestCenterShift(0.0f, 0.05f, -0.05f);
constexpr std::array<std::string_view, 5> kChestParts = {"A_bot", "B_top", "B_bot", "C_top", "C_bot"};

// Garment sway: a vertex within kSkinContact of the body never sways, one kLooseReach further
// sways fully; frequencies (Hz) on the skin and when loose; damping ratio 0.7; offsets reach at
// most kSwayCap × looseness × intensity.
constexpr float kSkinContact = 0.015f;
constexpr float kLooseReach = 0.105f;
constexpr float kTightHz = 9.0f, kLooseHzDrop = 5.0f;
constexpr float kSwayDamping = 1.4f;
constexpr float kSwayCap = 0.04f;
// Garment vertices per pool task.
constexpr size_t kSwayGrain = 512;

struct SubSteps {
  int count;
  float h;
};

SubSteps sub_steps(float dt) {
  dt = std::isnan(dt) ? 0.0f : std::clamp(dt, 0.0f, kJiggleMaxStep);
  const int n = std::max(static_cast<int>(std::ceil(dt / kJiggleSubStep)), 1);
  return {n, dt / static_cast<float>(n)};
}

float smooth_ramp(float w) { return (3.0f - 2.0f * w) * w * w; }

// max(value, 0), NaN counting as 0.
float non_negative(float value) { return value > 0.0f ? value : 0.0f; }

std::optional<glm::vec3> joint_position(const RigBinding& binding, std::string_view name) {
  for (const RigJoint& joint : binding.joints) {
    if (joint.name == name) return joint.rest;
  }
  return std::nullopt;
}

// The profile's regions named after the point, merged by the larger weight.
std::vector<PointWeight> profile_weights(std::span<const morph::Submesh> parts, const std::vector<bool>& first_lod,
                                         const config::Profile& profile, std::string_view name) {
  std::map<std::pair<uint32_t, uint32_t>, float> merged;
  for (const config::Region& region : profile.region) {
    if (!region.id.starts_with(name)) continue;
    if (region.submesh >= first_lod.size() || region.submesh >= parts.size() || !first_lod[region.submesh]) continue;
    const std::vector<glm::vec3>& positions = parts[region.submesh].positions;
    for (const morph::VertexWeight& w : morph::selection_weights(region.select, positions)) {
      if (w.vertex >= positions.size() || std::isnan(w.weight)) continue;
      auto [at, inserted] = merged.try_emplace({region.submesh, w.vertex}, w.weight);
      if (!inserted && w.weight > at->second) at->second = w.weight;
    }
  }
  std::vector<PointWeight> weights;
  weights.reserve(merged.size());
  for (const auto& [key, weight] : merged) weights.push_back({key.first, key.second, weight});
  return weights;
}

// The skeleton's sphere for the point, or no weights without its joints.
std::vector<PointWeight> skeleton_weights(std::span<const morph::Submesh> parts, const std::vector<bool>& first_lod,
                                          const RigBinding& binding, JiggleRegion region, char side) {
  if (region == JiggleRegion::Glute) {
    const auto joint = joint_position(binding, fmt::format("{}_leg_buttock_mscl_JNT", side));
    if (!joint) return {};
    return sphere_weights_over_parts(parts, first_lod, *joint, kGluteRadius, kGluteFalloff);
  }
  const std::vector<glm::vec3> joints = chest_joint_positions(binding, side);
  if (joints.empty()) return {};
  glm::vec3 mean(0.0f);
  for (const glm::vec3& p : joints) mean += p;
  mean /= static_cast<float>(joints.size());
  return sphere_weights_over_parts(parts, first_lod, mean + kChestCenterShift, kChestRadius, kChestFalloff);
}

const SpringConstants& spring_of(JiggleRegion region) {
  return region == JiggleRegion::Chest ? kChestSpring : kGluteSpring;
}

}  // namespace

std::vector<glm::vec3> chest_joint_positions(const RigBinding& binding, char side) {
  std::vector<glm::vec3> positions;
  for (std::string_view part : kChestParts) {
    if (const auto p = joint_position(binding, fmt::format("{}_chest_front_{}_out_JNT", side, part)))
      positions.push_back(*p);
  }
  return positions;
}

std::vector<PointWeight> sphere_weights_over_parts(std::span<const morph::Submesh> parts,
                                                   const std::vector<bool>& first_lod, const glm::vec3& center,
                                                   float radius, float falloff) {
  config::Selection sphere{config::SelectSphere{{center.x, center.y, center.z}, radius, falloff}};
  std::vector<PointWeight> weights;
  const size_t count = std::min(parts.size(), first_lod.size());
  for (size_t s = 0; s < count; ++s) {
    if (!first_lod[s]) continue;
    for (const morph::VertexWeight& w : morph::selection_weights(sphere, parts[s].positions))
      weights.push_back({static_cast<uint32_t>(s), w.vertex, w.weight});
  }
  return weights;
}

std::vector<JigglePoint> build_jiggle_points(std::span<const morph::Submesh> parts, const std::vector<bool>& first_lod,
                                             const config::Profile* profile, const RigBinding& binding) {
  std::vector<JigglePoint> points;
  for (JiggleRegion region : {JiggleRegion::Chest, JiggleRegion::Glute}) {
    for (char side : {'l', 'r'}) {
      const std::string name = fmt::format("{}_{}", region == JiggleRegion::Chest ? "chest" : "glute", side);
      std::vector<PointWeight> weights;
      if (profile) weights = profile_weights(parts, first_lod, *profile, name);
      if (weights.empty()) weights = skeleton_weights(parts, first_lod, binding, region, side);

      float total = 0.0f;
      glm::vec3 sum(0.0f);
      for (const PointWeight& w : weights) {
        total += w.weight;
        sum += w.weight * parts[w.submesh].positions[w.vertex];
      }
      if (!(total >= kMinPointWeight)) continue;
      JigglePoint point;
      point.weights = std::move(weights);
      point.rest = sum / total;
      point.omega = spring_of(region).omega;
      point.zeta = spring_of(region).zeta;
      point.region = region;
      points.push_back(std::move(point));
    }
  }
  return points;
}

void step_preview_jiggle(std::vector<JigglePoint>& points, const BoneMatrices& bones, float dt,
                         const JiggleAmounts& amounts, red4::MorphedPositions& posed) {
  const SubSteps steps = sub_steps(dt);
  for (JigglePoint& point : points) {
    const SpringConstants& spring = spring_of(point.region);
    const glm::vec3 target = glm::vec3(bones[spring.bone] * glm::vec4(point.rest, 1.0f));

    // springs integrate whether or not physics shows them, so switching it on shows the lag at once
    glm::vec3 offset(0.0f);
    if (!point.spring) {
      point.spring = target;
    } else {
      glm::vec3 position = *point.spring;
      const float omega_sq = point.omega * point.omega;
      const float damping = 2.0f * point.zeta * point.omega;
      for (int i = 0; i < steps.count; ++i) {
        point.velocity += steps.h * (omega_sq * (target - position) - damping * point.velocity);
        position += steps.h * point.velocity;
      }
      point.spring = position;
      offset = position - target;
    }

    const float amount = non_negative(point.region == JiggleRegion::Chest ? amounts.breasts : amounts.glutes);
    if (!amounts.enabled || !(amount > 0.0f)) {
      point.offset = glm::vec3(0.0f);
      continue;
    }
    offset *= amount;
    const float cap = spring.cap * amount;
    const float length = glm::length(offset);
    if (length > cap) offset *= cap / length;
    point.offset = offset;
    for (const PointWeight& w : point.weights) {
      if (w.submesh >= posed.size() || w.vertex >= posed[w.submesh].size()) continue;
      posed[w.submesh][w.vertex] += offset * w.weight;
    }
  }
}

GarmentInfluences bind_garments_to_jiggle(std::span<const JigglePoint> points,
                                          std::span<const std::vector<glm::vec3>> body,
                                          const std::vector<bool>& first_lod,
                                          std::span<const std::vector<glm::vec3>> garment) {
  // collect the first-LOD body vertices (a submesh beyond the mask counts as included)
  std::vector<glm::vec3> positions;
  std::unordered_map<uint64_t, uint32_t> collected;  // (submesh << 32 | vertex) -> place in positions
  for (size_t s = 0; s < body.size(); ++s) {
    if (s < first_lod.size() && !first_lod[s]) continue;
    for (size_t v = 0; v < body[s].size(); ++v) {
      collected.emplace((uint64_t{s} << 32) | v, static_cast<uint32_t>(positions.size()));
      positions.push_back(body[s][v]);
    }
  }

  // per collected body vertex, the points that move it (CSR: count, then fill)
  std::vector<uint32_t> body_offsets(positions.size() + 1, 0);
  std::vector<std::pair<uint32_t, PointInfluence>> entries;
  for (size_t p = 0; p < points.size(); ++p) {
    for (const PointWeight& w : points[p].weights) {
      if (!(w.weight > 0.0f)) continue;
      const auto at = collected.find((uint64_t{w.submesh} << 32) | w.vertex);
      if (at == collected.end()) continue;
      entries.push_back({at->second, {static_cast<uint32_t>(p), w.weight}});
      ++body_offsets[at->second + 1];
    }
  }
  for (size_t i = 1; i < body_offsets.size(); ++i) body_offsets[i] += body_offsets[i - 1];
  std::vector<PointInfluence> body_items(entries.size());
  {
    std::vector<uint32_t> fill(body_offsets.begin(), body_offsets.end() - 1);
    for (const auto& [vertex, influence] : entries) body_items[fill[vertex]++] = influence;
  }

  // each garment vertex copies the list of its nearest body vertex
  GarmentInfluences result;
  const bool any_body = !positions.empty();
  const refit::KdTree tree = refit::build_kd_tree(std::move(positions));
  std::array<refit::Neighbor, 1> nearest;
  for (const std::vector<glm::vec3>& part : garment) {
    for (const glm::vec3& p : part) {
      if (any_body && refit::kd_nearest_into(tree, p, nearest) == 1) {
        const uint32_t b = nearest[0].index;
        result.items.insert(result.items.end(), body_items.begin() + body_offsets[b],
                            body_items.begin() + body_offsets[b + 1]);
      }
      result.offsets.push_back(static_cast<uint32_t>(result.items.size()));
    }
  }
  return result;
}

void apply_jiggle_to_garments(std::span<const JigglePoint> points, const GarmentInfluences& influences,
                              red4::MorphedPositions& garment) {
  const size_t listed = influences.offsets.empty() ? 0 : influences.offsets.size() - 1;
  size_t v = 0;
  for (std::vector<glm::vec3>& part : garment) {
    for (glm::vec3& p : part) {
      if (v >= listed) return;
      for (uint32_t i = influences.offsets[v]; i < influences.offsets[v + 1] && i < influences.items.size(); ++i) {
        const PointInfluence& influence = influences.items[i];
        if (influence.point < points.size()) p += points[influence.point].offset * influence.weight;
      }
      ++v;
    }
  }
}

GarmentSway build_jiggle_weights(std::span<const std::vector<glm::vec3>> garment, std::span<const glm::vec3> body) {
  GarmentSway sway;
  size_t total = 0;
  for (const std::vector<glm::vec3>& part : garment) {
    sway.counts.push_back(part.size());
    total += part.size();
  }
  sway.looseness.assign(total, 0.0f);
  sway.distance.assign(total, 0.0f);
  sway.direction.assign(total, glm::vec3(0.0f));
  sway.simulated.assign(total, glm::vec3(0.0f));
  sway.velocity.assign(total, glm::vec3(0.0f));
  if (body.empty()) return sway;

  const refit::KdTree tree = refit::build_kd_tree(std::vector<glm::vec3>(body.begin(), body.end()));
  std::array<refit::Neighbor, 1> nearest;
  size_t v = 0;
  for (const std::vector<glm::vec3>& part : garment) {
    for (const glm::vec3& p : part) {
      if (refit::kd_nearest_into(tree, p, nearest) == 1) {
        const float d = std::sqrt(nearest[0].dist_sq);
        const glm::vec3 direction = (p - body[nearest[0].index]) / d;
        sway.distance[v] = d;
        sway.direction[v] = std::isfinite(direction.x) && std::isfinite(direction.y) && std::isfinite(direction.z)
                                ? direction
                                : glm::vec3(0.0f);
        sway.looseness[v] = smooth_ramp(std::clamp((d - kSkinContact) / kLooseReach, 0.0f, 1.0f));
      }
      ++v;
    }
  }
  return sway;
}

namespace {

// Vertices stepped together: their springs are independent, so interleaving them hides the
// latency of each spring's chain of sub-steps (about 4x faster than one vertex at a time).
constexpr size_t kSwayBatch = 8;

// The offset of one swayed vertex from its spring's position: scaled by looseness and
// intensity, capped, and never inward by more than half the distance to the body.
glm::vec3 sway_offset(const GarmentSway& sway, size_t vertex, const glm::vec3& position, const glm::vec3& target,
                      float intensity) {
  const float amount = sway.looseness[vertex] * non_negative(intensity);
  glm::vec3 offset = (position - target) * amount;
  const float cap = kSwayCap * amount;
  const float length = glm::length(offset);
  if (!std::isfinite(length)) {
    offset = glm::vec3(0.0f);
  } else if (length > cap) {
    offset = length > 0.0f ? offset * (cap / length) : glm::vec3(0.0f);
  }
  const glm::vec3& direction = sway.direction[vertex];
  const float limit = -0.5f * sway.distance[vertex];
  const float inward = glm::dot(direction, offset);
  if (inward < limit) offset += direction * (limit - inward);
  return offset;
}

// Steps the springs of at most kSwayBatch vertices from `first` toward their targets and
// writes their offsets; each vertex takes the same arithmetic whatever batch it falls in.
void sway_batch(GarmentSway& sway, size_t first, size_t count, const glm::vec3* targets, float dt, float intensity,
                glm::vec3* offsets) {
  assert(count <= kSwayBatch);
  const SubSteps steps = sub_steps(dt);
  std::array<glm::vec3, kSwayBatch> position, velocity;
  std::array<float, kSwayBatch> omega_sq, damping;
  for (size_t i = 0; i < count; ++i) {
    const float omega = (kTightHz - kLooseHzDrop * sway.looseness[first + i]) * kFullTurn;
    omega_sq[i] = omega * omega;
    damping[i] = kSwayDamping * omega;
    position[i] = sway.simulated[first + i];
    velocity[i] = sway.velocity[first + i];
  }
  for (int step = 0; step < steps.count; ++step) {
    for (size_t i = 0; i < count; ++i) {
      velocity[i] += steps.h * (omega_sq[i] * (targets[i] - position[i]) - damping[i] * velocity[i]);
      position[i] += steps.h * velocity[i];
    }
  }
  for (size_t i = 0; i < count; ++i) {
    sway.simulated[first + i] = position[i];
    sway.velocity[first + i] = velocity[i];
    offsets[i] = sway_offset(sway, first + i, position[i], targets[i], intensity);
  }
}

}  // namespace

red4::MorphedPositions deform_with_jiggle(GarmentSway& sway, std::span<const std::vector<glm::vec3>> garment,
                                          float dt, float intensity) {
  std::vector<glm::vec3> flat;
  for (const std::vector<glm::vec3>& part : garment) flat.insert(flat.end(), part.begin(), part.end());
  if (flat.size() != sway.looseness.size() || flat.size() != sway.simulated.size())
    return red4::MorphedPositions(garment.begin(), garment.end());
  if (!sway.started) {
    sway.simulated = flat;
    sway.started = true;
  }
  std::vector<glm::vec3> swayed(flat.size());
  // each vertex touches only its own spring, so the result never depends on the thread count
  tbb::parallel_for(tbb::blocked_range<size_t>(0, flat.size(), kSwayGrain), [&](const tbb::blocked_range<size_t>& range) {
    std::array<glm::vec3, kSwayBatch> offsets;
    for (size_t v = range.begin(); v < range.end(); v += kSwayBatch) {
      const size_t count = std::min(kSwayBatch, range.end() - v);
      sway_batch(sway, v, count, flat.data() + v, dt, intensity, offsets.data());
      for (size_t i = 0; i < count; ++i) swayed[v + i] = flat[v + i] + offsets[i];
    }
  });
  return split_by_counts(swayed, sway.counts);
}

red4::MorphedPositions split_by_counts(std::span<const glm::vec3> flat, std::span<const size_t> counts) {
  red4::MorphedPositions parts;
  parts.reserve(counts.size());
  size_t at = 0;
  for (size_t count : counts) {
    const size_t take = std::min(count, flat.size() - at);
    parts.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(at), flat.begin() + static_cast<std::ptrdiff_t>(at + take));
    at += take;
  }
  return parts;
}

}  // namespace tvl::app::preview
