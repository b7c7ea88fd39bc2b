// The pipeline over the sample game and the WolvenKit stand-in: game bodies of realistic size
// extracted and exported once, their morphtargets, the game's walk, and workers sharing the
// cache while they take out the same body.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "red4/pipeline/mesh.h"
#include "red4/shared_types.h"
#include "red4/anim/walk_loader.h"
#include "testkit/lib/sample_game.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

// Each file's cases sit in a namespace of their own: the folder compiles as one unit.
namespace tvl::red4::pipeline_test::sample_game_cases {
namespace {

using testkit::sample_game_test::shared_game;
using testkit::sample_game_test::shared_game_dir;

// The cases lean on these positions in GAME_BODIES: entry 0 has a morphtarget in the sample game
// and entry 3 has none. Reordering the table changes what they test.
const std::string_view kFemaleBody = GAME_BODIES[0].depot_path;
const std::string_view kMaleBody = GAME_BODIES[3].depot_path;

// Compared as a whole list, so wording and order both count: extraction reports first, export
// second. A call answered from the cache leaves the list empty.
const std::vector<std::string> kColdTexts = {
    "Extracting mesh from game archives (WolvenKit unbundle)... This may take a while on the first run.",
    "Exporting mesh to glTF (WolvenKit export)... This may take a while on the first run."};

class SampleGamePipelineTest : public PipelineTest {
 protected:
  // The context keeps the fixture's cache and cli and swaps the game install, so extracted() and
  // leftovers() still look in the right place. Members are initialised in declaration order, so
  // sample has to stay above sample_ctx, which is built from it.
  SampleGamePipelineTest() : sample{shared_game_dir(), true}, sample_ctx{ctx.cache, cli, sample} {}

