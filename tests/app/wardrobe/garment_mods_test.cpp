/*
 * Exercises bringing garment archives into the app, importing them again, removing them, and the
 * agent tools that wrap both. A request first gets a planned entry (name, source, folder), then a
 * worker extracts, and pumping the app until idle delivers the result to the settings, the garment
 * list and the status row. The tests therefore look at state on both sides of the pump: what is
 * set before it comes from the request itself, what appears after it from the worker's result.
 * Four places have to agree in the end: the settings in memory, the settings file, the list of
 * garments and the garments folder on disk.
 */
#include "app/wardrobe/garment_mods.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "app/kit/agent/dispatcher.h"
#include "app/base/app.h"
#include "app/base/jobs.h"
#include "app/kit/settings/settings_file.h"
#include "app/shell/state_snapshot.h"
#include "app/base/status_row.h"
#include "app/base/tasks.h"
#include "app/kit/windows/file_dialog.h"
#include "app/wardrobe/garment_preview.h"
#include "core/base/atomic_file.h"
#include "red4/error.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/fake_native_dialog.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/sample_import_sources.h"
#include "tests/feedback/peer_tools.h"
#include "testkit/lib/tool_replies.h"

namespace tvl::app::wardrobe::garment_mods_test {

namespace fs = std::filesystem;

constexpr std::string_view kName = testkit::kImportGarmentsMod;  // "night_outfit"
// Name given when the mod's own name is taken: the name, then the archive's stem in brackets. Both
// are night_outfit here, hence the doubled look. The folder made from it replaces the space and
// bracket by underscores and drops the closing one, giving night_outfit__night_outfit.
const std::string kRenamed = "night_outfit (night_outfit)";

// The sample game, the stand-in and the garment archives, with no body loaded at start.
struct GarmentFixture {
  // Declared ahead of the path built from it and of the app, because members are initialised in
  // this order and destroyed in reverse: the app is gone before the tree that holds its archives.
  testkit::GameTree sources_tree{false};
  fs::path sources = sources_tree.root() / "sources";
  std::unique_ptr<testkit::HeadlessApp> headless;

