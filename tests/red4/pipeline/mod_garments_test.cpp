// The loaded mods' garment cache: the sample game's mods, attribution of a depot path several
// archives hold, the batch budget's edge, the stamp, and failing batches.
#include <gtest/gtest.h>

#include <chrono>

#include "red4/pipeline/mod_garments.h"
#include "testkit/lib/sample_game.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

// Each file's cases sit in a namespace of their own: the folder compiles as one unit.
namespace tvl::red4::pipeline_test::mod_garments_cases {
namespace {

using testkit::sample_game_test::shared_game;
using testkit::sample_game_test::shared_game_dir;

const std::string kTankTop = "base\\characters\\garment\\player_equipment\\torso\\t1_001_tank__basic\\t1_001_pwa_tank__basic.mesh";
const std::string kCrop = "base\\characters\\garment\\street_threads\\torso\\t1_200_crop__mesh\\t1_200_pwa_crop__mesh.mesh";
const std::string kSkirt = "base\\characters\\garment\\street_threads\\legs\\l1_210_skirt__long\\l1_210_pwa_skirt__long.mesh";
const std::string kJacket = "base\\characters\\garment\\sleek_suits\\torso\\t2_300_jacket__sleek\\t2_300_pma_jacket__sleek.mesh";

// Keeps the order of the garments, so comparisons against its result check the sorting as well as
// the content.
std::vector<std::string> depot_paths(const std::vector<GarmentFile>& garments) {
  std::vector<std::string> out;
  for (const GarmentFile& garment : garments) out.push_back(garment.depot_path);
  return out;
}

// A mesh resource that differs from mesh_resource() by a tag, so copies can be told apart.
std::string tagged_mesh(std::string_view tag) {
  auto document = testkit::parse_resource(mesh_resource());
  EXPECT_TRUE(document.has_value());
  // EXPECT_TRUE does not leave the function, so this return keeps the code below from using a
  // document that failed to parse.
  if (!document) return {};
  (*document)["Data"]["RootChunk"]["tag"] = tag;
  return testkit::resource_bytes(*document);
}

// A path of exactly `length` bytes below `dir` ending in `name`, through folders of at most
// 200 bytes.
fs::path path_of_length(const fs::path& dir, size_t length, std::string name) {
  // `length` must be at least the size of `dir`, one slash and `name` together, because the
  // remaining length is computed unsigned. Each pass of the loop adds 201 bytes, a 200-byte folder
  // and its slash, and stops once 201 bytes or fewer are left to fill.
  std::string path = dir.native() + "/";
  while (length - path.size() - name.size() > 201) path += std::string(200, 'd') + "/";
  const size_t rest = length - path.size() - name.size();
  // One leftover byte cannot become a folder, which takes at least a letter and a slash, so it
  // lengthens the file name instead. A rest of 50 becomes a folder of 49 letters plus its slash.
  if (rest == 1) name.insert(0, "x");
  else if (rest > 1) path += std::string(rest - 1, 'e') + "/";
  EXPECT_EQ(path.size() + name.size(), length);
  return fs::path(path + name);
}

class ModGarmentsTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    // Tests that add rules later go through real_rules, which replaces the control file but keeps
    // this profile.
    real_profile();
  }
  // Each garment archive of a test: one garment mesh per depot path.
  InstalledArchive garment_archive(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& files) const {
    std::vector<RdarFile> entries;
    for (const auto& [depot_path, bytes] : files) entries.push_back(testkit::rdar_file(depot_path, bytes));
    auto written = testkit::write_rdar(path, entries);
    EXPECT_TRUE(written.has_value()) << (written ? "" : written.error());
    // The mod's name is the file name without its extension, so Skirts.ARCHIVE is listed as
    // "Skirts".
    return {path.stem().string(), path};
  }
  // Call it only after a build has created the garment folder: the iterator throws when the folder
  // does not exist.
  std::vector<std::string> cache_folders() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(ctx.cache / kModGarmentsFolder)) names.push_back(entry.path().filename());
    return names;
  }
};

