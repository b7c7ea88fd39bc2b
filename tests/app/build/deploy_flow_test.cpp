// The deploy flow end to end on a headless App over the sample games and the WolvenKit stand-in,
// pumping the job channel as frames do: a check-only run, a clear deploy that builds and then
// asks before replacing, the archive export through the dialog answer queue, and a deploy
// stopped by the mods in the way of an imported body mod, moved aside and checked again.
#include "app/build/deploy.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/body_load.h"
#include "app/bodies/slider_sets.h"
#include "app/build/deploy_check.h"
#include "app/shell/job_pump.h"
#include "app/base/status_row.h"
#include "app/kit/settings/user_folders.h"
#include "app/kit/windows/file_dialog.h"
#include "red4/game/depot_path.h"
#include "red4/game/mod_output.h"
#include "red4/mods/conflicts.h"
#include "red4/mods/moved_mods.h"
#include "red4/shared_types.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/sample_game.h"
#include "testkit/lib/sample_game_cache.h"
#include "testkit/lib/sample_slider_sets.h"
#include "testkit/lib/warm_cache.h"

namespace tvl::app::build::deploy_flow_test {

namespace fs = std::filesystem;

// Index into app.body_list.entries, used both to load the body and to find the key under which it
// is ticked.
constexpr std::size_t kPlainRow = 0;

BuildDestination install_archive() { return BuildDestination{BuildDestination::Install{red4::ModLayout::Archive}}; }

// Applies job messages until `done` holds; false when two minutes passed first.
bool pump_until(App& app, const std::function<bool()>& done) {
  // Unlike pump_until_idle, this returns as soon as the condition holds, even with a job still
  // running. That lets a test look at the state between a check and the build that follows it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pump_job_messages(app);
    // Gives the worker threads time to send their next message instead of spinning on an empty
    // channel.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A private folder removed at the end.
struct Scratch {
  Scratch() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/corvane-deploy-flow-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
  }
  ~Scratch() {
    // The overload with an error code does not throw on a file system error, which would end the
    // program from inside a destructor.
    std::error_code error;
    fs::remove_all(root, error);
  }
  fs::path root;
};

// [SECTION] A check only, on the sample game with its mods

TEST(DeployCheckOnly, RunsWithNothingTickedAndBecomesTheLastCheck) {
  // This test changes nothing on disk in the game, as a check without a destination just reads, so
  // it can use the sample game without a private copy.
  testkit::HeadlessAppOptions options = testkit::quiet_start_options();
  options.game = testkit::HeadlessGame::SampleWithMods;
  testkit::HeadlessApp headless(std::move(options));
  App& app = headless.app();
  // the sample body mod's body is edited but not ticked: nothing it replaces is written
  const std::string plain(red4::GAME_BODIES[0].depot_path);
  // An edit alone does not put the body into the mod: it also needs its tick in include_map. That
  // is the difference between the two halves of this test.
  app.body_list.other_bodies[plain] = {std::string(testkit::kSampleSliderSetName), {}, {{std::string(testkit::kSampleChestSlider), 0.4f}}};
  // No destination means that no build follows, whatever the check finds. The returned nullopt
  // says that the check has started.
  ASSERT_EQ(begin_deploy_check(app, std::nullopt), std::nullopt);
  EXPECT_EQ(app.tasks.busy, std::string(kCheckingModsText));
  ASSERT_TRUE(headless.pump_until_idle());
  ASSERT_TRUE(app.build.deploy.last_check) << app.tasks.status.text;
  // Without a destination there is no question to ask, so the report goes to `last_check`. The
  // same holds below, where mods do stand in the way.
  EXPECT_FALSE(app.build.deploy.conflict_prompt());
  EXPECT_EQ(app.tasks.status, (StatusMessage{StatusKind::Info, "Checked: no other body mods in the way"}));
  EXPECT_EQ(app.build.deploy.last_check->manifests.size(), 1u);

  // ticked, its body file is written and the sample body mod stands in the way; a check alone
  // only stores the report
  app.body_list.include_map[plain] = true;
  // Replaces the last check. Both runs use the same App, so the tick is the one thing that changed
  // between them.
  ASSERT_EQ(begin_deploy_check(app, std::nullopt), std::nullopt);
  ASSERT_TRUE(headless.pump_until_idle());
  ASSERT_TRUE(app.build.deploy.last_check);
  EXPECT_FALSE(app.build.deploy.conflict_prompt());
  const Json json = deploy_check_state_json(*app.build.deploy.last_check);
  // Both entries block the deploy, which is where the "2 in the way" in the status below comes
  // from.
  ASSERT_EQ(json["hand_installed"].size(), 2u) << json.dump(2);
  EXPECT_EQ(json["hand_installed"][0]["mod"], "curvy_body");
  EXPECT_EQ(json["hand_installed"][1]["reasons"], Json::array({"registers the body type CurvyBody"}));
  EXPECT_EQ(app.tasks.status.text, "Checked: 2 in the way, 0 problem(s)");
}

// [SECTION] Deploys on a private copy of the plain sample game

class DeployFlow : public ::testing::Test {
 protected:
  // Loading a body is slow, so the tests of this suite share one App and one game folder. They
  // also share what earlier tests left there, such as an installed archive, so each test must set
  // the state it depends on.
  static void SetUpTestSuite() {
    scratch_ = new Scratch();
    testkit::private_game_copy(testkit::cached_sample_game({}).game, scratch_->root / "game");
    testkit::HeadlessAppOptions options = testkit::quiet_start_options();
    options.game = testkit::HeadlessGame::Given;
    options.game_dir = scratch_->root / "game";
    options.settings->reduce_motion = true;
    headless_ = new testkit::HeadlessApp(std::move(options));
    // what the game gives is extracted already, as after an earlier build of this game
    testkit::warm_sample_cache(settings::data_folder());
    App& app = headless_->app();
    // The lambda needs no capture because `revealed_` is static, and nothing is opened on the
    // screen of the machine that runs the tests.
    app.env.shell.reveal = [](const fs::path& path) -> std::expected<void, std::error_code> {
      revealed_.push_back(path);
      return {};
    };
    // A deploy needs a body that is loaded, changed and ticked. The three steps here do that in
    // this order, as the slider can be moved once its set is loaded.
    const auto loaded = headless_->load_body_with_sample_set(kPlainRow, {testkit::cached_sample_game({}).slider_sets});
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(bodies::set_slider_value(app.shaping, testkit::kSampleChestSlider, 0.5f));
    app.body_list.include_map[body_key(app.body_list.entries[kPlainRow])] = true;
  }
  static void TearDownTestSuite() {
    // The App goes first, since its game folder lies inside the scratch folder that is removed
    // next.
    delete headless_;
    headless_ = nullptr;
    delete scratch_;
    scratch_ = nullptr;
  }

