// Garment cloth layout: which refit garments hang loose, and for one such garment the chains
// of dangle particles down its loose cloth, the particles' frames, the new skin and the leg
// capsules that keep the cloth off the legs. Positions are metres in game axes, z up, in the
// body rig's model space.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <glm/vec3.hpp>

#include "core/refit/refit_target.h"
#include "red4/cloth/deformation_rig.h"
#include "red4/glb/accessors.h"
#include "red4/glb/mesh.h"

namespace tvl::red4 {

// The layout's tuning; the build always passes these defaults.
struct ClothLayoutParams {
  std::uint64_t min_core_vertices = 60;  // least core vertices for any layout
  std::uint64_t min_low_vertices = 60;   // least core vertices below the thigh line
  std::uint64_t min_chains = 3;
  std::uint64_t sectors = 12;            // angular sectors around the hips, one chain each at most
  std::uint64_t min_sector_vertices = 10;
  std::uint64_t min_segments = 2;        // a chain is kept with at least min_segments + 1 points
  std::uint64_t max_segments = 7;
  std::uint64_t skin_particles = 4;      // nearest particles a loose vertex is skinned to
  float hang_start = 0.015f;             // distance from the skin where the hang weight starts to rise
  float hang_full = 0.05f;               // ... and where it reaches 1
  float above_hips = 0.12f;
  float min_drop = 0.1f;                 // least height span of the core vertices and of a chain
  float below_thigh = 0.15f;             // thigh line depth below LeftUpLeg
  float segment_length = 0.1f;
  float clearance = 0.01f;               // least distance of a particle from the skin
};

// One chain of points from the top down, hanging from the rig bone `parent_bone`.
struct ClothChain {
  std::vector<std::array<float, 3>> points;
  std::uint64_t parent_bone = 0;
  bool operator==(const ClothChain&) const = default;
};

// One dangle particle: unit rotation stored (x, y, z, w) and position, both in model space.
struct ClothParticle {
  std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};
  std::string name;
  std::array<float, 3> position{0.0f, 0.0f, 0.0f};
  bool operator==(const ClothParticle&) const = default;
};

// A capsule around the middle of a leg bone, in that bone's own frame.
struct ClothCollisionCapsule {
  std::string bone;
  std::array<float, 3> translation{0.0f, 0.0f, 0.0f};
  std::array<float, 3> extents{0.0f, 0.0f, 0.0f};
  float radius = 0.0f;
  bool operator==(const ClothCollisionCapsule&) const = default;
};

// Chain index and level (0 at the top) of one particle.
struct ParticleSlot {
  std::uint64_t chain = 0;
  std::uint64_t level = 0;
  bool operator==(const ParticleSlot&) const = default;
};

struct ClothLayout {
  std::vector<ClothChain> chains;                   // in sector order
  std::vector<ClothParticle> particles;             // level-major, chain order within a level
  std::vector<ParticleSlot> particle_slots;         // one per particle
  // per primitive: absent keeps its skin; joint (skin joints + i) is particle i
  std::vector<std::optional<InfluenceLists>> skin;
  std::vector<ClothCollisionCapsule> collision_capsules;
  bool operator==(const ClothLayout&) const = default;
};

// What a particle hangs from: a rig bone (level 0) or an earlier particle.
struct ParticleBone {
  std::uint64_t bone = 0;
  bool operator==(const ParticleBone&) const = default;
};
struct ParticleIndex {
  std::uint64_t particle = 0;
  bool operator==(const ParticleIndex&) const = default;
};
using ParticleParent = std::variant<ParticleBone, ParticleIndex>;

// The refit garment as the layout reads it, per primitive in file order.
struct ClothGarment {
  std::vector<std::vector<glm::vec3>> positions;
  std::vector<bool> top_lod;                               // a primitive past its end counts as set
  std::vector<SkinJoint> joints;                           // the first skin's joints, model space
  std::vector<std::optional<InfluenceLists>> influences;   // absent for a primitive without skin
};

// The shaped body the garment was refit onto.
struct ClothBody {
  const refit::RefitTarget& target;
  std::span<const glm::vec3> positions;  // shaped vertex positions, for the leg capsules
};

// The anchor bones a chain may hang from, in order of preference.
inline constexpr std::array<std::string_view, 8> kClothAnchorBones = {
    "Hips", "Spine", "Spine1", "Spine2", "LeftUpLeg", "RightUpLeg", "LeftLeg", "RightLeg"};

// Whether the garment's file name marks it as one that may hang loose ("t1", "t2", "l0", "l1"
// prefix; no tight word; a loose word, or no "full").
bool is_loose_garment_name(std::string_view depot_path);

// Indices of the anchor bones the rig has (first bone of each name), in anchor-list order.
std::vector<std::size_t> cloth_anchors(const DeformationRig& rig);

// The anchor position a skin joint follows: none for a joint of arms, hands, head and the like
// or without anchors; an anchor of the same name; the only anchor; else the nearest anchor
// bone (the earlier on equal distances).
std::optional<std::size_t> anchor_for_joint(const SkinJoint& joint, const DeformationRig& rig,
                                            std::span<const std::size_t> anchors);

// Capsules around the thighs and shins measured from the shaped body's vertices (at most 4).
std::vector<ClothCollisionCapsule> leg_collision_capsules(const DeformationRig& rig,
                                                          std::span<const glm::vec3> body_positions);

// The rotation (x, y, z, w) of a chain point: x axis down the chain (from the point above for
// the last one), z axis horizontally away from the hips axis at (hips_x, hips_y); identity for
// a zero direction.
std::array<float, 4> cloth_particle_rotation(std::span<const std::array<float, 3>> points, std::size_t level,
                                             float hips_x, float hips_y);

// Lays out the loose cloth of one refit garment, or nothing when it has none worth hanging.
// Only reads its arguments; many calls may share them across threads.
std::optional<ClothLayout> lay_out_garment_cloth(const ClothGarment& garment, const ClothBody& body,
                                                 const DeformationRig& rig, const ClothLayoutParams& params);

// What every particle hangs from, in particle order; throws std::logic_error "every chain bone
// is a joint" when a particle's upper neighbour is missing.
std::vector<ParticleParent> particle_parents(const ClothLayout& layout);

}  // namespace tvl::red4
