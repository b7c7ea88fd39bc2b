// Garment scans of the game's archives and of one mod archive, against the sample game and
// scratch games, through the WolvenKit stand-in with the real CLI's exit codes.
#include <gtest/gtest.h>

#include <fstream>

#include "red4/pipeline/garments.h"
#include "testkit/lib/sample_game.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

// Each file's cases sit in a namespace of their own: the folder compiles as one unit.
namespace tvl::red4::pipeline_test::garments_cases {
namespace {

using testkit::sample_game_test::shared_game;
using testkit::sample_game_test::shared_game_dir;

constexpr std::string_view kPwaPattern = R"(^base\\characters\\garment\\.*_pwa_.*\.mesh$)";
constexpr std::string_view kEp1Pattern = R"(^ep1\\characters\\garment\\.*_pwa_.*\.mesh$)";
const std::string kTop = "base\\characters\\garment\\citizen\\torso\\t1_100_pwa_top.mesh";
const std::string kSkirt = "base\\characters\\garment\\citizen\\legs\\l1_100_pwa_skirt.mesh";
const std::string kBroken = "base\\characters\\garment\\citizen\\torso\\t1_101_pwa_broken.mesh";
const std::string kMaleTop = "base\\characters\\garment\\citizen\\torso\\t1_100_pma_top.mesh";
// Lies below characters\common, which marks it as a shared body part and not a garment. Archive
// imports have to drop it even though it is a mesh that exports well.
const std::string kBodyPart = "base\\characters\\common\\player_base_bodies\\player_female_average\\arms\\a0_000_pwa_base.mesh";
// A mesh the CLI cannot read: the export of its folder fails for it alone.
const std::string kBrokenMesh = "CR2W{\"Data\": ";

// Both paths are relative to the sample game's folder. The same text serves as the key for finding
// the archive in the sample's description and, appended to shared_game_dir(), as its place on
// disk.
const std::string kSampleGarmentMod = "archive/pc/mod/street_threads.archive";
const std::string kSampleBodyMod = "archive/pc/mod/curvy_body.archive";

std::vector<std::string> depot_paths(const std::vector<GarmentFile>& garments) {
  std::vector<std::string> out;
  for (const GarmentFile& garment : garments) out.push_back(garment.depot_path);
  return out;
}

// The depot paths of a sample archive's meshes outside characters\common, sorted.
std::vector<std::string> sample_garments_of(std::string_view archive) {
  std::vector<std::string> out;
  // The looked-up archive is dereferenced unchecked, so the name passed in must be one that the
  // sample game has.
  for (const testkit::SampleFile& file : shared_game().game.archive(archive)->files)
    if (file.depot_path.ends_with(".mesh") && outside_characters_common(file.depot_path)) out.push_back(file.depot_path);
  // The garment listings come back sorted by depot path, so the expected list has to be sorted as
  // well before the two are compared.
  std::sort(out.begin(), out.end());
  return out;
}

// Base of the scan tests. Its two helpers ask garment_scan_folder for the path, so the tests need
// not repeat how a folder is named; the pattern test below pins that rule separately.
class GarmentScanTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    real_profile();
  }
  fs::path scan_folder(std::string_view pattern) const { return garment_scan_folder(ctx, pattern); }
  fs::path marker(std::string_view pattern) const { return scan_folder(pattern) / kGarmentScanMarker; }
};

class SampleGarmentScanTest : public GarmentScanTest {
 protected:
  SampleGarmentScanTest() : sample{shared_game_dir(), true}, sample_ctx{ctx.cache, cli, sample} {}
  // Has to stay declared before sample_ctx. Members are initialised in the order of their
  // declaration, and the context is built from this one.
  GameInstall sample;
  PipelineContext sample_ctx;
};

// [SECTION] Pattern check and listings

