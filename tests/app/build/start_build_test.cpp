// Starting a build on a headless App over the sample game and the stand-in, with female V's
// plain body loaded and shaped by the sample slider set: the refusals in their order, the job
// the build thread is handed (taken by a driver that keeps it), and how busy, banner and
// showcase start and end.
#include "app/build/start_build.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/base/app.h"
#include "app/bodies/body_load.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/groups.h"
#include "app/bodies/slider_sets.h"
#include "app/build/job.h"
#include "app/model/wardrobe/showcase.h"
#include "core/base/channel.h"
#include "red4/build/build_driver.h"
#include "red4/game/depot_path.h"
#include "red4/morphtarget/paths.h"
#include "red4/shared_types.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/sample_game_cache.h"
#include "testkit/lib/sample_slider_sets.h"

namespace tvl::app::build::start_build_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Rows of the body list by catalogue order.
constexpr std::size_t kPlainRow = 0;
// The tests use these rows to index both `body_list.entries` and `red4::GAME_BODIES`, so the
// numbers hold as long as no imported entry is put before the game's own. Imports are pushed to
// the back for that reason.
constexpr std::size_t kBigBreastsRow = 1;
constexpr std::size_t kMaleRow = 3;
constexpr std::size_t kNpcRow = 9;  // NPC man (average)

// The job a build thread was handed, kept by the driver in place of a build.
struct KeptJob {
  // The driver fills `job` from inside the build while the test reads it on its own thread, so
  // both sides lock this first.
  std::mutex mutex;
  // Empty until the driver has run, which is how `kept_deploy` notices that no job arrived. A
  // second build over the same keeper replaces the first job.
  std::optional<BuildJob> job;
};

// Seams whose driver keeps the job and answers with an empty summary; no showcase thread runs.
BuildStartSeams keeping_seams(const std::shared_ptr<KeptJob>& kept) {
  // The driver captures the shared pointer by value, so the keeper outlives a test body that
  // returns while the build still holds its seams.
  BuildStartSeams seams;
  seams.driver = [kept](BuildJob job) -> red4::BuildResult<red4::BuildSummary> {
    std::lock_guard lock(kept->mutex);
    kept->job = std::move(job);
    red4::BuildSummary summary;
    // No file is written at this path. The summary lets the build end as a success, so the tests
    // can watch the App go idle again without a real archive.
    summary.target = "/nowhere/corvane-mod.archive";
    summary.exported = true;
    return summary;
  };
  // a showcase "started" without its thread: the App holds it and nothing runs
  seams.showcase = [](std::function<void()>, std::function<void(const std::string&)>) -> std::expected<void, std::string> {
    // An empty `expected<void, ...>` means success. Both callbacks are dropped uncalled, so the
    // App believes the showcase started although no code of it runs.
    return {};
  };
  return seams;
}

// A running showcase held by the App; returns its stop flag.
std::shared_ptr<std::atomic<bool>> hold_showcase(App& app) {
  // The sender is destroyed when this function returns, so no preview ever arrives through the
  // receiver the App keeps.
  auto [sender, receiver] = make_channel<preview::PreviewBuffers>();
  // The flag is shared between the App's state and the caller. A test can therefore still read it
  // after the App has thrown the showcase state away.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  app.build.showcase = wardrobe::ShowcaseState{std::move(receiver), Clock::now(), stop};
  return stop;
}