TEST_F(ModGarmentsTest, SampleGameModsAreListedByTheirGarmentsAndServedFromTheCache) {
  const GameInstall sample{shared_game_dir(), true};
  // Pairs the sample game with this test's own cache and CLI, so the first listing starts cold and
  // the run counts are this test's alone.
  const PipelineContext sample_ctx{ctx.cache, cli, sample};
  auto mods = list_loaded_mod_garments(sample_ctx, {}, recorder());
  ASSERT_TRUE(mods.has_value()) << mods.error().debug();
  ASSERT_EQ(mods->size(), 2u);  // the body mod provides no garment
  EXPECT_EQ((*mods)[0].name, "street_threads");
  EXPECT_EQ((*mods)[0].archive, shared_game_dir() / "archive/pc/mod/street_threads.archive");
  // Garments are sorted by depot path: player_equipment comes before street_threads, and within
  // that folder legs comes before torso.
  EXPECT_EQ(depot_paths((*mods)[0].garments), (std::vector<std::string>{kTankTop, kSkirt, kCrop}));
  EXPECT_EQ((*mods)[1].name, "Sleek Suits");
  EXPECT_EQ(depot_paths((*mods)[1].garments), std::vector<std::string>{kJacket});
  EXPECT_EQ(statuses, (std::vector<std::string>{"Checking 3 loaded mod archives for garments (WolvenKit unbundle)...",
                                                first_run_text(kExportLoadedModsStage)}));
  EXPECT_EQ(standin.runs(), 2u);
  // the mod's own tank top, not the game's
  const testkit::SampleArchive* street = shared_game().game.archive("archive/pc/mod/street_threads.archive");
  ASSERT_NE(street, nullptr);
  for (const GarmentFile& garment : (*mods)[0].garments) {
    const auto file = std::find_if(street->files.begin(), street->files.end(),
                                   [&](const testkit::SampleFile& f) { return f.depot_path == garment.depot_path; });
    ASSERT_NE(file, street->files.end());
    EXPECT_EQ(read_text(garment.mesh), file->bytes);
  }

  // Emptied so that the check below sees only what the warm call reports.
  statuses.clear();
  auto warm = list_loaded_mod_garments(sample_ctx, {}, recorder());
  ASSERT_TRUE(warm.has_value());
  EXPECT_EQ(*warm, *mods);
  EXPECT_EQ(standin.runs(), 2u);
  EXPECT_TRUE(statuses.empty());

  // skipping an archive changes the stamp: rebuilt without it, the earlier cache gone
  const fs::path skip[] = {(*mods)[0].archive};
  auto skipped = list_loaded_mod_garments(sample_ctx, skip, {});
  ASSERT_TRUE(skipped.has_value()) << skipped.error().debug();
  ASSERT_EQ(skipped->size(), 1u);
  EXPECT_EQ((*skipped)[0].name, "Sleek Suits");
  EXPECT_EQ(standin.runs("unbundle"), 2u);
  EXPECT_EQ(cache_folders().size(), 1u);
}

TEST_F(ModGarmentsTest, DepotPathOfSeveralArchivesBelongsToTheFirstInLoadOrder) {
  const std::vector<InstalledArchive> archives = {
      garment_archive(tree.root() / "mods/a_first.archive", {{kCrop, tagged_mesh("first")}, {kTankTop, tagged_mesh("first")}}),
      garment_archive(tree.root() / "mods/b_second.archive", {{kCrop, tagged_mesh("second")}, {kSkirt, tagged_mesh("second")}}),
      garment_archive(tree.root() / "mods/c_none.archive", {{"base\\characters\\common\\hair\\h0.mesh", mesh_resource()}})};
  auto mods = scan_loaded_mod_garments(ctx, archives, {});
  ASSERT_TRUE(mods.has_value()) << mods.error().debug();
  ASSERT_EQ(mods->size(), 2u);
  EXPECT_EQ((*mods)[0].name, "a_first");
  // The crop was packed first but is listed second, since the order comes from the depot path and
  // not from the archive.
  EXPECT_EQ(depot_paths((*mods)[0].garments), (std::vector<std::string>{kTankTop, kCrop}));
  EXPECT_EQ((*mods)[1].name, "b_second");
  // The second archive also holds the crop, but that path already belongs to a_first, so only the
  // skirt is left to it.
  EXPECT_EQ(depot_paths((*mods)[1].garments), std::vector<std::string>{kSkirt});
  // the archives go to the CLI last first, so the first one's copy is the one on disk
  EXPECT_EQ(read_text((*mods)[0].garments[1].mesh), tagged_mesh("first"));
  const std::vector<std::string> args = standin.calls().front().args;
  // The archive paths follow the first argument, in the reverse of load order.
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 4),
            (std::vector<std::string>{archives[2].path.string(), archives[1].path.string(), archives[0].path.string()}));
  EXPECT_EQ(args.back(), kLoadedModGarmentFilter);

  auto stamp = loaded_mod_stamp(archives);
  ASSERT_TRUE(stamp.has_value());
  // One line per garment, the owning archive's path, a tab and the depot path, sorted by depot
  // path across all archives. The first archive therefore appears twice, with the second one's
  // skirt between its tank top and crop.
  EXPECT_EQ(read_text(loaded_mod_cache_folder(ctx, *stamp) / kLoadedModStateFile),
            fmt::format("{0}\t{1}\n{2}\t{3}\n{0}\t{4}\n", archives[0].path.string(), kTankTop,
                        archives[1].path.string(), kSkirt, kCrop));
}

