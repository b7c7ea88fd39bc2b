// Garment entities of a body kind: extracted and serialised once, read from the cache after,
// broken entities left out without a run each, and a JSON damaged later made again once.
#include <gtest/gtest.h>

#include <fstream>

#include "red4/pipeline/garment_ents.h"
#include "red4/pipeline/garments.h"
#include "testkit/lib/sample_game.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

// Each file's cases sit in a namespace of their own: the folder compiles as one unit.
namespace tvl::red4::pipeline_test::garment_ents_cases {
namespace {

using testkit::sample_game_test::shared_game;
using testkit::sample_game_test::shared_game_dir;

const std::string kTop = "base\\characters\\garment\\citizen\\torso\\t1_100_pwa_top.ent";
const std::string kSkirt = "ep1\\characters\\garment\\citizen\\legs\\l1_100_pwa_skirt.ent";
const std::string kBroken = "base\\characters\\garment\\citizen\\torso\\t1_101_pwa_broken.ent";
const std::string kMale = "base\\characters\\garment\\citizen\\torso\\t1_100_pma_top.ent";

std::string entity_resource(std::string_view name) {
  return testkit::resource_bytes(testkit::resource_document("entEntityTemplate", {{"name", testkit::cname(name)}}));
}

std::vector<std::string> depot_paths(const std::vector<GarmentEntity>& entities) {
  std::vector<std::string> out;
  for (const GarmentEntity& entity : entities) out.push_back(entity.depot_path);
  return out;
}

class GarmentEntitiesTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    real_profile();
  }
  fs::path kind_folder(std::string_view kind) const { return ctx.cache / kGarmentEntsFolder / kind; }
  // The CLI's JSON of a feminine entity.
  fs::path json_of(std::string_view depot_path) const {
    return depot_to_local_path(kind_folder("pwa"), depot_path) += ".json";
  }
};

TEST_F(GarmentEntitiesTest, SampleEntitiesAreExtractedOnceAndTheKindsStayApart) {
  const GameInstall sample{shared_game_dir(), true};
  const PipelineContext sample_ctx{ctx.cache, cli, sample};
  std::vector<std::string> expected;
  for (const testkit::SampleArchive& archive : shared_game().game.archives)
    if (!archive.path.starts_with("archive/pc/mod") && !archive.path.starts_with("mods/"))
      for (const testkit::SampleFile& file : archive.files)
        if ((file.depot_path.starts_with("base\\characters\\garment\\") ||
             file.depot_path.starts_with("ep1\\characters\\garment\\")) &&
            file.depot_path.ends_with(".ent") && file.depot_path.find("_pwa_") != std::string::npos)
          expected.push_back(file.depot_path);
  std::sort(expected.begin(), expected.end());
  ASSERT_GE(expected.size(), 4u);

  auto pwa = list_garment_entities(sample_ctx, true, recorder());
  ASSERT_TRUE(pwa.has_value()) << pwa.error().debug();
  EXPECT_EQ(depot_paths(*pwa), expected);
  EXPECT_EQ(statuses, (std::vector<std::string>{first_run_text(kExtractGarmentEntitiesStage),
                                                fmt::format("Reading {} garment entities (WolvenKit convert)...",
                                                            expected.size())}));
  for (const GarmentEntity& entity : *pwa)
    EXPECT_EQ(entity.json, testkit::sample_game_test::document_of(shared_game().game, entity.depot_path));
  // the unbundle filter: every .ent in base's or ep1's characters\garment\ holding "_pwa_"
  EXPECT_EQ(read_text(kind_folder("pwa") / kGarmentEntityMarker),
            "^(base|ep1)\\\\characters\\\\garment\\\\.*_pwa_.*\\.ent$");

  statuses.clear();
  const std::set<std::string> pwa_files = files_below(kind_folder("pwa"));
  auto male = list_garment_entities(sample_ctx, false, {});
  ASSERT_TRUE(male.has_value()) << male.error().debug();
  EXPECT_FALSE(male->empty());
  for (const GarmentEntity& entity : *male) EXPECT_NE(entity.depot_path.find("_pma_"), std::string::npos);
  EXPECT_EQ(files_below(kind_folder("pwa")), pwa_files);

  auto warm = list_garment_entities(sample_ctx, true, recorder());
  ASSERT_TRUE(warm.has_value());
  EXPECT_EQ(depot_paths(*warm), expected);
  EXPECT_EQ(standin.runs(), 4u);
  EXPECT_TRUE(statuses.empty());
}