// Keeps one headless App for the whole suite, because loading and shaping a body is the costly
// part. The price is shared state: `SetUp` puts back the fields listed there, and a test that
// changes anything else on the App, such as the slider set's profile or the loaded glTF, has to
// undo it itself.
class StartBuild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testkit::HeadlessAppOptions options = testkit::quiet_start_options();
    options.settings->reduce_motion = true;
    options.warm_cache = true;  // the body comes from the cache: its first extraction is not checked here
    headless_ = new testkit::HeadlessApp(std::move(options));
    App& app = headless_->app();
    const auto loaded = headless_->load_body_with_sample_set(kPlainRow, {testkit::cached_sample_game({}).slider_sets});
    ASSERT_TRUE(loaded) << loaded.error();
    // Taken after the load, as the list to return to. Tests that append imported bodies assign it
    // back, and `SetUp` does so again for a test that stopped early.
    bodies_ = app.body_list.entries;
  }
  static void TearDownTestSuite() {
    delete headless_;
    headless_ = nullptr;
  }

  // Every test starts from the loaded plain body shaped and ticked, nothing else stored.
  void SetUp() override {
    App& a = app();
    // Has to come before the resets below. A test that failed between its start and its pump
    // leaves a build whose final message would otherwise change the fields just reset.
    ASSERT_TRUE(headless_->pump_until_idle()) << "no build of an earlier test still runs";
    a.body_list.entries = bodies_;
    a.body_list.include_map.clear();
    a.body_list.other_bodies.clear();
    a.body_list.group_settings.clear();
    a.wardrobe.garments.clear();
    a.wardrobe.live_wardrobe_fit = project::WardrobeFit::Default;
    a.wardrobe.live_refit_wardrobe = true;
    a.wardrobe.listing_running = false;
    a.settings.reduce_motion = true;
    a.build.banner.reset();
    a.build.showcase.reset();
    // The value 0.5 gives the loaded body a real edit, so it counts as reshaped: the suite's
    // expected counts, such as `reshaped_count` 1, include it.
    ASSERT_TRUE(bodies::set_slider_value(a.shaping, testkit::kSampleChestSlider, 0.5f));
    // Ticked explicitly, since the map was cleared above and an earlier test may have left this
    // body unticked.
    a.body_list.include_map[body_key(a.body_list.entries[kPlainRow])] = true;
  }

  static App& app() { return headless_->app(); }

  // Starts a deploy whose job the driver keeps, applies its result and returns the job's driver part.
  red4::BuildJob kept_deploy() {
    auto kept = std::make_shared<KeptJob>();
    const std::optional<std::string> refused = start_build_with(app(), deploy(), keeping_seams(kept));
    // `EXPECT` instead of `ASSERT` here, because GoogleTest's fatal assertions return without a
    // value and this function returns a job. A start that was refused falls through to the throw
    // below, which fails the test.
    EXPECT_EQ(refused, std::nullopt);
    EXPECT_TRUE(headless_->pump_until_idle());
    // Even after the pump the job is read under the lock, the same rule the driver follows when it
    // stores it.
    std::lock_guard lock(kept->mutex);
    if (!kept->job) throw std::runtime_error("no job reached the driver");
    return std::move(kept->job->build);
  }

  static BuildDestination deploy() { return {BuildDestination::Install{red4::ModLayout::Archive}}; }

  // Stores edits of the sample set under the entry's key and ticks it.
  void edit_and_tick(const BodyEntry& entry) {
    // Requires a selected slider set: the optional is dereferenced unchecked. `SetUpTestSuite`
    // loads one, and the refusal test puts its selection back before it calls this.
    const config::SliderConfig& set = app().shaping.slider_sets[*app().shaping.selected_slider_set];
    // The stored edit names the set by both name and path and moves the hips slider to 0.4. A
    // start has to find that set again to reshape the entry.
    app().body_list.other_bodies[body_key(entry)] = {set.config.name, set.path, {{std::string(testkit::kSampleHipsSlider), 0.4f}}};
    app().body_list.include_map[body_key(entry)] = true;
  }

  inline static testkit::HeadlessApp* headless_ = nullptr;
  inline static std::vector<BodyEntry> bodies_;
};

