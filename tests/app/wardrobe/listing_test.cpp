// The garment listing: when it counts as listed, its start, the worker against the sample game
// and the WolvenKit stand-in, and how its result changes the wardrobe and the status line.
#include "app/wardrobe/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/shell/job_pump.h"
#include "app/wardrobe/garment_mods.h"
#include "app/model/wardrobe/wardrobe.h"
#include "app/wardrobe/garment_preview.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/wolvenkit_control.h"

namespace tvl::app::wardrobe::listing_test {

const std::string kPwa(GARMENT_SOURCES[0].regex);
const std::string kPma(GARMENT_SOURCES[1].regex);
const std::string kEp1Pwa(GARMENT_SOURCES[2].regex);
const std::string kEp1Pma(GARMENT_SOURCES[3].regex);

red4::GarmentFile garment_file(std::string depot_path) {
  // The cache paths are fixed, so garments built here differ by depot path alone.
  return {std::move(depot_path), "/cache/x.mesh", "/cache/x.glb"};
}

red4::ModGarments mod(std::string name, std::vector<std::string> paths) {
  red4::ModGarments result{std::move(name), "/game/archive/pc/mod/x.archive", {}};
  for (std::string& path : paths) result.garments.push_back(garment_file(std::move(path)));
  return result;
}

// Builds a worker result without running the worker. The arguments are taken by value, so their
// strings can be moved into the result.
GarmentListing listing(std::vector<std::string> game, std::vector<red4::ModGarments> mods = {}) {
  GarmentListing result;
  for (std::string& path : game) result.game_garments.push_back(garment_file(std::move(path)));
  result.loaded_mods = std::move(mods);
  return result;
}

// Keeps the list's order, so comparing two results notices a reordered list as well as an added or
// lost garment.
std::vector<std::string> depot_paths(const WardrobeState& wardrobe) {
  std::vector<std::string> paths;
  for (const Garment& garment : wardrobe.garments) paths.push_back(garment.file.depot_path);
  return paths;
}

// The runs of `command` whose arguments hold `argument`.
size_t runs_with(const testkit::WolvenKitStandin& standin, std::string_view command, std::string_view argument) {
  // The argument must equal one whole argument of the run, not a part of it, so a scan is counted
  // under its own regex and the loaded mods' extraction stays out of the count.
  size_t count = 0;
  for (const testkit::WolvenKitCall& call : standin.calls())
    if (call.command() == command && std::find(call.args.begin(), call.args.end(), argument) != call.args.end()) ++count;
  return count;
}

// [SECTION] garments_are_listed

struct ListedCase {
  std::string_view rule;
  BodyKind kind;
  bool phantom_liberty;
  // The regexes in the order they were scanned. Order is part of the comparison.
  std::vector<std::string> scanned;
  bool running;
  bool listed;
};

// The body kind and the expansion flag decide the expected list, which must equal the scanned one.
// Masculine with the expansion expects kPma, then kEp1Pma, so the reverse order is not listed. An
// unset kind expects nothing, so an empty scan counts as listed and a single scanned source does
// not.
TEST(GarmentsAreListed, ComparesTheScannedWithTheExpectedSourcesInOrder) {
  const std::vector<ListedCase> cases = {
      {"no body kind, nothing scanned", BodyKind::Unset, true, {}, false, true},
      {"no body kind, one source scanned", BodyKind::Unset, true, {kPwa}, false, false},
      {"male V with the expansion: base, then expansion", BodyKind::Masculine, true, {kPma, kEp1Pma}, false, true},
      {"male V with the expansion in the other order", BodyKind::Masculine, true, {kEp1Pma, kPma}, false, false},
      {"male V without the expansion: base only", BodyKind::Masculine, false, {kPma}, false, true},
      {"male V without the expansion, expansion scanned too", BodyKind::Masculine, false, {kPma, kEp1Pma}, false, false},
      {"female V with the expansion, only base scanned", BodyKind::Feminine, true, {kPwa}, false, false},
      {"female V's sources while a listing runs", BodyKind::Feminine, true, {kPwa, kEp1Pwa}, true, false},
      {"female V's sources differing in one byte", BodyKind::Feminine, false, {kPwa + " "}, false, false},
      {"female V, nothing scanned", BodyKind::Feminine, false, {}, false, false},
  };
  for (const ListedCase& c : cases) {
    App app;
    app.wardrobe.wardrobe_body_kind = c.kind;
    set_phantom_liberty(app.wardrobe, c.phantom_liberty);
    app.wardrobe.scanned_sources = c.scanned;
    // A running listing is never listed, even when the sources match, because they are noted at
    // its start.
    app.wardrobe.listing_running = c.running;
    EXPECT_EQ(garments_are_listed(app), c.listed) << c.rule;
  }
}

// [SECTION] Starting without the tools

TEST(StartGarmentListing, WithoutAGameFolderOrTheCliChangesNothing) {
  // Each round has one of the two tools: the first the CLI without a game folder, the second the
  // game folder without a CLI.
  for (const bool with_game : {false, true}) {
    App app;
    if (with_game) app.env.game = red4::GameInstall{"/games/Cyberpunk 2077", false};
    else app.env.wolvenkit_cli = std::make_shared<const red4::WolvenKitCli>("/tools/WolvenKit.CLI");
    app.wardrobe.wardrobe_body_kind = BodyKind::Feminine;
    // Taken before the refused start, to show that the refusal leaves the answer as it was.
    const bool listed = garments_are_listed(app);
    start_garment_listing_one(app, kPwa, true);
    EXPECT_FALSE(app.tasks.busy);
    EXPECT_FALSE(app.wardrobe.listing_running);
    EXPECT_EQ(garments_are_listed(app), listed);
    // Feminine with nothing scanned is due for a listing, so the missing tool is what holds it
    // back. The sources stay empty, which keeps the listing due for when both tools are there.
    auto_list_garments(app);
    EXPECT_FALSE(app.tasks.busy);
    EXPECT_TRUE(app.wardrobe.scanned_sources.empty()) << "the automatic listing needs both tools";
  }
}

// [SECTION] Applying a result

struct FoundCase {
  std::string_view rule;
  GarmentListing listing;
  std::string status;
};

// A listing result handed over as the worker does: through the job channel and its pump, which
// ends the busy state before applying it.
void deliver_listing(App& app, std::expected<GarmentListing, std::string> result) {
  // A failed ASSERT leaves this helper only, not the calling test, and it needs the helper to
  // return void.
  ASSERT_TRUE(app.tasks.job_sender.send(job::GarmentsListed{std::move(result)}));
  pump_job_messages(app);
}

TEST(ApplyGarmentsListed, CountsTheGameGarmentsAndTheLoadedModsGarments) {
  // The mod part of the text depends on whether a loaded mod is present, not on its garments: two
  // mods with 2 and 1 garments give "3 in 2 loaded mods", and one empty mod still gives "0 in 1
  // loaded mods".
  const std::vector<FoundCase> cases = {
      {"no loaded mod",
       listing({"base\\characters\\garment\\a\\t1_001_pwa_tank.mesh", "base\\characters\\garment\\a\\l1_001_pwa_pants.mesh"}),
       "Found 2 garments"},
      {"two loaded mods",
       listing({"base\\characters\\garment\\a\\t1_001_pwa_tank.mesh"},
               {mod("street_threads", {"base\\characters\\garment\\st\\t1_200_pwa_crop.mesh",
                                       "base\\characters\\garment\\st\\l1_200_pwa_skirt.mesh"}),
                mod("sleek_suits", {"base\\characters\\garment\\ss\\t2_300_pwa_suit.mesh"})}),
       "Found 1 garments, and 3 in 2 loaded mods"},
      {"a loaded mod that holds none still counts", listing({}, {mod("empty", {})}),
       "Found 0 garments, and 0 in 1 loaded mods"},
  };
  for (const FoundCase& c : cases) {
    App app;
    // Sets the state a running listing leaves, plus an old error, so the checks below show that
    // the delivery clears all of it.
    app.tasks.busy = std::string(kListingBusyText);
    app.wardrobe.listing_running = true;
    app.wardrobe.scan_error = "an earlier failure";
    // The case is const, so the listing is copied here and its sizes can still be compared below.
    deliver_listing(app, c.listing);
    EXPECT_FALSE(app.tasks.busy) << c.rule;
    EXPECT_FALSE(app.wardrobe.listing_running) << c.rule;
    EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(app)) << c.rule;
    EXPECT_FALSE(app.wardrobe.scan_error) << c.rule;
    EXPECT_EQ(app.tasks.status, (StatusMessage{StatusKind::Info, c.status})) << c.rule;

    size_t game = 0, from_mods = 0;
    std::set<std::string> mods;
    for (const Garment& garment : app.wardrobe.garments) {
      // A garment of a loaded mod must name its mod, which is why the name is read without a
      // check.
      if (garment.from_loaded_mod) {
        ++from_mods;
        mods.insert(*garment.source_mod);
      } else {
        ++game;
        EXPECT_FALSE(garment.source_mod) << c.rule;
      }
    }
    EXPECT_EQ(game, c.listing.game_garments.size()) << c.rule;
    size_t listed_mod_garments = 0;
    for (const red4::ModGarments& m : c.listing.loaded_mods) listed_mod_garments += m.garments.size();
    EXPECT_EQ(from_mods, listed_mod_garments) << c.rule << ": the loaded mods' garments are marked as such";
  }
}

