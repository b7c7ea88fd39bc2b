// Garment cloth layout on small fixtures: a body of a torso and two leg cylinders through the
// real refit target, garments made of rings around the hips axis, a rig of the anchor bones.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/refit/refit_target.h"
#include "red4/cloth/cloth_bridge.h"
#include "red4/cloth/cloth_layout.h"

namespace tvl::red4::cloth_layout_cases {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// A rig whose bones have identity rotations, given as (name, parent, model translation).
struct BoneSpec {
  const char* name;
  std::int64_t parent;
  glm::vec3 at;
};

DeformationRig make_rig(const std::vector<BoneSpec>& bones) {
  DeformationRig rig;
  for (const BoneSpec& b : bones) {
    rig.bone_names.push_back(b.name);
    rig.parents.push_back(b.parent);
    glm::vec3 local = b.at;
    if (b.parent >= 0) local -= bones[static_cast<std::size_t>(b.parent)].at;
    rig.local_transforms.push_back({{local.x, local.y, local.z}, {0, 0, 0, 1}});
    rig.model_transforms.push_back({{b.at.x, b.at.y, b.at.z}, {0, 0, 0, 1}});
  }
  return rig;
}

std::vector<BoneSpec> body_bones() {
  return {{"Root", -1, {0, 0, 0}},          {"Hips", 0, {0, 0, 1.0f}},         {"Spine", 1, {0, 0, 1.1f}},
          {"Spine1", 2, {0, 0, 1.2f}},      {"LeftUpLeg", 1, {0.09f, 0, 0.92f}}, {"LeftLeg", 4, {0.09f, 0, 0.5f}},
          {"LeftFoot", 5, {0.09f, 0, 0.08f}}, {"RightUpLeg", 1, {-0.09f, 0, 0.92f}}, {"RightLeg", 7, {-0.09f, 0, 0.5f}},
          {"RightFoot", 8, {-0.09f, 0, 0.08f}}};
}

std::vector<BoneSpec> without(std::vector<BoneSpec> bones, std::string_view name) {
  for (BoneSpec& b : bones)
    if (b.name == name) b.name = "Gone";
  return bones;
}

// An open cylinder around (cx, cy) from z0 to z1, appended to the mesh.
void add_cylinder(std::vector<glm::vec3>& positions, std::vector<std::uint32_t>& indices, float cx, float cy,
                  float radius, float z0, float z1, int around, int rings) {
  const auto base = static_cast<std::uint32_t>(positions.size());
  for (int r = 0; r <= rings; ++r)
    for (int a = 0; a < around; ++a) {
      const float angle = 2.0f * kPi * static_cast<float>(a) / static_cast<float>(around);
      positions.emplace_back(cx + radius * std::cos(angle), cy + radius * std::sin(angle),
                             z0 + (z1 - z0) * static_cast<float>(r) / static_cast<float>(rings));
    }
  for (int r = 0; r < rings; ++r)
    for (int a = 0; a < around; ++a) {
      const auto i = [&](int rr, int aa) { return base + static_cast<std::uint32_t>(rr * around + (aa % around)); };
      // outward-facing: counter-clockwise seen from outside
      indices.insert(indices.end(), {i(r, a), i(r, a + 1), i(r + 1, a + 1), i(r, a), i(r + 1, a + 1), i(r + 1, a)});
    }
}

struct Body {
  std::vector<glm::vec3> positions;
  refit::RefitTarget target;
};

// The torso (radius 0.15, from 0.85 to 1.5) and the legs (radius 0.07 at x = +-0.09, from 0.05
// to 0.9).
void add_body_cylinders(std::vector<glm::vec3>& positions, std::vector<std::uint32_t>& indices) {
  add_cylinder(positions, indices, 0, 0, 0.15f, 0.85f, 1.5f, 32, 26);
  add_cylinder(positions, indices, 0.09f, 0, 0.07f, 0.05f, 0.9f, 24, 40);
  add_cylinder(positions, indices, -0.09f, 0, 0.07f, 0.05f, 0.9f, 24, 40);
}

const Body& shared_body() {
  static const Body body = [] {
    std::vector<glm::vec3> positions;
    std::vector<std::uint32_t> indices;
    add_body_cylinders(positions, indices);
    auto target = refit::build_refit_target(positions, positions, indices);
    if (!target) throw std::runtime_error(target.error());
    return Body{positions, std::move(*target)};
  }();
  return body;
}

// A garment of rings around the hips axis: radius(z) per ring, `around` vertices each, skinned
// to Hips with 0.7 and the leg on its side with 0.3.
ClothGarment ring_garment(float top, float bottom, int rings, int around, const std::function<float(float)>& radius) {
  ClothGarment garment;
  garment.joints = {{"Hips", {0, 0, 1.0f}}, {"LeftUpLeg", {0.09f, 0, 0.92f}}, {"RightUpLeg", {-0.09f, 0, 0.92f}},
                    {"LeftHand", {0.5f, 0, 1.0f}}};
  std::vector<glm::vec3> positions;
  std::vector<std::uint32_t> offsets{0};
  std::vector<Influence> items;
  for (int r = 0; r <= rings; ++r) {
    const float z = top + (bottom - top) * static_cast<float>(r) / static_cast<float>(rings);
    for (int a = 0; a < around; ++a) {
      const float angle = 2.0f * kPi * (static_cast<float>(a) + 0.5f) / static_cast<float>(around);
      const float rr = radius(z);
      positions.emplace_back(rr * std::sin(angle), rr * std::cos(angle), z);
      items.push_back({0, 0.7f});
      items.push_back({static_cast<std::uint16_t>(std::sin(angle) > 0 ? 1 : 2), 0.3f});
      offsets.push_back(static_cast<std::uint32_t>(items.size()));
    }
  }
  garment.positions.push_back(std::move(positions));
  garment.influences.emplace_back(InfluenceLists(std::move(offsets), std::move(items)));
  garment.top_lod = {true};
  return garment;
}

// A flared skirt from the hips to below the knee, off the legs.
ClothGarment flared_skirt() {
  return ring_garment(1.0f, 0.42f, 29, 48, [](float z) { return 0.16f + (1.0f - z) * 0.4f; });
}

// A pencil skirt: each ring's vertices on arcs 1.2 cm around the outside of each leg.
ClothGarment pencil_skirt() {
  ClothGarment garment = flared_skirt();
  std::vector<glm::vec3>& positions = garment.positions[0];
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const std::size_t ring = i / 48, a = i % 48;
    const float z = 0.85f - 0.43f * static_cast<float>(ring) / 29.0f;
    const float side = a < 24 ? 1.0f : -1.0f;
    const float angle = kPi * (static_cast<float>(a % 24) + 0.5f) / 24.0f;
    positions[i] = glm::vec3(side * (0.09f + 0.082f * std::sin(angle)), 0.082f * std::cos(angle), z);
  }
  return garment;
}

