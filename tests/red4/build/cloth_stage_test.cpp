// The cloth stage over the sample game and the WolvenKit stand-in: which refit garments are
// candidates, the layouts written back into their refit glTF files (and passing the Khronos
// validator), a garment that hangs tight left byte for byte, the cloth build run also over no
// layout, the order of the failure texts, and the fixed layout parameters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/refit/refit_target.h"
#include "red4/build/cloth_stage.h"
#include "red4/cloth/cloth_layout.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/mesh.h"
#include "red4/pipeline/refit_garments.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/sample_game_builder.h"
#include "testkit/lib/sample_game_cloth.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::red4 {
namespace cloth_stage_test {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testkit::sample_game_test::shared_game_dir;

const std::string kTankTop =
    "base\\characters\\garment\\player_equipment\\torso\\t1_001_tank__basic\\t1_001_pwa_tank__basic.mesh";
const std::string kShoes =
    "base\\characters\\garment\\citizen_casual\\feet\\s1_002_shoes__sneaker\\s1_002_pwa_shoes__sneaker.mesh";
const std::string kFlaredSkirt(testkit::kSampleFlaredSkirt);

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Female V's body, 2 % wider, as the refit target and its merged shaped positions.
struct FittedBody {
  refit::RefitTarget target;
  std::vector<glm::vec3> positions;
};

// A cloth builder that records its calls and answers with `not_drawn`.
struct RecordingBuilder {
  std::vector<std::vector<std::string>> calls;  // the depot paths of each call's layouts
  std::vector<std::string> not_drawn;

  ClothPhysicsBuilder builder() {
    return [this](const PipelineContext&, bool, float, std::span<const GarmentClothLayout> garments,
                  std::span<const GarmentEntity>, const StatusFn&) -> Red4Result<ClothBuildResult> {
      std::vector<std::string> paths;
      for (const GarmentClothLayout& garment : garments) paths.push_back(garment.depot_path);
      calls.push_back(std::move(paths));
      return ClothBuildResult{{}, not_drawn};
    };
  }
};

class ClothStageTest : public pipeline_test::PipelineTest {
 protected:
  ClothStageTest() : sample{shared_game_dir(), true}, sample_ctx{ctx.cache, cli, sample} {}

  void SetUp() override {
    PipelineTest::SetUp();
    real_profile();
  }

  const FittedBody& body() {
    if (!body_) {
      auto exported = export_mesh_cached(sample_ctx, GAME_BODIES[0].depot_path, {});
      EXPECT_TRUE(exported.has_value());
      auto mesh = load_exported_mesh(*exported);
      EXPECT_TRUE(mesh.has_value());
      const std::vector<Submesh> submeshes = glb_submeshes(*mesh);
      MorphedPositions shaped;
      for (const Submesh& submesh : submeshes) {
        shaped.push_back(submesh.positions);
        for (glm::vec3& p : shaped.back()) p *= glm::vec3(1.02f, 1.02f, 1.0f);
      }
      RefitBody merged = merge_body_submeshes(submeshes, shaped, top_lod_mask(*mesh));
      auto target = refit::build_refit_target(merged.base_positions, merged.shaped_positions, merged.indices);
      EXPECT_TRUE(target.has_value());
      body_ = FittedBody{std::move(*target), merged.shaped_positions};
    }
    return *body_;
  }

  // The game garments refit onto the body into the work folder, in order.
  std::vector<RefitOutput> refit(const std::vector<std::string>& depot_paths) {
    std::vector<GarmentFile> files;
    for (const std::string& depot_path : depot_paths) {
      auto exported = export_mesh_cached(sample_ctx, depot_path, {});
      EXPECT_TRUE(exported.has_value()) << depot_path;
      files.push_back({depot_path, exported->mesh, exported->glb});
    }
    RefitBatch batch = refit_garments_parallel(files, body().target, {}, true, ctx.cache / "refit", {});
    EXPECT_TRUE(batch.errors.empty());
    return batch.outputs;
  }

  BuildResult<WardrobeCloth> stage(std::span<const RefitOutput> garments, const ClothPhysicsBuilder& builder) {
    const ClothStageInput input{VGroup::Female, 0.5f, garments, body().target, body().positions};
    return lay_out_wardrobe_cloth(sample_ctx, input, recorder(), builder);
  }