TEST(ApplyGarmentsListed, AFailureKeepsTheListAndTheTextAndASuccessClearsIt) {
  App app;
  // Applied directly, as no job is under way, to give the list a garment that the failure could
  // lose.
  apply_garments_listed(app, listing({"base\\characters\\garment\\a\\t1_001_pwa_tank.mesh"}));
  const std::vector<std::string> before = depot_paths(app.wardrobe);
  app.tasks.busy = std::string(kListingBusyText);
  app.wardrobe.listing_running = true;
  // Marks the refit as done for the present state, so that a refit due afterwards comes from the
  // delivery, even though that delivery is a failure.
  app.garment_preview.refitted_for = tvl::app::wardrobe::garment_refit_stamp(app);

  deliver_listing(app, std::unexpected(std::string("WolvenKit CLI `unbundle` failed: no archives")));
  EXPECT_FALSE(app.tasks.busy);
  EXPECT_FALSE(app.wardrobe.listing_running);
  EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(app));
  // The wardrobe keeps the bare error text, while the status line puts "Scan failed: " before it.
  EXPECT_EQ(app.wardrobe.scan_error, "WolvenKit CLI `unbundle` failed: no archives");
  EXPECT_EQ(app.tasks.status, (StatusMessage{StatusKind::Error, "Scan failed: WolvenKit CLI `unbundle` failed: no archives"}));
  EXPECT_EQ(depot_paths(app.wardrobe), before);

  // An empty listing is still a success: it clears the error and reports zero garments.
  apply_garments_listed(app, listing({}));
  EXPECT_FALSE(app.wardrobe.scan_error);
  EXPECT_EQ(app.tasks.status, (StatusMessage{StatusKind::Info, "Found 0 garments"}));
}