  // Writes the archives first, then starts the app with the given host context, or with none. A
  // failed write throws because the fatal gtest assertions return from the function and so can't
  // be used in a constructor.
  explicit GarmentFixture(std::shared_ptr<HostCtx> ctx = {}) {
    auto written = testkit::write_import_sources(sources, 7);
    if (!written) throw std::runtime_error(written.error());
    testkit::HeadlessAppOptions options;
    settings::Settings settings;
    // With nothing loaded and no update check at start, the busy text and the status that the
    // tests compare come from their own requests.
    settings.on_start = "nothing";
    settings.check_updates_on_start = false;
    options.settings = settings;
    options.ctx = std::move(ctx);
    headless = std::make_unique<testkit::HeadlessApp>(options);
  }
  App& app() { return headless->app(); }
  fs::path at(std::string_view file) const { return sources / file; }
  // Dereferences without a check, so it needs an app that was started with the fake CLI, as this
  // fixture's is. The tests use it to script failures and to count runs.
  const testkit::WolvenKitStandin& cli() const { return *headless->wolvenkit(); }
};

// name@source@root of every imported mod in the settings file, read by python3's tomllib
// (started with an argument vector, so no path is read by a shell).
std::string mods_read_by_tomllib(const fs::path& settings_file) {
  // A second TOML reader checks what is really on disk, so a mistake shared by the app's own
  // writer and reader would still show. Entries are joined with a bar, in file order.
  const tvl::test::ToolRun python = tvl::test::run_tool(
      "python3", {"-c",
                  "import sys, tomllib\n"
                  "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
                  "print('|'.join(m['name'] + '@' + m['source'] + '@' + m['root'] for m in d.get('imported_garments', [])))\n",
                  settings_file.string()});
  // Trouble with python3 comes back as text instead of an assertion, so it shows up as the actual
  // value in the caller's failed comparison.
  if (!python.started) return "python3 did not start";
  if (python.exit_code != 0) return "python3 failed: " + python.err;
  std::string out = python.out;
  // print adds one newline, and only that one is taken off. A file without imported mods thus
  // gives an empty string.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Must stay in step with the python script above: name, source and root with an at sign between
// them.
std::string mod_line(const settings::ImportedGarments& mod) {
  return mod.name + "@" + mod.source.string() + "@" + mod.root.string();
}

// The depot paths of the listed garments of one imported mod, in list order.
std::vector<std::string> listed_paths(const App& app, std::string_view mod) {
  std::vector<std::string> paths;
  // Garments that come from a loaded mod are skipped even if they carry the same mod name, so only
  // those put there by an import count.
  for (const Garment& garment : app.wardrobe.garments)
    if (garment.source_mod == std::string(mod) && !garment.from_loaded_mod) paths.push_back(garment.file.depot_path);
  return paths;
}

// For the expected depot paths: the list holds them in lower case, while the sample's constants
// may be in mixed case.
std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters, since std::tolower is undefined for the negative values a
  // plain char can have.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Runs an import from request to delivered result. A failing assertion in here leaves only this
// helper, not the test that called it, so the test carries on with its own checks.
void import_now(GarmentFixture& fixture, std::vector<fs::path> paths) {
  start_garment_import(fixture.app(), paths);
  ASSERT_TRUE(fixture.headless->pump_until_idle());
}

// Shorthand for the three fields in their declared order: name, source archive, folder of the
// extracted files.
settings::ImportedGarments entry(std::string name, fs::path source, fs::path root) {
  return settings::ImportedGarments{std::move(name), std::move(source), std::move(root)};
}

// Both archives call their mod night_outfit. The first keeps the name, the second gets the stem
// added, and each has a folder of its own so that neither overwrites the other's files.
TEST(GarmentImport, TwoArchivesOfOneModNameGetTheStemRenameAndFoldersOfTheirOwn) {
  GarmentFixture fixture;
  App& app = fixture.app();
  const fs::path night = fixture.at(testkit::kImportGarmentsNight), neon = fixture.at(testkit::kImportGarmentsNeon);
  start_garment_import(app, std::vector<fs::path>{night, neon});
  // Checked before pumping: the busy text and the running flag are set by the start call itself,
  // so the interface can block a second task at once.
  EXPECT_EQ(app.tasks.busy, "Importing garments...");
  EXPECT_TRUE(app.wardrobe.import_running);
  // both folders exist before the worker runs
  EXPECT_TRUE(fs::is_directory(garments_folder() / "night_outfit"));
  EXPECT_TRUE(fs::is_directory(garments_folder() / "night_outfit__night_outfit"));
  ASSERT_TRUE(fixture.headless->pump_until_idle());
  EXPECT_FALSE(app.wardrobe.import_running);
  // A finished import leaves a refit due, which the next preview step would carry out.
  EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(app));
  EXPECT_EQ(app.tasks.status, status_info("Imported 2 garments"));

  // In the order the paths were given, not in the order of the names.
  const std::vector<settings::ImportedGarments> expected = {
      entry(std::string(kName), night, garments_folder() / "night_outfit"),
      entry(kRenamed, neon, garments_folder() / "night_outfit__night_outfit")};
  EXPECT_EQ(app.settings.imported_garments, expected);
  // The same two entries are read back from disk, which shows that the import saved the settings
  // and did not only change them in memory.
  EXPECT_EQ(mods_read_by_tomllib(fixture.headless->settings_file()),
            mod_line(expected[0]) + "|" + mod_line(expected[1]));
  EXPECT_EQ(listed_paths(app, kName), std::vector<std::string>{lower(testkit::kImportGarmentsNightMesh)});
  EXPECT_EQ(listed_paths(app, kRenamed), std::vector<std::string>{lower(testkit::kImportGarmentsNeonMesh)});
  // Each listed garment must have its glb on disk, as the preview loads that file. The two
  // comparisons above already prove the list isn't empty, so this loop can't pass by doing
  // nothing.
  for (const Garment& garment : app.wardrobe.garments) EXPECT_TRUE(fs::is_regular_file(garment.file.glb));
}

TEST(GarmentImport, AThirdClashOfNameAndStemCountsOnSoNoTwoModsShareAName) {
  GarmentFixture fixture;
  App& app = fixture.app();
  // one stored already, two chosen now: the second rename would repeat the first
  app.settings.imported_garments = {entry(std::string(kName), "/old/night_outfit.archive", garments_folder() / "x")};
  // Three archives with one mod name and one stem, so adding the stem alone can't tell them apart.
  const std::vector<fs::path> paths = {fixture.at(testkit::kImportGarmentsNeon), fixture.at(testkit::kImportGarmentsRain),
                                       fixture.at(testkit::kImportGarmentsNight)};
  // Planning is called on its own here. It picks names and creates folders but extracts nothing,
  // so no pump is needed.
  const std::vector<GarmentImport> imports = plan_garment_imports(app, paths);
  ASSERT_EQ(imports.size(), 3u);
  // Traced: the stored entry holds night_outfit, so the first archive becomes night_outfit
  // (night_outfit). The second finds that taken too and gets 2, the third finds 2 taken and gets
  // 3. Names planned earlier in the same call count as taken, not just stored ones.
  const std::string names[] = {kRenamed, kRenamed + " 2", kRenamed + " 3"};
  // the folder follows the name
  const fs::path roots[] = {garments_folder() / "night_outfit__night_outfit",
                            garments_folder() / "night_outfit__night_outfit__2",
                            garments_folder() / "night_outfit__night_outfit__3"};
  // Entries come back in the order of the paths, so one index serves names, paths and roots. The
  // trace names the index that failed.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(imports[i].entry, entry(names[i], paths[i], roots[i]));
    EXPECT_FALSE(imports[i].reuses_entry);
    EXPECT_TRUE(fs::is_directory(roots[i]));
  }
}

