/*
 * Checks how the App takes in the result of a finished mod build. Each result is sent as a
 * job::ModBuilt message through the App's own job sender and applied by pump_job_messages, so the
 * tests cross the same channel as a worker's result. The fixture first puts the App in the middle
 * of a build (busy text, banner, running showcase, no framework detection), and the tests then
 * read back the status row, the log warnings and the recorded shell calls. The last tests cover
 * the message's place in the variant and the framework detection with and without a game folder.
 */
#include "app/build/built.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/base/app.h"
#include "app/build/unique_v.h"
#include "app/shell/job_pump.h"
#include "app/base/jobs.h"
#include "app/model/wardrobe/showcase.h"
#include "core/base/channel.h"
#include "red4/build/build_error.h"
#include "red4/build/summary.h"
#include "red4/mods/unique_v.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/log_capture.h"

namespace tvl::app::build::built_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What the recording shell saw, and whether its reveal starts.
struct ShellRecord {
  std::vector<fs::path> revealed;
  std::vector<std::string> opened;
  bool reveal_starts = true;
};

// Puts a recorder in the App's shell seam.
std::shared_ptr<ShellRecord> record_shell(App& app) {
  // Both lambdas and the caller share this one record, so it stays valid for as long as the App
  // can still call the shell, whichever of them goes first.
  auto record = std::make_shared<ShellRecord>();
  app.env.shell.reveal = [record](const fs::path& path) -> std::expected<void, std::error_code> {
    // The path is recorded before the failure is returned, so a reveal that cannot start still
    // shows up in `revealed`. The case with the failing reveal relies on this: it expects both the
    // path and a warning.
    record->revealed.push_back(path);
    if (!record->reveal_starts) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    return {};
  };
  app.env.shell.open = [record](std::string_view target) -> std::expected<void, std::error_code> {
    record->opened.emplace_back(target);
    return {};
  };
  return record;
}

// A running showcase held by the App; returns its stop flag.
std::shared_ptr<std::atomic<bool>> hold_showcase(App& app) {
  // The sender is dropped when this function returns, so no preview ever arrives. The tests need
  // just the state the App holds: the receiver, the start time and the stop flag.
  auto [sender, receiver] = make_channel<preview::PreviewBuffers>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The App gets the same flag that is returned. A result that ends the showcase has to set it,
  // and the caller sees that through its own pointer even after the App has dropped the state.
  app.build.showcase = wardrobe::ShowcaseState{std::move(receiver), Clock::now(), stop};
  return stop;
}

// The target is a made-up path that is not written to disk. That is enough here, since the
// recorded reveal only stores the path it is given.
red4::BuildSummary deploy_summary(std::vector<std::string> left_out = {}) {
  red4::BuildSummary summary;
  summary.target = "/games/Cyberpunk 2077/archive/pc/mod/corvane-mod.archive";
  summary.left_out = std::move(left_out);
  summary.bodies = 1;
  summary.files = 3;
  return summary;
}

// Takes its counts from the deploy summary (1 body, 3 files), so the two differ in just the target
// and the `exported` flag.
red4::BuildSummary export_summary() {
  red4::BuildSummary summary = deploy_summary();
  summary.target = "/home/v/exports/corvane-mod.archive";
  summary.exported = true;
  return summary;
}

// Sends one ModBuilt through the job channel and pumps it.
void pump_mod_built(App& app, std::expected<red4::BuildSummary, red4::BuildError> result) {
  // A fatal failure here leaves this helper but not the calling test, which then goes on with an
  // App that received nothing.
  ASSERT_TRUE(app.tasks.job_sender.send(JobMessage{job::ModBuilt{std::move(result)}}));
  pump_job_messages(app);
}

// A headless App over the sample game, busy with a build that has its banner and showcase.
class ModBuiltTest : public ::testing::Test {
 protected:
  // The order matters in one place: the App must exist before the shell recorder and the showcase
  // can be put into it. ResultsTable sets the same build state again for each row, because every
  // result ends it.
  void SetUp() override {
    headless_ = std::make_unique<testkit::HeadlessApp>(testkit::quiet_start_options());
    App& app = headless_->app();
    shell_ = record_shell(app);
    app.tasks.busy = "Building mod...";
    app.build.banner = BannerState{.started = Clock::now(), .ended = std::nullopt, .exporting = false};
    stop_ = hold_showcase(app);
    // A stale detection, so that the refresh shows.
    app.build.unique_v_framework.reset();
  }

  App& app() { return headless_->app(); }