// No body is loaded and no body kind is set in this app, yet the result is applied and not
// dropped.
TEST(JobPump, AppliesGarmentsListedWhateverBodyIsLoaded) {
  App app;
  app.tasks.busy = std::string(kListingBusyText);
  app.wardrobe.listing_running = true;
  ASSERT_TRUE(app.tasks.job_sender.send(job::GarmentsListed{listing({"base\\characters\\garment\\a\\t1_001_pwa_tank.mesh"})}));
  pump_job_messages(app);
  EXPECT_FALSE(app.tasks.busy);
  EXPECT_FALSE(app.wardrobe.listing_running);
  EXPECT_EQ(app.tasks.status.text, "Found 1 garments");
  EXPECT_EQ(app.wardrobe.garments.size(), 1u);
}

// [SECTION] The worker on the sample game and the stand-in

// A headless App on the sample game with its mods, set up for female V's wardrobe. No body is
// loaded, so every run of the stand-in is the listing's.
struct FemaleWardrobe {
  explicit FemaleWardrobe(bool phantom_liberty) {
    testkit::HeadlessAppOptions options;
    options.game = testkit::HeadlessGame::SampleWithMods;
    // The settings are optional and must be created before their fields can be set.
    options.settings.emplace();
    options.settings->check_updates_on_start = false;
    // Keeps a body from loading at start, whose own CLI runs would upset the counts.
    options.settings->on_start = "nothing";
    headless = std::make_unique<testkit::HeadlessApp>(std::move(options));
    app().wardrobe.wardrobe_body_kind = BodyKind::Feminine;
    set_phantom_liberty(app().wardrobe, phantom_liberty);
  }
  App& app() { return headless->app(); }
  const testkit::WolvenKitStandin& standin() { return *headless->wolvenkit(); }
  // Fails the n-th unbundle run from now on.
  void fail_unbundle(int nth, int exit_code, std::string message) {
    // The rule names an absolute run number: with 3 unbundle runs so far and nth 2, run 5 fails.
    // It matches that one run, so later ones succeed again.
    testkit::WolvenKitControl control;
    control.rules.push_back({.command = "unbundle",
                             .call = static_cast<int>(standin().runs("unbundle")) + nth,
                             .exit_code = exit_code,
                             .message = std::move(message),
                             .args_contain = {},
                             .hold_while = {}});
    standin().control(control);
  }

