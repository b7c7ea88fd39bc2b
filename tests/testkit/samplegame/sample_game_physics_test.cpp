// The sample game's dangle physics files: deformation rigs whose composed transforms put the
// joints where the bodies are skinned, the breast rig, and the breast dangle graph.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>

#include "testkit/lib/sample_game_builder.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::testkit::sample_game_physics_cases {
namespace {

using sample_game_test::document_of;
using sample_game_test::kSharedSeed;
using sample_game_test::shared_game;

// `parent` is an index into the same bone list, negative for a bone without a parent. In the lists
// `composed_bones` returns, translation and rotation are in model space.
struct ReadBone {
  std::string name;
  std::int64_t parent;
  glm::vec3 translation;
  glm::quat rotation;
};

glm::vec3 translation_of(const Json& transform) {
  const Json& t = transform["Translation"];
  return {t["X"].get<float>(), t["Y"].get<float>(), t["Z"].get<float>()};
}

// glm's constructor takes the real part first, hence r before i, j and k. Normalizing keeps
// rounding in the stored numbers from building up when rotations are multiplied down a chain.
glm::quat rotation_of(const Json& transform) {
  const Json& r = transform["Rotation"];
  return glm::normalize(glm::quat(r["r"].get<float>(), r["i"].get<float>(), r["j"].get<float>(), r["k"].get<float>()));
}

// The rig's bones with their model-space transforms composed from the local ones.
std::vector<ReadBone> composed_bones(const Json& rig) {
  const Json& root = rig["Data"]["RootChunk"];
  std::vector<ReadBone> bones;
  for (std::size_t i = 0; i < root["boneNames"].size(); ++i) {
    // One pass is enough because a parent must stand before its children: by the time a bone is
    // read, `bones[parent]` already holds its model-space transform.
    const std::int64_t parent = root["boneParentIndexes"][i].get<std::int64_t>();
    ReadBone bone{root["boneNames"][i]["$value"].get<std::string>(), parent, translation_of(root["boneTransforms"][i]),
                  rotation_of(root["boneTransforms"][i])};
    EXPECT_LT(parent, static_cast<std::int64_t>(i)) << bone.name;
    // A parent index that breaks the order has been recorded as a failure above. The bone then
    // keeps its local transform, so that `bones` isn't indexed past its end.
    if (parent >= 0 && parent < static_cast<std::int64_t>(i)) {
      const ReadBone& p = bones[static_cast<std::size_t>(parent)];
      // The local offset is turned by the parent's rotation before the parent's position is added.
      // With a parent at (0, 0, 1) turned 90 degrees about z, a local offset of (1, 0, 0) lands at
      // (0, 1, 1).
      bone.translation = p.translation + p.rotation * bone.translation;
      bone.rotation = glm::normalize(p.rotation * bone.rotation);
    }
    bones.push_back(bone);
  }
  return bones;
}

// Derives the skeleton again from the shared game's seed instead of reading it from a file. The
// seed must stay the same as the shared game's, or the joints would belong to another body.
// `unused` is there because the builder needs a game to be constructed with.
std::vector<HumanoidJoint> player_skeleton(bool feminine) {
  SampleGameOptions options;
  options.seed = kSharedSeed;
  SampleGame unused;
  SampleGameBuilder builder(options, unused);
  return humanoid_skeleton(sample_player_shape(builder, feminine));
}

TEST(SamplePhysics, DeformationRigsComposeToTheBodySkeleton) {
  for (bool feminine : {true, false}) {
    const Json rig =
        document_of(shared_game().game, feminine ? kSampleFemaleDeformationRig : kSampleMaleDeformationRig);
    const std::vector<ReadBone> bones = composed_bones(rig);
    EXPECT_GE(bones.size(), 90u);
    EXPECT_LE(bones.size(), 110u);
    std::size_t turned = 0;
    // Counts the bones with a real rotation. If nearly all were unturned, a mistake in composing
    // rotations would go unnoticed by the position checks below.
    for (const Json& transform : rig["Data"]["RootChunk"]["boneTransforms"])
      turned += transform["Rotation"]["r"] != 1.0;
    EXPECT_GT(turned, 20u);
    const Json& root = rig["Data"]["RootChunk"];
    EXPECT_EQ(root["referencePoseMS"], root["aPoseMS"]);
    EXPECT_EQ(root["levelOfDetailStartIndices"], Json::array({bones.size(), bones.size()}));
    // every joint of the body's skeleton sits where the bodies are skinned to it
    for (const HumanoidJoint& joint : player_skeleton(feminine)) {
      // Joints are matched by name, since the rig holds bones beyond the skeleton's and the
      // positions in the two lists need not agree.
      const auto bone =
          std::find_if(bones.begin(), bones.end(), [&](const ReadBone& b) { return b.name == joint.name; });
      ASSERT_NE(bone, bones.end()) << joint.name;
      // The small tolerance covers rounding from composing a chain of transforms. `aPoseMS` stores
      // the model-space position directly, so two lines down it must be exactly equal.
      EXPECT_LT(glm::length(bone->translation - joint.position), 1e-5f) << joint.name;
      const auto index = static_cast<std::size_t>(bone - bones.begin());
      EXPECT_EQ(translation_of(root["aPoseMS"][index]), joint.position) << joint.name;
      const glm::quat model = rotation_of(root["aPoseMS"][index]);
      // q and -q are the same rotation, hence the absolute value. A dot product of 0.99999 allows
      // about half a degree between the two.
      EXPECT_GT(std::abs(glm::dot(model, bone->rotation)), 0.99999f) << joint.name;
    }
  }
}

TEST(SamplePhysics, BreastRigHoldsTheBreastBonesAndTheirAncestors) {
  const Json rig = document_of(shared_game().game, kSampleBreastRig);
  const std::vector<ReadBone> bones = composed_bones(rig);
  std::vector<std::string> names;
  for (const ReadBone& bone : bones) names.push_back(bone.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Root", "Hips", "Spine", "Spine1", "Spine2", "Spine3",
                                             "l_chest_front_A_bot_out_JNT", "r_chest_front_A_bot_out_JNT"}));
  // The small rig and the full body rig are composed separately and then compared by name, so a
  // wrong local transform anywhere up the chain shows as a shifted bone.
  const std::vector<ReadBone> body = composed_bones(document_of(shared_game().game, kSampleFemaleDeformationRig));
  for (const ReadBone& bone : bones) {
    const auto same = std::find_if(body.begin(), body.end(), [&](const ReadBone& b) { return b.name == bone.name; });
    ASSERT_NE(same, body.end());
    EXPECT_LT(glm::length(same->translation - bone.translation), 1e-6f) << bone.name;
  }
  EXPECT_TRUE(rig["Data"]["RootChunk"].contains("distanceCategoryToLodMap"));
}