TEST(GarmentPatternCheck, FirstFailingRuleAnswers) {
  const std::string kStart = R"(the garment pattern must start with ^base\\characters\\ or ^ep1\\characters\\)";
  const std::string kEnd = R"(the garment pattern must end with \.mesh$)";
  // A bar binds more weakly than anything around it. In ^base\\characters\\tops|pants\\.*\.mesh$
  // the second half would stand without the ^ and the start, and so match outside the characters
  // folders. Inside parentheses the bar stays between both anchors.
  const std::string kBar = "the garment pattern must not use | outside parentheses";
  const struct {
    std::string_view pattern;
    std::optional<std::string> message;
  } cases[] = {
      {kPwaPattern, std::nullopt},
      {R"(  ^base\\characters\\garment\\.*_pwa_.*\.mesh$ )", std::nullopt},
      {"", "the garment pattern is empty"},
      {" \t\u3000", "the garment pattern is empty"},
      {R"(^base\characters\garment\.*\.mesh$)", kStart},
      {R"(base\\characters\\x\.mesh$)", kStart},
      {R"(^ep1\\characters\\)", kEnd},
      {R"(^base\\characters\\x\.mesh)", kEnd},
      {R"(^base\\characters\\(tops|pants)\\.*\.mesh$)", std::nullopt},
      {R"(^base\\characters\\tops|pants\\.*\.mesh$)", kBar},
      {R"(^base\\characters\\tops\|pants\\.*\.mesh$)", std::nullopt},
      {R"(^base\\characters\\a)|(b\.mesh$)", kBar},
      {R"(^ep1\\characters\\garment\\.*\.mesh$)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_garment_pattern(c.pattern), c.message) << c.pattern;
}

TEST(GarmentListing, SharedBodyPartsAreFoundInAnyCase) {
  // The folder has to match as a whole name: commoner merely begins with common and stays a
  // garment path. Letter case is ignored, and a path without a root folder in front of characters
  // is not taken for a shared part.
  const struct {
    std::string_view depot_path;
    bool outside;
  } cases[] = {{kTop, true},
               {kBodyPart, false},
               {"ep1\\Characters\\COMMON\\hair\\h1.mesh", false},
               {"base\\characters\\commoner\\x.mesh", true},
               {"characters\\common", true},
               {"", true}};
  for (const auto& c : cases) EXPECT_EQ(outside_characters_common(c.depot_path), c.outside) << c.depot_path;
}

TEST(GarmentListing, ListsRegularFilesByExtensionSortedWithLowerCaseDepotPaths) {
  testkit::GameTree tree(false);
  const fs::path root = tree.folder("scan");
  // Upper case in both the folders and the extension. The file still counts as a mesh, its depot
  // path comes out in lower case, and its local path must keep the spelling on disk or it could
  // not be opened.
  tree.write("scan/Base/Tops/B.MESH", "x");
  tree.write("scan/base/tops/a.mesh", "x");
  tree.write("scan/base/tops/a.glb", "x");
  tree.write("scan/base/.mesh", "x");           // a leading dot is no extension
  tree.write("scan/base/notes.mesh.txt", "x");
  tree.write("elsewhere/c.mesh", "x");
  tree.link(tree.root() / "elsewhere", root / "linked");                     // links to folders are not entered
  tree.link(tree.root() / "elsewhere" / "c.mesh", root / "base" / "l.mesh");  // nor listed

  const std::vector<DepotFile> files = list_mesh_files(root);
  ASSERT_EQ(files.size(), 2u);
  // The order follows the lower-case depot paths. Sorted by the paths on disk, Base/Tops/B.MESH
  // would come first.
  EXPECT_EQ(files[0], (DepotFile{"base\\tops\\a.mesh", root / "base/tops/a.mesh"}));
  EXPECT_EQ(files[1], (DepotFile{"base\\tops\\b.mesh", root / "Base/Tops/B.MESH"}));
  // A mesh is listed as a garment when its .glb lies beside it. Of the two meshes only a.mesh has
  // one, so the other is reported by list_left_out_meshes below; together the two listings account
  // for each mesh found.
  EXPECT_EQ(list_cached_garments(root), (std::vector<GarmentFile>{{"base\\tops\\a.mesh", root / "base/tops/a.mesh",
                                                                   root / "base/tops/a.glb"}}));
  EXPECT_EQ(list_left_out_meshes(root), std::vector<std::string>{"base\\tops\\b.mesh"});
  // A root that does not exist gives an empty list and no exception, so a folder that was never
  // scanned can be listed.
  EXPECT_TRUE(list_cached_garments(root / "missing").empty());
}

// [SECTION] Game garment scans

TEST_F(SampleGarmentScanTest, ScanRunsColdIsServedWarmAndRunsAgainOnRescan) {
  // Built from the sample's own description and not from a scan. Archives in the two mod folders
  // are skipped because a scan of the game must not pick up meshes that a mod brings.
  std::vector<std::string> expected;
  for (const testkit::SampleArchive& archive : shared_game().game.archives)
    if (!archive.path.starts_with("archive/pc/mod") && !archive.path.starts_with("mods/"))
    for (const testkit::SampleFile& file : archive.files)
      if (file.depot_path.starts_with("base\\characters\\garment\\") && file.depot_path.ends_with(".mesh") &&
          file.depot_path.find("_pwa_") != std::string::npos)
        expected.push_back(file.depot_path);
  std::sort(expected.begin(), expected.end());
  // Guards against a sample game with too few garments, on which the comparisons below would prove
  // little.
  ASSERT_GE(expected.size(), 4u);

  EXPECT_FALSE(game_garment_scan_done(sample_ctx, kPwaPattern));
  auto cold = list_game_garments(sample_ctx, kPwaPattern, false, recorder());
  ASSERT_TRUE(cold.has_value()) << cold.error().debug();
  EXPECT_EQ(depot_paths(*cold), expected);
  EXPECT_EQ(statuses, (std::vector<std::string>{first_run_text(kExtractGameGarmentsStage),
                                                first_run_text(kExportGarmentsStage)}));
  // One unbundle run extracts the matching meshes and one export run covers the whole folder,
  // however many garments there are.
  EXPECT_EQ(standin.runs(), 2u);
  EXPECT_TRUE(game_garment_scan_done(sample_ctx, kPwaPattern));
  // The marker holds the pattern itself. It stands for a finished scan: while it is there, a
  // listing is answered from the folder without the CLI.
  EXPECT_EQ(read_text(marker(kPwaPattern)), kPwaPattern);
  for (const GarmentFile& garment : *cold) {
    EXPECT_EQ(garment.mesh, depot_to_local_path(scan_folder(kPwaPattern), garment.depot_path));
    EXPECT_EQ(read_text(garment.mesh), shared_game().game.find(garment.depot_path)->bytes);
    EXPECT_TRUE(fs::is_regular_file(garment.glb));
  }

  statuses.clear();
  auto warm = list_game_garments(sample_ctx, kPwaPattern, false, recorder());
  ASSERT_TRUE(warm.has_value());
  EXPECT_EQ(*warm, *cold);
  // The count has not moved since the cold scan, and no status was reported either, as there is
  // nothing to wait for.
  EXPECT_EQ(standin.runs(), 2u);
  EXPECT_TRUE(statuses.empty());

  // The third argument asks for a new scan in spite of the marker. Both steps run again, which
  // brings each command to two runs.
  auto rescanned = list_game_garments(sample_ctx, kPwaPattern, true, recorder());
  ASSERT_TRUE(rescanned.has_value()) << rescanned.error().debug();
  EXPECT_EQ(*rescanned, *cold);
  EXPECT_EQ(standin.runs("unbundle"), 2u);
  EXPECT_EQ(standin.runs("export"), 2u);
  EXPECT_EQ(statuses.size(), 2u);

  // a .glb lost from a finished scan drops its garment without a new run
  fs::remove(cold->front().glb);
  auto fewer = list_game_garments(sample_ctx, kPwaPattern, false, {});
  ASSERT_TRUE(fewer.has_value());
  EXPECT_EQ(fewer->size(), cold->size() - 1);
  // Two runs from the cold scan and two from the rescan. The marker still vouches for the scan, so
  // the lost .glb costs its garment the place in the list but starts no repair; a rescan would
  // bring it back.
  EXPECT_EQ(standin.runs(), 4u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(GarmentScanTest, PatternIsHandedOverAsGivenAndNamesItsFolderByItsBytes) {
  game_files({testkit::rdar_file(kTop, mesh_resource())});
  // the blanks pass the check but stay in the expression, which then matches nothing
  const std::string spaced = std::string(kPwaPattern) + " ";
  auto unmatched = list_game_garments(ctx, spaced, false, {});
  ASSERT_FALSE(unmatched.has_value());
  EXPECT_TRUE(unmatched.error().text().starts_with(fmt::format("no meshes matched {}\n", spaced)))
      << unmatched.error().text();
  EXPECT_EQ(standin.calls().front().args.back(), spaced);
  // The failed scan leaves its folder behind, which is why the folder alone says nothing about
  // success and game_garment_scan_done stays false for this pattern below.
  EXPECT_TRUE(fs::is_directory(garment_scan_folder(ctx, spaced)));
  // The folder is named by the FNV-1a hash of the pattern's bytes, padded to 16 hex digits. The
  // trailing blank is hashed too, so this scan cannot share a folder with the one for kPwaPattern.
  EXPECT_EQ(garment_scan_folder(ctx, spaced).filename(), fmt::format("{:016x}", fnv1a64(spaced)));

  auto garments = list_game_garments(ctx, kPwaPattern, false, {});
  ASSERT_TRUE(garments.has_value()) << garments.error().debug();
  EXPECT_EQ(depot_paths(*garments), std::vector<std::string>{kTop});
  EXPECT_TRUE(game_garment_scan_done(ctx, kPwaPattern));
  EXPECT_FALSE(game_garment_scan_done(ctx, spaced));
  // Naming a folder does not check the pattern, so one that check_garment_pattern would refuse can
  // be used here. No case folding takes place before the hash.
  const std::string_view capitalised = R"(^BASE\characters\garment\.*_pwa_.*\.mesh$)";
  EXPECT_NE(garment_scan_folder(ctx, kPwaPattern), garment_scan_folder(ctx, capitalised));
}

TEST_F(GarmentScanTest, RefusedPatternRunsNothing) {
  // Both anchors are present, so the bar rule is the one that refuses it.
  auto refused = list_game_garments(ctx, R"(^base\\characters\\a|b\.mesh$)", false, recorder());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "unsupported: the garment pattern must not use | outside parentheses");
  EXPECT_EQ(standin.runs(), 0u);
  // The check comes before the first status is reported, so the user is never told of an
  // extraction that will not happen.
  EXPECT_TRUE(statuses.empty());
}

TEST_F(GarmentScanTest, FailedScanLeavesNoMarkerAndTheNextListingTriesAgain) {
  game_files({testkit::rdar_file(kTop, mesh_resource()), testkit::rdar_file(kSkirt, mesh_resource())});
  // Two ways for an export to fail: this one writes no files, and the one below exits with code 3
  // and a message. The first must be noticed by the missing .glb files, the second gives the
  // tool's message as the reason.
  testkit::WolvenKitRule export_writes_nothing;
  export_writes_nothing.command = "export";
  export_writes_nothing.write_nothing = true;
  testkit::WolvenKitRule export_crashes;
  export_crashes.command = "export";
  export_crashes.exit_code = 3;
  export_crashes.message = "mesh export crashed";
  // Each row fails at another step, and command names the step the error has to blame. The last
  // two share a pattern and so a folder, which means the third scan also starts on what the second
  // left unfinished.
  const struct {
    std::string name;
    std::string_view pattern;
    std::vector<testkit::WolvenKitRule> rules;
    std::string command;
    std::string reason;  // the start of the error's message
  } cases[] = {
      {"nothing matched", kEp1Pattern, {}, "unbundle", fmt::format("no meshes matched {}\n", kEp1Pattern)},
      {"export wrote nothing", kPwaPattern, {export_writes_nothing}, "export", "no .glb was produced\n"},
      {"export failed before writing", kPwaPattern, {export_crashes}, "export", "[ 0: Error       ] - mesh export crashed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    real_rules(c.rules);
    auto failed = list_game_garments(ctx, c.pattern, false, {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), Red4Error::Kind::Tool);
    EXPECT_EQ(failed.error().command(), c.command);
    EXPECT_TRUE(failed.error().text().starts_with(c.reason)) << failed.error().text();
    EXPECT_FALSE(fs::exists(marker(c.pattern)));
    // Checked next to the marker file, so both the file and the function that callers ask agree
    // that the scan is not finished.
    EXPECT_FALSE(game_garment_scan_done(ctx, c.pattern));
  }

  // the unfinished folder is discarded and rebuilt by the next listing
  real_profile();
  // The failed scans above have already been counted, so the runs below are measured from here.
  const size_t runs = standin.runs();
  auto garments = list_game_garments(ctx, kPwaPattern, false, {});
  ASSERT_TRUE(garments.has_value()) << garments.error().debug();
  // Sorted by depot path, the legs folder comes before torso, so the skirt leads although the top
  // was packed first.
  EXPECT_EQ(depot_paths(*garments), (std::vector<std::string>{kSkirt, kTop}));
  EXPECT_EQ(standin.runs(), runs + 2);
  auto ep1 = list_game_garments(ctx, kEp1Pattern, false, {});
  EXPECT_FALSE(ep1.has_value());
  // One run more and not two: the unbundle matched no ep1 mesh, so the export was not started. The
  // earlier failure was not remembered either, otherwise there would have been no run at all.
  EXPECT_EQ(standin.runs(), runs + 3);
}

TEST_F(GarmentScanTest, OneBrokenMeshIsLeftOutAndNamedWhileEveryOtherGarmentIsListed) {
  game_files({testkit::rdar_file(kTop, mesh_resource()), testkit::rdar_file(kBroken, kBrokenMesh),
              testkit::rdar_file(kSkirt, mesh_resource()), testkit::rdar_file(kMaleTop, mesh_resource())});
  auto garments = list_game_garments(ctx, kPwaPattern, false, recorder());
  ASSERT_TRUE(garments.has_value()) << garments.error().debug();
  EXPECT_EQ(depot_paths(*garments), (std::vector<std::string>{kSkirt, kTop}));
  EXPECT_TRUE(game_garment_scan_done(ctx, kPwaPattern));
  // The male top is missing from the garments as well but is not named here. The pattern kept it
  // from being extracted, while the broken mesh was extracted and then gave no .glb.
  EXPECT_EQ(list_left_out_meshes(scan_folder(kPwaPattern)), std::vector<std::string>{kBroken});

  const std::vector<std::string> warned = warnings();
  // The failed export is reported once for the whole folder and once for the mesh that has no
  // .glb. The CLI's failing exit code does not fail the scan as long as some garment was exported.
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_TRUE(warned[0].starts_with("exporting garments: WolvenKit CLI `export` failed")) << warned[0];
  EXPECT_EQ(warned[1], kBroken + ": no .glb was exported; left out");

  // the finished scan keeps answering without the broken mesh
  auto warm = list_game_garments(ctx, kPwaPattern, false, {});
  ASSERT_TRUE(warm.has_value());
  EXPECT_EQ(*warm, *garments);
  EXPECT_EQ(standin.runs(), 2u);
}

// [SECTION] Garments of a mod archive

class ModArchiveGarmentsTest : public SampleGarmentScanTest {
 protected:
  // Must lie strictly inside the cache, because an import first clears this folder and
  // clear_import_folder refuses any other place.
  fs::path out() const { return ctx.cache / "imported_garments" / "mod"; }
};

TEST_F(ModArchiveGarmentsTest, SampleGarmentModIsExtractedAndExported) {
  const fs::path archive = shared_game_dir() / kSampleGarmentMod;
  auto garments = list_mod_archive_garments(sample_ctx, archive, out(), recorder());
  ASSERT_TRUE(garments.has_value()) << garments.error().debug();
  EXPECT_EQ(depot_paths(*garments), sample_garments_of(kSampleGarmentMod));
  // The result equals a fresh listing of the folder, so a later reader of the import folder sees
  // the same garments as the caller did.
  EXPECT_EQ(*garments, list_cached_garments(out()));
  EXPECT_EQ(statuses, (std::vector<std::string>{first_run_text(kExtractModGarmentsStage),
                                                first_run_text(kExportGarmentsStage)}));
  const std::vector<testkit::WolvenKitCall> calls = standin.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The filter takes each mesh of the archive, unlike the patterns of a game scan, since a mod may
  // put garments anywhere. Shared body parts are sorted out after the extraction. The archive's
  // exact extension lets its own path be passed on.
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"unbundle", archive.string(), "-o", out().string(), "-r", "\\.mesh$"}));

  // a second import starts from an empty folder
  tree.write(out() / "stray.mesh", "x");
  auto again = list_mod_archive_garments(sample_ctx, archive, out(), {});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *garments);
  EXPECT_FALSE(fs::exists(out() / "stray.mesh"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ModArchiveGarmentsTest, ArchiveNamedWithCapitalExtensionIsUnbundled) {
  const fs::path archive = tree.root() / "downloads" / "Outfits.ARCHIVE";
  fs::create_directories(archive.parent_path());
  // The sample mod is copied under a new name because the shared game serves other tests and must
  // not be changed.
  fs::copy_file(shared_game_dir() / kSampleGarmentMod, archive);
  auto garments = list_mod_archive_garments(sample_ctx, archive, out(), {});
  ASSERT_TRUE(garments.has_value()) << garments.error().debug();
  EXPECT_EQ(depot_paths(*garments), sample_garments_of(kSampleGarmentMod));
  // Argument 1 is the archive handed to the CLI, here a lower-case name standing for the file,
  // while the download itself keeps its own name.
  const std::string handed = standin.calls().front().args.at(1);
  EXPECT_TRUE(handed.ends_with("/Outfits.archive")) << handed;
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_TRUE(leftovers().empty());  // the link went with its private folder
}

TEST_F(ModArchiveGarmentsTest, SharedBodyPartsAreDroppedAndAnArchiveOfOnlyThoseHasNoGarments) {
  const fs::path mixed = tree.root() / "mixed.archive";
  // Three meshes with three outcomes: the top is listed, the body part is dropped, and the broken
  // one stays on disk without a .glb and is named as left out.
  ASSERT_TRUE(testkit::write_rdar(mixed, {testkit::rdar_file(kTop, mesh_resource()),
                                          testkit::rdar_file(kBodyPart, mesh_resource()),
                                          testkit::rdar_file(kBroken, kBrokenMesh)})
                  .has_value());
  auto garments = list_mod_archive_garments(ctx, mixed, out(), {});
  ASSERT_TRUE(garments.has_value()) << garments.error().debug();
  EXPECT_EQ(depot_paths(*garments), std::vector<std::string>{kTop});
  // The dropped mesh must be gone from the folder and not just from the result. Otherwise
  // list_left_out_meshes or a later listing of the folder would bring it up again.
  EXPECT_FALSE(fs::exists(depot_to_local_path(out(), kBodyPart)));
  EXPECT_EQ(list_left_out_meshes(out()), std::vector<std::string>{kBroken});

  const fs::path body_mod = shared_game_dir() / kSampleBodyMod;
  auto none = list_mod_archive_garments(sample_ctx, body_mod, out(), {});
  ASSERT_FALSE(none.has_value());
  // Here the CLI extracted meshes without trouble, and it is the sorting afterwards that leaves
  // none. The error is still charged to unbundle, the step that should have supplied garments, and
  // it names the archive.
  EXPECT_EQ(none.error().command(), "unbundle");
  EXPECT_TRUE(none.error().text().starts_with(fmt::format("{} has no garment meshes", body_mod.string())))
      << none.error().text();
  // The import folder goes as well, so a failed import is not mistaken later for one that has been
  // made.
  EXPECT_FALSE(fs::exists(out()));
}

TEST_F(ModArchiveGarmentsTest, FolderOutsideTheCacheIsRefusedUntouched) {
  const fs::path outside = tree.root() / "not_cache" / "mod";
  tree.write(outside / "keep.txt", "x");
  auto refused = list_mod_archive_garments(ctx, shared_game_dir() / kSampleGarmentMod, outside, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), fmt::format("unsupported: import folder {} is not inside the cache {}",
                                                   outside.string(), ctx.cache.string()));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // The folder is checked before the archive is unpacked, so a refusal costs no run and nothing is
  // written to the place that was refused.
  EXPECT_EQ(standin.runs(), 0u);
}

}  // namespace
}  // namespace tvl::red4::pipeline_test::garments_cases