  GameInstall sample;
  PipelineContext sample_ctx;
  std::optional<FittedBody> body_;
};

TEST_F(ClothStageTest, LooseGarmentsGetTheirBonesAndATightOneKeepsItsFile) {
  const std::vector<RefitOutput> garments = refit({kFlaredSkirt, kTankTop, kShoes});
  ASSERT_EQ(garments.size(), 3u);
  const std::string skirt_before = file_bytes(garments[0].refit_glb);
  const std::string tank_before = file_bytes(garments[1].refit_glb);
  const std::string shoes_before = file_bytes(garments[2].refit_glb);
  auto skirt_mesh = read_glb_mesh_file(garments[0].refit_glb);
  ASSERT_TRUE(skirt_mesh.has_value());
  const std::size_t skirt_joints = skin_joint_names(*skirt_mesh).size();

  auto cloth = stage(garments, build_cloth_physics);
  ASSERT_TRUE(cloth.has_value()) << cloth.error().chain_text();

  // skirt and tank top are candidates, the shoes are not; only the skirt hangs loose
  EXPECT_THAT(statuses, ::testing::Contains("Laying out cloth for 2 garments..."));
  EXPECT_THAT(infos("tavrel::app::build"), ElementsAre("cloth: 1 of 3 refit garments hang loose (intensity 0.5)"));
  EXPECT_TRUE(cloth->failures.empty());
  ASSERT_EQ(cloth->per_garment.size(), 1u);
  ASSERT_TRUE(cloth->per_garment.contains(kFlaredSkirt));
  const std::uint64_t bones = cloth->per_garment.at(kFlaredSkirt);
  EXPECT_GT(bones, 0u);

  // the skirt's file holds the bones after its own joints; the others are untouched
  EXPECT_NE(file_bytes(garments[0].refit_glb), skirt_before);
  auto rewritten = read_glb_mesh_file(garments[0].refit_glb);
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error().display();
  EXPECT_EQ(skin_joint_names(*rewritten).size(), skirt_joints + bones);
  EXPECT_EQ(file_bytes(garments[1].refit_glb), tank_before);
  EXPECT_EQ(file_bytes(garments[2].refit_glb), shoes_before);

  // the cloth build's rig and graph for the skirt, and its entity
  std::vector<std::string> files;
  for (const ExtraFile& file : cloth->cloth) files.push_back(file.depot_path);
  EXPECT_THAT(files, ::testing::Contains(::testing::EndsWith(".rig")));
  EXPECT_THAT(files, ::testing::Contains(::testing::EndsWith(".animgraph")));
  EXPECT_THAT(files, ::testing::Contains(::testing::EndsWith(".ent")));

  const testkit::ConfigRunResult validated = testkit::run_captured(
      {"node", std::string(CORVANE_SOURCE_DIR) + "/tests/red4/glb/validate_glb.js", garments[0].refit_glb.string()});
  EXPECT_EQ(validated.status, 0) << validated.out;
  EXPECT_NE(validated.out.find(": 0 errors"), std::string::npos) << validated.out;
}

TEST_F(ClothStageTest, NoCandidateStillRunsTheClothBuildOverNoLayout) {
  const std::vector<RefitOutput> garments = refit({kShoes});
  RecordingBuilder builder;
  const std::size_t before = standin.calls().size();
  auto cloth = stage(garments, builder.builder());
  const std::size_t stage_runs = standin.calls().size() - before;
  ASSERT_TRUE(cloth.has_value()) << cloth.error().chain_text();
  EXPECT_THAT(statuses, ::testing::Contains("Laying out cloth for 0 garments..."));
  EXPECT_THAT(statuses, ::testing::Not(::testing::Contains(::testing::StartsWith("Laying out cloth for 1"))));
  EXPECT_THAT(infos("tavrel::app::build"), ElementsAre("cloth: 0 of 1 refit garments hang loose (intensity 0.5)"));
  ASSERT_EQ(builder.calls.size(), 1u);
  EXPECT_TRUE(builder.calls[0].empty());
  EXPECT_TRUE(cloth->per_garment.empty());
  EXPECT_TRUE(cloth->failures.empty());

  // the real build over no layout: nothing written, no run beyond the stage's own reads
  const std::size_t runs = standin.calls().size();
  auto real = stage(garments, build_cloth_physics);
  ASSERT_TRUE(real.has_value()) << real.error().chain_text();
  EXPECT_TRUE(real->cloth.empty());
  EXPECT_LE(standin.calls().size() - runs, stage_runs);
}

TEST_F(ClothStageTest, LayoutFailuresComeFirstThenTheGarmentsNoEntityDraws) {
  std::vector<RefitOutput> garments = refit({kFlaredSkirt, std::string(testkit::kSamplePleatedSkirt), kTankTop});
  ASSERT_EQ(garments.size(), 3u);
  // the pleated skirt's refit file is no glTF any more
  std::ofstream(garments[1].refit_glb, std::ios::binary | std::ios::trunc) << "not a glTF binary";
  RecordingBuilder builder;
  builder.not_drawn = {"base\\b.mesh", "base\\a.mesh"};
  auto cloth = stage(garments, builder.builder());
  ASSERT_TRUE(cloth.has_value()) << cloth.error().chain_text();
  ASSERT_EQ(cloth->failures.size(), 3u);
  EXPECT_THAT(cloth->failures[0], ::testing::StartsWith(std::string(testkit::kSamplePleatedSkirt) + ": cloth: "));
  EXPECT_EQ(cloth->failures[1], "base\\b.mesh: cloth: no entity draws it");
  EXPECT_EQ(cloth->failures[2], "base\\a.mesh: cloth: no entity draws it");
  // the layouts that were made still reach the build and the per-garment map
  ASSERT_EQ(builder.calls.size(), 1u);
  EXPECT_THAT(builder.calls[0], ElementsAre(kFlaredSkirt));
  EXPECT_TRUE(cloth->per_garment.contains(kFlaredSkirt));
}

TEST_F(ClothStageTest, AFailedEntityListingEndsTheStage) {
  body();
  fail_runs("unbundle", 1, "no archives");
  const std::vector<RefitOutput> none;
  RecordingBuilder builder;
  auto cloth = stage(none, builder.builder());
  ASSERT_FALSE(cloth.has_value());
  EXPECT_TRUE(builder.calls.empty());
}

// A garment entity of the sample's kind showing each mesh (skinned unless told otherwise).
std::vector<GarmentEntity> entities_drawing(std::vector<testkit::EntityMeshComponent> meshes) {
  std::vector<GarmentEntity> entities;
  for (const testkit::EntityMeshComponent& mesh : meshes)
    entities.push_back({"base\\e" + std::to_string(entities.size()) + ".ent",
                        testkit::garment_entity_document(std::span(&mesh, 1))});
  return entities;
}

TEST(ClothCandidates, ALooseNameAndAnEntityDrawingIt) {
  const std::string folder = "base\\characters\\garment\\test\\";
  const struct {
    std::string file;
    bool drawn;
    bool candidate;
  } cases[] = {
      {"l0_001_pwa_skirt__short.mesh", true, true},        // a legs garment with a loose word
      {"l0_002_pwa_skirt_pants__combo.mesh", true, false}, // pants win over skirt
      {"t1_003_pwa_shirt__plain.mesh", true, true},        // a plain torso garment
      {"t1_004_pwa_shirt__full.mesh", true, false},        // "full" without a loose word
      {"t1_005_pwa_coat__full.mesh", true, true},          // "full" with one
      {"h2_006_pwa_hood__loose.mesh", true, false},        // head garments never
      {"s1_007_pwa_skirt__wrap.mesh", true, false},        // feet garments never
      {"l1_008_pwa_skirt__mini.mesh", false, false},       // no entity draws it
  };
  std::vector<testkit::EntityMeshComponent> drawn;
  for (const auto& c : cases)
    if (c.drawn) drawn.push_back({folder + c.file, true, true});
  // an unskinned component does not count; a path written with "/" and capitals does
  drawn.push_back({folder + "l1_009_pwa_skirt__rigid.mesh", false, true});
  drawn.push_back({"BASE/characters/garment/test/L1_010_pwa_skirt__upper.mesh", true, true});
  const std::vector<GarmentEntity> entities = entities_drawing(drawn);
  for (const auto& c : cases) EXPECT_EQ(is_cloth_candidate(folder + c.file, entities), c.candidate) << c.file;
  EXPECT_FALSE(is_cloth_candidate(folder + "l1_009_pwa_skirt__rigid.mesh", entities));
  EXPECT_TRUE(is_cloth_candidate(folder + "l1_010_pwa_skirt__upper.mesh", entities));
  EXPECT_FALSE(is_cloth_candidate(folder + "l0_001_pwa_skirt__short.mesh", {}));
}

TEST(ClothLayoutParamsTest, TheDefaultsAreTheFixedValues) {
  const ClothLayoutParams params;
  const std::uint64_t counts[] = {params.min_core_vertices, params.min_low_vertices, params.min_chains,
                                  params.sectors,           params.min_sector_vertices, params.min_segments,
                                  params.max_segments,      params.skin_particles};
  EXPECT_THAT(counts, ElementsAre(60u, 60u, 3u, 12u, 10u, 2u, 7u, 4u));
  const float lengths[] = {params.hang_start,  params.hang_full,      params.above_hips, params.min_drop,
                           params.below_thigh, params.segment_length, params.clearance};
  EXPECT_THAT(lengths, ElementsAre(0.015f, 0.05f, 0.12f, 0.1f, 0.15f, 0.1f, 0.01f));
  static_assert(sizeof(ClothLayoutParams) == 8 * sizeof(std::uint64_t) + 7 * sizeof(float) + 4,
                "fifteen fields: eight counts and seven lengths (and the padding after them)");
}

}  // namespace cloth_stage_test
}  // namespace tvl::red4