std::optional<ClothLayout> lay_out(const ClothGarment& garment, const std::vector<BoneSpec>& bones = body_bones(),
                                   const ClothLayoutParams& params = {}) {
  const Body& body = shared_body();
  return lay_out_garment_cloth(garment, ClothBody{body.target, body.positions}, make_rig(bones), params);
}

TEST(ClothLayoutNames, LooseGarmentNames) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"base\\characters\\garment\\t1_024_wa_skirt.mesh", true},
      {"base/x/T2_113_WA_COAT__LONG.MESH", true},
      {"t2_002_wa_suit_coat.mesh", false},
      {"l1_050_wa_pants.mesh", false},
      {"t1_001_wa_top__full.mesh", false},
      {"t1_001_wa_dress__full.mesh", true},
      {"h0_001_wa_skirt.mesh", false},
      {"t2x_coat.mesh", false},
      {"l0_001_wa_thing.mesh", true},
      {"t1", true},
      {"l1_005_pwa_pants__cargo.mesh", false},
  };
  for (const auto& [path, loose] : cases) EXPECT_EQ(is_loose_garment_name(path), loose) << path;
}

TEST(ClothLayoutAnchors, JointsFollowAnchorsByWordNameAndDistance) {
  const DeformationRig rig = make_rig(body_bones());
  const std::vector<std::size_t> anchors = cloth_anchors(rig);
  // Hips, Spine, Spine1, LeftUpLeg, RightUpLeg, LeftLeg, RightLeg (no Spine2)
  EXPECT_EQ(anchors, (std::vector<std::size_t>{1, 2, 3, 4, 7, 5, 8}));
  EXPECT_EQ(anchor_for_joint({"LeftHand", {0, 0, 1}}, rig, anchors), std::nullopt);
  EXPECT_EQ(anchor_for_joint({"l_SHOULDER_twist", {0, 0, 1}}, rig, anchors), std::nullopt);
  EXPECT_EQ(anchor_for_joint({"RightUpLeg", {0, 0, 5}}, rig, anchors), 4u);
  EXPECT_EQ(anchor_for_joint({"skirt_05", {0.09f, 0, 0.52f}}, rig, anchors), 5u);
  // equally far from Hips and Spine: the earlier wins
  EXPECT_EQ(anchor_for_joint({"skirt_06", {0, 0, 1.05f}}, rig, anchors), 0u);
  EXPECT_EQ(anchor_for_joint({"rightupleg", {0, 0, 1.2f}}, rig, anchors), 2u);
  const std::vector<std::size_t> one{4};
  EXPECT_EQ(anchor_for_joint({"far", {9, 9, 9}}, rig, one), 0u);
  EXPECT_EQ(anchor_for_joint({"far", {9, 9, 9}}, rig, {}), std::nullopt);
}