  GameInstall sample;
  PipelineContext sample_ctx;
};

TEST_F(SampleGamePipelineTest, BodyIsExtractedAndExportedOnceThenServedFromTheCache) {
  auto cold = export_mesh_cached(sample_ctx, kFemaleBody, recorder());
  ASSERT_TRUE(cold.has_value()) << cold.error().debug();
  EXPECT_EQ(standin.runs("unbundle"), 1u);
  EXPECT_EQ(standin.runs("export"), 1u);
  EXPECT_EQ(statuses, kColdTexts);
  auto mesh = load_exported_mesh(*cold);
  ASSERT_TRUE(mesh.has_value()) << mesh.error().debug();
  // The body may be split into several primitives, so the size check needs their sum.
  size_t vertices = 0;
  for (const GlbPrimitive& primitive : mesh->primitives) vertices += primitive.vertex_count();
  EXPECT_GT(vertices, 10'000u);
  EXPECT_EQ(read_text(cold->mesh), shared_game().game.find(kFemaleBody)->bytes);

  statuses.clear();
  auto warm = export_mesh_cached(sample_ctx, kFemaleBody, recorder());
  ASSERT_TRUE(warm.has_value());
  // runs() without a command counts both steps: one unbundle and one export from the cold call,
  // and none added by the warm one.
  EXPECT_EQ(standin.runs(), 2u);
  EXPECT_TRUE(statuses.empty());

  // a damaged .glb costs one export, a damaged .mesh both steps
  std::ofstream(cold->glb, std::ios::app) << '\0';
  // The .mesh is still intact, so unbundle stays at 1 while export goes from 1 to 2.
  ASSERT_TRUE(export_mesh_cached(sample_ctx, kFemaleBody, recorder()).has_value());
  EXPECT_EQ(standin.runs("unbundle"), 1u);
  EXPECT_EQ(standin.runs("export"), 2u);
  // The .glb is derived from the .mesh, so replacing a broken .mesh also forces a new export:
  // unbundle goes to 2 and export to 3.
  std::ofstream(cold->mesh, std::ios::trunc) << "CR";
  ASSERT_TRUE(export_mesh_cached(sample_ctx, kFemaleBody, recorder()).has_value());
  EXPECT_EQ(standin.runs("unbundle"), 2u);
  EXPECT_EQ(standin.runs("export"), 3u);
  EXPECT_EQ(warnings().size(), 2u);
}

TEST_F(SampleGamePipelineTest, FemaleMorphtargetIsFoundAndTheMaleOneRememberedMissing) {
  auto female = extract_game_morphtarget(sample_ctx, kFemaleBody);
  ASSERT_TRUE(female.has_value()) << female.error().debug();
  // Two layers: the outer result tells whether the lookup failed, the inner optional whether the
  // game has a morphtarget. A missing one is a success holding nullopt.
  ASSERT_TRUE(female->has_value());
  EXPECT_EQ(read_text(**female), shared_game().game.find(testkit::kSampleFemaleMorphtarget)->bytes);

  auto male = extract_game_morphtarget(sample_ctx, kMaleBody);
  ASSERT_TRUE(male.has_value()) << male.error().debug();
  EXPECT_EQ(*male, std::nullopt);
  // This marker file is what lets the repeated male lookup below answer without another run.
  EXPECT_TRUE(fs::is_regular_file(extracted("base\\characters\\common\\player_base_bodies\\player_man_average\\"
                                            "t0_000_pma_base__full.morphtarget.none")));
  const size_t runs = standin.runs();
  EXPECT_EQ(extract_game_morphtarget(sample_ctx, kMaleBody).value(), std::nullopt);
  EXPECT_EQ(extract_game_morphtarget(sample_ctx, kFemaleBody).value(), *female);
  EXPECT_EQ(standin.runs(), runs);
}

TEST_F(SampleGamePipelineTest, GameWalkLoadsForEveryRigAndIsCached) {
  // The order must match the first index of kWalkSources, because the loop uses one counter for
  // both arrays.
  const std::string_view bodies[] = {kFemaleBody, kMaleBody, GAME_BODIES[13].depot_path};
  for (size_t rig = 0; rig < std::size(bodies); ++rig) {
    SCOPED_TRACE(bodies[rig]);
    auto walk = load_walk_animation(sample_ctx, bodies[rig], recorder());
    ASSERT_TRUE(walk.has_value()) << walk.error().debug();
    EXPECT_EQ(walk->source, kWalkSources[rig][0]);
    EXPECT_GT(walk->animation.duration, 0.0f);
    EXPECT_TRUE(walk->animation.root_motion.has_value());
  }
  EXPECT_EQ(standin.runs(), 6u);
  statuses.clear();
  ASSERT_TRUE(load_walk_animation(sample_ctx, kFemaleBody, recorder()).has_value());
  EXPECT_EQ(standin.runs(), 6u);
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(warnings(kAnimLogTarget).empty());
}

TEST_F(SampleGamePipelineTest, WalkComesFromTheSecondCandidateWhenTheFirstIsMissing) {
  // the sample game with the woman's walk moved to her second candidate's path
  testkit::SampleGameOptions options;
  options.phantom_liberty = false;
  auto game = testkit::build_sample_game(options);
  ASSERT_TRUE(game.has_value()) << game.error();
  const WalkSource first = kWalkSources[0][0], second = kWalkSources[0][1];
  bool moved = false;
  for (testkit::SampleArchive& archive : game->archives)
    for (testkit::SampleFile& file : archive.files)
      if (file.depot_path == first.path) {
        file.depot_path = std::string(second.path);
        moved = true;
      }
  // Guards the setup: if no file had the first candidate's path, the later checks would fail for a
  // reason unrelated to the loader.
  ASSERT_TRUE(moved);
  // The altered game goes into this test's own tree and is read through ctx. The shared sample
  // game behind sample_ctx stays unchanged for the other cases.
  ASSERT_TRUE(testkit::write_sample_game(tree.game(), *game).has_value());

  auto walk = load_walk_animation(ctx, kFemaleBody, recorder());
  ASSERT_TRUE(walk.has_value()) << walk.error().debug();
  EXPECT_EQ(walk->source, second);
  const std::vector<std::string> warned = warnings(kAnimLogTarget);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].starts_with(fmt::format("walk {}: ", walk_source_label(first)))) << warned[0];
}

TEST_F(SampleGamePipelineTest, TwoWorkersTakingOutTheSameBodyBothSucceedWithOneWholeFile) {
  slow_runs(100);  // the two workers' runs overlap
  // Each worker writes its own slot and the slots are read after join(), so no lock is needed. The
  // lambda copies i because the loop changes it while the threads run, and {} replaces recorder()
  // so the threads don't both append to statuses.
  std::optional<Red4Result<ExportedMesh>> results[2];
  std::thread workers[2];
  for (int i = 0; i < 2; ++i) workers[i] = std::thread([&, i] { results[i] = export_mesh_cached(sample_ctx, kFemaleBody, {}); });
  for (std::thread& worker : workers) worker.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result->has_value()) << (*result).error().debug();
    EXPECT_TRUE(load_exported_mesh(**result).has_value());
  }
  EXPECT_EQ(read_text(extracted(kFemaleBody)), shared_game().game.find(kFemaleBody)->bytes);
  // The exact set also rules out temporary or partial files left beside the finished pair.
  const std::set<std::string> files = files_below(extracted(kFemaleBody).parent_path());
  EXPECT_EQ(files, (std::set<std::string>{"t0_000_pwa_base__full.glb", "t0_000_pwa_base__full.mesh"}));
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace tvl::red4::pipeline_test::sample_game_cases
