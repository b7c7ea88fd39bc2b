// Dangle scaling and the joint-chain (glute) rig: the factors of a multiplier and size, which
// objects each region's visitor scales, and the rig made of the bones leading to given joints.
#include <gtest/gtest.h>

#include <cmath>

#include "red4/physics/dangle_scale.h"
#include "red4/physics/joint_chain_rig.h"
#include "testkit/lib/resource_format.h"

namespace tvl::red4::dangle_scale_cases {
namespace {

// Checks the arithmetic of dangle scaling and the rig reduced to a few joints. A multiplier and a
// size ratio go through compute_dangle_scale, and the resulting factors feed the visitor from
// scale_dangle_parameters, which visit_json_objects applies in place to a graph while a name
// predicate picks the region. The rig tests hand build_joint_chain_rig a template document, a
// source document and joint names, then read the root chunk of the result. The helpers build small
// documents whose values show where an output came from.
Json bone(std::string_view name) { return Json{{"$type", "animTransformIndex"}, {"name", testkit::cname(name)}}; }

Json particle(std::string_view bone_name) {
  return Json{{"$type", "animDyngParticle"},
              {"bone", bone(bone_name)},
              {"pullForceFactor", 0.5},
              {"damping", 4.0},
              {"mass", 1}};
}

// The expected values fit radius = sqrt(multiplier / 0.4) * ratio, pull = 0.4 / multiplier and
// mass = ratio^1.5, held within limits. For 2.0 and 2.0 the radius is sqrt(5) * 2 = 4.472136 and
// the mass 2.828427, while the pull of 0.2 is raised to 0.25.
TEST(DangleScaleFactors, FollowMultiplierAndSize) {
  struct Case {
    float multiplier, ratio;
    float radius, pull, mass;
    bool enabled;
  };
  // The later rows probe the limits. Ratio 5 gives radius 3 and mass 4 instead of 5 and 11.18, and
  // ratio 0.2 gives 0.5 for both. The multipliers below 0.02 share the factors of 0.02, where the
  // pull stops at 2.5 instead of reaching 20. The region is off at 0.01 and on at 0.011. NaN comes
  // out disabled with ordinary finite factors.
  const Case cases[] = {
      {0.4f, 1.0f, 1.0f, 1.0f, 1.0f, true},
      {1.0f, 1.0f, 1.581139f, 0.4f, 1.0f, true},
      {2.0f, 2.0f, 4.472136f, 0.25f, 2.828427f, true},
      {0.02f, 1.0f, 0.223607f, 2.5f, 1.0f, true},
      {0.4f, 5.0f, 3.0f, 1.0f, 4.0f, true},
      {0.4f, 0.2f, 0.5f, 1.0f, 0.5f, true},
      {0.01f, 1.0f, 0.223607f, 2.5f, 1.0f, false},
      {0.011f, 1.0f, 0.223607f, 2.5f, 1.0f, true},
      {-1.0f, 1.0f, 0.223607f, 2.5f, 1.0f, false},
      {NAN, 1.0f, 0.223607f, 2.5f, 1.0f, false},
  };
  for (const Case& c : cases) {
    const DangleScale s = compute_dangle_scale(c.multiplier, c.ratio);
    EXPECT_NEAR(s.radius_scale, c.radius, 1e-6) << c.multiplier << " " << c.ratio;
    EXPECT_NEAR(s.pull_scale, c.pull, 1e-6) << c.multiplier << " " << c.ratio;
    EXPECT_NEAR(s.mass_scale, c.mass, 1e-6) << c.multiplier << " " << c.ratio;
    EXPECT_EQ(s.enabled, c.enabled) << c.multiplier << " " << c.ratio;
  }
  // damping and gravity factors of the worked rows
  const DangleScale one = compute_dangle_scale(1.0f, 1.0f);
  // Damping is scaled by sqrt(pull * mass), here sqrt(0.4 * 1) = 0.632456, and gravity by pull /
  // mass, here 0.4. The struct has no field for them in these tests; they are worked out from the
  // other two.
  EXPECT_NEAR(std::sqrt(one.pull_scale * one.mass_scale), 0.632456f, 1e-6);
  EXPECT_NEAR(one.pull_scale / one.mass_scale, 0.4f, 1e-6);
  const DangleScale two = compute_dangle_scale(2.0f, 2.0f);
  // The limited pull counts here: 0.25 / 2.828427 = 0.088388, where an unlimited 0.2 would give
  // 0.0707.
  EXPECT_NEAR(two.pull_scale / two.mass_scale, 0.088388f, 1e-6);
}

// A product is stored as a float even when the old value and the factor are both whole, so 1 times
// 2 prints as 2.0. Text is left as it is, and a missing key is not created.
TEST(DangleScaleNumbers, ProductsAreFloatsAndOnlyNumbersChange) {
  Json object = Json::parse(R"({"mass": 1, "big": 18446744073709551615, "neg": -3, "text": "2", "huge": 1e308})");
  scale_json_number(object, "mass", 2.0f);
  scale_json_number(object, "big", 1.0f);
  scale_json_number(object, "neg", 0.5f);
  scale_json_number(object, "text", 2.0f);
  scale_json_number(object, "missing", 2.0f);
  scale_json_number(object, "huge", 1e30f);
  EXPECT_TRUE(object["mass"].is_number_float());
  EXPECT_EQ(object["mass"].dump(), "2.0");
  // The largest unsigned 64-bit value must be read as a number too, and even a factor of 1 turns
  // it into a float.
  EXPECT_TRUE(object["big"].is_number_float());
  EXPECT_EQ(object["neg"], -1.5);
  EXPECT_EQ(object["text"], "2");
  EXPECT_FALSE(object.contains("missing"));
  // 1e308 times 1e30 overflows a double to infinity, which JSON cannot express, so the member ends
  // up null.
  EXPECT_TRUE(object["huge"].is_null());
  // The key keeps its place at the front. An object sorted by key would start with "big".
  EXPECT_EQ(object.dump().substr(0, 10), R"({"mass":2.)");  // in place
}

TEST(DangleScaleVisitor, EachRegionScalesItsOwnObjects) {
  // The first container holds a breast particle and one without a bone, the second a glute
  // particle, the third one name of each region. The third's particles have no $type and no
  // numbers, so it tests gravity alone. Of the two ellipsoids only the breast one has a local
  // transform.
  const Json graph = Json::parse(R"({"sim": {
    "$type": "x",
    "containers": [
      {"$type": "animDyngParticlesContainer", "gravityWS": 10.0, "particles": [
        {"$type": "animDyngParticle", "bone": {"name": {"$value": "l_chest_front_A_bot_out_JNT"}}, "pullForceFactor": 1.0, "damping": 1.0, "mass": 1},
        {"$type": "animDyngParticle", "pullForceFactor": 1.0, "damping": 1.0, "mass": 1}]},
      {"$type": "animDyngParticlesContainer", "gravityWS": 10.0, "particles": [
        {"$type": "animDyngParticle", "bone": {"name": {"$value": "l_leg_buttock_mscl_JNT"}}, "pullForceFactor": 1.0, "damping": 1.0, "mass": 1}]},
      {"$type": "animDyngParticlesContainer", "gravityWS": 10.0, "particles": [
        {"bone": {"name": {"$value": "r_chest_front_A_bot_out_JNT"}}},
        {"bone": {"name": {"$value": "r_leg_buttock_mscl_JNT"}}}]}],
    "limits": [
      {"$type": "animDyngConstraintEllipsoid", "bone": {"name": {"$value": "l_leg_buttock_mscl_JNT"}}, "constraintRadius": 0.02},
      {"$type": "animDyngConstraintEllipsoid", "bone": {"name": {"$value": "l_chest_front_A_bot_out_JNT"}}, "constraintRadius": 0.02,
       "ellipsoidTransformLS": {"Translation": {"X": 1, "Y": 2.0, "Z": -1.0, "W": 1.0}}}]}})");
  const DangleScale s = compute_dangle_scale(2.0f, 2.0f);
  // The square root and the quotient are computed in float and only then widened to double. The
  // comparisons below are exact, so doing this arithmetic in double would make them fail.
  const double pull = s.pull_scale, damping = std::sqrt(s.pull_scale * s.mass_scale), mass = s.mass_scale,
               gravity = s.pull_scale / s.mass_scale, radius = s.radius_scale;