TEST(ClothLayoutFrame, EveryBranchGivesAUnitRotationAlongTheChain) {
  std::array<int, 4> branches{};
  for (int ia = 0; ia < 12; ++ia)
    for (int ib = 1; ib < 12; ++ib)
      for (int ip = 0; ip < 8; ++ip) {
        const float a = 2.0f * kPi * static_cast<float>(ia) / 12.0f, b = kPi * static_cast<float>(ib) / 12.0f;
        const glm::vec3 d(std::sin(b) * std::cos(a), std::sin(b) * std::sin(a), std::cos(b));
        const float pa = 2.0f * kPi * (static_cast<float>(ip) + 0.25f) / 8.0f;
        const glm::vec3 p(0.3f * std::sin(pa) + 1.0f, 0.3f * std::cos(pa) - 2.0f, 0.8f);
        const std::array<std::array<float, 3>, 2> points = {
            std::array<float, 3>{p.x, p.y, p.z}, std::array<float, 3>{p.x + d.x * 0.1f, p.y + d.y * 0.1f, p.z + d.z * 0.1f}};
        for (std::size_t level : {0u, 1u}) {
          const auto r = cloth_particle_rotation(points, level, 1.0f, -2.0f);
          const glm::quat q(r[3], r[0], r[1], r[2]);
          EXPECT_NEAR(glm::length(q), 1.0f, 1e-5f);
          const glm::vec3 x_axis = q * glm::vec3(1, 0, 0), z_axis = q * glm::vec3(0, 0, 1);
          EXPECT_NEAR(glm::distance(x_axis, d), 0.0f, 1e-3f) << ia << " " << ib << " " << ip;
          const glm::vec3 out(p.x - 1.0f, p.y + 2.0f, 0.0f);
          EXPECT_GT(glm::dot(z_axis, out), 0.0f) << ia << " " << ib << " " << ip;
          const glm::vec3 y_axis = glm::normalize(glm::cross(z_axis, d));
          const float m22 = z_axis.z, m11 = y_axis.y, m00 = d.x;
          branches[m22 <= 0 ? (m11 - m00 <= 0 ? 0 : 1) : (m11 + m00 <= 0 ? 2 : 3)]++;
        }
      }
  for (int count : branches) EXPECT_GT(count, 0);
}

TEST(ClothLayoutFrame, EqualPointsGiveTheIdentityAndAStraightDownChainFacesOut) {
  const std::array<std::array<float, 3>, 2> same = {std::array<float, 3>{1, 1, 1}, std::array<float, 3>{1, 1, 1}};
  EXPECT_EQ(cloth_particle_rotation(same, 0, 0, 0), (std::array<float, 4>{0, 0, 0, 1}));
  // hanging straight down on the hips axis: outward falls back to +y
  const std::array<std::array<float, 3>, 2> down = {std::array<float, 3>{0, 0, 1}, std::array<float, 3>{0, 0, 0.5f}};
  const auto r = cloth_particle_rotation(down, 1, 0, 0);
  const glm::quat q(r[3], r[0], r[1], r[2]);
  EXPECT_NEAR(glm::distance(q * glm::vec3(1, 0, 0), glm::vec3(0, 0, -1)), 0.0f, 1e-5f);
  EXPECT_NEAR(glm::distance(q * glm::vec3(0, 0, 1), glm::vec3(0, 1, 0)), 0.0f, 1e-5f);
}

TEST(ClothLayoutCapsules, LegsGiveFourCapsulesWithTheRadiusFloor) {
  const DeformationRig rig = make_rig(body_bones());
  const auto capsules = leg_collision_capsules(rig, shared_body().positions);
  ASSERT_EQ(capsules.size(), 4u);
  EXPECT_EQ(capsules[0].bone, "LeftUpLeg");
  EXPECT_EQ(capsules[1].bone, "RightUpLeg");
  EXPECT_EQ(capsules[2].bone, "LeftLeg");
  EXPECT_EQ(capsules[3].bone, "RightLeg");
  // legs of radius 0.07: the 10th percentile less 0.005
  EXPECT_NEAR(capsules[0].radius, 0.065f, 1e-3f);
  EXPECT_NEAR(capsules[0].translation[2], -0.21f, 1e-5f);
  EXPECT_NEAR(capsules[0].extents[2], 0.168f, 1e-5f);
  // a thin leg keeps the floor; fewer than 50 vertices in the middle give none
  std::vector<glm::vec3> thin, few;
  std::vector<std::uint32_t> unused;
  add_cylinder(thin, unused, 0.09f, 0, 0.01f, 0.05f, 0.9f, 8, 40);
  const auto thin_capsules = leg_collision_capsules(rig, thin);
  ASSERT_EQ(thin_capsules.size(), 4u);
  EXPECT_EQ(thin_capsules[0].radius, 0.03f);
  EXPECT_EQ(thin_capsules[2].radius, 0.03f);
  EXPECT_GT(thin_capsules[1].radius, 0.1f);
  for (int i = 0; i < 50; ++i) few.emplace_back(0.09f + 0.05f, 0, 0.92f - 0.42f * (0.15f + 0.7f * static_cast<float>(i) / 49.0f));
  // both thighs span the same heights, so both count these points
  EXPECT_EQ(leg_collision_capsules(rig, few).size(), 2u);
  few.pop_back();
  EXPECT_EQ(leg_collision_capsules(rig, few).size(), 0u);
}

