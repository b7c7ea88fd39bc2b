// Cloth rig writing: the kept body bones with their ancestors, particle parent indices and
// local transforms that compose back to the layout's places, the template's patterns and
// poses, and the reasons in their order.
#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "red4/cloth/cloth_rig.h"
#include "red4/morphtarget/json.h"

namespace tvl::red4::cloth_rig_cases {
namespace {

// Hand-built inputs (a template document, an eight-bone body rig and a particle layout) go through
// write_cloth_rig, and the tests read the returned JSON back. Two index spaces matter: body rig
// bones, 0 to 7, and written bones, where the kept body bones come first and the particles follow
// in layout order. The first test rebuilds each particle's model place from the written locals;
// the others cover identity transforms, a null name pattern and refused inputs. The builders
// return fresh values, so a test may edit its own copy.
Json name_value(std::string_view name) {
  // The extra hint member shows whether the writer copies the whole pattern object or only the
  // members it knows.
  return Json{{"$type", "CName"}, {"$storage", "string"}, {"$value", name}, {"hint", 1}};
}

Json qs() {
  return Json{{"$type", "QsTransform"},
              {"Translation", {{"$type", "Vector4"}, {"X", 0.0}, {"Y", 0.0}, {"Z", 0.0}, {"W", 1.0}}},
              {"Rotation", {{"$type", "Quaternion"}, {"i", 0.0}, {"j", 0.0}, {"k", 0.0}, {"r", 1.0}}},
              {"Scale", {{"$type", "Vector4"}, {"X", 1.0}, {"Y", 1.0}, {"Z", 1.0}, {"W", 1.0}}}};
}

// A hair skeleton as the game has it: two bones, poses, two level-of-detail entries.
Json rig_template() {
  // aPoseLS and aPoseMS are filled and referencePoseMS is left out, so one document covers both a
  // present and an absent pose list. The bone hair belongs to the template alone and must not
  // reach the written names.
  Json root = {{"$type", "animRig"},
               {"boneNames", Json::array({name_value("Root"), name_value("hair")})},
               {"boneParentIndexes", Json::array({-1, 0})},
               {"boneTransforms", Json::array({qs(), qs()})},
               {"aPoseLS", Json::array({qs(), qs()})},
               {"aPoseMS", Json::array({qs(), qs()})},
               {"levelOfDetailStartIndices", Json::array({2, 2})},
               {"ragdollNames", Json::array()}};
  return Json{{"Header", Json::object()}, {"Data", {{"Version", 195}, {"RootChunk", root}}}};
}

// glm's quaternion constructor takes w first, while the rotation array is x, y, z, w. Reading the
// array back into glm needs the reverse, rotation[3] first.
BoneTransform at(float x, float y, float z, glm::quat r = glm::quat(1, 0, 0, 0)) { return {{x, y, z}, {r.x, r.y, r.z, r.w}}; }

// Root 0, Hips 1 (0), Spine 2 (1), Spine1 3 (2), three spine helpers 4..6 and LeftUpLeg 7 (1);
// Spine1 turned a quarter about z.
DeformationRig body_rig() {
  const glm::quat quarter = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));
  DeformationRig rig;
  rig.bone_names = {"Root", "Hips", "Spine", "Spine1", "helper_a", "helper_b", "helper_c", "LeftUpLeg"};
  rig.parents = {-1, 0, 1, 2, 3, 3, 4, 1};
  rig.local_transforms = {at(0, 0, 0), at(0, 0, 1), at(0, 0, 0.1f), at(0, 0, 0.1f, quarter), at(0.01f, 0, 0),
                          at(0, 0.01f, 0), at(0, 0, 0.01f), at(0.09f, 0, -0.08f)};
  // Must stay in step with local_transforms: a model place is the parent's place plus the parent's
  // rotation applied to the local translation. For helper_a, Spine1's quarter turn takes (0.01, 0,
  // 0) to (0, 0.01, 0), which gives (0, 0.01, 1.2).
  rig.model_transforms = {at(0, 0, 0), at(0, 0, 1), at(0, 0, 1.1f), at(0, 0, 1.2f, quarter), at(0, 0.01f, 1.2f, quarter),
                          at(-0.01f, 0, 1.2f, quarter), at(0, 0.01f, 1.21f, quarter), at(0.09f, 0, 0.92f)};
  return rig;
}