TEST_F(ModGarmentsTest, StampChangeRebuildsAndAFailedBuildLeavesNoState) {
  std::vector<InstalledArchive> archives = {
      garment_archive(tree.root() / "mods/outfits.archive", {{kCrop, mesh_resource()}}),
      garment_archive(tree.root() / "mods/Skirts.ARCHIVE", {{kSkirt, mesh_resource()}})};
  auto first = scan_loaded_mod_garments(ctx, archives, {});
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  ASSERT_EQ(first->size(), 2u);  // the capitalised archive came through a link
  // Skirts was passed second yet is listed first, in keeping with its garment's path under legs
  // sorting before the crop's under torso.
  EXPECT_EQ((*first)[0].name, "Skirts");
  EXPECT_EQ((*first)[0].archive, archives[1].path);
  auto stamp = loaded_mod_stamp(archives);
  ASSERT_TRUE(stamp.has_value());
  // The stamp's first line is the first archive's path, size and modification time. The time is in
  // whole seconds, so the touch further down has to move it by at least a full second to be
  // noticed.
  EXPECT_EQ(stamp->substr(0, stamp->find('\n')),
            fmt::format("{}|{}|{}", archives[0].path.string(), fs::file_size(archives[0].path),
                        std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::file_clock::to_sys(fs::last_write_time(archives[0].path)).time_since_epoch())
                            .count()));
  // Taken before the archive is touched, because the new stamp leads to another folder.
  const fs::path old_folder = loaded_mod_cache_folder(ctx, *stamp);
  EXPECT_TRUE(scan_loaded_mod_garments(ctx, archives, {}).has_value());
  EXPECT_EQ(standin.runs("unbundle"), 1u);

  // touching one archive rebuilds with every archive, and the unbundle failing leaves no state
  fs::last_write_time(archives[0].path, fs::last_write_time(archives[0].path) + std::chrono::seconds(10));
  testkit::WolvenKitRule unbundle_fails;
  unbundle_fails.command = "unbundle";
  unbundle_fails.exit_code = 1;
  unbundle_fails.message = "the archives could not be read";
  real_rules({unbundle_fails});
  auto failed = scan_loaded_mod_garments(ctx, archives, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().command(), "unbundle");
  // The outdated folder goes even though the build that should replace it fails.
  EXPECT_FALSE(fs::exists(old_folder));
  auto new_stamp = loaded_mod_stamp(archives);
  ASSERT_TRUE(new_stamp.has_value());
  // Without a state file the next scan cannot take the failed build for a finished one and has to
  // unbundle again.
  EXPECT_FALSE(fs::exists(loaded_mod_cache_folder(ctx, *new_stamp) / kLoadedModStateFile));
  EXPECT_EQ(warnings().size(), 1u);

  // Replaces the control file and with it the failing rule.
  real_profile();
  auto rebuilt = scan_loaded_mod_garments(ctx, archives, {});
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().debug();
  EXPECT_EQ(rebuilt->size(), 2u);
  // The first build, the failed one and this one; the repeated scan in between added none.
  EXPECT_EQ(standin.runs("unbundle"), 3u);
  EXPECT_EQ(cache_folders().size(), 1u);
  EXPECT_TRUE(leftovers().empty());
}

