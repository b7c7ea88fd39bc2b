// Garment cloth layout: loose-garment names, joint anchors, leg capsules measured from the
// shaped body, particle frames built from the chain direction and the outward axis, and the
// parents of particles.
#include "red4/cloth/cloth_layout.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include <fmt/format.h>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/base/text.h"
#include "core/refit/weld.h"

namespace tvl::red4 {

namespace {

// Words of joints no chain follows (arms, hands, head, ...), compared lower-case.
constexpr std::array<std::string_view, 26> kUnanchoredJointWords = {
    "arm",      "hand",     "shoulder", "neck",      "head",    "foot",        "toe",    "shl",    "wrist",
    "deltoid",  "triceps",  "biceps",   "elbow",     "trapezius", "scapula",   "clavicle", "chest", "butterfly",
    "sternocleid", "throat", "face",    "eye",       "jaw",     "thumb",       "knuckle", "shadow_"};

constexpr std::array<std::string_view, 4> kGarmentPrefixes = {"t1", "t2", "l0", "l1"};
constexpr std::array<std::string_view, 10> kLooseWords = {"skirt", "dress", "coat",  "kimono", "robe",
                                                          "cape",  "poncho", "tunic", "gown",  "trench"};
constexpr std::array<std::string_view, 11> kTightWords = {"pants", "shorts", "jeans", "trouser", "legging", "jumpsuit",
                                                          "suit",  "hazmat", "boot",  "shoe",    "shadow"};

struct LegPair {
  std::string_view upper;
  std::string_view lower;
};
constexpr std::array<LegPair, 4> kLegCapsulePairs = {
    LegPair{"LeftUpLeg", "LeftLeg"}, {"RightUpLeg", "RightLeg"}, {"LeftLeg", "LeftFoot"}, {"RightLeg", "RightFoot"}};

// shortest legs measured; the middle 80% that gives the radius, and the least count of it
constexpr float kMinCapsuleBone = 0.05f;
constexpr std::size_t kMinCapsuleVertices = 50;
constexpr float kMinCapsuleRadius = 0.03f;

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

std::optional<std::size_t> first_bone(const DeformationRig& rig, std::string_view name) {
  const auto it = std::ranges::find(rig.bone_names, name);
  if (it == rig.bone_names.end()) return std::nullopt;
  return static_cast<std::size_t>(it - rig.bone_names.begin());
}

glm::vec3 vec(const std::array<float, 3>& v) { return glm::vec3(v[0], v[1], v[2]); }

// Unit length, or zero when the length is zero or not finite.
glm::vec3 unit_or_zero(glm::vec3 v) {
  const float length = glm::length(v);
  if (!(length > 0.0f) || !std::isfinite(length)) return glm::vec3(0.0f);
  return v / length;
}

bool is_zero(glm::vec3 v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// hang weight of a core vertex; percentiles of a sector's heights; narrow and wide ring bands
constexpr float kCoreHangWeight = 0.25f;
constexpr float kTopPercentile = 0.97f;
constexpr float kBottomPercentile = 0.03f;
constexpr float kNarrowBand = 0.6f;
constexpr float kWideBand = 1.2f;
// push-out step and its limit: twelve steps of 0.005 stay below 0.06, so at most 13 are taken
constexpr double kPushStep = 0.005;
constexpr double kPushLimit = 0.06;
// influences at or below this weight are dropped from the new skin
constexpr float kMinSkinWeight = 0.0001f;
// softens the inverse-square particle weights near a particle
constexpr float kSkinDistanceBias = 0.02f;

// Weights compared in IEEE total order, the last of equal largest winning.
bool total_order_at_least(float a, float b) {
  auto key = [](float v) {
    const auto bits = std::bit_cast<std::int32_t>(v);
    return bits < 0 ? bits ^ std::numeric_limits<std::int32_t>::max() : bits;
  };
  return key(a) >= key(b);
}

struct Candidate {
  std::vector<std::pair<std::size_t, float>> mapped;  // (anchor position, weight)
  std::size_t primitive = 0;
  std::size_t vertex = 0;
  glm::vec3 position{0.0f};
  float hang = 0.0f;
};

// The hips axis the chains hang around: the Hips bone's model-space x and y.
struct HipsAxis {
  float x = 0.0f;
  float y = 0.0f;
};

// Signed distance of `p` from the shaped body with its bumps.
float surface_distance(const ClothBody& body, glm::vec3 p) { return refit::body_surface_distance(body.target, p); }

// The vertices that may hang, in primitive and vertex order: top-LOD and skinned, their dominant
// joint anchored, not above `top_limit`, and far enough off the skin for a hang weight above zero.
std::vector<Candidate> hanging_candidates(const ClothGarment& garment, const ClothBody& body,
                                          std::span<const std::optional<std::size_t>> joint_anchor, float top_limit,
                                          const ClothLayoutParams& params) {
  const std::size_t joint_count = joint_anchor.size();
  std::vector<Candidate> candidates;
  for (std::size_t prim = 0; prim < garment.positions.size() && prim < garment.influences.size(); ++prim) {
    const auto& influences = garment.influences[prim];
    const bool top = prim >= garment.top_lod.size() || garment.top_lod[prim];
    const auto& positions = garment.positions[prim];
    if (!influences || !top || influences->size() != positions.size()) continue;
    for (std::size_t v = 0; v < positions.size(); ++v) {
      const std::span<const Influence> list = (*influences)[v];
      if (list.empty()) continue;
      std::size_t dominant = 0;
      for (std::size_t i = 1; i < list.size(); ++i)
        if (total_order_at_least(list[i].weight, list[dominant].weight)) dominant = i;
      const std::uint16_t joint = list[dominant].joint;
      if (joint >= joint_count || !joint_anchor[joint]) continue;
      const glm::vec3 p = positions[v];
      if (p.z > top_limit) continue;
      const float t = std::clamp((surface_distance(body, p) - params.hang_start) / (params.hang_full - params.hang_start),
                                 0.0f, 1.0f);
      const float hang = t * t * (3.0f - 2.0f * t);
      if (!(hang > 0.0f)) continue;
      Candidate candidate{{}, prim, v, p, hang};
      for (const Influence& influence : list)
        if (influence.joint < joint_count && joint_anchor[influence.joint])
          candidate.mapped.emplace_back(*joint_anchor[influence.joint], influence.weight);
      candidates.push_back(std::move(candidate));
    }
  }
  return candidates;
}

// The core of the hanging part (hang weight at least kCoreHangWeight), or nothing when it has
// too few vertices, drops too little, or has too few below the thigh line.
std::optional<std::vector<const Candidate*>> hanging_core(const std::vector<Candidate>& candidates,
                                                          const DeformationRig& rig, const ClothLayoutParams& params) {
  std::vector<const Candidate*> core;
  for (const Candidate& candidate : candidates)
    if (candidate.hang >= kCoreHangWeight) core.push_back(&candidate);
  if (core.size() < params.min_core_vertices) return std::nullopt;

  // drop of the garment
  float low = core.front()->position.z, high = low;
  for (const Candidate* c : core) {
    low = std::min(low, c->position.z);
    high = std::max(high, c->position.z);
  }
  if (high - low < params.min_drop) return std::nullopt;

  // thigh line
  const auto thigh_bone = first_bone(rig, "LeftUpLeg");
  if (!thigh_bone) return std::nullopt;
  const float thigh_line = rig.model_transforms[*thigh_bone].translation[2] - params.below_thigh;
  const auto below = std::ranges::count_if(core, [&](const Candidate* c) { return c->position.z <= thigh_line; });
  if (static_cast<std::uint64_t>(below) < params.min_low_vertices) return std::nullopt;
  return core;
}

// The sector of each core vertex around the hips axis, 0 towards +y growing towards +x.
std::vector<std::size_t> sectors_around_hips(std::span<const Candidate* const> core, HipsAxis hips,
                                             std::uint64_t sectors) {
  std::vector<std::size_t> sector_of(core.size());
  for (std::size_t i = 0; i < core.size(); ++i) {
    const glm::vec3 p = core[i]->position;
    const float turn =
        (std::atan2(p.x - hips.x, p.y - hips.y) + std::numbers::pi_v<float>) / (2.0f * std::numbers::pi_v<float>);
    const auto sector = refit::saturating_floor<std::uint64_t>(turn * static_cast<float>(sectors));
    sector_of[i] = static_cast<std::size_t>(std::min<std::uint64_t>(sector, sectors - 1));
  }
  return sector_of;
}

// The anchor the ring's members are most skinned to (the last of equal largest sums); the first
// anchor when no member maps to any. `anchors` is not empty.
std::size_t ring_parent_bone(std::span<const Candidate* const> ring, std::span<const std::size_t> anchors) {
  std::vector<float> sums(anchors.size(), 0.0f);
  for (const Candidate* m : ring)
    for (const auto& [anchor, weight] : m->mapped) sums[anchor] += weight;
  std::size_t best = 0;
  for (std::size_t i = 1; i < sums.size(); ++i)
    if (total_order_at_least(sums[i], sums[best])) best = i;
  return sums[best] > 0.0f ? anchors[best] : anchors.front();
}

// The chain point of a ring at height `h`: the ring's mean direction (by angle) and mean radius
// around the hips axis, pushed out of the skin along that direction in kPushStep steps up to
// kPushLimit; nothing when it is still closer than the clearance.
std::optional<glm::vec3> ring_point(std::span<const Candidate* const> ring, float h, const ClothBody& body,
                                    HipsAxis hips, const ClothLayoutParams& params) {
  float sum_sin = 0.0f, sum_cos = 0.0f, sum_radius = 0.0f;
  for (const Candidate* m : ring) {
    const float dx = m->position.x - hips.x, dy = m->position.y - hips.y;
    const float theta = std::atan2(dx, dy);
    sum_sin += std::sin(theta);
    sum_cos += std::cos(theta);
    sum_radius += std::sqrt(dx * dx + dy * dy);
  }
  const float mean_theta = std::atan2(sum_sin, sum_cos);
  const float mean_radius = sum_radius / static_cast<float>(ring.size());
  glm::vec3 point(hips.x + mean_radius * std::sin(mean_theta), hips.y + mean_radius * std::cos(mean_theta), h);

  // push out of the skin along the mean direction
  const glm::vec3 step(static_cast<float>(kPushStep) * std::sin(mean_theta),
                       static_cast<float>(kPushStep) * std::cos(mean_theta), 0.0f);
  double pushed = 0.0;
  while (surface_distance(body, point) < params.clearance && pushed < kPushLimit) {
    point += step;
    pushed += kPushStep;
  }
  if (surface_distance(body, point) < params.clearance) return std::nullopt;
  return point;
}

// The chain of one sector's members: evenly spaced levels between the height percentiles (the
// top no higher than `top_limit`), each the point of the members near it, down to the first
// level without one. Nothing when the sector drops too little or the chain is shorter than
// min_segments + 1 points.
std::optional<ClothChain> sector_chain(std::span<const Candidate* const> members, const ClothBody& body,
                                       std::span<const std::size_t> anchors, HipsAxis hips, float top_limit,
                                       const ClothLayoutParams& params) {
  // height range between percentiles
  std::vector<float> heights;
  heights.reserve(members.size());
  for (const Candidate* m : members) heights.push_back(m->position.z);
  std::ranges::sort(heights);
  const float last = static_cast<float>(heights.size() - 1);
  const auto at = [&](float fraction) {
    return heights[std::min<std::size_t>(refit::saturating_round<std::uint64_t>(last * fraction), heights.size() - 1)];
  };
  const float top = std::min(at(kTopPercentile), top_limit);
  const float bottom = at(kBottomPercentile);
  const float span = top - bottom;
  if (!(span >= params.min_drop)) return std::nullopt;
  const std::uint64_t segments = std::clamp<std::uint64_t>(
      refit::saturating_ceil<std::uint64_t>(span / params.segment_length), params.min_segments, params.max_segments);
  const float spacing = span / static_cast<float>(segments);

  ClothChain chain;
  chain.parent_bone = anchors.empty() ? 0 : anchors.front();
  std::vector<const Candidate*> ring;
  for (std::uint64_t level = 0; level <= segments; ++level) {
    const float h = top - static_cast<float>(level) * spacing;
    const auto take_ring = [&](float band) {
      ring.clear();
      for (const Candidate* m : members)
        if (std::abs(m->position.z - h) <= band * spacing) ring.push_back(m);
    };
    take_ring(kNarrowBand);
    if (ring.size() <= 2) {
      take_ring(kWideBand);
      if (ring.size() < 2) break;
    }
    const std::optional<glm::vec3> point = ring_point(ring, h, body, hips, params);
    if (!point) break;
    if (level == 0 && !anchors.empty()) chain.parent_bone = ring_parent_bone(ring, anchors);
    chain.points.push_back({point->x, point->y, point->z});
  }
  if (chain.points.size() < params.min_segments + 1) return std::nullopt;
  return chain;
}

// The particles of the chains, level-major and in chain order within a level, with their slots.
void add_particles(std::span<const ClothChain> chains, HipsAxis hips, ClothLayout& layout) {
  std::size_t longest = 0;
  for (const ClothChain& chain : chains) longest = std::max(longest, chain.points.size());
  for (std::size_t level = 0; level < longest; ++level)
    for (std::size_t c = 0; c < chains.size(); ++c) {
      if (chains[c].points.size() <= level) continue;
      ClothParticle particle;
      particle.name = fmt::format("dyng_tvl_{:02}_{:02}", c + 1, level + 1);
      particle.position = chains[c].points[level];
      particle.rotation = cloth_particle_rotation(chains[c].points, level, hips.x, hips.y);
      layout.particles.push_back(std::move(particle));
      layout.particle_slots.push_back({c, level});
    }
}

// The new skin of one candidate: its own influences scaled by (1 - hang), then its `nearest_count`
// nearest particles (by distance, then index) weighted by inverse square distance and scaled by
// hang; weights at or below kMinSkinWeight dropped. Particle i is joint (skin joints + i).
// `nearest` is scratch space.
std::vector<Influence> candidate_skin(const Candidate& candidate, const ClothGarment& garment,
                                      std::span<const ClothParticle> particles, std::size_t nearest_count,
                                      std::vector<std::pair<float, std::size_t>>& nearest) {
  // the k nearest by (distance, particle index), without sorting all particles
  nearest.clear();
  for (std::size_t i = 0; i < particles.size(); ++i) {
    const std::pair<float, std::size_t> entry{glm::distance(candidate.position, vec(particles[i].position)), i};
    if (nearest.size() < nearest_count) {
      nearest.insert(std::ranges::upper_bound(nearest, entry), entry);
    } else if (nearest_count > 0 && entry < nearest.back()) {
      nearest.pop_back();
      nearest.insert(std::ranges::upper_bound(nearest, entry), entry);
    }
  }
  float total = 0.0f;
  std::vector<float> weights;
  for (const auto& [distance, index] : nearest) {
    weights.push_back(1.0f / ((distance + kSkinDistanceBias) * (distance + kSkinDistanceBias)));
    total += weights.back();
  }
  std::vector<Influence> list;
  const float w = candidate.hang;
  for (const Influence& influence : (*garment.influences[candidate.primitive])[candidate.vertex]) {
    const float scaled = influence.weight * (1.0f - w);
    if (scaled > kMinSkinWeight) list.push_back({influence.joint, scaled});
  }
  const std::size_t joint_count = garment.joints.size();
  for (std::size_t i = 0; i < nearest.size(); ++i) {
    const float weight = w * weights[i] / total;
    if (weight > kMinSkinWeight) list.push_back({static_cast<std::uint16_t>(joint_count + nearest[i].second), weight});
  }
  return list;
}

// The garment's skin with every candidate's replaced (candidate_skin with `skin_particles`
// particles at most), per primitive: absent for one that is not top-LOD or has no skin.
std::vector<std::optional<InfluenceLists>> cloth_skin(const ClothGarment& garment,
                                                      std::span<const Candidate> candidates,
                                                      std::span<const ClothParticle> particles,
                                                      std::size_t skin_particles) {
  // new skin of every candidate: its own influences scaled down, the nearest particles added
  std::vector<std::vector<std::optional<std::vector<Influence>>>> replaced(garment.influences.size());
  const std::size_t nearest_count = std::min<std::size_t>(skin_particles, particles.size());
  std::vector<std::pair<float, std::size_t>> nearest;
  for (const Candidate& candidate : candidates) {
    auto& primitive = replaced[candidate.primitive];
    if (primitive.empty()) primitive.resize(garment.influences[candidate.primitive]->size());
    primitive[candidate.vertex] = candidate_skin(candidate, garment, particles, nearest_count, nearest);
  }

  std::vector<std::optional<InfluenceLists>> skin(garment.influences.size());
  for (std::size_t prim = 0; prim < garment.influences.size(); ++prim) {
    if (prim < garment.top_lod.size() && !garment.top_lod[prim]) continue;
    const auto& old = garment.influences[prim];
    if (!old) continue;
    if (replaced[prim].empty()) {
      skin[prim] = *old;
      continue;
    }
    InfluenceLists lists;
    lists.reserve(old->size(), old->items().size() + old->size() * nearest_count);
    for (std::size_t v = 0; v < old->size(); ++v) {
      if (replaced[prim][v]) lists.push_vertex(*replaced[prim][v]);
      else lists.push_vertex((*old)[v]);
    }
    skin[prim] = std::move(lists);
  }
  return skin;
}

}  // namespace

bool is_loose_garment_name(std::string_view depot_path) {
  const std::size_t slash = depot_path.find_last_of("\\/");
  const std::string name = ascii_lower(slash == std::string_view::npos ? depot_path : depot_path.substr(slash + 1));
  const std::string_view prefix = std::string_view(name).substr(0, name.find('_'));
  if (std::ranges::find(kGarmentPrefixes, prefix) == kGarmentPrefixes.end()) return false;
  if (contains_any(name, kTightWords)) return false;
  if (contains_any(name, kLooseWords)) return true;
  return name.find("full") == std::string::npos;
}

std::vector<std::size_t> cloth_anchors(const DeformationRig& rig) {
  std::vector<std::size_t> anchors;
  for (std::string_view name : kClothAnchorBones)
    if (auto bone = first_bone(rig, name)) anchors.push_back(*bone);
  return anchors;
}

std::optional<std::size_t> anchor_for_joint(const SkinJoint& joint, const DeformationRig& rig,
                                            std::span<const std::size_t> anchors) {
  if (contains_any(ascii_lower(joint.name), kUnanchoredJointWords)) return std::nullopt;
  if (anchors.empty()) return std::nullopt;
  for (std::size_t i = 0; i < anchors.size(); ++i)
    if (rig.bone_names[anchors[i]] == joint.name) return i;
  if (anchors.size() == 1) return 0;
  std::size_t nearest = 0;
  float nearest_distance = 0.0f;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    const float distance = glm::distance(vec(rig.model_transforms[anchors[i]].translation), joint.translation);
    // strictly nearer only: the earlier anchor keeps a tie
    if (i == 0 || distance < nearest_distance) {
      nearest = i;
      nearest_distance = distance;
    }
  }
  return nearest;
}

std::vector<ClothCollisionCapsule> leg_collision_capsules(const DeformationRig& rig,
                                                          std::span<const glm::vec3> body_positions) {
  std::vector<ClothCollisionCapsule> capsules;
  std::vector<float> distances;
  for (const LegPair& pair : kLegCapsulePairs) {
    const auto upper = first_bone(rig, pair.upper);
    const auto lower = first_bone(rig, pair.lower);
    if (!upper || !lower) continue;
    const glm::vec3 a = vec(rig.model_transforms[*upper].translation);
    const glm::vec3 b = vec(rig.model_transforms[*lower].translation);
    const float length = glm::length(b - a);
    if (!(length >= kMinCapsuleBone)) continue;
    const glm::vec3 dir = (b - a) / length;

    // distances from the bone's line over its middle 80%
    distances.clear();
    for (const glm::vec3& p : body_positions) {
      const float t = glm::dot(p - a, dir) / length;
      if (t >= 0.1f && t <= 0.9f) distances.push_back(glm::length(p - a - dir * (t * length)));
    }
    if (distances.size() < kMinCapsuleVertices) continue;
    std::ranges::sort(distances);
    const float radius = std::max(distances[distances.size() / 10] - 0.005f, kMinCapsuleRadius);

    const auto& r = rig.model_transforms[*upper].rotation;
    const glm::vec3 v = glm::inverse(glm::quat(r[3], r[0], r[1], r[2])) * (b - a);
    ClothCollisionCapsule capsule;
    capsule.bone = std::string(pair.upper);
    capsule.translation = {v.x * 0.5f, v.y * 0.5f, v.z * 0.5f};
    capsule.extents = {std::abs(v.x) * 0.4f, std::abs(v.y) * 0.4f, std::abs(v.z) * 0.4f};
    capsule.radius = radius;
    capsules.push_back(std::move(capsule));
  }
  return capsules;
}

std::array<float, 4> cloth_particle_rotation(std::span<const std::array<float, 3>> points, std::size_t level,
                                             float hips_x, float hips_y) {
  const glm::vec3 p = vec(points[level]);
  const glm::vec3 d = unit_or_zero(level + 1 < points.size() ? vec(points[level + 1]) - p
                                   : level > 0              ? p - vec(points[level - 1])
                                                            : glm::vec3(0.0f));
  if (is_zero(d)) return {0.0f, 0.0f, 0.0f, 1.0f};

  // outward axis: horizontal away from the hips axis, made square to the chain
  const glm::vec3 o(p.x - hips_x, p.y - hips_y, 0.0f);
  glm::vec3 z = unit_or_zero(o - d * glm::dot(d, o));
  if (is_zero(z)) z = unit_or_zero(glm::vec3(0.0f, 1.0f, 0.0f) - d * d.y);
  if (is_zero(z)) z = unit_or_zero(glm::vec3(1.0f, 0.0f, 0.0f) - d * d.x);
  const glm::vec3 y = unit_or_zero(glm::cross(z, d));

  // quaternion of the rotation with axes d, y, z (rows m0, m1, m2), largest-term branch
  const float m00 = d.x, m01 = d.y, m02 = d.z;
  const float m10 = y.x, m11 = y.y, m12 = y.z;
  const float m20 = z.x, m21 = z.y, m22 = z.z;
  float u = 0.0f;
  glm::vec4 q;
  if (m22 <= 0.0f) {
    if (m11 - m00 <= 0.0f) {
      u = 1.0f - m22 - (m11 - m00);
      q = glm::vec4(u, m01 + m10, m02 + m20, m12 - m21);
    } else {
      u = 1.0f - m22 + (m11 - m00);
      q = glm::vec4(m01 + m10, u, m12 + m21, m20 - m02);
    }
  } else {
    if (m11 + m00 <= 0.0f) {
      u = 1.0f + m22 - (m11 + m00);
      q = glm::vec4(m02 + m20, m12 + m21, u, m01 - m10);
    } else {
      u = 1.0f + m22 + (m11 + m00);
      q = glm::vec4(m12 - m21, m20 - m02, m01 - m10, u);
    }
  }
  q *= 0.5f / std::sqrt(u);
  const float length = glm::length(q);
  if (!(length > 0.0f) || !std::isfinite(length)) return {0.0f, 0.0f, 0.0f, 1.0f};
  q /= length;
  return {q.x, q.y, q.z, q.w};
}

std::optional<ClothLayout> lay_out_garment_cloth(const ClothGarment& garment, const ClothBody& body,
                                                 const DeformationRig& rig, const ClothLayoutParams& params) {
  // own dangle bones
  for (const SkinJoint& joint : garment.joints)
    if (joint.name.starts_with("dyng_")) return std::nullopt;

  const std::vector<std::size_t> anchors = cloth_anchors(rig);
  const auto hips_bone = first_bone(rig, "Hips");
  if (!hips_bone) return std::nullopt;
  const auto& hips_translation = rig.model_transforms[*hips_bone].translation;
  const HipsAxis hips{hips_translation[0], hips_translation[1]};
  const float top_limit = hips_translation[2] + params.above_hips;

  std::vector<std::optional<std::size_t>> joint_anchor(garment.joints.size());
  for (std::size_t j = 0; j < garment.joints.size(); ++j)
    joint_anchor[j] = anchor_for_joint(garment.joints[j], rig, anchors);

  const std::vector<Candidate> candidates = hanging_candidates(garment, body, joint_anchor, top_limit, params);
  const auto core = hanging_core(candidates, rig, params);
  if (!core) return std::nullopt;

  std::vector<ClothChain> chains;
  const std::vector<std::size_t> sector_of = sectors_around_hips(*core, hips, params.sectors);
  std::vector<const Candidate*> members;
  for (std::uint64_t sector = 0; sector < params.sectors; ++sector) {
    members.clear();
    for (std::size_t i = 0; i < core->size(); ++i)
      if (sector_of[i] == sector) members.push_back((*core)[i]);
    if (members.size() < params.min_sector_vertices) continue;
    if (auto chain = sector_chain(members, body, anchors, hips, top_limit, params)) chains.push_back(std::move(*chain));
  }
  if (chains.size() < params.min_chains) return std::nullopt;

  ClothLayout layout;
  add_particles(chains, hips, layout);
  layout.skin = cloth_skin(garment, candidates, layout.particles, params.skin_particles);
  layout.chains = std::move(chains);
  layout.collision_capsules = leg_collision_capsules(rig, body.positions);
  return layout;
}

std::vector<ParticleParent> particle_parents(const ClothLayout& layout) {
  std::vector<ParticleParent> parents;
  parents.reserve(layout.particle_slots.size());
  for (const ParticleSlot& slot : layout.particle_slots) {
    if (slot.level == 0) {
      if (slot.chain >= layout.chains.size()) throw std::logic_error("every chain bone is a joint");
      parents.push_back(ParticleBone{layout.chains[slot.chain].parent_bone});
      continue;
    }
    const ParticleSlot above{slot.chain, slot.level - 1};
    const auto it = std::ranges::find(layout.particle_slots, above);
    if (it == layout.particle_slots.end()) throw std::logic_error("every chain bone is a joint");
    parents.push_back(ParticleIndex{static_cast<std::uint64_t>(it - layout.particle_slots.begin())});
  }
  return parents;
}

}  // namespace tvl::red4