TEST(ClothLayoutParents, ChainsOfFourThreeAndFiveGiveLevelMajorOrder) {
  ClothLayout layout;
  layout.chains = {{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1},
                   {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 4},
                   {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 7}};
  const std::vector<ParticleSlot> order = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1},
                                           {0, 2}, {1, 2}, {2, 2}, {0, 3}, {2, 3}, {2, 4}};
  layout.particle_slots = order;
  layout.particles.resize(order.size());
  const auto parents = particle_parents(layout);
  ASSERT_EQ(parents.size(), order.size());
  EXPECT_EQ(parents[0], ParticleParent(ParticleBone{1}));
  EXPECT_EQ(parents[2], ParticleParent(ParticleBone{7}));
  EXPECT_EQ(parents[3], ParticleParent(ParticleIndex{0}));
  EXPECT_EQ(parents[10], ParticleParent(ParticleIndex{8}));
  EXPECT_EQ(parents[11], ParticleParent(ParticleIndex{10}));
  layout.particle_slots[11] = {1, 4};
  EXPECT_THROW(particle_parents(layout), std::logic_error);
}

TEST(ClothLayoutGarment, FlaredSkirtHangsInLevelMajorChains) {
  const ClothGarment garment = flared_skirt();
  const auto layout = lay_out(garment);
  ASSERT_TRUE(layout);
  EXPECT_GE(layout->chains.size(), 3u);
  EXPECT_EQ(layout->particles.front().name, "dyng_tvl_01_01");
  std::size_t expected_particles = 0;
  for (const ClothChain& chain : layout->chains) {
    EXPECT_GE(chain.points.size(), 3u);
    EXPECT_LE(chain.points.size(), 8u);
    expected_particles += chain.points.size();
  }
  ASSERT_EQ(layout->particles.size(), expected_particles);
  ASSERT_EQ(layout->particle_slots.size(), expected_particles);
  for (std::size_t i = 0; i < layout->particles.size(); ++i) {
    const ParticleSlot slot = layout->particle_slots[i];
    if (i > 0) {
      const ParticleSlot prev = layout->particle_slots[i - 1];
      EXPECT_TRUE(prev.level < slot.level || (prev.level == slot.level && prev.chain < slot.chain));
    }
    EXPECT_EQ(layout->particles[i].name, fmt::format("dyng_tvl_{:02}_{:02}", slot.chain + 1, slot.level + 1));
    EXPECT_EQ(layout->particles[i].position, layout->chains[slot.chain].points[slot.level]);
    // every particle keeps its clearance from the skin
    const auto& p = layout->particles[i].position;
    EXPECT_GE(refit::body_surface_distance(shared_body().target, glm::vec3(p[0], p[1], p[2])), 0.01f);
  }
  (void)particle_parents(*layout);
  EXPECT_EQ(layout->collision_capsules.size(), 4u);

  // the skin: weights still sum to 1, loose vertices hang from particles
  ASSERT_EQ(layout->skin.size(), 1u);
  ASSERT_TRUE(layout->skin[0]);
  const InfluenceLists& skin = *layout->skin[0];
  ASSERT_EQ(skin.size(), garment.positions[0].size());
  std::size_t on_particles = 0;
  for (std::size_t v = 0; v < skin.size(); ++v) {
    float sum = 0.0f;
    for (const Influence& influence : skin[v]) {
      sum += influence.weight;
      EXPECT_GT(influence.weight, 0.0001f);
      if (influence.joint >= garment.joints.size()) {
        ++on_particles;
        EXPECT_LT(influence.joint, garment.joints.size() + layout->particles.size());
      }
    }
    // a dropped influence lowers the sum by at most 0.0001 each
    EXPECT_NEAR(sum, 1.0f, 1e-3f) << v;
  }
  EXPECT_GT(on_particles, skin.size());

  // the bridge keeps names, positions and the quaternion order
  const auto bones = cloth_bones(*layout);
  ASSERT_EQ(bones.size(), layout->particles.size());
  for (std::size_t i = 0; i < bones.size(); ++i) {
    const auto& r = layout->particles[i].rotation;
    EXPECT_EQ(bones[i].name, layout->particles[i].name);
    EXPECT_EQ(bones[i].rotation.x, r[0]);
    EXPECT_EQ(bones[i].rotation.w, r[3]);
    EXPECT_EQ(bones[i].translation.z, layout->particles[i].position[2]);
  }
}