// Importing the same archive again must find its entry by source path, or each repeat would add
// another renamed copy.
TEST(GarmentImport, AnArchiveImportedAgainKeepsItsEntryAndCreatesNoFolder) {
  GarmentFixture fixture;
  App& app = fixture.app();
  const fs::path night = fixture.at(testkit::kImportGarmentsNight);
  // stored under another spelling of the same path and with a name of its own
  const settings::ImportedGarments stored = entry("My Night", fs::path(night.parent_path().string() + "//" + night.filename().string()), garments_folder() / "kept");
  // The second entry has a different source and must not be picked. The stored one differs from
  // the request only by a doubled slash, so plain text comparison of the paths would miss it.
  app.settings.imported_garments = {stored, entry("Other", "/other.archive", garments_folder() / "other")};
  const std::vector<GarmentImport> imports = plan_garment_imports(app, std::vector<fs::path>{night});
  ASSERT_EQ(imports.size(), 1u);
  // The plan returns the stored entry whole, with its own name, folder and spelling of the path;
  // true marks it as reused.
  EXPECT_EQ(imports[0], (GarmentImport{stored, true}));
  // Neither the folder of the reused entry nor one for a new name is made at this stage.
  EXPECT_FALSE(fs::exists(garments_folder() / "kept"));
  EXPECT_FALSE(fs::exists(garments_folder() / "night_outfit"));
}

// One bad archive must not cost the user the others chosen with it.
TEST(GarmentImport, OneOfTwoFailingStoresOnlyTheOtherAndNamesTheFailure) {
  GarmentFixture fixture;
  App& app = fixture.app();
  // Has to exist before the import starts, since it collects only what is logged while it lives.
  testkit::LogCapture log;
  const fs::path night = fixture.at(testkit::kImportGarmentsNight);
  const fs::path parts = fixture.at(testkit::kImportGarmentsBodyParts);  // body parts only, in mixed case
  // The failing archive goes first, so the success of the second shows that the run went on after
  // a failure.
  import_now(fixture, {parts, night});
  EXPECT_EQ(app.tasks.status.kind, StatusKind::Error);
  // The status is an error even though one garment came in. Only the start is compared exactly;
  // the reason after the colon is searched for its telling words.
  const std::string prefix = "Imported 1 garments; failed: body_parts: ";
  EXPECT_EQ(app.tasks.status.text.substr(0, prefix.size()), prefix);
  EXPECT_NE(app.tasks.status.text.find("has no garment meshes"), std::string::npos) << app.tasks.status.text;
  // The failed archive leaves no entry behind, neither here nor in the file, and no garments in
  // the list.
  EXPECT_EQ(app.settings.imported_garments,
            std::vector<settings::ImportedGarments>{entry(std::string(kName), night, garments_folder() / "night_outfit")});
  EXPECT_EQ(mods_read_by_tomllib(fixture.headless->settings_file()), mod_line(app.settings.imported_garments[0]));
  EXPECT_TRUE(listed_paths(app, "body_parts").empty());
  const std::vector<std::string> warnings = log.messages("tavrel::app");
  // The log names the full path of the archive, while the status gives only the short mod name. A
  // line counts if it begins with that text, which is what rfind with position 0 tests.
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const std::string& line) {
    return line.rfind("garment import from " + red4::display_path(parts) + ": ", 0) == 0;
  }));
}

TEST(GarmentImport, TheInstalledModsCopyImportsItsThreeGarments) {
  GarmentFixture fixture;
  App& app = fixture.app();
  import_now(fixture, {fixture.at(testkit::kImportGarmentsStreetThreads)});
  // The number counts garments, not archives: one path was given and three came out of it.
  EXPECT_EQ(app.tasks.status, status_info("Imported 3 garments"));
  EXPECT_EQ(listed_paths(app, "street_threads").size(), 3u);
}