  std::unique_ptr<testkit::HeadlessApp> headless_;
  std::shared_ptr<ShellRecord> shell_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

// Checks what every result does: busy, showcase, banner, flag and detection.
void expect_build_ended(App& app, const std::atomic<bool>& stop) {
  // `stop` is the flag handed out by hold_showcase. Dropping the showcase state alone would not be
  // enough: a thread that still draws would hold its own copy of the flag, so it must also read
  // true.
  EXPECT_FALSE(app.tasks.busy.has_value());
  EXPECT_FALSE(app.build.showcase.has_value());
  EXPECT_TRUE(stop.load());
  ASSERT_TRUE(app.build.banner.has_value());
  EXPECT_TRUE(app.build.banner->ended.has_value());
  // Holds for errors and exports too, where nothing was revealed: a flag left set would make a
  // later, unrelated build open the folder.
  EXPECT_FALSE(app.build.deploy.reveal_after_build);
  // The sample game is linked: the detection is there again (the sample game holds no
  // framework archive, so its legacy archive is absent).
  ASSERT_TRUE(app.build.unique_v_framework.has_value());
  EXPECT_FALSE(app.build.unique_v_framework->legacy.has_value());
}

TEST_F(ModBuiltTest, ResultsTable) {
  // One row is the result that is sent, the two switches that decide about the reveal, and what
  // must be seen afterwards. `revealed` lists attempts, so it is filled even where `reveal_starts`
  // is false.
  struct Case {
    const char* name;
    std::expected<red4::BuildSummary, red4::BuildError> result;
    bool reveal_after_build;
    bool reveal_starts;
    StatusMessage status;
    std::vector<std::string> warnings;  // target tavrel::app, in order
    std::vector<fs::path> revealed;
  };
  const red4::BuildSummary whole = deploy_summary();
  // The two left-out parts turn a finished deploy into an error status, and each part becomes one
  // warning with the prefix "left out of the mod: ", in this order.
  const red4::BuildSummary partial =
      deploy_summary({"physics: player_wa_tpp.ent has no breasts component", "male V: listing garments failed: boom"});
  // Meshes that nothing changed are kept in their own list, apart from `left_out`. They leave the
  // status at Info and log no warning.
  red4::BuildSummary unchanged = deploy_summary();
  unchanged.unchanged = {"base\\a.mesh: nothing changed it; left out", "base\\b.mesh: nothing changed it; left out"};
  // The context is the outer part of the message. The status therefore reads "Mod failed: ", then
  // the step, then the cause: "Morphing Player body (feminine)...: could not read the body".
  const red4::BuildError failed =
      red4::BuildError("could not read the body").context("Morphing Player body (feminine)...");
  const std::string archive = "/games/Cyberpunk 2077/archive/pc/mod/corvane-mod.archive";
  // The expected summary texts come from describe_build_summary itself, so the rows check the
  // status kind and that the text is passed on as it is. DescribedSummaryText holds the wording
  // against a literal. The export and error rows set the reveal flag on purpose, to show that it
  // is cleared without a reveal.
  const Case cases[] = {
      {"a whole deploy without the flag: info status, nothing revealed", whole, false, true,
       {StatusKind::Info, red4::describe_build_summary(whole).text}, {}, {}},
      {"a deploy with the flag reveals the archive once", whole, true, true,
       {StatusKind::Info, red4::describe_build_summary(whole).text}, {}, {archive}},
      {"left-out parts: an error status and one warning each", partial, false, true,
       {StatusKind::Error, red4::describe_build_summary(partial).text},
       {"left out of the mod: physics: player_wa_tpp.ent has no breasts component",
        "left out of the mod: male V: listing garments failed: boom"},
       {}},
      {"meshes left out unchanged: still an info status, no warning", unchanged, false, true,
       {StatusKind::Info, red4::describe_build_summary(unchanged).text}, {}, {}},
      {"an export never reveals", export_summary(), true, true,
       {StatusKind::Info, red4::describe_build_summary(export_summary()).text}, {}, {}},
      {"a reveal that cannot start warns and keeps the summary status", whole, true, false,
       {StatusKind::Info, red4::describe_build_summary(whole).text},
       {"could not show " + archive + ": No such file or directory"}, {archive}},
      {"an error: the error status with its causes, nothing revealed", std::unexpected(failed), true, true,
       {StatusKind::Error, "Mod failed: Morphing Player body (feminine)...: could not read the body"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App& a = app();
    a.tasks.busy = "Building mod...";
    a.build.banner = BannerState{.started = Clock::now(), .ended = std::nullopt, .exporting = false};
    // Each round needs a new flag, as the previous result has already set the old one to true.
    // Keeping the old one would let the check of the stop flag pass without the App doing
    // anything.
    stop_ = hold_showcase(a);
    a.build.unique_v_framework.reset();
    a.build.deploy.reveal_after_build = c.reveal_after_build;
    // The fixture and its recorder live through the whole table, so without this a row would also
    // see the reveals of the rows before it.
    shell_->revealed.clear();
    shell_->reveal_starts = c.reveal_starts;

    // Made anew in each round and just before the message is pumped, so it holds the lines of this
    // result alone.
    testkit::LogCapture capture("tavrel::app=warn");
    pump_mod_built(a, c.result);

    EXPECT_EQ(a.tasks.status, c.status);
    std::vector<std::string> warnings;
    // Other levels are skipped, so an error line that accompanies the status would not disturb the
    // comparison.
    for (const testkit::LogLine& line : capture.lines())
      if (line.level == log::Level::Warn) warnings.push_back(line.message);
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(shell_->revealed, c.revealed);
    EXPECT_TRUE(shell_->opened.empty());
    expect_build_ended(a, *stop_);
  }
}

TEST_F(ModBuiltTest, DescribedSummaryText) {
  pump_mod_built(app(), deploy_summary());
  EXPECT_EQ(app().tasks.status.text, "Deployed /games/Cyberpunk 2077/archive/pc/mod/corvane-mod.archive (1 body, 3 files)");
}

TEST_F(ModBuiltTest, AnEndedBannerKeepsItsEndAndNoBannerStaysNone) {
  // The end lies four seconds in the past, so an end overwritten with the current time could not
  // equal it by chance.
  const Clock::time_point started = Clock::now() - std::chrono::seconds(5);
  const Clock::time_point ended = started + std::chrono::seconds(1);
  app().build.banner = BannerState{.started = started, .ended = ended, .exporting = true};
  pump_mod_built(app(), std::unexpected(red4::BuildError("internal error: boom")));
  ASSERT_TRUE(app().build.banner.has_value());
  EXPECT_EQ(app().build.banner->ended, ended);
  EXPECT_EQ(app().build.banner->started, started);

  // A result may also arrive when no banner is up. It must not create one just to mark it as
  // ended.
  app().build.banner.reset();
  pump_mod_built(app(), deploy_summary());
  EXPECT_FALSE(app().build.banner.has_value());
}

TEST_F(ModBuiltTest, OneResultAtATimeTheFlagServesOnlyTheNextResult) {
  app().build.deploy.reveal_after_build = true;
  pump_mod_built(app(), deploy_summary());
  // The second result finds the flag already cleared by the first, so the list below holds the
  // archive once and not twice.
  pump_mod_built(app(), deploy_summary());
  EXPECT_EQ(shell_->revealed, std::vector<fs::path>{"/games/Cyberpunk 2077/archive/pc/mod/corvane-mod.archive"});
  EXPECT_FALSE(app().build.deploy.reveal_after_build);
}

TEST(ModBuiltMessage, SitsBetweenBodyLoadedAndGarmentsListedInTheTagOrder) {
  // The index in the variant is the message's tag, so putting a new alternative before these moves
  // them and stops the build here. The run-time check below confirms the same position, 2, on a
  // real message.
  static_assert(std::is_same_v<std::variant_alternative_t<1, JobMessage>, job::BodyLoaded>);
  static_assert(std::is_same_v<std::variant_alternative_t<2, JobMessage>, job::ModBuilt>);
  static_assert(std::is_same_v<std::variant_alternative_t<3, JobMessage>, job::GarmentsListed>);
  const JobMessage message{job::ModBuilt{deploy_summary()}};
  EXPECT_EQ(message.index(), 2U);
}

TEST(UniqueVDetection, CreateAppWithAGameFolderHoldsItAndWithoutOneHoldsNone) {
  {
    testkit::HeadlessApp with_game(testkit::quiet_start_options());
    ASSERT_TRUE(with_game.app().env.game.has_value());
    ASSERT_TRUE(with_game.app().build.unique_v_framework.has_value());
    // The expected value is scanned from the same game folder instead of being written down, so
    // the test holds whatever the sample game contains.
    const red4::UniqueVFramework scanned = red4::find_unique_v_framework(*with_game.app().env.game);
    EXPECT_EQ(with_game.app().build.unique_v_framework->legacy.has_value(), scanned.legacy.has_value());
    EXPECT_EQ(with_game.app().build.unique_v_framework->archivexl, scanned.archivexl);
  }
  testkit::HeadlessApp without_game(testkit::no_game_options(nullptr));
  EXPECT_FALSE(without_game.app().env.game.has_value());
  EXPECT_FALSE(without_game.app().build.unique_v_framework.has_value());
}

TEST(UniqueVDetection, ABuildResultWithoutAGameFolderDropsTheDetection) {
  testkit::HeadlessApp headless(testkit::no_game_options(nullptr));
  App& app = headless.app();
  // An empty detection is still a value, so the reset is visible: without a game folder the result
  // must leave nullopt and not an empty record.
  app.build.unique_v_framework = red4::UniqueVFramework{};
  app.tasks.busy = "Building mod...";
  pump_mod_built(app, std::unexpected(red4::BuildError("internal error: boom")));
  EXPECT_FALSE(app.build.unique_v_framework.has_value());
  EXPECT_EQ(app.tasks.status, (StatusMessage{StatusKind::Error, "Mod failed: internal error: boom"}));
  EXPECT_FALSE(app.tasks.busy.has_value());
}

}  // namespace tvl::app::build::built_test