  Json breasts = graph;
  visit_json_objects(breasts, scale_dangle_parameters(breast_joint_predicate, s));
  const Json& bc = breasts["sim"]["containers"];
  // One particle of the region is enough to scale the gravity of the whole container: 10 *
  // 0.088388 = 0.88388, although the second particle here has no bone.
  EXPECT_EQ(bc[0]["gravityWS"], 10.0 * gravity);
  EXPECT_EQ(bc[0]["particles"][0]["pullForceFactor"], pull);
  EXPECT_EQ(bc[0]["particles"][0]["damping"], damping);
  EXPECT_EQ(bc[0]["particles"][0]["mass"], mass);
  EXPECT_EQ(bc[0]["particles"][1], graph["sim"]["containers"][0]["particles"][1]);  // no bone
  EXPECT_EQ(bc[1], graph["sim"]["containers"][1]);                                  // glutes only
  EXPECT_EQ(bc[2]["gravityWS"], 10.0 * gravity);                                    // both regions
  const Json& bl = breasts["sim"]["limits"];
  EXPECT_EQ(bl[0], graph["sim"]["limits"][0]);
  // 0.02 * 4.472136 = 0.0894427. The offset of the ellipsoid grows by the same factor, so its
  // position keeps pace with its size.
  EXPECT_EQ(bl[1]["constraintRadius"], 0.02 * radius);
  EXPECT_EQ(bl[1]["ellipsoidTransformLS"]["Translation"]["X"], 1.0 * radius);
  EXPECT_EQ(bl[1]["ellipsoidTransformLS"]["Translation"]["Z"], -1.0 * radius);
  // W is the homogeneous part of the translation, not a distance, and must stay 1.0.
  EXPECT_EQ(bl[1]["ellipsoidTransformLS"]["Translation"]["W"], 1.0);