TEST_F(GarmentEntitiesTest, BrokenEntityIsLeftOutAtOnceAndAJsonDamagedLaterIsMadeAgainOnce) {
  game_files({testkit::rdar_file(kTop, entity_resource("top")), testkit::rdar_file(kBroken, "CR2W{\"Data\":"),
              testkit::rdar_file(kMale, entity_resource("male"))});
  // the expansion's entity lies in the ep1 folder
  ASSERT_TRUE(testkit::write_rdar(tree.game() / "archive/pc/ep1/ep1_1_gamedata.archive",
                                  {testkit::rdar_file(kSkirt, entity_resource("skirt"))})
                  .has_value());
  const GameInstall with_ep1{tree.game(), true};
  const PipelineContext ep1_ctx{ctx.cache, cli, with_ep1};

  // the CLI leaves an empty JSON for the broken entity and exits 0: the folder's one run said
  // all there is, so the broken JSON goes without a conversion of its own
  auto entities = list_garment_entities(ep1_ctx, true, {});
  ASSERT_TRUE(entities.has_value()) << entities.error().debug();
  EXPECT_EQ(depot_paths(*entities), (std::vector<std::string>{kTop, kSkirt}));
  EXPECT_EQ(standin.runs("convert"), 1u);
  const std::vector<std::string> warned = warnings();
  ASSERT_FALSE(warned.empty());
  EXPECT_TRUE(warned.back().starts_with(kBroken + ": WolvenKit CLI `convert` failed: ")) << warned.back();
  EXPECT_NE(warned.back().find("t1_101_pwa_broken.ent was not serialized"), std::string::npos) << warned.back();
  EXPECT_FALSE(fs::exists(json_of(kBroken)));
  EXPECT_TRUE(fs::is_regular_file(kind_folder("pwa") / kGarmentEntityMarker));

  // the next call reads the cache only: the broken entity stays out without a run
  ASSERT_EQ(depot_paths(list_garment_entities(ep1_ctx, true, {}).value()), (std::vector<std::string>{kTop, kSkirt}));
  EXPECT_EQ(standin.runs(), 2u);

  // a JSON damaged after the extraction is made again from its entity
  std::ofstream(json_of(kTop), std::ios::trunc) << "{\"Header\": ";
  auto repaired = list_garment_entities(ep1_ctx, true, {});
  ASSERT_TRUE(repaired.has_value());
  EXPECT_EQ(depot_paths(*repaired), (std::vector<std::string>{kTop, kSkirt}));
  EXPECT_EQ(standin.runs("convert"), 2u);
  EXPECT_EQ(repaired->front().json, entities->front().json);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(GarmentEntitiesTest, NothingExtractedOrSerializedFailsWithoutAMarker) {
  game_files({testkit::rdar_file(kMale, entity_resource("male"))});
  auto none = list_garment_entities(ctx, true, recorder());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().command(), "unbundle");
  EXPECT_TRUE(none.error().text().starts_with("no garment entities were found")) << none.error().text();
  EXPECT_EQ(statuses.size(), 1u);

  game_files({testkit::rdar_file(kBroken, "CR2W")});
  auto unserialized = list_garment_entities(ctx, true, {});
  ASSERT_FALSE(unserialized.has_value());
  EXPECT_EQ(unserialized.error().command(), "convert");
  EXPECT_TRUE(unserialized.error().text().starts_with("no entity was serialized")) << unserialized.error().text();
  EXPECT_FALSE(fs::exists(kind_folder("pwa") / kGarmentEntityMarker));

  // the next call starts over and succeeds once the game holds a good entity
  game_files({testkit::rdar_file(kTop, entity_resource("top"))});
  auto entities = list_garment_entities(ctx, true, {});
  ASSERT_TRUE(entities.has_value()) << entities.error().debug();
  EXPECT_EQ(depot_paths(*entities), std::vector<std::string>{kTop});
  EXPECT_FALSE(fs::exists(json_of(kBroken)));
}

}  // namespace
}  // namespace tvl::red4::pipeline_test::garment_ents_cases
