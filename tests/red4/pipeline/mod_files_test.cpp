// The mod-file extraction cache against the WolvenKit stand-in: runs saved by the stamp, a
// changed archive, a hand-edited stamp, letter case of the archive path, missing files.
#include <gtest/gtest.h>

#include <fstream>

#include "red4/pipeline/mod_files.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"

// Each file's cases sit in a namespace of their own: the folder compiles as one unit.
namespace tvl::red4::pipeline_test::mod_files_cases {
namespace {

using testkit::rdar_file;

// Checks extract_mod_file_cached against an archive written afresh in the scratch game for each
// test. SetUp writes two entries, a test asks for one or both, and standin.runs() then tells a
// request served from disk from one that started the CLI. The tests vary the stamp file, the
// archive's content or the spelling of its path, and look at which extracted files remain. Run
// counts add up over a test, so an expected number includes the runs before it.
constexpr std::string_view kRig = "base\\characters\\common\\player_base_bodies\\player_female_average\\pwa_base.rig";
constexpr std::string_view kGraph = "base\\characters\\common\\player_base_bodies\\player_female_average\\pwa_dangle.animgraph";

class ModFilesTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    write_archive({rdar_file(kRig, "CR2W rig"), rdar_file(kGraph, "CR2W graph")});
  }
  void write_archive(const std::vector<RdarFile>& files) const {
    ASSERT_TRUE(testkit::write_rdar(archive, files).has_value());
  }
  fs::path folder() const { return mod_file_cache_folder(ctx, archive); }

  // Built from the base fixture's tree, which is constructed before this member; the file itself
  // appears only when SetUp writes it.
  fs::path archive = tree.game() / "archive/pc/mod/Jiggle.archive";
};

TEST_F(ModFilesTest, SecondRequestRunsNothingAndAnotherFileRunsOnlyForItself) {
  auto rig = extract_mod_file_cached(ctx, archive, kRig);
  ASSERT_TRUE(rig.has_value()) << rig.error().debug();
  EXPECT_EQ(*rig, depot_to_local_path(folder(), kRig));
  EXPECT_EQ(read_text(*rig), "CR2W rig");
  EXPECT_EQ(extract_mod_file_cached(ctx, archive, kRig).value(), *rig);
  EXPECT_EQ(standin.runs(), 1u);

  auto graph = extract_mod_file_cached(ctx, archive, kGraph);
  ASSERT_TRUE(graph.has_value());
  EXPECT_EQ(standin.runs(), 2u);
  EXPECT_TRUE(fs::exists(*rig));  // the same folder holds both

  // the folder name and the stamp
  EXPECT_EQ(folder().parent_path(), ctx.cache / "mod_files");
  EXPECT_EQ(folder().filename().string().size(), 16u);
  const auto size = fs::file_size(archive);
  // The stamp holds whole seconds of the system clock, so the file clock's time is converted first
  // and then cut to seconds.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::file_clock::to_sys(fs::last_write_time(archive)).time_since_epoch())
                           .count();
  EXPECT_EQ(read_text(folder() / "tavrel-version.txt"), fmt::format("{}|{}", size, seconds));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ModFilesTest, ChangedArchiveOrEditedStampEmptiesTheFolder) {
  ASSERT_TRUE(extract_mod_file_cached(ctx, archive, kRig).has_value());
  const fs::path rig = depot_to_local_path(folder(), kRig);

  // a line end added by hand no longer matches
  std::ofstream(folder() / "tavrel-version.txt", std::ios::app) << "\n";
  // Asks for the graph because asking for the rig again would extract it anew and hide that the
  // folder was emptied.
  ASSERT_TRUE(extract_mod_file_cached(ctx, archive, kGraph).has_value());
  EXPECT_FALSE(fs::exists(rig));
  EXPECT_EQ(standin.runs(), 2u);

  // a rewritten archive (another size) takes every file extracted from it before
  write_archive({rdar_file(kRig, "CR2W new rig"), rdar_file(kGraph, "CR2W graph")});
  auto again = extract_mod_file_cached(ctx, archive, kRig);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(read_text(*again), "CR2W new rig");
  // The new archive holds the graph too, but only the requested file is extracted, so the graph's
  // earlier copy is gone and nothing replaces it.
  EXPECT_FALSE(fs::exists(depot_to_local_path(folder(), kGraph)));
  EXPECT_EQ(standin.runs(), 3u);
}