// Two halves: a run that fails must leave files, entry and list exactly as they were, and a later
// good run must replace them without mixing old and new.
TEST(GarmentReimport, AFailedRunKeepsTheOldFilesEntryAndListAndASuccessReplacesThem) {
  GarmentFixture fixture;
  App& app = fixture.app();
  const fs::path night = fixture.at(testkit::kImportGarmentsNight);
  import_now(fixture, {night});
  ASSERT_EQ(app.settings.imported_garments.size(), 1u);
  // Entry, file list, the glb's bytes and the garment list are all copied before the second run,
  // to compare against afterwards.
  const settings::ImportedGarments stored = app.settings.imported_garments[0];
  const std::vector<red4::GarmentFile> files = red4::list_cached_garments(stored.root);
  ASSERT_EQ(files.size(), 1u);
  const auto glb = read_file_bytes(files[0].glb);
  ASSERT_TRUE(glb.has_value());
  const std::vector<Garment> listed = app.wardrobe.garments;

  // the CLI fails the extraction
  testkit::WolvenKitControl failing;
  // The fake CLI now exits with 2 on each unbundle command, so the run breaks off at extraction,
  // before there are new files to put in place.
  failing.rules.push_back(testkit::WolvenKitRule{.command = "unbundle", .exit_code = 2, .message = "archive is damaged", .args_contain = {}, .hold_while = {}});
  fixture.cli().control(failing);
  import_now(fixture, {night});
  EXPECT_EQ(app.tasks.status.kind, StatusKind::Error);
  EXPECT_EQ(app.tasks.status.text.rfind("Imported 0 garments; failed: night_outfit: ", 0), 0u) << app.tasks.status.text;
  EXPECT_EQ(app.settings.imported_garments, std::vector<settings::ImportedGarments>{stored});
  EXPECT_EQ(red4::list_cached_garments(stored.root), files);
  // Compared by content, as an equal file list would not reveal a glb that had been overwritten.
  EXPECT_EQ(read_file_bytes(files[0].glb), glb);
  EXPECT_EQ(app.wardrobe.garments, listed);
  // The working folder of a re-import is gone after a failure too, so nothing half extracted is
  // left in the garments folder.
  EXPECT_FALSE(fs::exists(garments_folder() / ".reimport"));

  // a success replaces the folder's files, keeps name and folder and moves the entry last
  fixture.cli().control(testkit::WolvenKitControl{});
  // A second mod is added so that the move can be seen: the entries go from night, neon to neon,
  // night. With a single entry first and last would be the same place.
  import_now(fixture, {fixture.at(testkit::kImportGarmentsNeon)});
  // Sets up a .old folder with a file in it, as a run that was cut short could leave. The next
  // import has to get past it and clear it away.
  fs::create_directories(garments_folder() / ".old");
  ASSERT_TRUE(write_file_atomically(garments_folder() / ".old" / "stale.txt", "stale", "stale.tmp"));
  // A file that the new extraction doesn't produce. If the old folder were merged with the new one
  // instead of replaced, it would survive.
  ASSERT_TRUE(write_file_atomically(stored.root / "leftover.txt", "old", "leftover.tmp"));
  import_now(fixture, {night});
  EXPECT_EQ(app.tasks.status, status_info("Imported 1 garments"));
  ASSERT_EQ(app.settings.imported_garments.size(), 2u);
  // Equal to the entry stored by the very first import: name, source and folder all stay the same,
  // only the position changes.
  EXPECT_EQ(app.settings.imported_garments[1], stored);
  EXPECT_EQ(app.settings.imported_garments[0].name, kRenamed);
  EXPECT_EQ(red4::list_cached_garments(stored.root), files);
  EXPECT_FALSE(fs::exists(stored.root / "leftover.txt"));
  EXPECT_FALSE(fs::exists(garments_folder() / ".old"));
  EXPECT_FALSE(fs::exists(garments_folder() / ".reimport"));
  EXPECT_EQ(listed_paths(app, kName), std::vector<std::string>{lower(testkit::kImportGarmentsNightMesh)});
}

// A re-import replaces a whole folder, so a stored root that points elsewhere on disk has to stop
// the run before it reaches files that don't belong to the app.
TEST(GarmentReimport, AStoredFolderOutsideTheGarmentsFolderFailsBeforeAnythingRuns) {
  GarmentFixture fixture;
  App& app = fixture.app();
  const fs::path night = fixture.at(testkit::kImportGarmentsNight);
  const fs::path outside = fixture.sources_tree.folder("outside");
  fixture.sources_tree.write("outside/keep.txt", "mine");
  const settings::ImportedGarments stored = entry("Night", night, outside);
  app.settings.imported_garments = {stored};
  import_now(fixture, {night});
  // The message uses the entry's own name, Night, and gives both folders so that the user can see
  // the mismatch.
  EXPECT_EQ(app.tasks.status, status_error(fmt::format("Imported 0 garments; failed: Night: import folder {} is not inside {}",
                                                 red4::display_path(outside), red4::display_path(garments_folder()))));
  // Zero runs shows that the refusal came before the CLI was called, not from a failed extraction.
  EXPECT_EQ(fixture.cli().runs(), 0u);
  EXPECT_TRUE(fs::is_regular_file(outside / "keep.txt"));
  EXPECT_EQ(app.settings.imported_garments, std::vector<settings::ImportedGarments>{stored});
}