// Each row breaks one thing more than the rows below it are about, from the top of the table
// down: every refusal is met before the ones after it.
TEST_F(StartBuild, RefusesInTheTablesOrder) {
  App& a = app();
  const fs::path game_dir = a.env.game->dir;
  // A copy and not a reference, since `a.env.game` is emptied further down and restored from here.
  const std::optional<red4::GameInstall> game = a.env.game;
  const auto cli = a.env.wolvenkit_cli;
  std::optional<bodies::LoadedBody> loaded = std::move(a.shaping.loaded);
  // Moving out of an optional leaves it engaged with a moved-from body inside. Without this reset
  // the App would still seem to have a body loaded, and "no body loaded" could not be met.
  a.shaping.loaded.reset();
  a.env.wolvenkit_cli.reset();
  const fs::path into_game = game_dir / "archive" / "pc" / "mod" / "mine.archive";
  const fs::path folder = headless_->scratch() / "exports";
  // The folder has to exist on disk, because the second refusal is about a target that is already
  // a directory.
  fs::create_directories(folder);

  // 1 and 2: an export's target, before anything else (no CLI, no body)
  EXPECT_EQ(start_build(a, {BuildDestination::Export{into_game}}),
            fmt::format("refusing to write {} inside {}", red4::display_path(into_game), red4::display_path(game_dir)));
  EXPECT_EQ(start_build(a, {BuildDestination::Export{folder}}),
            fmt::format("{} is a folder; choose a file name", red4::display_path(folder)));

  // 3: no game folder (and no CLI); the Unique V detection is refreshed all the same
  a.env.game.reset();
  // Plants a detection result by hand, so that its absence after the refused start shows that the
  // start refreshed it.
  a.build.unique_v_framework = red4::UniqueVFramework{};
  EXPECT_EQ(start_build(a, deploy()), "set the game folder first");
  EXPECT_FALSE(a.build.unique_v_framework.has_value()) << "refreshed before the refusal: no game, no detection";

  // 4 to 7
  a.env.game = game;
  EXPECT_EQ(start_build(a, deploy()), "set the WolvenKit CLI first");
  // With the game back, the detection holds a value again, although this start was refused for the
  // missing CLI.
  EXPECT_TRUE(a.build.unique_v_framework.has_value());
  a.env.wolvenkit_cli = cli;
  EXPECT_EQ(start_build(a, deploy()), "no body loaded");
  a.shaping.loaded = std::move(loaded);
  // Takes the selection out and remembers it in one step, so the same index goes back after the
  // check.
  const std::optional<std::size_t> selected = std::exchange(a.shaping.selected_slider_set, std::nullopt);
  EXPECT_EQ(start_build(a, deploy()), "no configuration selected");
  a.shaping.selected_slider_set = selected;
  a.body_list.include_map[body_key(a.body_list.entries[kPlainRow])] = false;  // unticked, so it does not tick itself again
  EXPECT_EQ(start_build(a, deploy()),
            "nothing to build: no body is included. Tick the bodies to build in Body > Manage Bodies (a body ticks "
            "itself when you first move one of its sliders)");

  // 8: a ticked edited body whose set is gone
  a.body_list.include_map[body_key(a.body_list.entries[kPlainRow])] = true;
  const BodyEntry npc = a.body_list.entries[kNpcRow];
  // Neither this name nor this path belongs to a loaded set, so the edit cannot be matched. The
  // entry must also be ticked, as an unticked one would not be part of the build.
  a.body_list.other_bodies[body_key(npc)] = {"Gone", "/nowhere/gone.corvs", {{"lift", 1.0f}}};
  a.body_list.include_map[body_key(npc)] = true;
  EXPECT_EQ(start_build(a, deploy()), npc.label + ": no slider set covers it");
  // Each step removes what it added before the next begins. A leftover would be refused earlier in
  // the order and hide the refusal the next step is after.
  a.body_list.other_bodies.clear();
  a.body_list.include_map.erase(body_key(npc));

  // 9: an imported plain body built with the loaded game one
  const BodyEntry imported_plain{"My plain body", std::string(red4::GAME_BODIES[kPlainRow].depot_path),
                                 headless_->scratch() / "imports" / "plain"};
  // The import has the plain body's depot path but its own folder, and so its own key. Ticking it
  // leaves the tick of the loaded game body in place, which is the clash wanted here.
  a.body_list.entries.push_back(imported_plain);
  edit_and_tick(imported_plain);
  EXPECT_EQ(start_build(a, deploy()),
            "an imported body replaces the plain feminine body, so her breast sizes can't be built with it; untick "
            "them (or the imported body) in Body > Manage Bodies");
  a.body_list.entries = bodies_;
  a.body_list.other_bodies.clear();
  a.body_list.include_map.erase(body_key(imported_plain));

  // 10: two edited bodies of one game file, the earlier one first ...
  const BodyEntry male = a.body_list.entries[kMaleRow];
  const BodyEntry imported_male{"My male body", male.depot_path, headless_->scratch() / "imports" / "male"};
  a.body_list.entries.push_back(imported_male);
  // The import is ticked before the game's male body, yet the message names the male body first:
  // the names follow the order of the list, not the order of ticking.
  edit_and_tick(imported_male);
  edit_and_tick(male);
  EXPECT_EQ(start_build(a, deploy()),
            "Player body (masculine) and My male body both replace the same game file; untick one of them in Body > "
            "Manage Bodies");
  a.body_list.entries = bodies_;
  // Only the import is taken away. The male body stays edited and ticked as the partner for the
  // next clash.
  a.body_list.other_bodies.erase(body_key(imported_male));
  a.body_list.include_map.erase(body_key(imported_male));
  // ... and the loaded body last, though the male body follows it in the list
  config::Profile& profile = a.shaping.slider_sets[*a.shaping.selected_slider_set].profile[a.shaping.profile_index];
  // An output path on the profile redirects the loaded feminine body onto the masculine body's
  // file. Two bodies of different depot paths thus end up writing the same one.
  profile.output_path = red4::normalize_depot_path(male.depot_path);
  EXPECT_EQ(start_build(a, deploy()),
            "Player body (masculine) and Player body (feminine) both replace the same game file; untick one of them "
            "in Body > Manage Bodies");
  // The slider sets belong to the shared App and `SetUp` does not reset them, so the redirect
  // would follow into later tests if it stayed.
  profile.output_path.reset();
  a.body_list.other_bodies.clear();
  a.body_list.include_map.erase(body_key(male));

  // 11: the loaded body's glTF cannot be written with its shaped positions
  a.shaping.loaded->glb.primitives.push_back(a.shaping.loaded->glb.primitives.front());
  // Counted after one primitive was duplicated, so it is one more than the shape has. With three
  // real parts the glTF now holds four, and the text reads "expected 4 submeshes, got 3".
  const std::size_t parts = a.shaping.loaded->glb.primitives.size();
  EXPECT_EQ(start_build(a, deploy()), fmt::format("expected {} submeshes, got {}", parts, parts - 1));
  // The loaded body is shared by the suite and not rebuilt in `SetUp`; the extra primitive must go
  // before any other build.
  a.shaping.loaded->glb.primitives.pop_back();

  EXPECT_FALSE(a.tasks.busy) << "no refusal starts anything";
  EXPECT_FALSE(a.build.banner);
  // A start that succeeds at the end proves that every step above was undone, since a leftover
  // would be refused here.
  EXPECT_NO_THROW(kept_deploy());
}