TEST(ClothLayoutGarment, RefusalsInOrder) {
  // a dangle joint of its own
  ClothGarment dangle = flared_skirt();
  dangle.joints.push_back({"dyng_hair_01", {0, 0, 1}});
  EXPECT_FALSE(lay_out(dangle));
  EXPECT_FALSE(lay_out(flared_skirt(), without(body_bones(), "Hips")));
  EXPECT_FALSE(lay_out(flared_skirt(), without(body_bones(), "LeftUpLeg")));
  EXPECT_TRUE(lay_out(flared_skirt(), without(body_bones(), "Spine1")));
  // a pencil skirt within 1.5 cm of the legs
  EXPECT_FALSE(lay_out(pencil_skirt()));
  // a primitive past the top level of detail, or with a count mismatch, gives no candidates
  ClothGarment lower = flared_skirt();
  lower.top_lod = {false};
  EXPECT_FALSE(lay_out(lower));
  ClothGarment mismatch = flared_skirt();
  mismatch.positions[0].pop_back();
  EXPECT_FALSE(lay_out(mismatch));
  // every joint a hand: no anchors followed
  ClothGarment hands = flared_skirt();
  for (SkinJoint& joint : hands.joints) joint.name = "LeftHand" + joint.name;
  EXPECT_FALSE(lay_out(hands));
}

TEST(ClothLayoutGarment, ChainCountAndCoreCountThresholds) {
  const ClothGarment garment = flared_skirt();
  const auto layout = lay_out(garment);
  ASSERT_TRUE(layout);
  ClothLayoutParams params;
  params.min_chains = layout->chains.size();
  EXPECT_TRUE(lay_out(garment, body_bones(), params));
  params.min_chains = layout->chains.size() + 1;
  EXPECT_FALSE(lay_out(garment, body_bones(), params));
}

TEST(ClothLayoutGarment, OtherLevelsOfDetailKeepTheirSkin) {
  ClothGarment garment = flared_skirt();
  garment.positions.push_back(garment.positions[0]);
  garment.influences.push_back(garment.influences[0]);
  garment.positions.push_back({});
  garment.influences.push_back(std::nullopt);
  garment.top_lod = {true, false};
  const auto layout = lay_out(garment);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->skin.size(), 3u);
  EXPECT_TRUE(layout->skin[0]);
  EXPECT_FALSE(layout->skin[1]);
  EXPECT_FALSE(layout->skin[2]);
}

TEST(ClothLayoutGarment, SameInputSameLayout) {
  EXPECT_EQ(lay_out(flared_skirt()), lay_out(flared_skirt()));
}

TEST(ClothLayoutGarment, HangWeightDecidesHowMuchOfAVertexHangs) {
  // three extra vertices beside the torso at a mesh vertex, on Hips alone
  ClothGarment garment = flared_skirt();
  const float d02 = 0.015f + 0.2871f * 0.035f;  // smoothstep gives about 0.2
  const std::vector<float> offsets = {0.014f, d02, 0.06f};
  std::vector<std::uint32_t> lists_offsets{0};
  std::vector<Influence> items;
  const InfluenceLists& old = *garment.influences[0];
  for (std::size_t v = 0; v < old.size(); ++v) {
    items.insert(items.end(), old[v].begin(), old[v].end());
    lists_offsets.push_back(static_cast<std::uint32_t>(items.size()));
  }
  const std::size_t first = garment.positions[0].size();
  for (float offset : offsets) {
    garment.positions[0].emplace_back(0.15f + offset, 0.0f, 1.0f);
    items.push_back({0, 1.0f});
    lists_offsets.push_back(static_cast<std::uint32_t>(items.size()));
  }
  garment.influences[0] = InfluenceLists(std::move(lists_offsets), std::move(items));
  const auto layout = lay_out(garment);
  ASSERT_TRUE(layout);
  const InfluenceLists& skin = *layout->skin[0];
  const auto particle_share = [&](std::size_t v) {
    float share = 0.0f;
    for (const Influence& influence : skin[v])
      if (influence.joint >= garment.joints.size()) share += influence.weight;
    return share;
  };
  // at most 0.015 from the skin: not a candidate, its skin unchanged
  ASSERT_EQ(skin[first].size(), 1u);
  EXPECT_EQ(skin[first][0], (Influence{0, 1.0f}));
  // about 0.2: old weight scaled by 0.8, the rest on at most four particles
  EXPECT_NEAR(particle_share(first + 1), 0.2f, 2e-3f);
  EXPECT_NEAR(skin[first + 1][0].weight, 0.8f, 2e-3f);
  EXPECT_LE(skin[first + 1].size(), 5u);
  // 0.05 or farther: weight 1, the old influence is dropped
  EXPECT_NEAR(particle_share(first + 2), 1.0f, 1e-5f);
  for (const Influence& influence : skin[first + 2]) EXPECT_GE(influence.joint, garment.joints.size());
}

// Twenty layouts of differently shaped skirts at once: one thread and eight give the same.
std::vector<std::optional<ClothLayout>> twenty_layouts(int threads) {
  std::vector<ClothGarment> garments;
  for (int i = 0; i < 20; ++i)
    garments.push_back(ring_garment(1.0f, 0.42f - 0.005f * static_cast<float>(i % 5), 29, 48,
                                    [i](float z) { return 0.16f + (1.0f - z) * (0.3f + 0.02f * static_cast<float>(i % 4)); }));
  const Body& body = shared_body();
  const DeformationRig rig = make_rig(body_bones());
  const ClothLayoutParams params;
  std::vector<std::optional<ClothLayout>> layouts(garments.size());
  tbb::task_arena arena(threads);
  arena.execute([&] {
    tbb::parallel_for(std::size_t{0}, garments.size(), [&](std::size_t i) {
      layouts[i] = lay_out_garment_cloth(garments[i], ClothBody{body.target, body.positions}, rig, params);
    });
  });
  return layouts;
}