// If the worker throws, no result names the archives, so the message has to be built from the list
// that was requested.
TEST(GarmentImport, AThrowingWorkerFailsEveryRequestedArchive) {
  GarmentFixture fixture;
  App& app = fixture.app();
  // Made by hand instead of planned: the paths need not exist, because the worker throws before it
  // looks at them.
  const std::vector<GarmentImport> imports = {{entry("One", "/a.archive", "/g/One"), false},
                                              {entry("Two", "/b.archive", "/g/Two"), false}};
  // The second function turns the text of an exception into the message that ends the task. It
  // holds its own copy of the imports, as it may run after this statement is over.
  ASSERT_TRUE(start_task(
      app, TaskStart{std::string(kImportGarmentsBusyText), &app.wardrobe.import_running},
      [](const JobSender&) -> JobMessage { throw std::runtime_error("index out of range"); },
      [imports](std::string error_text) -> JobMessage { return failed_garment_import(imports, error_text); }));
  ASSERT_TRUE(fixture.headless->pump_until_idle());
  // A thrown task must still clear the busy text and the running flag, or further tasks would be
  // refused.
  EXPECT_FALSE(app.tasks.busy);
  EXPECT_FALSE(app.wardrobe.import_running);
  // Each archive gets the same reason behind its own name, and the exception text is marked as an
  // internal error.
  EXPECT_EQ(app.tasks.status, status_error("Imported 0 garments; failed: One: internal error: index out of range; "
                                     "Two: internal error: index out of range"));
  EXPECT_TRUE(app.settings.imported_garments.empty());
}

// Fake garment files of a mod, for the list.
std::vector<red4::GarmentFile> fake_files(std::string_view stem) {
  // Only paths are made up, no files: merging garments into the list doesn't need them to exist.
  // The stem makes the depot path differ from mod to mod.
  const std::string depot = fmt::format("base\\characters\\garment\\x\\{}.mesh", stem);
  return {red4::GarmentFile{depot, fmt::format("/nowhere/{}.mesh", stem), fmt::format("/nowhere/{}.glb", stem)}};
}

// Each entry but the last tries another way for a stored root to lead out of the garments folder.
// The entry goes in each case; the files go only if the root really lies inside.
TEST(GarmentRemoval, DeletesOnlyFoldersStrictlyInsideAndDropsEveryNamedEntry) {
  GarmentFixture fixture;
  App& app = fixture.app();
  const fs::path owner = garments_folder();
  testkit::GameTree& tree = fixture.sources_tree;
  fs::create_directories(owner / "inside");
  ASSERT_TRUE(write_file_atomically(owner / "inside/a.glb", "x", "a.tmp"));
  // This folder is outside the garments folder, and its keep.txt shows whether a deletion followed
  // a link into it.
  const fs::path target = tree.folder("target");
  tree.write("target/keep.txt", "mine");
  fs::create_symlink(target, owner / "linked");
  // Used as a middle part of a path: hop/sub reads like a folder inside the garments folder, but
  // resolves to target/sub.
  fs::create_directory_symlink(target, owner / "hop");
  fs::create_directories(target / "sub");
  app.settings.imported_garments = {
      entry("inside", "/a.archive", owner / "inside"),
      entry("dotdot", "/b.archive", owner / ".." / ".."),
      entry("itself", "/c.archive", owner),
      entry("linked", "/d.archive", owner / "linked"),
      entry("through", "/e.archive", owner / "hop" / "sub"),
      entry("outside", "/f.archive", target),
      entry("kept", "/g.archive", owner / "kept"),
  };
  // Gives each mod one listed garment, so the list shows afterwards which mods were dropped.
  for (const auto& mod : app.settings.imported_garments) merge_mod_garments(app.wardrobe, mod.name, fake_files(mod.name));
  fs::create_directories(owner / "kept");

  // Holds one name without an entry, nope, and leaves out kept, which must come through untouched.
  const std::vector<std::string> names = {"inside", "dotdot", "itself", "linked", "through", "outside", "nope"};
  apply_wardrobe_action(app, WardrobeAction{WardrobeAction::Kind::RemoveGarmentMods, names});
  // Names are reported as requested, including the unknown one and those whose folder was left in
  // place.
  EXPECT_EQ(app.tasks.status, status_info("Removed inside, dotdot, itself, linked, through, outside, nope"));
  EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(app));
  EXPECT_FALSE(fs::exists(owner / "inside"));
  // symlink_status looks at the link itself. Plain exists would follow it, and could not tell a
  // removed link from one whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(owner / "linked")));  // the link went, not its target
  EXPECT_TRUE(fs::is_regular_file(target / "keep.txt"));
  // The root reached through hop was not deleted, although its text begins with the garments
  // folder.
  EXPECT_TRUE(fs::is_directory(target / "sub"));
  // A root equal to the garments folder is not strictly inside it; deleting it would take the
  // other mods' files along.
  EXPECT_TRUE(fs::is_directory(owner));
  EXPECT_TRUE(fs::is_directory(owner / ".." / ".."));
  EXPECT_TRUE(fs::is_directory(owner / "kept"));
  EXPECT_EQ(app.settings.imported_garments,
            std::vector<settings::ImportedGarments>{entry("kept", "/g.archive", owner / "kept")});
  // The settings file was rewritten as well, with only the entry that was not named.
  EXPECT_EQ(mods_read_by_tomllib(fixture.headless->settings_file()), "kept@/g.archive@" + (owner / "kept").string());
  ASSERT_EQ(app.wardrobe.garments.size(), 1u);
  EXPECT_EQ(app.wardrobe.garments[0].source_mod, "kept");
}