// Follows one deploy from the start call to the job in the driver's hands. The fields set at once
// (busy, banner) are checked before the pump, the ended banner after it, and then the job itself
// part by part.
TEST_F(StartBuild, TheJobOfTheLoadedBodyAndItsGroup) {
  App& a = app();
  testkit::LogCapture log("info");
  // The three strengths differ from each other, so a value that landed in the wrong field of the
  // job would show.
  bodies::body_group_settings_mut(a, bodies::BodyGroup::female_v()).physics = {
      .enabled = true, .breasts = 1.5f, .glutes = 0.5f, .wardrobe = 0.7f, .cloth_in_mod = true};
  // the listing of the live group still runs
  a.wardrobe.listing_running = true;
  const BodyEntry unticked = a.body_list.entries[kMaleRow];
  // A stored record without any slider value is enough for the body to be named in `not_ticked`
  // further down.
  a.body_list.other_bodies[body_key(unticked)] = {"Sample", {}, {}};
  a.body_list.include_map[body_key(unticked)] = false;

  const auto before = Clock::now();
  auto kept = std::make_shared<KeptJob>();
  ASSERT_EQ(start_build_with(a, deploy(), keeping_seams(kept)), std::nullopt);
  EXPECT_EQ(a.tasks.busy, std::string(kBuildingModText));
  ASSERT_TRUE(a.build.banner);
  EXPECT_GE(a.build.banner->started, before);
  EXPECT_FALSE(a.build.banner->ended);
  EXPECT_FALSE(a.build.banner->exporting);
  ASSERT_TRUE(headless_->pump_until_idle());
  EXPECT_TRUE(a.build.banner->ended) << "ModBuilt ends the banner";
  std::lock_guard lock(kept->mutex);
  ASSERT_TRUE(kept->job);
  const red4::BuildJob& job = kept->job->build;

  // The loaded body is not listed here even though it is built. It travels in the `loaded` fields,
  // and `bodies` is for the others.
  EXPECT_TRUE(job.bodies.empty());
  EXPECT_EQ(job.not_ticked, std::vector<std::string>{unticked.label});
  ASSERT_EQ(job.wardrobe.size(), 1u);
  EXPECT_EQ(job.wardrobe[0].first, red4::VGroup::Female);
  const auto* skipped = std::get_if<red4::WardrobePlan::Skipped>(&job.wardrobe[0].second.plan);
  ASSERT_NE(skipped, nullptr);
  EXPECT_EQ(skipped->text, "female V: the garments are still being listed; deploy again in a moment");
  // The reason goes two ways, into the plan for the build and into the log, where it must appear
  // exactly once.
  EXPECT_EQ(log.count("wardrobe not refit: " + skipped->text), 1u);
  ASSERT_EQ(job.physics.size(), 1u);
  EXPECT_EQ(job.physics[0].breasts, 1.5f);
  EXPECT_EQ(job.physics[0].glutes, 0.5f);
  // The 0.7 set as `wardrobe` above arrives here, under the key true.
  EXPECT_EQ(job.cloth, (std::map<bool, float>{{true, 0.7f}}));
  // One reshaped body is the loaded one; the unticked male body counts in neither number. Female
  // still stands in the wardrobe list although her plan is a skipped one.
  EXPECT_EQ(log.count("build includes: Female V (plain) (1 bodies reshaped, 0 at their defaults; wardrobe: "
                      "[Female]; physics: [Female])"),
            1u)
      << fmt::format("{}", fmt::join(log.messages(red4::kBuildLogTarget), "\n"));

  // the loaded body: its mesh, its shape with the arms, its positions without them
  const bodies::LoadedBody& body = *a.shaping.loaded;
  ASSERT_TRUE(job.loaded);
  EXPECT_EQ(job.loaded->depot_path, body.entry.depot_path);
  EXPECT_EQ(job.loaded->source, body.source.mesh);
  EXPECT_TRUE(job.loaded->has_morphtarget);
  EXPECT_TRUE(job.loaded->must_change);
  EXPECT_TRUE(std::holds_alternative<red4::GlbSource::Bytes>(job.loaded->glb.data));
  ASSERT_TRUE(body.walk_arms) << "the sample game's plain body has arms";
  ASSERT_TRUE(job.loaded_shape);
  EXPECT_EQ(job.loaded_shape->second, body.walk_arms) << "the arms are shared, not copied";
  EXPECT_EQ(job.loaded_shape->first.submeshes.size(), body.parts.size());
  // The body's own submeshes come first and the arms after them, so the index of the first arm
  // submesh is also the number of own ones. The positions below stop at that same index.
  EXPECT_EQ(job.loaded_shape->first.own_submeshes(), body.walk_arms->join.first_arm_submesh);
  EXPECT_EQ(job.loaded_positions.size(), body.walk_arms->join.first_arm_submesh) << "the body's own positions";
  EXPECT_EQ(job.loaded_depot_path, body.entry.depot_path);
  EXPECT_EQ(job.variants, red4::feminine_body_variants());
  EXPECT_TRUE(job.loaded_is_variant);
  EXPECT_TRUE(job.loaded_included);
  EXPECT_FALSE(job.loaded_imported);
  EXPECT_FALSE(job.exporting);
  EXPECT_EQ(job.reshaped_count, 1u);
  EXPECT_EQ(job.mod_name, a.build.mod_name);
  EXPECT_EQ(job.wolvenkit, a.env.wolvenkit_cli);
  EXPECT_FALSE(job.unique_v) << "the sample game holds no framework";
  EXPECT_TRUE(std::holds_alternative<BuildDestination::Install>(job.destination.where));
}