TEST(LoadedModBatches, BudgetIsInclusiveAndAnOversizedArchiveRunsAlone) {
  const auto sized = [](std::vector<size_t> lengths) {
    std::vector<fs::path> paths;
    for (size_t length : lengths) paths.push_back(std::string(length, 'a'));
    return paths;
  };
  const auto shape = [](const std::vector<std::vector<fs::path>>& batches) {
    std::vector<size_t> sizes;
    for (const auto& batch : batches) sizes.push_back(batch.size());
    return sizes;
  };
  // Each path counts its length plus 3 against a budget of 20,000: twice 9997 + 3 fills it
  // exactly, and one byte more makes 20,001 and starts a second batch.
  EXPECT_EQ(shape(loaded_mod_batches(sized({9997, 9997}))), std::vector<size_t>{2});
  EXPECT_EQ(shape(loaded_mod_batches(sized({9997, 9998}))), (std::vector<size_t>{1, 1}));
  // The 30,000-byte path exceeds the budget by itself and gets its own batch. The short path
  // before it is not joined with the two after it, so the order of the archives is kept.
  EXPECT_EQ(shape(loaded_mod_batches(sized({10, 30000, 10, 10}))), (std::vector<size_t>{1, 1, 2}));
  EXPECT_TRUE(loaded_mod_batches({}).empty());
}

TEST_F(ModGarmentsTest, ArchivesFillingTheBudgetExactlyShareOneRunAndOneByteMoreSplitsThem) {
  // five archives whose paths count 4000 bytes each (path + 3): exactly 20,000
  const std::string garments[] = {kCrop, kSkirt, kTankTop, kJacket,
                                  "base\\characters\\garment\\extra\\h1_001_pwa_cap.mesh"};
  for (const size_t extra : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(extra);
    std::vector<InstalledArchive> archives;
    for (size_t i = 0; i < 5; ++i) {
      const fs::path dir = tree.root() / fmt::format("edge{}/{}", extra, i);
      // Only the first archive gets the extra byte. The CLI takes the archives last first, so the
      // other four fill 16,000 bytes and the first, now counting 4001, no longer fits.
      const size_t length = 3997 + (i == 0 ? extra : 0);
      archives.push_back(garment_archive(path_of_length(dir, length, "mod.archive"), {{garments[i], mesh_resource()}}));
    }
    // with one byte more, the second batch (the first archive) fails: the others still come
    testkit::WolvenKitRule second_fails;
    second_fails.command = "unbundle";
    // Unbundle runs are counted over both rounds. In the first round the only run is number 1, so
    // a rule for call 2 never applies; in the second the batches are runs 2 and 3, and the rule
    // hits 3.
    second_fails.call = 2 + static_cast<int>(extra) * 1;
    second_fails.exit_code = 3;
    real_rules({second_fails});
    const size_t before = standin.runs("unbundle");
    auto mods = scan_loaded_mod_garments(ctx, archives, {});
    ASSERT_TRUE(mods.has_value()) << mods.error().debug();
    EXPECT_EQ(standin.runs("unbundle") - before, 1 + extra);
    // Each archive holds a different garment, so none loses its entry to another and just the
    // failed batch's archive is missing.
    EXPECT_EQ(mods->size(), 5 - extra);
  }
  const std::vector<std::string> warned = warnings();
  // Covers both rounds: a failed batch beside a successful one is only a warning, whereas the scan
  // returns an error when its sole batch fails.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].starts_with("unpacking loaded mods: WolvenKit CLI `unbundle` failed")) << warned[0];
}

TEST_F(ModGarmentsTest, NoArchiveRunsNothingAndCreatesNothing) {
  // Having no archives is a success with an empty list, and not even the cache's root folder is
  // created for it.
  auto none = scan_loaded_mod_garments(ctx, {}, recorder());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(fs::exists(ctx.cache));
  auto listed = list_loaded_mod_garments(ctx, {}, recorder());  // the scratch game has no mods
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
  EXPECT_EQ(standin.runs(), 0u);
  EXPECT_TRUE(statuses.empty());
}

}  // namespace
}  // namespace tvl::red4::pipeline_test::mod_garments_cases