TEST(GarmentRemoval, AnUnknownNameStillSavesAndReportsIt) {
  GarmentFixture fixture;
  App& app = fixture.app();
  // Taken away first, so that finding the file again afterwards proves that the removal saved the
  // settings.
  fs::remove(fixture.headless->settings_file());
  // The removal returns its outcome and show_outcome puts it in the status row; the tool and the
  // action reach the same status text.
  show_outcome(app, remove_imported_garment_mods(app, std::vector<std::string>{"nope"}));
  EXPECT_EQ(app.tasks.status, status_info("Removed nope"));
  EXPECT_TRUE(fs::is_regular_file(fixture.headless->settings_file()));
}

// A running task may be working on the same entries and folders, so a removal is refused as a
// whole.
TEST(GarmentRemoval, WhileATaskIsBusyNothingChanges) {
  GarmentFixture fixture;
  App& app = fixture.app();
  const fs::path root = garments_folder() / "inside";
  fs::create_directories(root);
  app.settings.imported_garments = {entry("inside", "/a.archive", root)};
  merge_mod_garments(app.wardrobe, "inside", fake_files("inside"));
  const std::vector<Garment> listed = app.wardrobe.garments;
  // The bytes are kept to show that not even an identical-looking save with other content took
  // place.
  const auto file_before = read_file_bytes(fixture.headless->settings_file());
  // Set by hand with no task behind it: the busy text alone is what the removal goes by.
  app.tasks.busy = "Importing garments...";
  show_outcome(app, remove_imported_garment_mods(app, std::vector<std::string>{"inside"}));
  EXPECT_EQ(app.tasks.status, status_error("Wait for \"Importing garments...\" to finish first"));
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_EQ(app.settings.imported_garments.size(), 1u);
  EXPECT_EQ(app.wardrobe.garments, listed);
  EXPECT_EQ(read_file_bytes(fixture.headless->settings_file()), file_before);
  EXPECT_FALSE(tvl::app::wardrobe::garment_refit_due(app));
}

