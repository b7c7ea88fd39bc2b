// Deformation rig reading: the checks in their order with their reasons, parents that make a
// bone a root, normalised rotations, model transforms composed parent-first, and the female
// and male player rigs loaded from the sample game through the WolvenKit stand-in.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "red4/cloth/deformation_rig.h"
#include "red4/pipeline/context.h"
#include "testkit/lib/sample_game.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::red4::deformation_rig_cases {
namespace {

// Documents built in memory go through read_deformation_rig, and the names, parents, local and
// model transforms, or the error, are compared with expected values. two_bones is the well-formed
// base that the failure cases edit. Single transforms go straight to read_bone_transform. The load
// tests start further out, calling load_body_deformation_rig with a pipeline context, and also
// look at the files it leaves in the cache.
Json transform_json(float x, float y, float z, float i, float j, float k, float r) {
  return Json{{"$type", "QsTransform"},
              {"Translation", {{"X", x}, {"Y", y}, {"Z", z}, {"W", 0.0f}}},
              {"Rotation", {{"i", i}, {"j", j}, {"k", k}, {"r", r}}},
              {"Scale", {{"X", 1.0f}, {"Y", 1.0f}, {"Z", 1.0f}, {"W", 1.0f}}}};
}

Json name_json(std::string_view name) { return Json{{"$type", "CName"}, {"$storage", "string"}, {"$value", name}}; }

// A rig document with the three lists as given.
Json rig_json(Json names, Json parents, Json transforms) {
  // The lists go in unchecked, so a test can pass wrong types or lengths on purpose.
  Json root = Json::object();
  root["$type"] = "animRig";
  root["boneNames"] = std::move(names);
  root["boneParentIndexes"] = std::move(parents);
  root["boneTransforms"] = std::move(transforms);
  return Json{{"Header", Json::object()}, {"Data", {{"Version", 195}, {"RootChunk", std::move(root)}}}};
}

// Two well-formed bones: Root and a child.
Json two_bones() {
  return rig_json(Json::array({name_json("Root"), name_json("Hips")}), Json::array({-1, 0}),
                  Json::array({transform_json(0, 0, 0, 0, 0, 0, 1), transform_json(0, 0, 1, 0, 0, 0, 1)}));
}

// Reduces a read to one comparable text: the error's reason, or the word read on success, which no
// failure case expects. The kind is checked here, so each failure must also be a Format error.
std::string failure_of(const Json& document) {
  auto rig = read_deformation_rig(document);
  if (rig) return "read";
  EXPECT_EQ(rig.error().kind(), Red4Error::Kind::Format);
  return rig.error().text();
}

TEST(DeformationRigRead, EachCheckFailsWithItsReasonInOrder) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    const char* expected;
  };
  // An edit with one fault checks the wording of its reason. The edits with two faults fix the
  // order: names before parents, and transform values before list lengths.
  const std::vector<Case> cases = {
      {"no Data", [](Json& d) { d.erase("Data"); }, "rig: no root chunk"},
      {"no RootChunk", [](Json& d) { d["Data"].erase("RootChunk"); }, "rig: no root chunk"},
      {"names missing", [](Json& d) { d["Data"]["RootChunk"].erase("boneNames"); }, "rig: no bone names"},
      {"names not array", [](Json& d) { d["Data"]["RootChunk"]["boneNames"] = "Root"; }, "rig: no bone names"},
      {"names missing before parents missing",
       [](Json& d) {
         d["Data"]["RootChunk"].erase("boneNames");
         d["Data"]["RootChunk"].erase("boneParentIndexes");
       },
       "rig: no bone names"},
      {"parents missing", [](Json& d) { d["Data"]["RootChunk"].erase("boneParentIndexes"); }, "rig: no parents"},
      {"parents object", [](Json& d) { d["Data"]["RootChunk"]["boneParentIndexes"] = Json::object(); },
       "rig: no parents"},
      {"transforms missing", [](Json& d) { d["Data"]["RootChunk"].erase("boneTransforms"); }, "rig: no transforms"},
      {"r as text", [](Json& d) { d["Data"]["RootChunk"]["boneTransforms"][1]["Rotation"]["r"] = "1"; },
       "rig: bad transform"},
      {"Rotation missing", [](Json& d) { d["Data"]["RootChunk"]["boneTransforms"][0].erase("Rotation"); },
       "rig: bad transform"},
      {"Translation Z null", [](Json& d) { d["Data"]["RootChunk"]["boneTransforms"][0]["Translation"]["Z"] = nullptr; },
       "rig: bad transform"},
      {"bad transform before a length mismatch",
       [](Json& d) {
         // Bone 0 is unreadable and there are three names against two parents and two transforms.
         // The bad transform is reported, so values are read before the lengths are compared.
         d["Data"]["RootChunk"]["boneTransforms"][0]["Rotation"]["r"] = "1";
         d["Data"]["RootChunk"]["boneNames"].push_back(name_json("Extra"));
       },
       "rig: bad transform"},
      {"three names, three parents, two transforms",
       [](Json& d) {
         // Names and parents agree at three, so comparing only those two would let this document
         // through.
         d["Data"]["RootChunk"]["boneNames"].push_back(name_json("Spine"));
         d["Data"]["RootChunk"]["boneParentIndexes"].push_back(1);
       },
       "rig: bone lists differ in length"},
      {"empty names, parents given",
       [](Json& d) {
         // Names and transforms agree at zero while parents has one entry, so an empty name list
         // is no shortcut to an empty rig.
         d["Data"]["RootChunk"]["boneNames"] = Json::array();
         d["Data"]["RootChunk"]["boneParentIndexes"] = Json::array({-1});
         d["Data"]["RootChunk"]["boneTransforms"] = Json::array();
       },
       "rig: bone lists differ in length"},
      {"parent is the bone itself", [](Json& d) { d["Data"]["RootChunk"]["boneParentIndexes"][1] = 1; },
       "rig: a bone comes before its parent"},
      {"parent after the bone", [](Json& d) { d["Data"]["RootChunk"]["boneParentIndexes"][0] = 1; },
       "rig: a bone comes before its parent"},
      {"late bone with a later parent, the others well ordered",
       [](Json& d) {
         // Bones 1 and 2 are well ordered, so the check has to reach bone 3. Its parent 7 lies
         // past the four bones and gets the same reason: a parent index must be below the bone's
         // own, which also keeps it inside the list.
         auto& root = d["Data"]["RootChunk"];
         root["boneNames"].push_back(name_json("Spine"));
         root["boneNames"].push_back(name_json("Spine1"));
         root["boneParentIndexes"].push_back(1);
         root["boneParentIndexes"].push_back(7);
         root["boneTransforms"].push_back(transform_json(0, 0, 0, 0, 0, 0, 1));
         root["boneTransforms"].push_back(transform_json(0, 0, 0, 0, 0, 0, 1));
       },
       "rig: a bone comes before its parent"},
  };
  for (const Case& c : cases) {
    // A fresh document for each case, since the edits change it in place.
    Json document = two_bones();
    c.edit(document);
    EXPECT_EQ(failure_of(document), c.expected) << c.name;
  }
  // The unedited base must read, or the failures above might come from it and not from the edits.
  EXPECT_EQ(failure_of(two_bones()), "read");
}

