// Build-time garment listing against the sample game (with its mods) and the WolvenKit
// stand-in, and the one-garment-per-depot-path rule when an imported mod is also installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/model/wardrobe/refit_choice.h"
#include "app/model/wardrobe/wardrobe.h"
#include "red4/game/depot_path.h"
#include "red4/pipeline/mod_garments.h"
#include "red4/wolvenkit/runner.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/wolvenkit_control.h"

namespace tvl::app::wardrobe::build_listing_test {

namespace fs = std::filesystem;

// The street_threads mod's crop top: a garment no game archive holds.
const std::string kCrop =
    "base\\characters\\garment\\street_threads\\torso\\t1_200_crop__mesh\\t1_200_pwa_crop__mesh.mesh";

// A private cache and stand-in over the shared sample game with mods.
struct Listing {
  // Members are built in declaration order: cli takes its paths from standin, and ctx takes tree,
  // cli and game, so none of these may move above what it uses.
  testkit::GameTree tree{false};
  testkit::WolvenKitStandin standin;
  red4::WolvenKitCli cli{standin.exe(), standin.material_depot()};
  red4::GameInstall game{testkit::shared_sample_game(true, true), true};
  red4::PipelineContext ctx{tree.root() / "cache", cli, game};

  // The game-garment scans run so far with `regex`.
  size_t game_scans(std::string_view regex) const {
    size_t count = 0;
    for (const testkit::WolvenKitCall& call : standin.calls()) {
      // The regex has to equal a whole argument, so an unbundle run with another pattern is not
      // counted, and a call counts once even if it repeats the argument.
      if (call.command() == "unbundle" && std::find(call.args.begin(), call.args.end(), regex) != call.args.end()) ++count;
    }
    return count;
  }

  // The sample game's street_threads archive imported from a copy in the test's own folder.
  settings::ImportedGarments imported_street_threads() {
    const fs::path copy = tree.root() / "downloads" / "street_threads.archive";
    // copy_file does not create folders and throws if the target already exists, so the folder
    // comes first and this method can run only once per Listing.
    fs::create_directories(copy.parent_path());
    fs::copy_file(game.dir / "archive/pc/mod/street_threads.archive", copy);
    const fs::path root = ctx.cache / "imported_garments" / "street_threads";
    // Listing with this root puts the garments beneath it. The same root goes into the returned
    // entry, and the tests later read the garments back from there.
    auto files = red4::list_mod_archive_garments(ctx, copy, root, {});
    // ASSERT macros return void and can't be used in a function that returns a value. The check
    // therefore carries on after a failure, and the next line tests files before it looks inside.
    EXPECT_TRUE(files.has_value()) << (files ? "" : files.error().display());
    EXPECT_FALSE(files && files->empty());
    return {"Street Threads (imported)", copy, root};
  }
};

// Keeps list order and duplicates, which the once-per-path test needs in order to notice a repeat.
std::vector<std::string> depot_paths(const std::vector<red4::GarmentFile>& files) {
  std::vector<std::string> paths;
  for (const red4::GarmentFile& file : files) paths.push_back(file.depot_path);
  return paths;
}

TEST(ListGarmentsForBuild, FeminineVScansRowsZeroAndTwoWithTheExpansionRowZeroWithout) {
  Listing with;
  auto listed = list_garments_for_build(with.ctx, true, true, std::nullopt, {}, {});
  ASSERT_TRUE(listed.has_value()) << listed.error().display();
  // With the first flag true, row 0 is scanned. Row 2 is added only when the second flag is true,
  // and row 1 belongs to the false case of the first flag, which the last test here runs.
  EXPECT_EQ(with.game_scans(GARMENT_SOURCES[0].regex), 1u);
  EXPECT_EQ(with.game_scans(GARMENT_SOURCES[2].regex), 1u);
  EXPECT_EQ(with.game_scans(GARMENT_SOURCES[1].regex), 0u);
  const std::vector<std::string> paths = depot_paths(*listed);
  EXPECT_TRUE(std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return p.starts_with("ep1\\"); }));
  EXPECT_NE(std::find(paths.begin(), paths.end(), kCrop), paths.end()) << "loaded mods' garments are listed";

  // A second Listing brings its own empty cache and call record, so the first listing can neither
  // spare this one a scan nor add to its counts.
  Listing without;
  listed = list_garments_for_build(without.ctx, true, false, std::nullopt, {}, {});
  ASSERT_TRUE(listed.has_value()) << listed.error().display();
  EXPECT_EQ(without.game_scans(GARMENT_SOURCES[0].regex), 1u);
  EXPECT_EQ(without.game_scans(GARMENT_SOURCES[2].regex), 0u);
  for (const std::string& path : depot_paths(*listed)) EXPECT_FALSE(path.starts_with("ep1\\")) << path;
}