// Chains from LeftUpLeg, Spine1 and LeftUpLeg of 3, 2 and 2 particles, level-major.
ClothLayout three_chains() {
  ClothLayout layout;
  // Two chains share bone 7, which must still be kept once, and the chain order 7, 3, 7 shows that
  // kept bones come out in rig order, not in order of first use.
  layout.chains = {{{}, 7}, {{}, 3}, {{}, 7}};
  // Each pair is chain, then level. Only the first chain has a level 2, so its particles sit at 0,
  // 3 and 6, not side by side.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> slots = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}};
  // Turned about no main axis, so that swapped or negated components show up in the comparison.
  const glm::quat tilt = glm::normalize(glm::quat(0.9f, 0.1f, 0.3f, -0.2f));
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const float f = static_cast<float>(i);
    // Names count from one, slots from zero: slot (2, 1) becomes dyng_tvl_03_02. The last
    // particle, i = 6 at level 2, lies at (0.16, -0.3, 0.7).
    layout.particles.push_back({{tilt.x, tilt.y, tilt.z, tilt.w}, fmt::format("dyng_tvl_{:02}_{:02}", slots[i].first + 1, slots[i].second + 1),
                                {0.1f + 0.01f * f, -0.05f * f, 0.9f - 0.1f * static_cast<float>(slots[i].second)}});
    layout.particle_slots.push_back({slots[i].first, slots[i].second});
  }
  return layout;
}

glm::vec3 translation_of(const Json& transform) {
  return {transform["Translation"]["X"].get<float>(), transform["Translation"]["Y"].get<float>(),
          transform["Translation"]["Z"].get<float>()};
}
glm::quat rotation_of(const Json& transform) {
  return glm::quat(transform["Rotation"]["r"].get<float>(), transform["Rotation"]["i"].get<float>(),
                   transform["Rotation"]["j"].get<float>(), transform["Rotation"]["k"].get<float>());
}