TEST(ClothLayoutGarment, LayoutsOnThePoolDoNotDependOnThreads) {
  const auto one = twenty_layouts(1);
  const auto eight = twenty_layouts(8);
  EXPECT_EQ(one, eight);
  EXPECT_GT(std::ranges::count_if(one, [](const auto& layout) { return layout.has_value(); }), 10);
}


// [SECTION] Edge cases on garments of loose points in chosen sectors

// A point of a column garment: its sector (0 towards -y, growing towards +x), an angle offset
// from the sector's middle (radians), its radius from the hips axis and height.
struct ColumnPoint {
  int sector;
  float offset;
  float radius;
  float z;
};

// `count` points of one sector from `top` down to `bottom`, evenly spaced.
std::vector<ColumnPoint> column(int sector, float radius, float top, float bottom, int count, float offset = 0.0f) {
  std::vector<ColumnPoint> points;
  for (int i = 0; i < count; ++i)
    points.push_back({sector, offset, radius, top + (bottom - top) * static_cast<float>(i) / static_cast<float>(count - 1)});
  return points;
}

std::vector<ColumnPoint> joined(std::vector<std::vector<ColumnPoint>> parts) {
  std::vector<ColumnPoint> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

glm::vec3 place(int sector, float offset, float radius, float z) {
  const float theta = -kPi + (static_cast<float>(sector) + 0.5f) * (2.0f * kPi / 12.0f) + offset;
  return {radius * std::sin(theta), radius * std::cos(theta), z};
}

// The points as one primitive, each skinned to joint `joint` (Hips, LeftUpLeg, RightUpLeg,
// LeftHand) with `weight`.
ClothGarment point_garment(const std::vector<ColumnPoint>& points, std::uint16_t joint = 0, float weight = 1.0f) {
  ClothGarment garment;
  garment.joints = {{"Hips", {0, 0, 1.0f}}, {"LeftUpLeg", {0.09f, 0, 0.92f}}, {"RightUpLeg", {-0.09f, 0, 0.92f}},
                    {"LeftHand", {0.5f, 0, 1.0f}}};
  std::vector<glm::vec3> positions;
  std::vector<std::uint32_t> offsets{0};
  std::vector<Influence> items;
  for (const ColumnPoint& p : points) {
    positions.push_back(place(p.sector, p.offset, p.radius, p.z));
    items.push_back({joint, weight});
    offsets.push_back(static_cast<std::uint32_t>(items.size()));
  }
  garment.positions.push_back(std::move(positions));
  garment.influences.emplace_back(InfluenceLists(std::move(offsets), std::move(items)));
  return garment;
}

// Three columns of 17 points (sectors 3, 6 and 9) hanging 0.25 below the thigh line, far off
// the legs: three chains of four points.
std::vector<ColumnPoint> three_fillers() {
  return joined({column(3, 0.3f, 0.7f, 0.45f, 17), column(6, 0.3f, 0.7f, 0.45f, 17), column(9, 0.3f, 0.7f, 0.45f, 17)});
}

// The three fillers and 9 points in sector 0 (too few for a chain): 60 core vertices.
std::vector<ColumnPoint> sixty_points() { return joined({three_fillers(), column(0, 0.3f, 0.7f, 0.45f, 9)}); }

TEST(ClothLayoutEdges, CountThresholdsAreInclusive) {
  struct Case {
    const char* rule;
    std::vector<ColumnPoint> points;
    std::optional<std::size_t> chains;
  };
  const std::vector<ColumnPoint> fillers = three_fillers();  // 51 core vertices
  const std::vector<Case> cases = {
      {"60 core vertices go on", joined({fillers, column(0, 0.3f, 0.7f, 0.45f, 9)}), 3},
      {"59 core vertices give none", joined({fillers, column(0, 0.3f, 0.7f, 0.45f, 8)}), std::nullopt},
      // ten more above the thigh line (0.77) in the same sector: 69 and 70 core vertices
      {"60 below the thigh line go on", joined({fillers, column(0, 0.3f, 0.7f, 0.45f, 9), column(0, 0.3f, 1.1f, 0.8f, 10)}), 4},
      {"59 below the thigh line give none", joined({fillers, column(0, 0.3f, 0.7f, 0.45f, 8), column(0, 0.3f, 1.1f, 0.8f, 10)}),
       std::nullopt},
      {"a sector of 10 is tried", joined({column(3, 0.3f, 0.7f, 0.45f, 30), column(6, 0.3f, 0.7f, 0.45f, 30), column(9, 0.3f, 0.7f, 0.45f, 10)}), 3},
      {"a sector of 9 is not: two chains give none",
       joined({column(3, 0.3f, 0.7f, 0.45f, 30), column(6, 0.3f, 0.7f, 0.45f, 30), column(9, 0.3f, 0.7f, 0.45f, 9)}), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto layout = lay_out(point_garment(c.points));
    ASSERT_EQ(layout.has_value(), c.chains.has_value()) << c.rule;
    if (layout) {
      EXPECT_EQ(layout->chains.size(), *c.chains) << c.rule;
    }
  }
}

TEST(ClothLayoutEdges, HeightRangeGivesSegmentsAndLevels) {
  struct Case {
    float top, bottom;
    std::size_t points;
  };
  // 17 points a column: the 3rd and 97th percentiles are its ends
  const Case cases[] = {{0.8f, 0.05f, 8}, {0.55f, 0.3f, 4}, {0.6f, 0.25f, 5}};
  for (const Case& c : cases) {
    std::vector<ColumnPoint> points;
    for (int sector : {0, 3, 6, 9}) points = joined({points, column(sector, 0.3f, c.top, c.bottom, 17)});
    const auto layout = lay_out(point_garment(points));
    ASSERT_TRUE(layout) << c.top - c.bottom;
    ASSERT_EQ(layout->chains.size(), 4u);
    for (const ClothChain& chain : layout->chains) {
      ASSERT_EQ(chain.points.size(), c.points) << c.top - c.bottom;
      const float spacing = (c.top - c.bottom) / static_cast<float>(c.points - 1);
      for (std::size_t level = 0; level < chain.points.size(); ++level)
        EXPECT_NEAR(chain.points[level][2], c.top - spacing * static_cast<float>(level), 1e-5f);
      EXPECT_NEAR(std::hypot(chain.points[0][0], chain.points[0][1]), 0.3f, 1e-5f);
    }
  }
}

TEST(ClothLayoutEdges, ARingOfTwoIsRetriedWideAndTwoInTheWideBandAreEnough) {
  // sector 0, L = 0.25: levels at 0.7, 0.617, 0.533 and 0.45 (narrow band 0.05, wide 0.1)
  std::vector<ColumnPoint> special;
  for (const auto& [z, radius] : std::vector<std::pair<float, float>>{{0.70f, 0.3f},
                                                                      {0.68f, 0.3f},   // with 0.70 the only two near level 0
                                                                      {0.635f, 0.5f},  // in the wide band of level 0
                                                                      {0.615f, 0.3f},
                                                                      {0.59f, 0.3f},
                                                                      {0.575f, 0.3f},
                                                                      {0.57f, 0.3f},
                                                                      {0.565f, 0.3f},
                                                                      {0.56f, 0.3f},
                                                                      {0.54f, 0.3f},  // with 0.45 the wide band of level 3
                                                                      {0.45f, 0.3f}})
    special.push_back({0, 0.0f, radius, z});
  const auto layout = lay_out(point_garment(joined({special, three_fillers()})));
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->chains.size(), 4u);
  const ClothChain& chain = layout->chains[0];
  ASSERT_EQ(chain.points.size(), 4u);
  // level 0 from the wide band: 0.3, 0.3, 0.5, 0.3
  EXPECT_NEAR(std::hypot(chain.points[0][0], chain.points[0][1]), 0.35f, 1e-5f);
  EXPECT_NEAR(chain.points[3][2], 0.45f, 1e-5f);
  EXPECT_NEAR(std::hypot(chain.points[3][0], chain.points[3][1]), 0.3f, 1e-5f);
}

// The shared body with a short capped post (radius 0.09, 3 cm high) at height z, 0.6 from the
// hips axis in the middle of sector 0.
Body body_with_post(float z) {
  std::vector<glm::vec3> positions;
  std::vector<std::uint32_t> indices;
  add_body_cylinders(positions, indices);
  const glm::vec3 centre = place(0, 0.0f, 0.6f, z);
  constexpr int kAround = 32;
  const auto side = static_cast<std::uint32_t>(positions.size());
  add_cylinder(positions, indices, centre.x, centre.y, 0.09f, z - 0.015f, z + 0.015f, kAround, 1);
  // caps: fans facing up (top) and down (bottom)
  for (int cap = 0; cap < 2; ++cap) {
    const auto middle = static_cast<std::uint32_t>(positions.size());
    positions.emplace_back(centre.x, centre.y, cap == 0 ? z + 0.015f : z - 0.015f);
    const std::uint32_t ring = cap == 0 ? side + kAround : side;
    for (std::uint32_t a = 0; a < kAround; ++a) {
      const std::uint32_t b = (a + 1) % kAround;
      if (cap == 0) indices.insert(indices.end(), {middle, ring + a, ring + b});
      else indices.insert(indices.end(), {middle, ring + b, ring + a});
    }
  }
  auto target = refit::build_refit_target(positions, positions, indices);
  if (!target) throw std::runtime_error(target.error());
  return Body{positions, std::move(*target)};
}

TEST(ClothLayoutEdges, APointStillInTheSkinAfterThirteenStepsEndsItsChain) {
  // two columns of 9 at 0.6, 14 degrees either side of sector 0's middle: L = 0.35, four
  // segments, levels 0.0875 apart; each level's point lies between them, on the post's axis
  const float off = 14.0f * kPi / 180.0f;
  const std::vector<ColumnPoint> points =
      joined({column(0, 0.6f, 0.7f, 0.35f, 9, -off), column(0, 0.6f, 0.7f, 0.35f, 9, off), three_fillers()});
  const ClothGarment garment = point_garment(points);
  const DeformationRig rig = make_rig(body_bones());
  const auto free = lay_out(garment);
  ASSERT_TRUE(free);
  ASSERT_EQ(free->chains.size(), 4u);
  ASSERT_EQ(free->chains[0].points.size(), 5u);
  struct Case {
    int level;                 // the level the post holds
    std::size_t chains;        // chains kept
    std::size_t first_chain;   // points of the first chain
  };
  const Case cases[] = {{2, 3, 4}, {3, 4, 3}};
  for (const Case& c : cases) {
    const Body body = body_with_post(0.7f - 0.0875f * static_cast<float>(c.level));
    const auto layout = lay_out_garment_cloth(garment, ClothBody{body.target, body.positions}, rig, ClothLayoutParams{});
    ASSERT_TRUE(layout) << c.level;
    ASSERT_EQ(layout->chains.size(), c.chains) << c.level;
    EXPECT_EQ(layout->chains[0].points.size(), c.first_chain) << c.level;
  }
}

TEST(ClothLayoutEdges, ParentBoneFollowsTheRingsWeightsOrTheFirstAnchor) {
  const DeformationRig rig = make_rig(body_bones());
  struct Case {
    std::uint16_t joint;
    float weight;
    const char* parent;
  };
  // a zero weight on an anchored joint keeps a vertex a candidate with nothing to sum
  const Case cases[] = {{1, 1.0f, "LeftUpLeg"}, {2, 0.5f, "RightUpLeg"}, {1, 0.0f, "Hips"}, {1, -0.0f, "Hips"}};
  for (const Case& c : cases) {
    const auto layout = lay_out(point_garment(sixty_points(), c.joint, c.weight));
    ASSERT_TRUE(layout) << c.parent;
    for (const ClothChain& chain : layout->chains) EXPECT_EQ(rig.bone_names[chain.parent_bone], c.parent);
  }
}

TEST(ClothLayoutEdges, NewWeightsOfAtMostAFractionOfAThousandthAreDropped) {
  ClothGarment garment = point_garment(sixty_points());
  std::vector<std::uint32_t> offsets{0};
  std::vector<Influence> items;
  const InfluenceLists& old = *garment.influences[0];
  for (std::size_t v = 0; v < old.size(); ++v) {
    items.insert(items.end(), old[v].begin(), old[v].end());
    offsets.push_back(static_cast<std::uint32_t>(items.size()));
  }
  // beside the torso at a mesh vertex: hang weight about 0.2, then about 0.0003
  const std::size_t first = garment.positions[0].size();
  garment.positions[0].emplace_back(0.15f + 0.015f + 0.2871f * 0.035f, 0.0f, 1.0f);
  for (const Influence& influence : {Influence{0, 0.9996f}, Influence{1, 0.0001f}, Influence{2, 0.0003f}}) items.push_back(influence);
  offsets.push_back(static_cast<std::uint32_t>(items.size()));
  garment.positions[0].emplace_back(0.15f + 0.015f + 0.00035f, 0.0f, 1.0f);
  items.push_back({0, 1.0f});
  offsets.push_back(static_cast<std::uint32_t>(items.size()));
  garment.influences[0] = InfluenceLists(std::move(offsets), std::move(items));

  const auto layout = lay_out(garment);
  ASSERT_TRUE(layout);
  const InfluenceLists& skin = *layout->skin[0];
  const std::size_t joints = garment.joints.size();
  // 0.0001 scaled by 0.8 is dropped, 0.0003 scaled is kept
  const auto fifth = skin[first];
  ASSERT_GE(fifth.size(), 3u);
  EXPECT_EQ(fifth[0].joint, 0u);
  EXPECT_NEAR(fifth[0].weight, 0.9996f * 0.8f, 2e-3f);
  EXPECT_EQ(fifth[1].joint, 2u);
  EXPECT_NEAR(fifth[1].weight, 0.0003f * 0.8f, 3e-6f);
  for (std::size_t i = 2; i < fifth.size(); ++i) EXPECT_GE(fifth[i].joint, joints);
  // a hang weight of about 0.0003 over four particles: the smallest share cannot pass
  const auto slight = skin[first + 1];
  ASSERT_GE(slight.size(), 1u);
  EXPECT_EQ(slight[0].joint, 0u);
  EXPECT_GT(slight[0].weight, 0.999f);
  EXPECT_LT(slight.size(), 5u);
  for (const Influence& influence : slight) EXPECT_GT(influence.weight, 0.0001f);
}
}  // namespace
}  // namespace tvl::red4::cloth_layout_cases