TEST(SamplePhysics, BreastGraphHasTheGamesUntidyLayout) {
  const Json graph = document_of(shared_game().game, kSampleBreastGraph);
  const Json& root = graph["Data"]["RootChunk"];
  // the root node is defined at "rootNode" and every node inside its "nodes" list
  ASSERT_TRUE(root["rootNode"].contains("HandleId"));
  const Json& nodes = root["rootNode"]["Data"]["nodes"];
  ASSERT_TRUE(nodes[0].contains("HandleId"));
  // The first entry carries its node's definition; the later ones must be plain references, so a
  // reader of the list has to resolve handles.
  for (std::size_t i = 1; i < nodes.size(); ++i) EXPECT_TRUE(nodes[i].contains("HandleRefId")) << i;
  for (const Json& entry : root["nodesToInit"]) EXPECT_TRUE(entry.contains("HandleRefId"));
  // the simulation: a particle per breast bone with an integer mass, an ellipsoid per breast
  const std::string text = dump_compact(graph);
  // The needle has no spaces, so it needs the compact dump. Its comma right after the digit rules
  // out 2.0 and 20.
  EXPECT_NE(text.find(R"("mass":2,)"), std::string::npos);
  auto count = [&](std::string_view type) {
    const std::string needle = fmt::format(R"("$type":"{}")", type);
    std::size_t found = 0;
    // `at` moves past each match, so none is counted twice. The needle's closing quote keeps out
    // longer type names that merely begin with the wanted one.
    for (std::size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size()) ++found;
    return found;
  };
  const std::size_t dangles = count("animAnimNode_Dangle"), ellipsoids = count("animDyngConstraintEllipsoid"),
                    particles = count("animDyngParticle");
  EXPECT_EQ(dangles, 2u);
  EXPECT_EQ(ellipsoids, 2u);
  EXPECT_EQ(particles, 2u);
  EXPECT_NE(text.find(R"("$type":"animFloatLink")"), std::string::npos);
}

}  // namespace
}  // namespace tvl::testkit::sample_game_physics_cases