  // References from app() and standin() point into this object, so the fixture must outlive them.
  std::unique_ptr<testkit::HeadlessApp> headless;
};

TEST(GarmentListingWorker, ListsEveryExpectedSourceOnceThenTheLoadedModsAndLaterReadsTheCache) {
  FemaleWardrobe w(true);
  // Later counts are taken against this baseline, so that runs made during the setup do not
  // matter.
  const size_t unbundles_before = w.standin().runs("unbundle");
  auto_list_garments(w.app());
  EXPECT_EQ(w.app().tasks.busy, std::string(kListingBusyText));
  EXPECT_TRUE(w.app().wardrobe.listing_running);
  // The sources are noted at the start, before anything is extracted. The running flag alone keeps
  // the wardrobe from counting as listed meanwhile.
  EXPECT_EQ(w.app().wardrobe.scanned_sources, (std::vector<std::string>{kPwa, kEp1Pwa}));
  EXPECT_FALSE(garments_are_listed(w.app())) << "not while the listing runs";
  ASSERT_TRUE(w.headless->pump_until_idle());

  EXPECT_TRUE(garments_are_listed(w.app()));
  EXPECT_FALSE(w.app().wardrobe.scan_error);
  size_t game = 0, from_mods = 0;
  std::set<std::string> mods;
  for (const Garment& garment : w.app().wardrobe.garments) {
    if (garment.from_loaded_mod) {
      ++from_mods;
      mods.insert(*garment.source_mod);
    } else if (!garment.source_mod) {
      ++game;
    }
  }
  // Both counts must be above zero, or the status check below would say nothing about one of the
  // two kinds.
  ASSERT_GT(game, 0u);
  ASSERT_GT(from_mods, 0u);
  // The expected text is built from the merged list, and the set counts mods that own a garment. A
  // loaded mod without garments would raise the status line's number but not this one, so each
  // loaded mod of the sample game has to hold one.
  EXPECT_EQ(w.app().tasks.status,
            (StatusMessage{StatusKind::Info, fmt::format("Found {} garments, and {} in {} loaded mods", game, from_mods,
                                                         mods.size())}));
  EXPECT_EQ(runs_with(w.standin(), "unbundle", kPwa), 1u);
  EXPECT_EQ(runs_with(w.standin(), "unbundle", kEp1Pwa), 1u);
  EXPECT_EQ(runs_with(w.standin(), "unbundle", kPma), 0u);
  const size_t unbundles = w.standin().runs("unbundle");
  EXPECT_EQ(unbundles - unbundles_before, 3u) << "the two scans, then the loaded mods";

  // the same sources again start nothing; a listing started by hand reads the caches
  auto_list_garments(w.app());
  EXPECT_FALSE(w.app().tasks.busy);
  // The last argument forces an extraction. With false the job still starts, although the sources
  // are already listed, but it adds no CLI run, not even for the loaded mods.
  start_garment_listing_one(w.app(), kPwa, false);
  EXPECT_EQ(w.app().tasks.busy, std::string(kListingBusyText));
  ASSERT_TRUE(w.headless->pump_until_idle());
  EXPECT_EQ(w.standin().runs("unbundle"), unbundles) << "no CLI run for cached scans";
  EXPECT_EQ(w.app().tasks.status.kind, StatusKind::Info);

  // a forced rescan extracts the one regex again
  start_garment_listing_one(w.app(), kPwa, true);
  ASSERT_TRUE(w.headless->pump_until_idle());
  // The count for the base regex goes from 1 to 2 while the expansion's stays at 1, as this call
  // rescans the one source it is given.
  EXPECT_EQ(runs_with(w.standin(), "unbundle", kPwa), 2u);
  EXPECT_EQ(runs_with(w.standin(), "unbundle", kEp1Pwa), 1u);
}