// Female V has physics switched on and a shaped body loaded, but that body is unticked. Settings
// of a group reach the job through its ticked bodies, so nothing of hers may appear.
TEST_F(StartBuild, OnlyAnNpcBodyTickedBuildsWithoutWardrobePhysicsOrCloth) {
  App& a = app();
  bodies::body_group_settings_mut(a, bodies::BodyGroup::female_v()).physics.enabled = true;
  a.body_list.include_map[body_key(a.body_list.entries[kPlainRow])] = false;
  a.body_list.include_map[body_key(a.body_list.entries[kNpcRow])] = true;  // at its defaults
  const red4::BuildJob job = kept_deploy();
  EXPECT_TRUE(job.bodies.empty());
  EXPECT_TRUE(job.wardrobe.empty());
  EXPECT_TRUE(job.physics.empty());
  EXPECT_TRUE(job.cloth.empty());
  EXPECT_FALSE(job.loaded);
  EXPECT_FALSE(job.loaded_included);
  // The NPC body is ticked without stored edits, so it is neither in `bodies` nor counted as
  // reshaped.
  EXPECT_EQ(job.reshaped_count, 0u);
}

// Checks which body the garments are fitted to: first the big-breast body, taken from the list at
// its defaults, then the loaded body with its current shape.
TEST_F(StartBuild, FemaleVFittedToBigBreastsRefitsToTheGameBodyAtItsDefaults) {
  App& a = app();
  a.wardrobe.live_wardrobe_fit = project::WardrobeFit::Big;
  // one ticked garment in the live list
  wardrobe::Garment top;
  top.name = "t1_test_top";
  // Nothing in this test creates these cache files; the keeping driver opens no garment, and what
  // is read back is the depot path.
  top.file = {"base\\characters\\garment\\test\\t1_test_top.mesh", "/cache/t1_test_top.mesh", "/cache/t1_test_top.glb"};
  a.wardrobe.garments.push_back(std::move(top));
  // the big-breast body has edits, but is not ticked
  a.body_list.other_bodies[body_key(a.body_list.entries[kBigBreastsRow])] = {"Sample", {}, {{"breasts", 1.0f}}};
  a.body_list.include_map[body_key(a.body_list.entries[kBigBreastsRow])] = false;

  const red4::BuildJob job = kept_deploy();
  ASSERT_EQ(job.wardrobe.size(), 1u);
  const auto* refit = std::get_if<red4::WardrobePlan::Refit>(&job.wardrobe[0].second.plan);
  ASSERT_NE(refit, nullptr);
  const auto* listed = std::get_if<red4::GarmentSource::Listed>(&refit->request.garments.source);
  ASSERT_NE(listed, nullptr);
  ASSERT_EQ(listed->garments.size(), 1u);
  EXPECT_EQ(listed->garments[0].depot_path, "base\\characters\\garment\\test\\t1_test_top.mesh");
  const auto* stored = std::get_if<red4::FitBody::Stored>(&refit->request.target->body);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->body.label, a.body_list.entries[kBigBreastsRow].label);
  EXPECT_TRUE(stored->body.values.empty()) << "at its defaults, whatever its stored edits";
  EXPECT_EQ(stored->body.slider_set.config.name, testkit::kSampleSliderSetName) << "the selected set covers it";
  EXPECT_TRUE(stored->body.slider_set.path.empty());

  // fitted to the default size: the loaded body itself, with its nipples
  a.wardrobe.live_wardrobe_fit = project::WardrobeFit::Default;
  // A second start is possible because `kept_deploy` pumps until idle before it returns; otherwise
  // the App would still be busy with the first.
  const red4::BuildJob plain = kept_deploy();
  const auto& plan = std::get<red4::WardrobePlan::Refit>(plain.wardrobe[0].second.plan);
  const auto* loaded = std::get_if<red4::FitBody::Loaded>(&plan.request.target->body);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->body.submeshes.size(), a.shaping.loaded->parts.size());
  ASSERT_TRUE(loaded->nipples);
  EXPECT_EQ(loaded->nipples->depot_path, a.shaping.loaded->entry.depot_path);
}