TEST(DeformationRigRead, DisplayFormShowsTheReasonBehindBothPrefixes) {
  Json document = two_bones();
  document["Data"]["RootChunk"].erase("boneTransforms");
  auto rig = read_deformation_rig(document);
  ASSERT_FALSE(rig);
  // display() puts the words for the error's kind in front; the "rig: " part already belongs to
  // the text.
  EXPECT_EQ(rig.error().display(), "bad format: rig: no transforms");
}

TEST(DeformationRigRead, EmptyListsGiveARigWithNoBones) {
  // Three lengths of zero agree, so a rig without bones is a valid result, not an error.
  auto rig = read_deformation_rig(rig_json(Json::array(), Json::array(), Json::array()));
  ASSERT_TRUE(rig) << rig.error().debug();
  EXPECT_TRUE(rig->bone_names.empty());
  EXPECT_TRUE(rig->parents.empty());
  EXPECT_TRUE(rig->local_transforms.empty());
  EXPECT_TRUE(rig->model_transforms.empty());
}

TEST(DeformationRigRead, ParentsThatAreNotSignedIntegersMakeRoots) {
  // A quarter turn about z at (1, 2, 3). Hung from this bone, the child's (0.5, 0, 0) would land
  // at (1, 2.5, 3), so the comparison with its local transform below would fail.
  const Json rotated = transform_json(1, 2, 3, 0, 0, 0.70710678f, 0.70710678f);
  // The text "0" would name bone 0 if it were converted, and 3.0 would name a later bone; both
  // must give a root instead of a parent or an error.
  for (const Json& parent : {Json(-1), Json(-7), Json(3.0), Json("0"), Json(nullptr), Json(18446744073709551615ull)}) {
    Json document = rig_json(Json::array({name_json("Root"), name_json("Child")}), Json::array({-1, parent}),
                             Json::array({rotated, transform_json(0.5f, 0, 0, 0, 0, 0, 1)}));
    auto rig = read_deformation_rig(document);
    ASSERT_TRUE(rig) << parent.dump() << ": " << rig.error().debug();
    // is_number_integer is also true for unsigned values, hence the second test. So -7 is stored
    // as -7, while the float, the text, null and the unsigned value are stored as -1.
    EXPECT_EQ(rig->parents[1], parent.is_number_integer() && !parent.is_number_unsigned() ? parent.get<std::int64_t>()
                                                                                          : -1)
        << parent.dump();
    // A root has nothing to compose with, so its model transform equals the local one exactly and
    // needs no tolerance.
    EXPECT_EQ(rig->model_transforms[1], rig->local_transforms[1]) << parent.dump();
  }
}