TEST(GarmentListingWorker, AFailedScanSetsTheScanErrorKeepsTheListAndIsNotStartedAgain) {
  FemaleWardrobe w(true);
  // Gives the list a garment beforehand, so that keeping the list can be told apart from leaving
  // it empty.
  merge_game_garments(w.app().wardrobe, std::vector{garment_file("base\\characters\\garment\\a\\t1_001_pwa_tank.mesh")});
  const std::vector<std::string> before = depot_paths(w.app().wardrobe);
  // the second scan fails: the first's garments are not applied, the loaded mods not listed
  w.fail_unbundle(2, 1, "archive index damaged");
  const size_t unbundles = w.standin().runs("unbundle");

  auto_list_garments(w.app());
  ASSERT_TRUE(w.headless->pump_until_idle());
  ASSERT_TRUE(w.app().wardrobe.scan_error);
  EXPECT_TRUE(w.app().wardrobe.scan_error->starts_with("WolvenKit CLI `unbundle` failed")) << *w.app().wardrobe.scan_error;
  EXPECT_NE(w.app().wardrobe.scan_error->find("archive index damaged"), std::string::npos) << *w.app().wardrobe.scan_error;
  EXPECT_EQ(w.app().tasks.status, (StatusMessage{StatusKind::Error, "Scan failed: " + *w.app().wardrobe.scan_error}));
  EXPECT_EQ(depot_paths(w.app().wardrobe), before);
  // Two runs: the first scan, which succeeds, and the second, which fails. The loaded mods'
  // extraction would have been a third.
  EXPECT_EQ(w.standin().runs("unbundle"), unbundles + 2) << "the first error ends the listing";
  // The scanned sources noted at the start survive the failure. They now match the expected ones,
  // which stops the automatic listing from repeating a failing scan.
  EXPECT_TRUE(garments_are_listed(w.app())) << "a failed listing counts as listed, with its error";

  const size_t runs = w.standin().runs();
  auto_list_garments(w.app());
  EXPECT_FALSE(w.app().tasks.busy) << "not started again by itself";
  EXPECT_EQ(w.standin().runs(), runs);

  // Manage Wardrobe's RESCAN lists the body kind's expected sources again, and succeeds now
  w.app().wardrobe.scanned_sources = {kPwa};
  // Any busy task blocks a rescan, whatever its text, so a made-up one will do.
  w.app().tasks.busy = "Something else...";
  apply_wardrobe_action(w.app(), WardrobeAction{WardrobeAction::Kind::Rescan, {}});
  EXPECT_EQ(w.standin().runs(), runs) << "nothing while a task is busy";
  w.app().tasks.busy.reset();
  apply_wardrobe_action(w.app(), WardrobeAction{WardrobeAction::Kind::Rescan, {}});
  EXPECT_EQ(w.app().tasks.busy, std::string(kListingBusyText));
  // The sources were cut down to one above. Having both back shows that the rescan goes by the
  // body kind's expected sources and not by those scanned last.
  EXPECT_EQ(w.app().wardrobe.scanned_sources, (std::vector<std::string>{kPwa, kEp1Pwa}));
  ASSERT_TRUE(w.headless->pump_until_idle());
  EXPECT_FALSE(w.app().wardrobe.scan_error);
  EXPECT_EQ(w.app().tasks.status.kind, StatusKind::Info) << w.app().tasks.status.text;
  // One run from the failed listing and one from the rescan: a failed run counts too, and its
  // result was not cached.
  EXPECT_EQ(runs_with(w.standin(), "unbundle", kEp1Pwa), 2u) << "the failed scan ran again";
}