// Builds a group that is not the live one. Its garments and its body must come from stored state,
// in contrast to the listed garments and the loaded body of the live group.
TEST_F(StartBuild, MaleVsStoredWardrobeAndOtherBodies) {
  App& a = app();
  const BodyEntry male = a.body_list.entries[kMaleRow];
  edit_and_tick(male);
  a.wardrobe.live_refit_wardrobe = false;  // female V: off
  const red4::BuildJob job = kept_deploy();
  ASSERT_EQ(job.bodies.size(), 1u);
  EXPECT_EQ(job.bodies[0].label, male.label);
  // Two reshaped bodies against one entry in `bodies`: the loaded plain body is counted but
  // carried separately.
  EXPECT_EQ(job.reshaped_count, 2u);
  ASSERT_EQ(job.wardrobe.size(), 1u) << "female V's refit is off: not in the includes' wardrobe groups";
  EXPECT_EQ(job.wardrobe[0].first, red4::VGroup::Male);
  const auto& plan = std::get<red4::WardrobePlan::Refit>(job.wardrobe[0].second.plan);
  const auto* stored = std::get_if<red4::GarmentSource::Stored>(&plan.request.garments.source);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->phantom_liberty, a.env.game->phantom_liberty);
  const auto& fit = std::get<red4::FitBody::Stored>(plan.request.target->body);
  EXPECT_EQ(fit.body.label, male.label);
  EXPECT_EQ(fit.body.values, a.body_list.other_bodies.at(body_key(male)).values) << "the ticked body with its edits";
}