// Walks through the action kinds on one app, in an order where each step relies on the state the
// one before left.
TEST(WardrobeAction, EachRequestDoesItsOwnThing) {
  auto ctx = std::make_shared<testkit::FakeHostCtx>();
  GarmentFixture fixture(ctx);
  App& app = fixture.app();
  testkit::FakeNativeDialog dialog;
  // The queue is reached without an App, so an answer left by something else would be used here in
  // place of the dialog.
  windows::clear_dialog_answer();
  // Starting the app may already have asked for repaints; from here on the count belongs to the
  // actions.
  ctx->clear_repaints();

  // A default action stands for a frame in which nothing was clicked, so not even a repaint may
  // follow.
  apply_wardrobe_action(app, WardrobeAction{});
  EXPECT_FALSE(tvl::app::wardrobe::garment_refit_due(app));
  EXPECT_FALSE(app.windows.manage_wardrobe.has_value());
  EXPECT_EQ(ctx->repaints, 0);
  apply_wardrobe_action(app, WardrobeAction{WardrobeAction::Kind::RefitPreview, {}});
  EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(app));
  // The request only marks the refit as due; the repaint brings about the frame in which it is
  // done.
  EXPECT_EQ(ctx->repaints, 1);
  apply_wardrobe_action(app, WardrobeAction{WardrobeAction::Kind::OpenManageWardrobe, {}});
  EXPECT_TRUE(app.windows.manage_wardrobe.has_value());

  const WardrobeAction import{WardrobeAction::Kind::ImportGarments, {}};
  // busy: nothing at all, the queued answer stays for later
  app.tasks.status = status_info("before");
  // Importing checks for a running task before it takes the queued answer, so the answer is still
  // there afterwards.
  app.tasks.busy = "Loading body...";
  windows::queue_dialog_answer(windows::DialogAnswer::with_paths({fixture.at(testkit::kImportGarmentsNight)}));
  apply_wardrobe_action(app, import);
  EXPECT_EQ(app.tasks.status, status_info("before"));
  EXPECT_EQ(app.tasks.busy, "Loading body...");
  EXPECT_TRUE(windows::peek_dialog_answer());
  app.tasks.busy.reset();

  // a queued cancel: nothing, and no dialog
  windows::queue_dialog_answer(windows::DialogAnswer::cancel());
  // The cancel has taken the place of the answer left from the busy step: one request uses it up,
  // nothing is queued any more and no import starts.
  apply_wardrobe_action(app, import);
  EXPECT_FALSE(app.tasks.busy);
  EXPECT_FALSE(windows::peek_dialog_answer());
  EXPECT_TRUE(dialog.calls.empty());

  // a queued empty list starts the worker all the same
  windows::queue_dialog_answer(windows::DialogAnswer::with_paths({}));
  // An empty list is not the same as a cancel. It goes through the worker and ends with a count of
  // 0, and the dialog stays closed.
  apply_wardrobe_action(app, import);
  EXPECT_EQ(app.tasks.busy, "Importing garments...");
  ASSERT_TRUE(fixture.headless->pump_until_idle());
  EXPECT_EQ(app.tasks.status, status_info("Imported 0 garments"));
  EXPECT_TRUE(dialog.calls.empty());

  // no queued answer: the native dialog; cancelled, nothing
  app.tasks.status = status_info("before");
  // The fake dialog has no answer set yet, which acts as a cancel, so the earlier status must
  // remain.
  apply_wardrobe_action(app, import);
  ASSERT_EQ(dialog.calls.size(), 1u);
  EXPECT_EQ(dialog.calls[0].kind, platform::DialogKind::OpenFiles);
  EXPECT_EQ(dialog.calls[0].description.title, "Import Garments from a Mod");
  ASSERT_EQ(dialog.calls[0].description.filters.size(), 1u);
  EXPECT_EQ(dialog.calls[0].description.filters[0].name, "Mod archive");
  EXPECT_EQ(dialog.calls[0].description.filters[0].extensions, std::vector<std::string>{"archive"});
  EXPECT_FALSE(app.tasks.busy);
  EXPECT_EQ(app.tasks.status, status_info("before"));

  // the dialog's pick is imported
  dialog.answer = std::vector<fs::path>{fixture.at(testkit::kImportGarmentsNight)};
  apply_wardrobe_action(app, import);
  ASSERT_TRUE(fixture.headless->pump_until_idle());
  EXPECT_EQ(app.tasks.status, status_info("Imported 1 garments"));
}

// The two entry points differ: the user's action explains what is missing, while the direct start
// returns without a word.
TEST(WardrobeAction, ImportWithoutTheToolsSaysSoAndTheDirectStartDoesNothing) {
  testkit::HeadlessApp headless(testkit::no_game_options(nullptr));
  App& app = headless.app();
  testkit::FakeNativeDialog dialog;
  apply_wardrobe_action(app, WardrobeAction{WardrobeAction::Kind::ImportGarments, {}});
  EXPECT_EQ(app.tasks.status, status_error("Set the game folder and WolvenKit CLI in File > Settings first"));
  // The tools are checked before the dialog opens, so the user doesn't pick files for an import
  // that can't run.
  EXPECT_TRUE(dialog.calls.empty());
  app.tasks.status = status_info("before");
  start_garment_import(app, std::vector<fs::path>{"/a.archive"});
  EXPECT_FALSE(app.tasks.busy);
  EXPECT_FALSE(app.wardrobe.import_running);
  EXPECT_EQ(app.tasks.status, status_info("before"));
  // The folder is made while planning, so its absence shows that the start gave up before that.
  EXPECT_FALSE(fs::exists(garments_folder()));
}

