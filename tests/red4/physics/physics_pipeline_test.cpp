// The physics edits end to end over the sample game and the WolvenKit stand-in: the breast graph
// and rigs extracted and serialised, the glute graph and rig made from them, rebuilt by the
// stand-in (whose handle check they pass) and read back; and a document whose handles were not
// laid out again, refused by that check.
#include <gtest/gtest.h>

#include "red4/physics/breast_graph.h"
#include "red4/physics/dangle_scale.h"
#include "red4/physics/joint_chain_rig.h"
#include "red4/physics/resource_json.h"
#include "red4/pipeline/json.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::red4::physics_pipeline_cases {
namespace {

namespace fs = std::filesystem;
using pipeline_test::PipelineTest;
using testkit::sample_game_test::shared_game;
using testkit::sample_game_test::shared_game_dir;

class PhysicsPipelineTest : public PipelineTest {
 protected:
  PhysicsPipelineTest() : sample{shared_game_dir(), true}, sample_ctx{ctx.cache, cli, sample} {}

  fs::path work() const { return ctx.cache / "physics_work"; }

  // A game file extracted and serialised, as the physics build loads it.
  Json load(std::string_view depot_path) {
    auto file = extract_game_file(sample_ctx, depot_path);
    EXPECT_TRUE(file.has_value()) << depot_path << ": " << file.error().debug();
    if (!file) return Json();
    auto document = serialize_to_json(sample_ctx, *file, work());
    EXPECT_TRUE(document.has_value()) << depot_path << ": " << document.error().debug();
    return document ? *document : Json();
  }

  // Rebuilt by the stand-in and read back from the bytes it wrote.
  Json rebuild(const Json& document, std::string_view name) {
    auto bytes = rebuild_from_json(sample_ctx, document, name, work());
    EXPECT_TRUE(bytes.has_value()) << name << ": " << bytes.error().debug();
    if (!bytes) return Json();
    auto parsed =
        testkit::parse_resource(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    EXPECT_TRUE(parsed.has_value()) << name;
    return parsed ? *parsed : Json();
  }

  GameInstall sample;
  PipelineContext sample_ctx;
};

// Every object of a "$type" in the document, in document order.
std::vector<Json> objects_of_type(const Json& document, std::string_view type) {
  std::vector<Json> found;
  walk_json_values(document, [&](const Json& value) {
    if (value.is_object() && value.contains("$type") && value["$type"] == type) found.push_back(value);
    return true;
  });
  return found;
}

std::string bone_of(const Json& object) { return object["bone"]["name"]["$value"].get<std::string>(); }

TEST_F(PhysicsPipelineTest, GluteGraphAndRigAreMadeFromTheGameFilesAndRebuilt) {
  const Json breast_graph = load(testkit::kSampleBreastGraph);
  const Json breast_rig = load(testkit::kSampleBreastRig);
  const Json body_rig = load(testkit::kSampleFemaleDeformationRig);

  auto glute_graph = rewrite_breast_graph(breast_graph, GLUTE_JOINTS);
  ASSERT_TRUE(glute_graph.has_value()) << glute_graph.error().debug();
  const DangleScale scale = compute_dangle_scale(1.0f, 1.0f);
  visit_json_objects(*glute_graph, scale_dangle_parameters(glute_joint_predicate, scale));
  auto glute_rig = build_joint_chain_rig(breast_rig, body_rig, GLUTE_JOINTS);
  ASSERT_TRUE(glute_rig.has_value()) << glute_rig.error().debug();

  const Json graph = rebuild(*glute_graph, "glutes.animgraph");
  const Json rig = rebuild(*glute_rig, "glutes.rig");

  // two particles and two ellipsoid limits on the buttock joints, scaled for the glutes
  const std::vector<Json> particles = objects_of_type(graph, "animDyngParticle");
  const std::vector<Json> limits = objects_of_type(graph, "animDyngConstraintEllipsoid");
  ASSERT_EQ(particles.size(), 2u);
  ASSERT_EQ(limits.size(), 2u);
  const double pull = scale.pull_scale, damping = std::sqrt(scale.pull_scale * scale.mass_scale);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(bone_of(particles[i]), GLUTE_JOINTS[i]);
    EXPECT_EQ(particles[i]["pullForceFactor"], 16.0 * pull);
    EXPECT_EQ(particles[i]["damping"], 16.0 * damping);
    EXPECT_EQ(particles[i]["mass"], 1.0);
    EXPECT_EQ(bone_of(limits[i]), GLUTE_JOINTS[i]);
    EXPECT_EQ(limits[i]["constraintRadius"], static_cast<double>(0.02f) * static_cast<double>(scale.radius_scale));
    EXPECT_EQ(limits[i]["ellipsoidTransformLS"]["Translation"]["X"], 0.0);
  }
  const std::vector<Json> containers = objects_of_type(graph, "animDyngParticlesContainer");
  ASSERT_EQ(containers.size(), 2u);
  for (const Json& container : containers) {
    // the second Dangle node, below the extender, keeps its empty container as it was
    const double gravity = container["particles"].empty()
                               ? static_cast<double>(9.8f)
                               : static_cast<double>(9.8f) * static_cast<double>(scale.pull_scale / scale.mass_scale);
    EXPECT_EQ(container["gravityWS"], gravity);
  }
  EXPECT_TRUE(objects_of_type(graph, "animDyngConstraintCone").empty());
  EXPECT_TRUE(objects_of_type(graph, "animCollisionRoundedShape").empty());