  // A fresh copy, because the visitor edits in place and a second pass over the same document
  // would multiply the factors.
  Json glutes = graph;
  visit_json_objects(glutes, scale_dangle_parameters(glute_joint_predicate, s));
  const Json& gc = glutes["sim"]["containers"];
  EXPECT_EQ(gc[0], graph["sim"]["containers"][0]);
  EXPECT_EQ(gc[1]["particles"][0]["mass"], mass);
  EXPECT_EQ(gc[1]["gravityWS"], 10.0 * gravity);
  EXPECT_EQ(gc[2]["gravityWS"], 10.0 * gravity);
  // an ellipsoid without a local transform gets only its radius scaled
  EXPECT_EQ(glutes["sim"]["limits"][0], (Json{{"$type", "animDyngConstraintEllipsoid"},
                                              {"bone", {{"name", {{"$value", "l_leg_buttock_mscl_JNT"}}}}},
                                              {"constraintRadius", 0.02 * radius}}));
  EXPECT_EQ(glutes["sim"]["limits"][1], graph["sim"]["limits"][1]);
}

// Multiplier 0.4 with ratio 1 makes the factors 1. The numbers are still rewritten, so the whole
// number mass 1 turns into 1.0 although its value is the same.
TEST(DangleScaleVisitor, NeutralFactorsKeepValuesButWriteFloats) {
  Json graph = Json::array({particle("l_chest_front_x")});
  visit_json_objects(graph, scale_dangle_parameters(breast_joint_predicate, compute_dangle_scale(0.4f, 1.0f)));
  EXPECT_EQ(graph[0]["mass"].dump(), "1.0");
  EXPECT_EQ(graph[0]["pullForceFactor"], 0.5);
}

TEST(DangleScaleVisitor, RegionTestSeesEveryBoneNameOnce) {
  // Static storage lets the lambda use the list without a capture. It outlives a single run of the
  // test, hence the clear.
  static std::vector<std::string> seen;
  seen.clear();
  JointNameTest record = [](std::string_view name) {
    seen.emplace_back(name);
    return false;
  };
  Json graph =
      Json::array({particle("a"), Json{{"$type", "animDyngParticle"}},
                   Json{{"$type", "animDyngConstraintEllipsoid"}, {"bone", bone("b")}},
                   Json{{"$type", "animDyngParticlesContainer"}, {"particles", Json::array({particle("c"), 5})}}});
  const DangleScale s = compute_dangle_scale(1.0f, 1.0f);
  visit_json_objects(graph, scale_dangle_parameters(record, s));
  // The walk reports "a", then an empty name for the particle without a bone, then "b". The
  // container is tested before its children: it reports "c" and an empty name for the entry 5. The
  // walk then reaches the particle "c" itself, while 5 is not an object and is not visited.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "", "b", "c", "", "c"}));
  EXPECT_FALSE(container_has_region_particle(Json{{"particles", "x"}}, breast_joint_predicate));
  EXPECT_FALSE(container_has_region_particle(Json{{"particles", Json::array()}}, breast_joint_predicate));
}

