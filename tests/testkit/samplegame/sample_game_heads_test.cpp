// The sample game's player base heads: the two of them alone in an archive of their own (so a
// test can leave them out by deleting that file), nowhere else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/preview/head.h"
#include "red4/game/depot_path.h"
#include "testkit/lib/sample_game.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::testkit::sample_game_heads_test {

TEST(SampleGameHeads, TheTwoHeadsAloneInTheirArchive) {
  const SampleGame& game = sample_game_test::shared_game().game;
  const SampleArchive* heads = game.archive(kSampleHeadArchive);
  ASSERT_NE(heads, nullptr);
  std::vector<std::string> paths;
  for (const SampleFile& file : heads->files) paths.push_back(file.depot_path);
  EXPECT_EQ(paths, (std::vector<std::string>{red4::normalize_depot_path(app::preview::kFeminineHeadMesh),
                                             red4::normalize_depot_path(app::preview::kMasculineHeadMesh)}));
  for (const SampleArchive& archive : game.archives) {
    if (&archive == heads) continue;
    for (const SampleFile& file : archive.files)
      EXPECT_EQ(file.depot_path.find("basehead"), std::string::npos) << archive.path << ": " << file.depot_path;
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(sample_game_test::shared_game_dir() / kSampleHeadArchive));
}

}  // namespace tvl::testkit::sample_game_heads_test