TEST(ClothRig, KeptBonesParentsAndLevelOfDetail) {
  const Json original = rig_template();
  const DeformationRig rig = body_rig();
  const ClothLayout layout = three_chains();
  auto written = write_cloth_rig(original, rig, layout);
  ASSERT_TRUE(written.has_value()) << written.error().debug();
  // The writer has to work on a copy, so the template passed in still equals a fresh one.
  EXPECT_EQ(original, rig_template());
  const Json& root = (*written)["Data"]["RootChunk"];

  std::vector<std::string> names;
  for (const Json& name : root["boneNames"]) names.push_back(name["$value"].get<std::string>());
  // The helpers are dropped because no chain hangs from them or from a bone below them. Root, Hips
  // and Spine stay only as ancestors.
  EXPECT_EQ(names, (std::vector<std::string>{"Root", "Hips", "Spine", "Spine1", "LeftUpLeg", "dyng_tvl_01_01", "dyng_tvl_02_01",
                                             "dyng_tvl_03_01", "dyng_tvl_01_02", "dyng_tvl_02_02", "dyng_tvl_03_02",
                                             "dyng_tvl_01_03"}));
  // the name pattern's other members in every entry
  EXPECT_EQ(root["boneNames"][7], name_value("dyng_tvl_03_01"));
  // level 0 hangs from its chain's bone; level 1 from the particle above (5 + its index)
  EXPECT_EQ(root["boneParentIndexes"], Json::array({-1, 0, 1, 2, 1, 4, 3, 4, 5, 6, 7, 8}));
  // The index of the first particle, equal to the number of kept bones. The template's two entries
  // are replaced, not extended.
  EXPECT_EQ(root["levelOfDetailStartIndices"], Json::array({5}));
  EXPECT_EQ(root["boneTransforms"].size(), names.size());

  // kept bones carry the stored local transforms; particles compose back to their places
  for (std::size_t k = 0; k < 5; ++k) {
    const std::uint64_t bone = std::array<std::uint64_t, 5>{0, 1, 2, 3, 7}[k];
    EXPECT_EQ(translation_of(root["boneTransforms"][k]), glm::make_vec3(rig.local_transforms[bone].translation.data()));
  }
  std::vector<glm::vec3> model_t;
  std::vector<glm::quat> model_r;
  // Parents precede their children in the written list, so both vectors already hold the parent's
  // entry when a particle is reached.
  for (std::size_t b = 0; b < names.size(); ++b) {
    const glm::vec3 t = translation_of(root["boneTransforms"][b]);
    const glm::quat r = rotation_of(root["boneTransforms"][b]);
    EXPECT_NEAR(glm::length(r), 1.0f, 1e-5f);
    const int parent = root["boneParentIndexes"][b].get<int>();
    if (b < 5) {
      const BoneTransform& model = rig.model_transforms[std::array<std::uint64_t, 5>{0, 1, 2, 3, 7}[b]];
      model_t.push_back(glm::make_vec3(model.translation.data()));
      model_r.push_back(glm::quat(model.rotation[3], model.rotation[0], model.rotation[1], model.rotation[2]));
      continue;
    }
    // The writer's step in reverse: a local translation is the offset from the parent turned back
    // by the parent's rotation, so turning it forward and adding the parent's place must give the
    // layout position.
    model_t.push_back(model_t[parent] + model_r[parent] * t);
    model_r.push_back(model_r[parent] * r);
    const ClothParticle& particle = layout.particles[b - 5];
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(model_t.back()[axis], particle.position[axis], 1e-5f) << b;
    // A quaternion and its negation are the same rotation, so the dot product may be 1 or -1.
    EXPECT_NEAR(std::abs(glm::dot(model_r.back(), glm::quat(particle.rotation[3], particle.rotation[0], particle.rotation[1],
                                                             particle.rotation[2]))),
                1.0f, 1e-5f);
  }

  // poses: filled ones emptied, an absent one stays absent; other members stay
  EXPECT_EQ(root["aPoseLS"], Json::array());
  EXPECT_EQ(root["aPoseMS"], Json::array());
  EXPECT_FALSE(root.contains("referencePoseMS"));
  EXPECT_EQ(root["ragdollNames"], Json::array());
}

// Both particles take Spine1's place and rotation, so the first is the identity under the bone and
// the second under the first particle. Spine1 is turned, so a missing inverse rotation would show.
TEST(ClothRig, AParticleAtItsParentsPlaceIsTheIdentity) {
  DeformationRig rig = body_rig();
  ClothLayout layout;
  layout.chains = {{{}, 3}};
  const BoneTransform& spine1 = rig.model_transforms[3];
  layout.particles = {{spine1.rotation, "a", spine1.translation}, {spine1.rotation, "b", spine1.translation}};
  layout.particle_slots = {{0, 0}, {0, 1}};
  auto written = write_cloth_rig(rig_template(), rig, layout);
  ASSERT_TRUE(written.has_value());
  const Json& transforms = (*written)["Data"]["RootChunk"]["boneTransforms"];
  // Four kept bones and two particles. The test stops on a mismatch because indexing a const Json
  // array past its end is undefined.
  ASSERT_EQ(transforms.size(), 6u);
  for (std::size_t b : {4u, 5u}) {
    EXPECT_NEAR(glm::length(translation_of(transforms[b])), 0.0f, 1e-6f);
    const glm::quat r = rotation_of(transforms[b]);
    EXPECT_NEAR(r.w, 1.0f, 1e-6f);
    EXPECT_NEAR(glm::length(glm::vec3(r.x, r.y, r.z)), 0.0f, 1e-6f);
    EXPECT_EQ(transforms[b]["Scale"], (Json{{"$type", "Vector4"}, {"X", 1.0}, {"Y", 1.0}, {"Z", 1.0}, {"W", 1.0}}));
  }
  // the template without levelOfDetailStartIndices gains it last
  Json bare = rig_template();
  bare["Data"]["RootChunk"].erase("levelOfDetailStartIndices");
  auto gained = write_cloth_rig(bare, rig, layout);
  ASSERT_TRUE(gained.has_value());
  EXPECT_EQ((*gained)["Data"]["RootChunk"].items().begin().key(), "$type");
  // Json keeps members in insertion order, so a newly added member lands at the end.
  EXPECT_EQ(std::prev((*gained)["Data"]["RootChunk"].end()).key(), "levelOfDetailStartIndices");
  EXPECT_EQ((*gained)["Data"]["RootChunk"]["levelOfDetailStartIndices"], Json::array({4}));
}