TEST(JointNames, PredicatesAreExactCaseSubstrings) {
  EXPECT_TRUE(breast_joint_predicate("l_chest_front_A_bot_out_JNT"));
  EXPECT_FALSE(breast_joint_predicate("l_Chest_Front"));
  EXPECT_TRUE(glute_joint_predicate("r_leg_buttock_mscl_JNT"));
  EXPECT_FALSE(glute_joint_predicate("Buttock"));
  EXPECT_EQ(GLUTE_JOINTS[0], "l_leg_buttock_mscl_JNT");
  EXPECT_EQ(GLUTE_JOINTS[1], "r_leg_buttock_mscl_JNT");
}

// [SECTION] Joint-chain rig

struct SourceBone {
  std::string name;
  // Json rather than an integer, so that a test can give a parent of the wrong type.
  Json parent;
};

Json source_rig(const std::vector<SourceBone>& bones, bool with_model_pose = true) {
  Json names = Json::array(), parents = Json::array(), transforms = Json::array();
  for (std::size_t i = 0; i < bones.size(); ++i) {
    names.push_back(testkit::cname(bones[i].name));
    parents.push_back(bones[i].parent);
    // The source index serves as a tag: after the rig is reduced, it tells which source row each
    // transform was copied from.
    transforms.push_back(Json{{"bone", i}});
  }
  Json root{
      {"boneNames", names}, {"boneParentIndexes", parents}, {"boneTransforms", transforms}, {"aPoseLS", transforms}};
  if (with_model_pose) root["aPoseMS"] = transforms;
  return testkit::resource_document("animRig", root);
}

Json template_rig() {
  // The template lacks parents, transforms and poses, has two stale level-of-detail entries, and
  // carries a ragdoll list that must survive.
  return testkit::resource_document("animRig", Json{{"boneNames", Json::array()},
                                                    {"levelOfDetailStartIndices", Json::array({9, 9})},
                                                    {"ragdollNames", Json::array({"keep"})}});
}

// spine lies on no path from a glute joint to the root. Dropping it moves the later bones down one
// place, so parent indexes copied without renumbering would be wrong.
const std::vector<SourceBone> kGluteSource = {
    {"root", -1}, {"spine", 0}, {"pelvis", 0}, {"l_leg_buttock_mscl_JNT", 2}, {"r_leg_buttock_mscl_JNT", 2}};

TEST(JointChainRig, KeepsTheJointsAndTheirAncestors) {
  const Json source = source_rig(kGluteSource);
  const Json template_document = template_rig();
  auto rig = build_joint_chain_rig(template_document, source, GLUTE_JOINTS);
  ASSERT_TRUE(rig.has_value()) << rig.error().debug();
  const Json& root = (*rig)["Data"]["RootChunk"];
  EXPECT_EQ(bone_name_texts(root["boneNames"]),
            (std::vector<std::string>{"root", "pelvis", "l_leg_buttock_mscl_JNT", "r_leg_buttock_mscl_JNT"}));
  // Source bones 0, 2, 3 and 4 become 0, 1, 2 and 3. The joints' parent, pelvis, thus changes from
  // 2 to 1.
  EXPECT_EQ(root["boneParentIndexes"], Json::parse("[-1, 0, 1, 1]"));
  EXPECT_EQ(root["levelOfDetailStartIndices"], Json::parse("[4, 4]"));
  // Json equality treats signed and unsigned numbers of the same value as equal, so the stored
  // type needs its own check.
  EXPECT_TRUE(root["levelOfDetailStartIndices"][0].is_number_unsigned());
  EXPECT_EQ(root["boneTransforms"], Json::parse(R"([{"bone": 0}, {"bone": 2}, {"bone": 3}, {"bone": 4}])"));
  EXPECT_EQ(root["aPoseMS"], root["boneTransforms"]);
  // template members keep their places; missing ones are appended in order
  std::vector<std::string> keys;
  for (auto it = root.begin(); it != root.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"$type", "boneNames", "levelOfDetailStartIndices", "ragdollNames",
                                            "boneTransforms", "aPoseLS", "aPoseMS", "boneParentIndexes"}));
  EXPECT_EQ(root["ragdollNames"], Json::array({"keep"}));
  EXPECT_EQ(template_document, template_rig());
}