TEST_F(ModFilesTest, ArchivePathsDifferingOnlyInCaseShareAFolder) {
  // Both names have to exist side by side, so this needs a case-sensitive file system.
  const fs::path other_spelling = archive.parent_path() / "JIGGLE.archive";
  fs::create_hard_link(archive, other_spelling);  // same size and time
  EXPECT_EQ(mod_file_cache_folder(ctx, other_spelling), folder());
  ASSERT_TRUE(extract_mod_file_cached(ctx, archive, kRig).has_value());
  ASSERT_TRUE(extract_mod_file_cached(ctx, other_spelling, kRig).has_value());
  EXPECT_EQ(standin.runs(), 1u);
}

TEST_F(ModFilesTest, ArchiveNamedWithAnUpperCaseExtensionIsUnbundled) {
  // the real CLI ends a whole unbundle run over a file argument not ending in exactly .archive
  const fs::path upper = tree.game() / "archive/pc/mod/Outfits.ARCHIVE";
  ASSERT_TRUE(testkit::write_rdar(upper, {rdar_file(kRig, "CR2W outfit rig")}).has_value());
  auto rig = extract_mod_file_cached(ctx, upper, kRig);
  ASSERT_TRUE(rig.has_value()) << rig.error().debug();
  EXPECT_EQ(*rig, depot_to_local_path(mod_file_cache_folder(ctx, upper), kRig));
  EXPECT_EQ(read_text(*rig), "CR2W outfit rig");
  const testkit::WolvenKitCall call = standin.calls().front();
  EXPECT_TRUE(call.args.at(1).ends_with("/Outfits.archive")) << call.args.at(1);
  EXPECT_TRUE(fs::is_regular_file(upper)) << "the archive itself is left alone";
  EXPECT_TRUE(leftovers().empty()) << "the link goes with the staging folder";

  auto missing = extract_mod_file_cached(ctx, upper, kGraph);
  ASSERT_FALSE(missing.has_value());
  // The error names the archive as the caller spelled it, not the link handed to the CLI.
  EXPECT_EQ(missing.error(), mod_file_not_found(kGraph, upper));
}

TEST_F(ModFilesTest, MissingFileIsNotFoundAndAskedForAgainNextTime) {
  const std::string asked = "Base/Characters/Missing.rig";
  // A miss is not remembered: the first request makes one run and the second brings the count to
  // two. The error repeats the asked spelling, capitals and forward slashes included.
  for (size_t run = 1; run <= 2; ++run) {
    auto missing = extract_mod_file_cached(ctx, archive, asked);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), Red4Error::not_found(fmt::format("{} is not in {}", asked, archive.string())));
    EXPECT_EQ(missing.error(), mod_file_not_found(asked, archive));
    EXPECT_EQ(standin.runs(), run);
  }

  // An absent archive fails as an Io error without starting the CLI, so the count stays at the
  // loop's two runs.
  auto no_archive = extract_mod_file_cached(ctx, tree.root() / "gone.archive", kRig);
  ASSERT_FALSE(no_archive.has_value());
  EXPECT_EQ(no_archive.error().kind(), Red4Error::Kind::Io);
  EXPECT_EQ(standin.runs(), 2u);
}

TEST(ArchiveStamp, SizeAndSecondsWithoutLineEnd) {
  EXPECT_EQ(archive_stamp(1234, 1700000000), "1234|1700000000");
  // A time before the epoch is written as 0, so -5 seconds does not put a minus sign into the
  // stamp.
  EXPECT_EQ(archive_stamp(0, -5), "0|0");
}

}  // namespace
}  // namespace tvl::red4::pipeline_test::mod_files_cases