// The tools: every refusal comes before any change.
mcp::ToolReply call(App& app, std::string_view tool, const Json& arguments) {
  // Goes through the same dispatcher as an agent's call, so argument checks and refusal texts are
  // covered too.
  return agent::run_tool(app, tool, arguments);
}

TEST(GarmentModTools, RefusalsChangeNothingAndTheImportStarts) {
  GarmentFixture fixture;
  App& app = fixture.app();
  const std::string night = fixture.at(testkit::kImportGarmentsNight).string();
  const std::string missing = fixture.at("GarmentMods/none.archive").string();
  struct Refusal {
    const char* name;
    std::string tool;
    Json arguments;
    std::optional<std::string> busy;
    std::string error;
  };
  // The rows cover a running task, bad arguments and bad paths. In the row with one missing file a
  // good path comes first, so a single bad one refuses the whole call. Numbers and booleans in the
  // array count for nothing, which leaves it as empty as no array at all.
  const std::vector<Refusal> refusals = {
      {"busy", "import_garments", Json{{"paths", Json::array({night})}}, "Loading body...",
       "busy: Loading body...; poll get_state until busy is null"},
      {"no paths", "import_garments", Json::object(), std::nullopt, "missing array argument `paths`"},
      {"empty paths", "import_garments", Json{{"paths", Json::array()}}, std::nullopt, "missing array argument `paths`"},
      {"no texts", "import_garments", Json{{"paths", Json::array({1, true})}}, std::nullopt,
       "missing array argument `paths`"},
      {"one missing", "import_garments", Json{{"paths", Json::array({night, missing})}}, std::nullopt,
       missing + " is not a file"},
      {"a folder", "import_garments", Json{{"paths", Json::array({fixture.sources.string()})}}, std::nullopt,
       fixture.sources.string() + " is not a file"},
      {"remove busy", "remove_garment_mods", Json{{"mods", Json::array({"x"})}}, "Loading body...",
       "busy: Loading body...; poll get_state until busy is null"},
      {"no mods", "remove_garment_mods", Json{{"mods", "x"}}, std::nullopt, "missing array argument `mods`"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    // Set on each pass, so a row without a busy text also clears the one a row before it left.
    app.tasks.busy = refusal.busy;
    // Read after the busy text is set; otherwise that change by the test itself would look like
    // one made by the tool.
    const Json before = agent::get_state_json(app);
    const mcp::ToolReply reply = call(app, refusal.tool, refusal.arguments);
    // Fatal, because reading the error of a reply that holds a value would not be valid.
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), refusal.error);
    EXPECT_EQ(agent::get_state_json(app), before);
    EXPECT_EQ(fixture.cli().runs(), 0u);
  }
  app.tasks.busy.reset();

  const mcp::ToolReply started = call(app, "import_garments", Json{{"paths", Json::array({night})}});
  // The reply is given when the import has started, not when it is done, so it tells the caller to
  // poll.
  EXPECT_EQ(testkit::reply_text(started), "import started; poll get_state until busy is null, then list_garments");
  EXPECT_EQ(app.tasks.busy, "Importing garments...");
  ASSERT_TRUE(fixture.headless->pump_until_idle());
  EXPECT_EQ(app.tasks.status, status_info("Imported 1 garments"));

  // Removal is done by the time the reply is there: entry, folder and status are checked without
  // pumping.
  const mcp::ToolReply removed = call(app, "remove_garment_mods", Json{{"mods", Json::array({std::string(kName)})}});
  EXPECT_EQ(testkit::reply_text(removed), "Removed night_outfit");
  EXPECT_EQ(app.tasks.status, status_info("Removed night_outfit"));
  EXPECT_TRUE(app.settings.imported_garments.empty());
  EXPECT_FALSE(fs::exists(garments_folder() / "night_outfit"));
}

TEST(GarmentModTools, ImportWithoutTheToolsIsRefusedAfterThePathChecks) {
  testkit::HeadlessApp headless(testkit::no_game_options(nullptr));
  App& app = headless.app();
  testkit::GameTree tree(false);
  // A real file, so the path check passes and the missing tools are what refuses the call. Its
  // content is no archive, and it is never opened as one.
  const fs::path archive = tree.write("mod.archive", "x");
  const Json before = agent::get_state_json(app);
  const mcp::ToolReply reply = call(app, "import_garments", Json{{"paths", Json::array({archive.string()})}});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "set the game folder and WolvenKit CLI first");
  EXPECT_EQ(agent::get_state_json(app), before);
}

}  // namespace tvl::app::wardrobe::garment_mods_test