  void SetUp() override {
    // A job left running by a failed test would send its messages into the next one. Once idle, a
    // leftover dialog answer and old reveals are cleared as well.
    ASSERT_TRUE(headless_->pump_until_idle());
    windows::clear_dialog_answer();
    revealed_.clear();
  }

  static App& app() { return headless_->app(); }
  // Uses the same path rule as the deploy, with the App's current mod name, so a test that renames
  // the mod would look for the new file.
  static fs::path installed_archive() {
    return red4::mod_archive_path(*app().env.game, red4::ModLayout::Archive, app().build.mod_name);
  }

  static Scratch* scratch_;
  static testkit::HeadlessApp* headless_;
  static std::vector<fs::path> revealed_;
};

Scratch* DeployFlow::scratch_ = nullptr;
testkit::HeadlessApp* DeployFlow::headless_ = nullptr;
std::vector<fs::path> DeployFlow::revealed_;

TEST_F(DeployFlow, AClearDeployBuildsAndTheNextAsksBeforeReplacing) {
  App& a = app();
  std::error_code error;
  // Another test or a repeated run may have left the archive, and then the deploy would stop at
  // the replace prompt. The error code overload accepts that there may be nothing to remove.
  fs::remove(installed_archive(), error);
  a.build.deploy.last_check.reset();

  // from the pane: the check passes, the build starts and will be revealed
  ASSERT_EQ(begin_deploy_check(a, install_archive()), std::nullopt);
  // Waiting for idle would be too late: the build would be over and its summary would have
  // replaced the status of the check. The report is stored when the build starts, so both can be
  // seen here.
  ASSERT_TRUE(pump_until(a, [&] { return a.build.deploy.last_check.has_value(); }));
  EXPECT_EQ(a.tasks.status, (StatusMessage{StatusKind::Info, "Checked: no other body mods in the way"}));
  EXPECT_TRUE(a.tasks.busy);  // the build's, with its progress texts
  EXPECT_TRUE(a.build.banner);
  EXPECT_TRUE(a.build.deploy.reveal_after_build);
  EXPECT_FALSE(a.build.deploy.conflict_prompt());
  ASSERT_TRUE(headless_->pump_until_idle());
  EXPECT_EQ(a.tasks.status.kind, StatusKind::Info) << a.tasks.status.text;
  EXPECT_TRUE(fs::is_regular_file(installed_archive()));
  // Compared as a whole list, so a second reveal of the same archive would fail too.
  EXPECT_EQ(revealed_, std::vector<fs::path>{installed_archive()});

  // by an agent: the archive is there, so the replace prompt waits; REPLACE builds unrevealed
  revealed_.clear();
  // Cleared so that the assertion below proves a new check and does not find the report of the
  // first deploy.
  a.build.deploy.last_check.reset();
  a.build.deploy.started_by_agent = true;
  ASSERT_EQ(begin_deploy_check(a, install_archive()), std::nullopt);
  // The App becomes idle although the deploy is not finished: a waiting prompt is not a running
  // job, and no build starts before it is answered.
  ASSERT_TRUE(headless_->pump_until_idle());
  ASSERT_TRUE(a.build.deploy.last_check);
  ASSERT_TRUE(a.build.deploy.overwrite_prompt());
  EXPECT_EQ(overwrite_prompt_text(a), fmt::format("corvane-mod.archive is already in {}. Replace it?",
                                                  installed_archive().parent_path().string()));
  // The answer starts the build at once, without a second check, so the busy text is already that
  // of the build.
  show_outcome(a, answer_overwrite_prompt(a, OverwriteAnswer::Replace));
  EXPECT_FALSE(a.build.deploy.overwrite_prompt());
  EXPECT_EQ(a.tasks.busy, std::string(kBuildingModText));
  // The deploy was started by an agent, so nobody needs the folder opened. The agent mark is used
  // up at the same time, so that the next deploy from the pane is revealed again.
  EXPECT_FALSE(a.build.deploy.reveal_after_build);
  EXPECT_FALSE(a.build.deploy.started_by_agent);
  ASSERT_TRUE(headless_->pump_until_idle());
  EXPECT_EQ(a.tasks.status.kind, StatusKind::Info) << a.tasks.status.text;
  EXPECT_TRUE(revealed_.empty());
}

TEST_F(DeployFlow, TheExportDialogAnsweredFromTheQueueExportsTheArchive) {
  App& a = app();
  const fs::path target = scratch_->root / "out" / "exported.archive";
  fs::create_directories(target.parent_path());
  // Starts from an empty status, so that the cancelled dialog can be shown to leave no message at
  // all.
  a.tasks.status = {};

  // The answer is queued before the export asks for it, so no window opens. Each answer serves one
  // dialog, which is why the second export queues its own.
  windows::queue_dialog_answer(windows::DialogAnswer::cancel());
  show_outcome(a, export_mod_to_archive(a));
  EXPECT_FALSE(a.tasks.busy);
  EXPECT_EQ(a.tasks.status, StatusMessage{});

  windows::queue_dialog_answer(windows::DialogAnswer::with_paths({target}));
  show_outcome(a, export_mod_to_archive(a));
  // An export goes straight to the build: the mods in the game folder do not matter for a file
  // written elsewhere.
  EXPECT_EQ(a.tasks.busy, std::string(kBuildingModText));
  EXPECT_FALSE(a.build.deploy.reveal_after_build);
  ASSERT_TRUE(headless_->pump_until_idle());
  EXPECT_EQ(a.tasks.status.kind, StatusKind::Info) << a.tasks.status.text;
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_TRUE(revealed_.empty());
}

// [SECTION] An imported body mod with mods in the way

class DeployMods : public ::testing::Test {
 protected:
  // Each test gets its own game and App, unlike the suite above, because moving mods aside changes
  // the game folder.
  void SetUp() override {
    testkit::SampleGameOptions game_options;
    game_options.phantom_liberty = false;
    game_options.mods = true;
    game_options.body_mod = true;
    game_options.mods_in_the_way = true;
    auto sample = testkit::make_sample_game(scratch_.root / "game", game_options);
    ASSERT_TRUE(sample.has_value()) << sample.error();

    testkit::HeadlessAppOptions options = testkit::quiet_start_options();
    options.game = testkit::HeadlessGame::Given;
    options.game_dir = scratch_.root / "game";
    headless_ = std::make_unique<testkit::HeadlessApp>(std::move(options));
    App& app = headless_->app();

    // female V's body of the body mod's archive A, imported, edited and ticked
    const std::string plain(red4::GAME_BODIES[0].depot_path);
    // Points into `sample`, which must outlive it. It stays null when the archive has no such
    // file, and the assertion after the loop stops the test before it is read.
    const testkit::SampleFile* mesh = nullptr;
    ASSERT_NE(sample->archive("archive/pc/mod/inked_skin.archive"), nullptr);
    for (const testkit::SampleFile& file : sample->archive("archive/pc/mod/inked_skin.archive")->files)
      if (file.depot_path == plain) mesh = &file;
    ASSERT_NE(mesh, nullptr);
    const fs::path root = scratch_.root / "imported" / "inked";
    // An imported body is found by its depot path below its root folder, so the file must be
    // placed at exactly that relative path.
    const fs::path file = red4::depot_to_local_path(root, plain);
    fs::create_directories(file.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before the check reads them.
    std::ofstream(file, std::ios::binary) << mesh->bytes;
    app.settings.imported_bodies.push_back({"Inked skin", plain, root, std::nullopt, std::nullopt, std::nullopt});
    // The list is made from the settings, so it has to be collected again after the import was
    // added there. The entry is then found by its `imported` value and not by a row number.
    app.body_list.entries = collect_body_entries(app.settings.imported_bodies, false);
    const auto entry = std::ranges::find_if(app.body_list.entries, [](const BodyEntry& e) { return e.imported.has_value(); });
    ASSERT_NE(entry, app.body_list.entries.end());
    // The key comes from the entry and is not the plain depot path, as the game's own body has the
    // same path and the edit and tick must belong to the imported one.
    app.body_list.other_bodies[body_key(*entry)] = {std::string(testkit::kSampleSliderSetName), {},
                                          {{std::string(testkit::kSampleChestSlider), 0.4f}}};
    app.body_list.include_map[body_key(*entry)] = true;
  }

  // Declared before the App so that it is destroyed after it: the folder must still be there while
  // the App shuts down.
  Scratch scratch_;
  std::unique_ptr<testkit::HeadlessApp> headless_;
};

TEST_F(DeployMods, ModsInTheWayStopAtThePromptAndAreCheckedAgainAfterMovingAside) {
  App& a = headless_->app();
  ASSERT_EQ(begin_deploy_check(a, install_archive()), std::nullopt);
  ASSERT_TRUE(headless_->pump_until_idle());
  ASSERT_TRUE(a.build.deploy.conflict_prompt()) << a.tasks.status.text;
  ASSERT_TRUE(a.build.deploy.conflict_prompt()->report);
  // A reference into the prompt's own report. It is good until the prompt is answered below, and
  // nothing may read it after that.
  const red4::DeployCheckReport& report = *a.build.deploy.conflict_prompt()->report;
  // A deploy that stops keeps its report in the prompt and does not store it as the last check,
  // unlike a check without a destination.
  EXPECT_FALSE(a.build.deploy.last_check);
  // The 8 in the way are the 7 installed by hand and the 1 managed by Vortex checked below. The
  // five names after "uses" are mods the body needs.
  EXPECT_EQ(a.tasks.status.text,
            "Checked: 8 in the way, 1 problem(s); uses Inked_Skin, curvy_body, inked_skin, detail_patch, Skin Details");
  EXPECT_EQ(red4::mods_installed_by_hand(report.conflicts).size(), 7u);
  // our own earlier build under another name is one of them, named, with the reason that says so
  const auto earlier = std::find_if(report.conflicts.begin(), report.conflicts.end(), [](const red4::ConflictingMod& row) {
    return row.path.filename() == "tavrel_body.archive";
  });
  ASSERT_NE(earlier, report.conflicts.end());
  EXPECT_EQ(earlier->name, "tavrel_body");
  // The reason is the last one in the list, so a row may give other reasons before it.
  EXPECT_EQ(earlier->reasons.back(), red4::kEarlierOwnBuildReason);
  EXPECT_EQ(red4::mods_managed_by_vortex(report.conflicts).size(), 1u);
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_NE(report.problems[0].find("inked_body_lost_d.xbm"), std::string::npos) << report.problems[0];

  std::vector<fs::path> by_hand;
  // The paths are copied out before the answer is given, because the pointers lead into a report
  // that the answer replaces.
  for (const red4::ConflictingMod* mod : red4::mods_installed_by_hand(report.conflicts)) by_hand.push_back(mod->path);
  show_outcome(a, answer_conflict_prompt(a, ConflictAnswer::MoveAside));
  const std::vector<fs::path> backups = red4::list_moved_mod_backups(moved_mods_folder());
  ASSERT_EQ(backups.size(), 1u);
  // The number of moved files is left open between the two parts, while the backup folder has to
  // be named exactly.
  EXPECT_TRUE(a.tasks.status.text.starts_with(fmt::format("Moved ")) && a.tasks.status.text.ends_with(fmt::format(
      " file(s) to {}; Settings > Advanced restores them", backups[0].string()))) << a.tasks.status.text;
  // Moving mods aside starts a new check by itself, so the deploy goes on from what is now in the
  // folder.
  EXPECT_EQ(a.tasks.busy, std::string(kCheckingModsText));
  ASSERT_TRUE(headless_->pump_until_idle());
  // The deploy still stops, because the mod managed by Vortex was left in place: MoveAside handles
  // the mods installed by hand and no others.
  ASSERT_TRUE(a.build.deploy.conflict_prompt()) << a.tasks.status.text;
  EXPECT_TRUE(red4::mods_installed_by_hand(a.build.deploy.conflict_prompt()->report->conflicts).empty());
  EXPECT_EQ(red4::mods_managed_by_vortex(a.build.deploy.conflict_prompt()->report->conflicts).size(), 1u);
  // Looks at the disk as well as the new report, so a mod that was just dropped from the list
  // would be noticed.
  for (const fs::path& path : by_hand) EXPECT_FALSE(fs::exists(path)) << path;
}

}  // namespace tvl::app::build::deploy_flow_test