TEST(ListGarmentsForBuild, ImportedAndInstalledModRefitsEachDepotPathOnce) {
  Listing listing;
  const settings::ImportedGarments imported = listing.imported_street_threads();
  const std::vector<settings::ImportedGarments> mods = {imported};
  // Capture starts after the import, so the warnings read below come from the build listing alone.
  testkit::LogCapture log("warn");

  auto listed = list_garments_for_build(listing.ctx, true, true, std::nullopt, mods, {});
  ASSERT_TRUE(listed.has_value()) << listed.error().display();
  // Paths are compared in normalized form, so two spellings of one depot path count as the same
  // garment. insert reports false in second for a path already seen.
  std::set<std::string> normalized;
  for (const std::string& path : depot_paths(*listed)) {
    EXPECT_TRUE(normalized.insert(red4::normalize_depot_path(path)).second) << path << " twice";
  }
  // The set holds normalized paths while kCrop is looked up as written, so the constant has to
  // stay in normalized form.
  EXPECT_TRUE(normalized.contains(kCrop));
  const std::vector<std::string> warnings = log.messages(kWardrobeLogTarget);
  ASSERT_FALSE(warnings.empty());
  // Looks for one matching warning rather than a fixed number, since other garments shared by the
  // two copies may be reported as well.
  EXPECT_NE(std::find_if(warnings.begin(), warnings.end(),
                         [](const std::string& text) {
                           return text.starts_with("garment t1_200_pwa_crop__mesh of street_threads left out: "
                                                   "t1_200_pwa_crop__mesh of Street Threads (imported) is refit");
                         }),
            warnings.end())
      << "the first in list order stays; the warning names the garment and mod left out";

  // the game's own garment of a depot path the mod ships is not refit either (a mod replaces it)
  const WardrobeState live = [&] {
    // Merges the imported garments into a fresh wardrobe state to learn which paths they replace.
    // Each of those must be in the listing, and the set above already showed that no path comes
    // twice.
    WardrobeState wardrobe = new_wardrobe_state();
    merge_mod_garments(wardrobe, imported.name, red4::list_cached_garments(imported.root));
    return wardrobe;
  }();
  for (const std::string& path : live.replaced_paths) EXPECT_TRUE(normalized.contains(path)) << path;
}

TEST(ListGarmentsForBuild, ASelectionTicksExactlyItsPathsImportedModGarmentsIncluded) {
  Listing listing;
  const std::vector<settings::ImportedGarments> mods = {listing.imported_street_threads()};
  // An empty optional means no selection, so everything is listed. That supplies a path which
  // really exists in the game for the selection below.
  auto everything = list_garments_for_build(listing.ctx, true, false, std::nullopt, mods, {});
  ASSERT_TRUE(everything.has_value()) << everything.error().display();
  const std::vector<std::string> all = depot_paths(*everything);
  // Leaves out paths carrying either mod's name, so what is found comes from the game itself.
  const auto game_garment = std::find_if(all.begin(), all.end(), [](const std::string& path) {
    return path.find("street_threads") == std::string::npos && path.find("sleek_suits") == std::string::npos;
  });
  ASSERT_NE(game_garment, all.end());

  // The third path matches no garment. It must simply be absent from the result and must not make
  // the listing fail.
  const std::vector<std::string> selection = {kCrop, *game_garment, "base\\characters\\garment\\not_listed.mesh"};
  auto selected = list_garments_for_build(listing.ctx, true, false, selection, mods, {});
  ASSERT_TRUE(selected.has_value()) << selected.error().display();
  std::vector<std::string> paths = depot_paths(*selected);
  // Both lists are sorted because only their content is checked here, not their order.
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> expected = {kCrop, *game_garment};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);
  const auto crop = std::find_if(selected->begin(), selected->end(),
                                 [](const red4::GarmentFile& file) { return file.depot_path == kCrop; });
  ASSERT_NE(crop, selected->end());
  // A mesh under the imported root gives a relative path starting with "base", as in
  // base/characters/garment. One from another folder would start with ".." instead.
  EXPECT_EQ(crop->mesh.lexically_relative(mods[0].root).begin()->string(), "base")
      << "the crop top comes from the imported copy, which lists first: " << crop->mesh;
}

TEST(ListGarmentsForBuild, FailedLoadedModListingIsLoggedAndGameGarmentsStay) {
  Listing listing;
  testkit::WolvenKitControl control;
  // the first unbundle is the game scan, the second the loaded mods'
  testkit::WolvenKitRule rule;
  rule.command = "unbundle";
  // Calls count from 1. The expansion flag is false below, so only the row 0 scan comes before the
  // loaded mods; turning it on would add a scan and shift this number.
  rule.call = 2;
  rule.exit_code = 3;
  rule.message = "archive is damaged";
  control.rules.push_back(rule);
  listing.standin.control(control);
  testkit::LogCapture log("warn");

  auto listed = list_garments_for_build(listing.ctx, true, false, std::nullopt, {}, {});
  ASSERT_TRUE(listed.has_value()) << listed.error().display();
  EXPECT_FALSE(listed->empty());
  for (const std::string& path : depot_paths(*listed)) {
    EXPECT_EQ(path.find("street_threads"), std::string::npos) << path;
  }
  const std::vector<std::string> warnings = log.messages(kWardrobeLogTarget);
  // Exactly one warning: the failure is reported once, and nothing else in the listing may warn.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("garments of loaded mods: WolvenKit CLI `unbundle` failed")) << warnings[0];
}

TEST(ListGarmentsForBuild, AFailedGameScanIsTheResult) {
  Listing listing;
  testkit::WolvenKitControl control;
  testkit::WolvenKitRule rule;
  rule.command = "unbundle";
  rule.call = 1;
  rule.exit_code = 1;
  rule.message = "no archives";
  control.rules.push_back(rule);
  listing.standin.control(control);
  // Unlike a failed listing of loaded mods, a failed game scan ends the listing with an error. The
  // false first flag selects row 1, and the failed scan still shows in the call record.
  auto listed = list_garments_for_build(listing.ctx, false, false, std::nullopt, {}, {});
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listing.game_scans(GARMENT_SOURCES[1].regex), 1u);
}

}  // namespace tvl::app::wardrobe::build_listing_test