TEST_F(StartBuild, ReducedMotionStartsNoShowcaseAndStopsAnEarlierOne) {
  App& a = app();
  const auto stop = hold_showcase(a);
  auto kept = std::make_shared<KeptJob>();
  ASSERT_EQ(start_build_with(a, deploy(), keeping_seams(kept)), std::nullopt);
  // Read through the test's own pointer, since the App has already let go of its showcase state.
  EXPECT_TRUE(stop->load());
  EXPECT_FALSE(a.build.showcase);
  ASSERT_TRUE(headless_->pump_until_idle());

  a.settings.reduce_motion = false;
  ASSERT_EQ(start_build_with(a, deploy(), keeping_seams(kept)), std::nullopt);
  EXPECT_TRUE(a.build.showcase) << "with motion, the build's showcase runs";
  ASSERT_TRUE(headless_->pump_until_idle());
  EXPECT_FALSE(a.build.showcase) << "and ends with the build";
}

TEST_F(StartBuild, AThreadThatCannotStartLeavesNothingRunning) {
  App& a = app();
  // Needed for the last check to mean something: with motion reduced no showcase would start, and
  // its absence would prove nothing about the cleanup.
  a.settings.reduce_motion = false;
  auto kept = std::make_shared<KeptJob>();
  BuildStartSeams seams = keeping_seams(kept);
  // Here the showcase seam has reported success and it is the build thread that fails, so the
  // start has to take back busy, banner and showcase alike.
  seams.spawner = [](std::function<void()>, std::function<void(const std::string&)>) -> std::expected<void, std::string> {
    return std::unexpected("Resource temporarily unavailable");
  };
  EXPECT_EQ(start_build_with(a, deploy(), seams), "internal error: Resource temporarily unavailable");
  EXPECT_FALSE(a.tasks.busy);
  EXPECT_FALSE(a.build.banner);
  EXPECT_FALSE(a.build.showcase);
  EXPECT_EQ(a.tasks.status, status_error("internal error: Resource temporarily unavailable"));
}