TEST(ClothRig, NamePatternNullGivesOnlyTheValue) {
  Json pattern_null = rig_template();
  // Only entry 0 is null and entry 1 keeps its members, so the result also shows that the pattern
  // is the first entry.
  pattern_null["Data"]["RootChunk"]["boneNames"][0] = nullptr;
  ClothLayout layout;
  layout.chains = {{{}, 1}};
  layout.particles = {{{0, 0, 0, 1}, "dyng_tvl_01_01", {0, 0, 1}}};
  layout.particle_slots = {{0, 0}};
  auto written = write_cloth_rig(pattern_null, body_rig(), layout);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ((*written)["Data"]["RootChunk"]["boneNames"],
            Json::array({{{"$value", "Root"}}, {{"$value", "Hips"}}, {{"$value", "dyng_tvl_01_01"}}}));
  EXPECT_EQ((*written)["Data"]["RootChunk"]["boneParentIndexes"], Json::array({-1, 0, 1}));
}

TEST(ClothRig, ReasonsInTheirOrder) {
  ClothLayout good;
  good.chains = {{{}, 1}};
  good.particles = {{{0, 0, 0, 1}, "p", {0, 0, 1}}};
  good.particle_slots = {{0, 0}};
  ClothLayout outside = good;
  // The body rig has bones 0 to 7, so 8 is the first index past its end.
  outside.chains[0].parent_bone = 8;
  struct Case {
    const char* name;
    const ClothLayout* layout;
    void (*edit)(Json& rig);
    const char* reason;
  };
  // Cases with two faults fix the order of the checks: the chain's bone is tested before the
  // template is opened, and the transforms before the names.
  const Case cases[] = {
      {"a chain bone past the rig", &outside, [](Json&) {}, "a chain's parent bone is not in the rig"},
      {"the chain bone before the template", &outside, [](Json& r) { r.erase("Data"); }, "a chain's parent bone is not in the rig"},
      {"no root", &good, [](Json& r) { r["Data"].erase("RootChunk"); }, "template has no root"},
      {"no transforms", &good, [](Json& r) { r["Data"]["RootChunk"].erase("boneTransforms"); }, "template has no transforms"},
      {"empty transforms", &good, [](Json& r) { r["Data"]["RootChunk"]["boneTransforms"] = Json::array(); }, "template has no transforms"},
      {"transforms before names", &good,
       [](Json& r) {
         r["Data"]["RootChunk"]["boneTransforms"] = Json::object();
         r["Data"]["RootChunk"].erase("boneNames");
       },
       "template has no transforms"},
      {"no names", &good, [](Json& r) { r["Data"]["RootChunk"]["boneNames"] = "Root"; }, "template has no bone names"},
      {"a name pattern of text", &good, [](Json& r) { r["Data"]["RootChunk"]["boneNames"][0] = "Root"; },
       "the bone name pattern is not an object"},
      {"a transform pattern of text", &good, [](Json& r) { r["Data"]["RootChunk"]["boneTransforms"][0] = 3; },
       "the transform pattern is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json rig = rig_template();
    c.edit(rig);
    auto written = write_cloth_rig(rig, body_rig(), *c.layout);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), Red4Error::format(fmt::format("cloth rig: {}", c.reason)));
  }
  // a rig whose parent list points forward is no rig to keep bones from
  DeformationRig forward = body_rig();
  // Hips (1) now names helper_b (5) as its parent, and the chain hangs from Hips, so the way up to
  // the root meets the forward link. The result is no list at all, not a partial one.
  forward.parents[1] = 5;
  EXPECT_EQ(cloth_rig_kept_bones(forward, good), std::nullopt);
}

}  // namespace
}  // namespace tvl::red4::cloth_rig_cases