TEST(GarmentListingWorker, AFailedLoadedModListingIsLoggedAndTheGameGarmentsStillCount) {
  FemaleWardrobe w(false);
  // the first unbundle is the one scan, the second the loaded mods'
  w.fail_unbundle(2, 3, "archive is damaged");
  // Must exist before the listing starts, as it collects the warnings logged from here on.
  testkit::LogCapture log("warn");

  auto_list_garments(w.app());
  ASSERT_TRUE(w.headless->pump_until_idle());
  const std::vector<std::string> warnings = log.messages(kGarmentsLogTarget);
  // Ends the test unless there is exactly one warning, since the next line reads the first.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("garments of loaded mods: WolvenKit CLI `unbundle` failed")) << warnings[0];
  ASSERT_FALSE(w.app().wardrobe.garments.empty());
  for (const Garment& garment : w.app().wardrobe.garments) EXPECT_FALSE(garment.source_mod) << garment.name;
  // The text has no part about mods, because a failed mod listing hands over no loaded mods. It is
  // not a scan error either, so it shows in the log alone.
  EXPECT_EQ(w.app().tasks.status,
            (StatusMessage{StatusKind::Info, fmt::format("Found {} garments", w.app().wardrobe.garments.size())}));
  EXPECT_FALSE(w.app().wardrobe.scan_error);
}

TEST(GarmentListingWorker, LeavesTheImportedModsArchivesOutOfTheLoadedMods) {
  FemaleWardrobe w(false);
  const std::filesystem::path archive = *w.headless->game_dir() / "archive/pc/mod/street_threads.archive";
  // Without this archive in the sample game, the crop top would be missing anyway and the check
  // below would prove nothing.
  ASSERT_TRUE(std::filesystem::is_regular_file(archive));
  // The import points at the very archive that lies in the game's mod folder, and that path marks
  // it as already imported.
  w.app().settings.imported_garments.push_back({"Street Threads", archive, w.headless->scratch() / "st"});

  auto_list_garments(w.app());
  ASSERT_TRUE(w.headless->pump_until_idle());
  ASSERT_EQ(w.app().tasks.status.kind, StatusKind::Info) << w.app().tasks.status.text;
  // the street_threads crop top is in that archive alone; the REDmod's jacket still lists
  bool from_other_mod = false;
  for (const Garment& garment : w.app().wardrobe.garments) {
    EXPECT_EQ(garment.file.depot_path.find("t1_200_pwa_crop__mesh"), std::string::npos) << garment.name;
    // One garment from another loaded mod is enough to show that the import removes its own
    // archive and not the whole mod listing.
    from_other_mod |= garment.from_loaded_mod;
  }
  EXPECT_TRUE(from_other_mod);
}

}  // namespace tvl::app::wardrobe::listing_test