TEST(JointChainRig, OddParentsAndMissingPoses) {
  // parents that are not signed 64-bit integers count as roots; the walk stops at a kept bone
  const std::vector<SourceBone> bones = {{"a", -1}, {"b", 3.0}, {"c", 1}, {"d", "1"}, {"e", 18446744073709551615ull},
                                         {"j1", 2}, {"j2", 2}};
  auto rig =
      build_joint_chain_rig(template_rig(), source_rig(bones, false), std::vector<std::string_view>{"j1", "j2", "e"});
  ASSERT_TRUE(rig.has_value()) << rig.error().debug();
  const Json& root = (*rig)["Data"]["RootChunk"];
  // From j1 the walk goes 5, 2, 1 and ends there, as the parent 3.0 is no integer; read as 3 it
  // would pull in "d". From j2 it stops at 2, already kept. The output follows source order, so
  // "e" comes before "j1" although it was asked for last.
  EXPECT_EQ(bone_name_texts(root["boneNames"]), (std::vector<std::string>{"b", "c", "e", "j1", "j2"}));
  EXPECT_EQ(root["boneParentIndexes"], Json::parse("[-1, 0, -1, 1, 1]"));
  // A pose the source lacks is written as an empty array, not left out.
  EXPECT_EQ(root["aPoseMS"], Json::array());
}

TEST(JointChainRig, Failures) {
  struct Case {
    const char* name;
    Json template_document;
    Json source;
    std::vector<std::string_view> joints;
    std::string text;
  };
  Json short_parents = source_rig(kGluteSource);
  // The joints sit at indexes 3 and 4, beyond these two entries, so the parent lookup must stop
  // with an error.
  short_parents["Data"]["RootChunk"]["boneParentIndexes"] = Json::array({-1, 0});
  Json no_names = source_rig(kGluteSource);
  no_names["Data"]["RootChunk"]["boneNames"] = Json::object();
  Json no_parents = source_rig(kGluteSource);
  no_parents["Data"]["RootChunk"].erase("boneParentIndexes");
  Json text_root = template_rig();
  text_root["Data"]["RootChunk"] = "x";
  const std::vector<std::string_view> glutes(GLUTE_JOINTS.begin(), GLUTE_JOINTS.end());
  const Case cases[] = {
      {"no source root", template_rig(), Json{{"Data", Json::object()}}, glutes, "rig: no root chunk"},
      {"no names", template_rig(), no_names, glutes, "rig: no bone names"},
      {"no parents", template_rig(), no_parents, glutes, "rig: no parents"},
      {"a joint missing", template_rig(), source_rig(kGluteSource), {"l_leg_buttock_mscl_JNT", "tail"}, "rig: no tail"},
      {"parents run short", template_rig(), short_parents, glutes, "rig: parent index out of range"},
      {"no template root", Json::object(), source_rig(kGluteSource), glutes, "rig: template has no root"},
      {"template root is text", text_root, source_rig(kGluteSource), glutes, "rig: template root is not an object"},
  };
  for (const Case& c : cases) {
    auto rig = build_joint_chain_rig(c.template_document, c.source, c.joints);
    ASSERT_FALSE(rig.has_value()) << c.name;
    EXPECT_EQ(rig.error(), Red4Error::format(c.text)) << c.name;
  }
}

TEST(JointChainRig, NullTemplateRootIsFilled) {
  Json null_root = template_rig();
  // A null root is filled like an empty object, while the text root above is refused. The
  // level-of-detail list gets its two entries of the bone count even with no list to replace.
  null_root["Data"]["RootChunk"] = nullptr;
  auto rig = build_joint_chain_rig(null_root, source_rig(kGluteSource), GLUTE_JOINTS);
  ASSERT_TRUE(rig.has_value());
  EXPECT_EQ((*rig)["Data"]["RootChunk"]["levelOfDetailStartIndices"], Json::parse("[4, 4]"));
}

TEST(JointChainRig, BoneNameTexts) {
  // Entries without a text $value give an empty string instead of being dropped, so positions in
  // the result still match bone indexes.
  EXPECT_EQ(bone_name_texts(Json::parse(R"([{"$value": "a"}, {"$value": 3}, "b", {}, null])")),
            (std::vector<std::string>{"a", "", "", "", ""}));
}

}  // namespace
}  // namespace tvl::red4::dangle_scale_cases