TEST(DeformationRigRead, NameWithoutValueReadsAsEmpty) {
  Json document = two_bones();
  document["Data"]["RootChunk"]["boneNames"][1] = Json{{"$type", "CName"}};
  // A bare number in place of a name object. Both odd entries keep their place in the list;
  // dropping one would shift the indexes that the parents refer to.
  document["Data"]["RootChunk"]["boneNames"][0] = 12;
  auto rig = read_deformation_rig(document);
  ASSERT_TRUE(rig) << rig.error().debug();
  EXPECT_EQ(rig->bone_names, (std::vector<std::string>{"", ""}));
}

TEST(DeformationRigRead, RotationsAreStoredAtUnitLength) {
  struct Case {
    std::array<float, 4> stored;
    std::array<float, 4> expected;
  };
  // The order is i, j, k, r. (0, 3, 0, 4) has length 5 and becomes (0, 0.6, 0, 0.8). The all-zero
  // rotation has no length to divide by and becomes the identity.
  const std::vector<Case> cases = {
      {{0, 0, 0, 2}, {0, 0, 0, 1}},
      {{0, 0, 0, 0}, {0, 0, 0, 1}},
      {{0, 3, 0, 4}, {0, 0.6f, 0, 0.8f}},
  };
  for (const Case& c : cases) {
    auto transform = read_bone_transform(transform_json(1, 2, 3, c.stored[0], c.stored[1], c.stored[2], c.stored[3]));
    ASSERT_TRUE(transform);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(transform->rotation[i], c.expected[i], 1e-6f);
    EXPECT_EQ(transform->translation, (std::array<float, 3>{1, 2, 3}));
  }
}

TEST(DeformationRigRead, WholeNumbersAreAcceptedAndExtraKeysIgnored) {
  // Translation and Rotation are enough: $type, W and Scale are absent here and the entry still
  // reads.
  const Json entry = Json::parse(R"({"Translation":{"X":1,"Y":-2,"Z":0.25},"Rotation":{"i":0,"j":0,"k":0,"r":1}})");
  auto transform = read_bone_transform(entry);
  ASSERT_TRUE(transform);
  EXPECT_EQ(transform->translation, (std::array<float, 3>{1, -2, 0.25f}));
  EXPECT_EQ(transform->rotation, (std::array<float, 4>{0, 0, 0, 1}));
  // Z is missing, which gives no transform at all rather than one with a zero filled in.
  EXPECT_FALSE(read_bone_transform(Json::parse(R"({"Translation":{"X":1,"Y":2},"Rotation":{"i":0,"j":0,"k":0,"r":1}})")));
  EXPECT_FALSE(read_bone_transform(Json::array()));
}