  // exactly the buttock joints and their ancestors, in the body rig's order
  const Json& root = rig["Data"]["RootChunk"];
  EXPECT_EQ(bone_name_texts(root["boneNames"]),
            (std::vector<std::string>{"Root", "Hips", "LeftUpLeg", "RightUpLeg", "l_leg_buttock_mscl_JNT",
                                      "r_leg_buttock_mscl_JNT"}));
  EXPECT_EQ(root["boneParentIndexes"], Json::parse("[-1, 0, 1, 1, 2, 3]"));
  EXPECT_EQ(root["levelOfDetailStartIndices"], Json::parse("[6, 6]"));
  const Json& source = body_rig["Data"]["RootChunk"];
  const std::vector<std::string> source_names = bone_name_texts(source["boneNames"]);
  const auto buttock =
      std::find(source_names.begin(), source_names.end(), "l_leg_buttock_mscl_JNT") - source_names.begin();
  EXPECT_EQ(root["boneTransforms"][4], source["boneTransforms"][buttock]);
  EXPECT_EQ(root["aPoseMS"][4], source["aPoseMS"][buttock]);
  EXPECT_EQ(root["distanceCategoryToLodMap"], breast_rig["Data"]["RootChunk"]["distanceCategoryToLodMap"]);
  EXPECT_EQ(standin.runs("convert"), 5u);
}

// A graph whose reference comes before its definition: what an edit leaves when it skips
// normalize_handles.
Json unlaid_graph() {
  return testkit::resource_document(
      "animAnimGraph",
      {{"nodesToInit", Json::array({testkit::handle_ref("5")})},
       {"rootNode", {{"HandleId", "5"}, {"Data", {{"$type", "animAnimNode_Root"}, {"nodes", Json::array()}}}}}});
}

TEST_F(PhysicsPipelineTest, StandinRefusesHandlesOutOfOrder) {
  auto refused = rebuild_from_json(sample_ctx, unlaid_graph(), "unlaid.animgraph", work());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Red4Error::Kind::Tool);
  EXPECT_EQ(refused.error().command(), "convert");
  EXPECT_TRUE(refused.error().text().starts_with("unlaid.animgraph was not rebuilt\n")) << refused.error().text();
  EXPECT_NE(refused.error().text().find("could not rebuild"), std::string::npos) << refused.error().text();
  EXPECT_NE(refused.error().text().find("handle 5 is referenced before its definition"), std::string::npos)
      << refused.error().text();
  EXPECT_FALSE(fs::exists(work() / "unlaid.animgraph"));

  // a handle defined twice is refused too
  Json twice = unlaid_graph();
  twice["Data"]["RootChunk"]["nodesToInit"][0] = twice["Data"]["RootChunk"]["rootNode"];
  auto doubled = rebuild_from_json(sample_ctx, twice, "twice.animgraph", work());
  ASSERT_FALSE(doubled.has_value());
  EXPECT_NE(doubled.error().text().find("handle 5 is defined twice"), std::string::npos) << doubled.error().text();

  // laid out again, the same document is rebuilt
  Json laid = unlaid_graph();
  normalize_handles(laid, {});
  EXPECT_EQ(dump_compact(laid["Data"]["RootChunk"]["rootNode"]), R"({"HandleRefId":"5"})");
  EXPECT_TRUE(rebuild_from_json(sample_ctx, laid, "unlaid.animgraph", work()).has_value());
}

TEST_F(PhysicsPipelineTest, LenientStandinFailsTheRunOnHandlesOutOfOrder) {
  testkit::WolvenKitControl control;
  control.profile = testkit::WolvenKitProfile::Lenient;
  standin.control(control);
  auto refused = rebuild_from_json(sample_ctx, unlaid_graph(), "unlaid.animgraph", work());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Red4Error::Kind::Tool);
  EXPECT_EQ(refused.error().command(), "convert");
  EXPECT_NE(refused.error().text().find("handle 5 is referenced before its definition"), std::string::npos)
      << refused.error().text();
}

}  // namespace
}  // namespace tvl::red4::physics_pipeline_cases
