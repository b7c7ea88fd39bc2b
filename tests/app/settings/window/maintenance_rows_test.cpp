/*
 * Runs the cache, logs, deploy check and update rows against a headless App and real files, then
 * checks the status, the disk and the drawn rows. Most tests go through the widgets: draw a frame,
 * click a label, draw until idle, read the new rows. Rows come from the last frame, so a change
 * made directly in the App needs another frame before its effect shows. Body loads run as tasks of
 * the App, which a test has to pump until idle before it relies on their result.
 */
#include "app/shell/settings_window/maintenance_rows.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/base/app.h"
#include "app/build/deploy_check.h"
#include "app/base/logging.h"
#include "app/kit/settings/cache_folder.h"
#include "app/kit/settings/settings_file.h"
#include "app/kit/settings/user_folders.h"
#include "app/base/status_row.h"
#include "core/base/text.h"
#include "red4/mods/moved_mods.h"
#include "tests/app/project/toml_file_support.h"
#include "tests/gui/headless.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/recording_opener.h"

namespace tvl::app::settings::maintenance_rows_test {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testkit::TempFolder;
using testing::write_text;

// The Advanced tab's maintenance rows of a headless App drawn in a headless window.
struct AdvancedRows {
  explicit AdvancedRows(testkit::HeadlessAppOptions options = testkit::no_game_options(nullptr))
      : headless(std::move(options)) {}

  testkit::HeadlessApp headless;
  gui::testing::HeadlessWindow window{{760.0f, 614.0f}};

  App& app() { return headless.app(); }
  void draw() {
    cache_row(app());
    logs_row(app());
    deploy_check_section(app());
  }
  void frame() { window.frame([&] { draw(); }); }
  const gui::WidgetRow* find(std::string_view label) { return window.find(label); }
  // Finds the label in the last frame drawn, so frame() has to come first; the closing frame shows
  // the state the click left. A missing label ends only click(), not the calling test.
  void click(std::string_view label) {
    const gui::WidgetRow* row = find(label);
    ASSERT_NE(row, nullptr) << label;
    window.push(gui::AccessRequest{row->id, gui::AccessAction::Click, 0.0});
    window.frames_until_idle([&] { draw(); });
    frame();
  }
  // Compares the whole value, so the text has to be given in full, including any unit and suffix.
  bool shows_text(std::string_view text) {
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.value == text) return true;
    return false;
  }
};