TEST(DeformationRigRead, QuarterTurnAboutZIsComposedIntoTheChild) {
  // A quaternion holds the sine and cosine of half the angle. For a quarter turn both are
  // sqrt(0.5), so k = r = h.
  const float h = std::sqrt(0.5f);
  Json document = rig_json(Json::array({name_json("Root"), name_json("Turned"), name_json("Child")}),
                           Json::array({-1, 0, 1}),
                           Json::array({transform_json(0, 0, 1, 0, 0, 0, 1), transform_json(1, 0, 0, 0, 0, h, h),
                                        transform_json(2, 0, 0, 0, 0, h, h)}));
  auto rig = read_deformation_rig(document);
  ASSERT_TRUE(rig) << rig.error().debug();
  // The root is not rotated, so Turned lies at (0, 0, 1) + (1, 0, 0) = (1, 0, 1). Its own rotation
  // moves only what hangs from it.
  const BoneTransform& turned = rig->model_transforms[1];
  EXPECT_NEAR(turned.translation[0], 1.0f, 1e-6f);
  EXPECT_NEAR(turned.translation[2], 1.0f, 1e-6f);
  // the child's (2, 0, 0) turns to (0, 2, 0) and its rotation adds up to a half turn
  const BoneTransform& child = rig->model_transforms[2];
  // Turned's (1, 0, 1) plus the turned offset gives (1, 2, 1). Without the parent's rotation the
  // child would be at (3, 0, 1).
  EXPECT_NEAR(child.translation[0], 1.0f, 1e-6f);
  EXPECT_NEAR(child.translation[1], 2.0f, 1e-6f);
  EXPECT_NEAR(child.translation[2], 1.0f, 1e-6f);
  // Half of a half turn is 90 degrees, with sine 1 and cosine 0, so the rotation is (0, 0, 1, 0).
  EXPECT_NEAR(child.rotation[2], 1.0f, 1e-6f);
  EXPECT_NEAR(child.rotation[3], 0.0f, 1e-6f);
  const auto& q = child.rotation;
  EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-6f);
}

class DeformationRigLoadTest : public pipeline_test::PipelineTest {
 protected:
  DeformationRigLoadTest()
      : sample{testkit::sample_game_test::shared_game_dir(), true}, sample_ctx{ctx.cache, cli, sample} {}
  // Must stay above sample_ctx: members are initialised in declaration order, and the context is
  // built from this install.
  GameInstall sample;
  PipelineContext sample_ctx;
};

TEST_F(DeformationRigLoadTest, PlayerRigsAreLoadedIntoClothWork) {
  for (bool female : {true, false}) {
    auto rig = load_body_deformation_rig(sample_ctx, female);
    ASSERT_TRUE(rig) << rig.error().debug();
    EXPECT_FALSE(rig->bone_names.empty());
    EXPECT_NE(std::find(rig->bone_names.begin(), rig->bone_names.end(), "Hips"), rig->bone_names.end());
    EXPECT_EQ(rig->model_transforms.size(), rig->bone_names.size());
  }
  // Checked after both loads. The two bodies have different file names, so the second load leaves
  // the first one's file in place.
  EXPECT_TRUE(std::filesystem::exists(sample_ctx.cache / "cloth_work" / "woman_base_deformations.rig.json"));
  EXPECT_TRUE(std::filesystem::exists(sample_ctx.cache / "cloth_work" / "man_base_deformations.rig.json"));
}

TEST_F(DeformationRigLoadTest, AGameWithoutTheRigGivesTheExtractionError) {
  // Uses the base fixture's ctx, not sample_ctx. NotFound, not Format, is expected, so the failure
  // must come from fetching the rig and not from reading it.
  auto rig = load_body_deformation_rig(ctx, true);
  ASSERT_FALSE(rig);
  EXPECT_EQ(rig.error().kind(), Red4Error::Kind::NotFound) << rig.error().debug();
}

}  // namespace
}  // namespace tvl::red4::deformation_rig_cases