TEST_F(StartBuild, ADriverThatThrowsStillEndsInModBuilt) {
  App& a = app();
  // Only the driver is replaced. The showcase seam keeps its default, and the reduced motion from
  // `SetUp` keeps it from being used.
  BuildStartSeams seams;
  seams.driver = [](BuildJob) -> red4::BuildResult<red4::BuildSummary> { throw std::runtime_error("driver broke"); };
  ASSERT_EQ(start_build_with(a, {BuildDestination::Export{headless_->scratch() / "out" / "mod.archive"}}, seams),
            std::nullopt);
  EXPECT_TRUE(a.build.banner && a.build.banner->exporting);
  ASSERT_TRUE(headless_->pump_until_idle());
  EXPECT_FALSE(a.tasks.busy);
  EXPECT_EQ(a.tasks.status, status_error("Mod failed: internal error: driver broke"));
  EXPECT_TRUE(a.build.banner->ended);
}

// Plain tests of two helpers, with no App behind them.
TEST(StartBuildParts, ImportedPhysicsBodiesAndSkippedPlans) {
  const fs::path folder = "/imports/mine";
  // The first two rows share one depot path and differ in the folder. The row without a folder is
  // the game's body, so three indices give two requests.
  const std::vector<BodyEntry> bodies{
      {"Player body (feminine)", std::string(red4::GAME_BODIES[0].depot_path), std::nullopt},
      {"Mine", std::string(red4::GAME_BODIES[0].depot_path), folder},
      {"Other", std::string(red4::GAME_BODIES[3].depot_path), fs::path("/imports/other")},
  };
  const red4::MorphedPositions positions{{{0.0f, 1.0f, 2.0f}}};
  const std::vector<std::size_t> indices{0, 1, 2};
  // The second row is passed as the loaded body, so its request alone carries the shaped
  // positions. "Other" gets none.
  const auto requests = imported_physics_bodies(indices, bodies, bodies[1], positions);
  ASSERT_EQ(requests.size(), 2u) << "game bodies are left out";
  EXPECT_EQ(requests[0].key, body_key(bodies[1]));
  EXPECT_EQ(requests[0].label, "Mine");
  EXPECT_EQ(requests[0].glb_file,
            red4::depot_to_local_path(folder, red4::GAME_BODIES[0].depot_path).replace_extension("glb"));
  EXPECT_EQ(requests[0].shaped_positions, positions) << "the loaded body's own positions";
  EXPECT_EQ(requests[1].label, "Other");
  EXPECT_FALSE(requests[1].shaped_positions);

  testkit::LogCapture log("info");
  const red4::WardrobePlan plan = skip_wardrobe(red4::VGroup::Male, "the reason");
  // The helper puts the group's name in front of the bare reason, and plan and log show the same
  // text.
  EXPECT_EQ(std::get<red4::WardrobePlan::Skipped>(plan.plan).text, "male V: the reason");
  EXPECT_EQ(log.count("wardrobe not refit: male V: the reason"), 1u);
}

}  // namespace tvl::app::build::start_build_test