// The three sizes add up differently in each combination, so a measured total tells which folders
// were counted: 1'500'000 for depot plus 200'000 for imported_garments gives 1'700'000, while
// imported would add another 3'000'000.
void fill_cache(const fs::path& cache) {
  fs::create_directories(cache / "depot" / "base");
  fs::create_directories(cache / "imported" / "one");
  fs::create_directories(cache / "imported_garments" / "coats");
  write_text(cache / "depot" / "base" / "body.glb", std::string(1'500'000, 'a'));
  write_text(cache / "imported" / "one" / "body.glb", std::string(3'000'000, 'b'));
  write_text(cache / "imported_garments" / "coats" / "coat.glb", std::string(200'000, 'c'));
}

TEST(CacheRow, MeasuredOncePerOpeningAndClearedKeepingTheImports) {
  AdvancedRows rows;
  const fs::path cache = data_folder();
  fill_cache(cache);
  rows.frame();
  // Drawing does not measure: until measure_cache_size() has run, the row shows an ellipsis in
  // place of the size.
  EXPECT_TRUE(rows.shows_text("\u2026  (extracted bodies, garment scans, builds)"));

  measure_cache_size(rows.app());
  EXPECT_EQ(rows.app().windows.settings->cache_size, 1'700'000u) << "imported/ is not counted";
  // Counting again would give 1'701'000. With one decimal that still reads as 1.7 MB, so the check
  // below compares bytes and not the row's text.
  write_text(cache / "later.bin", std::string(1000, 'd'));
  measure_cache_size(rows.app());
  EXPECT_EQ(rows.app().windows.settings->cache_size, 1'700'000u) << "measured once while the size is known";
  rows.frame();
  EXPECT_TRUE(rows.shows_text("1.7 MB  (extracted bodies, garment scans, builds)"));
  EXPECT_TRUE(rows.find(kClearCacheLabel)->enabled);

  rows.click(kClearCacheLabel);
  // depot's 1'500'000 bytes and the 1'000 of later.bin make 1'501'000, which reads as 1.5 MB.
  EXPECT_EQ(rows.app().tasks.status, (StatusMessage{StatusKind::Info, "Cache cleared (1.5 MB)"}));
  // The size does not drop to 0: imported_garments counts towards it but survives the clearing,
  // and its 200'000 bytes remain.
  EXPECT_EQ(rows.app().windows.settings->cache_size, 200'000u);
  EXPECT_TRUE(fs::exists(cache / "imported" / "one" / "body.glb"));
  EXPECT_TRUE(fs::exists(cache / "imported_garments" / "coats" / "coat.glb"));
  EXPECT_FALSE(fs::exists(cache / "depot"));

  // A text in `busy` is enough to count as a running task, so no build has to be started.
  rows.app().tasks.busy = "Building mod...";
  rows.frame();
  EXPECT_FALSE(rows.find(kClearCacheLabel)->enabled) << "disabled while a task runs";
}

TEST(CacheRow, ClearingWithAGameBodyLoadedLoadsItAgain) {
  testkit::HeadlessAppOptions options;
  options.settings = Settings{};
  // Keeps the start free of an update check, so the test does not depend on an update server.
  options.settings->check_updates_on_start = false;
  testkit::HeadlessApp headless(options);
  App& app = headless.app();
  // The start loads a body as a task; it has to finish before its entry can be read.
  ASSERT_TRUE(headless.pump_until_idle());
  ASSERT_TRUE(app.shaping.loaded);
  // A copy, because `loaded` is filled anew after the clearing and the entry is compared with it
  // then.
  const BodyEntry entry = app.shaping.loaded->entry;
  fs::create_directories(data_folder() / "imported_garments");
  write_text(data_folder() / "imported_garments" / "kept.bin", "kept");

  show_outcome(app, clear_cache(app));
  EXPECT_TRUE(app.tasks.status.text.starts_with("Cache cleared (")) << app.tasks.status.text;
  // The reload is started by clear_cache() itself, so `busy` is already set before anything is
  // pumped.
  ASSERT_TRUE(app.tasks.busy);
  EXPECT_TRUE(app.tasks.busy->starts_with("Loading ")) << *app.tasks.busy;
  ASSERT_TRUE(headless.pump_until_idle());
  ASSERT_TRUE(app.shaping.loaded);
  EXPECT_EQ(app.shaping.loaded->entry, entry);
  EXPECT_EQ(read_text(data_folder() / "imported_garments" / "kept.bin"), "kept");
}

TEST(LogsRow, DebugLoggingIsSavedAndOpenLogsOpensTheLogFolder) {
  AdvancedRows rows;
  // Made before the click, so that it is in place when the folder is opened.
  testkit::RecordingOpener opener;
  rows.frame();
  rows.click("Debug logging");
  EXPECT_TRUE(rows.app().settings.debug_logging);
  EXPECT_NE(read_text(rows.headless.settings_file()).find("debug_logging = true"), std::string::npos);
  rows.click(kOpenLogsLabel);
  // One argument is expected, the log folder as UTF-8 text.
  EXPECT_EQ(opener.wait_arguments(), std::vector<std::string>{decode_utf8_lossy(log_dir().native())});
}

TEST(DeployCheckSection, ABackupOfThreeFilesIsRestoredAndItsRowGoes) {
  AdvancedRows rows;
  rows.frame();
  EXPECT_FALSE(rows.shows_text("Deploy check")) << "no check and no backups: the tab ends before it";

  TempFolder game;
  const fs::path backup = build::moved_mods_folder() / "1700000000";
  // Each pair holds the file's place in the game, then its place in the backup. The manifest is
  // written from these pairs, and restoring moves the files back to the first path. The game's mod
  // folder is not created here, so the restore has to make it.
  std::vector<std::pair<fs::path, fs::path>> moved;
  for (const char* name : {"a.archive", "b.archive", "c.xl"}) {
    fs::create_directories(backup / "archive" / "pc" / "mod");
    // Each file contains its own name, so reading one back proves that the right file returned to
    // its place.
    write_text(backup / "archive" / "pc" / "mod" / name, name);
    moved.emplace_back(game / "archive" / "pc" / "mod" / name, backup / "archive" / "pc" / "mod" / name);
  }
  write_text(backup / red4::kRestoreManifestName, red4::restore_manifest_text(moved));

  // Nothing tells the App about the new backup; drawing the section again has to be enough to find
  // it.
  rows.frame();
  ASSERT_TRUE(rows.shows_text("Deploy check"));
  EXPECT_TRUE(rows.shows_text("Mods moved aside"));
  EXPECT_TRUE(rows.shows_text(backup.string()));
  rows.click(kRestoreLabel);
  EXPECT_EQ(rows.app().tasks.status, (StatusMessage{StatusKind::Info, "Restored 3 file(s) from " + backup.string()}));
  EXPECT_EQ(read_text(game / "archive" / "pc" / "mod" / "c.xl"), "c.xl");
  rows.frame();
  // Both the button and the heading have to go, since there is neither a backup nor a check left
  // to show.
  EXPECT_EQ(rows.find(kRestoreLabel), nullptr);
  EXPECT_FALSE(rows.shows_text("Deploy check"));
}

TEST(DeployCheckSection, TheLastCheckShowsItsAgeAndVerdict) {
  AdvancedRows rows;
  // A default report has no findings, which is what gives the verdict "nothing in the way".
  rows.app().build.deploy.last_check = red4::DeployCheckReport{};
  rows.app().build.deploy.last_check->check_time = std::chrono::steady_clock::now();
  rows.frame();
  ASSERT_TRUE(rows.shows_text("Deploy check"));
  bool found = false;
  // The age in the middle of the text depends on the clock, so only its start and end are
  // compared.
  for (const gui::WidgetRow& row : rows.window.widgets().rows)
    if (row.value && row.value->starts_with("Last check ") && row.value->ends_with(" ago: nothing in the way"))
      found = true;
  EXPECT_TRUE(found);
}

TEST(UpdateRows, TheCheckboxTheButtonAndTheSkippedVersionAreRowsOfTheirOwn) {
  testkit::HeadlessApp headless(testkit::no_game_options(nullptr));
  App& app = headless.app();
  app.settings.update_skip_version = "0.3.0";
  gui::testing::HeadlessWindow window{{760.0f, 614.0f}};
  window.frame([&] { update_on_start_row(app); });
  // These pointers refer to rows of the frame just drawn, and no other frame is drawn while they
  // are in use.
  const gui::WidgetRow* box = window.find("Check for updates on start", "checkbox");
  const gui::WidgetRow* check = window.find("CHECK FOR UPDATES", "button");
  const gui::WidgetRow* offer = window.find("OFFER IT AGAIN", "button");
  const gui::WidgetRow* skipped = nullptr;
  for (const gui::WidgetRow& row : window.widgets().rows)
    if (row.value == "Version 0.3.0 is skipped at start") skipped = &row;
  ASSERT_NE(box, nullptr);
  ASSERT_NE(check, nullptr);
  ASSERT_NE(skipped, nullptr);
  ASSERT_NE(offer, nullptr);
  struct Case {
    const char* rule;
    const gui::WidgetRow* above;
    const gui::WidgetRow* below;
  };
  const Case rows[] = {{"the button under the checkbox", box, check},
                       {"the skipped version under the button", check, skipped}};
  // y grows downwards, so one row is under another when its top edge is at or past the other's
  // bottom edge.
  for (const Case& c : rows) {
    EXPECT_GE(c.below->rect.min.y, c.above->rect.max.y) << c.rule;
    EXPECT_EQ(c.below->rect.min.x, c.above->rect.min.x) << c.rule << ": at the row's start";
  }
  // A top edge above the text's bottom edge rules out a line of its own below the text; together
  // with a start to the right of the text, this places the button beside it.
  EXPECT_LT(offer->rect.min.y, skipped->rect.max.y) << "OFFER IT AGAIN stands beside the skipped version";
  EXPECT_GT(offer->rect.min.x, skipped->rect.max.x);
}

TEST(UpdateRows, CheckForUpdatesOpensTheWindowAndOfferItAgainForgetsTheSkip) {
  // a build without an update address: the opening records that, and nothing goes out
  testkit::EnvOverride url("TVL_UPDATE_URL", "https://updates.corvane.invalid/corvane/latest.json");
  testkit::HeadlessApp headless(testkit::no_game_options(nullptr));
  App& app = headless.app();
  gui::testing::HeadlessWindow window{{760.0f, 614.0f}};
  // AdvancedRows does not draw the update row, so this test has its own draw and click.
  const auto draw = [&] { update_on_start_row(app); };
  const auto click = [&](std::string_view label) {
    const gui::WidgetRow* row = window.find(label, "button");
    ASSERT_NE(row, nullptr) << label;
    window.push(gui::AccessRequest{row->id, gui::AccessAction::Click, 0.0});
    window.frames_until_idle(draw);
    window.frame(draw);
  };
  window.frame(draw);
  EXPECT_EQ(window.find("OFFER IT AGAIN"), nullptr);
  click("CHECK FOR UPDATES");
  EXPECT_TRUE(app.windows.updates);
  // The result is there right after the click's frames, with no task pumped in between.
  EXPECT_EQ(app.updates.last_result, update::UpdateCheckResult{update::UpdateCheckResult::NotConfigured{}});

  // Set in memory only, so the row has to follow the App's settings and not the file.
  app.settings.update_skip_version = "0.3.0";
  window.frame(draw);
  bool skipped_line = false;
  for (const gui::WidgetRow& row : window.widgets().rows)
    if (row.value == "Version 0.3.0 is skipped at start") skipped_line = true;
  EXPECT_TRUE(skipped_line);
  click("OFFER IT AGAIN");
  EXPECT_FALSE(app.settings.update_skip_version);
  // Reading the file again shows that the skip was also cleared on disk, so it does not return
  // with the next start.
  EXPECT_FALSE(load_settings_from(headless.settings_file()).settings.update_skip_version);
  EXPECT_EQ(window.find("OFFER IT AGAIN"), nullptr);
}

}  // namespace
}  // namespace tvl::app::settings::maintenance_rows_test
