// The deploy flow's pieces on a headless App without a game or a CLI (a fake install where a
// test needs one): the game files a deploy writes, start_deploy's refusals in order, the check's
// result applied one message at a time, the answers of the two prompts, and the refusals of the
// build starts behind them.
#include "app/build/deploy.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/build/deploy_check.h"
#include "app/base/status_row.h"
#include "app/kit/windows/file_dialog.h"
#include "core/base/channel.h"
#include "red4/shared_types.h"
#include "red4/mods/unique_v.h"
#include "red4/wolvenkit/runner.h"
#include "testkit/lib/fake_native_dialog.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/sample_game.h"

namespace tvl::app::build::deploy_test {

namespace fs = std::filesystem;

constexpr std::size_t kSmallBreastsRow = 2;
constexpr std::size_t kMaleRow = 3;

const std::string kPlain(red4::GAME_BODIES[0].depot_path);
const std::string kBig(red4::GAME_BODIES[1].depot_path);
const std::string kSmall(red4::GAME_BODIES[2].depot_path);
const std::string kMale(red4::GAME_BODIES[3].depot_path);

// The morphtarget beside a body mesh.
std::string morphtarget_of(const std::string& mesh) { return mesh.substr(0, mesh.size() - 4) + "morphtarget"; }

BodyEntry game_body(std::size_t index) {
  return {std::string(red4::GAME_BODIES[index].label), std::string(red4::GAME_BODIES[index].depot_path), std::nullopt};
}

red4::ConflictingMod conflict(std::string name, red4::ModVerdict verdict, std::optional<std::string> vortex = std::nullopt) {
  return {fs::path("/g/archive/pc/mod") / (name + ".archive"), name, std::move(vortex), {"replaces Player body (feminine)"},
          verdict};
}

BuildDestination export_to(fs::path path) { return BuildDestination{BuildDestination::Export{std::move(path)}}; }
BuildDestination install_archive() { return BuildDestination{BuildDestination::Install{red4::ModLayout::Archive}}; }

// [SECTION] What a deploy writes

struct WrittenCase {
  std::string name;
  std::vector<BodyEntry> reshaped;
  std::vector<std::string> written;
  std::vector<std::string> files;  // the written-files set, any order
};

std::vector<WrittenCase> written_cases() {
  const std::string shouted_small = "BASE\\characters\\common\\player_base_bodies\\player_female_average\\"
                                    "T0_000_PWA_BASE__FULL_BREAST_SMALL.MESH";
  return {
      {"OnlyTheSmallBreastBodyWritesHerWholeFamily",
       {game_body(2)},
       {kSmall, kPlain, kBig},
       {kSmall, kPlain, kBig, morphtarget_of(kSmall), morphtarget_of(kPlain), morphtarget_of(kBig)}},
      {"APlainAndABigBreastBodyAddTheSmallOne",
       {game_body(0), game_body(1)},
       {kPlain, kBig, kSmall},
       {kSmall, kPlain, kBig, morphtarget_of(kSmall), morphtarget_of(kPlain), morphtarget_of(kBig)}},
      {"AFamilyPathInAnotherCaseIsListedOnce",
       {{"small", shouted_small, std::nullopt}},
       {shouted_small, kPlain, kBig},
       {shouted_small, kPlain, kBig, morphtarget_of(shouted_small), morphtarget_of(kPlain), morphtarget_of(kBig)}},
      {"MaleVWritesHisOwnBody", {game_body(3)}, {kMale}, {kMale, morphtarget_of(kMale)}},
      {"NothingReshapedWritesNothing", {}, {}, {}},
  };
}

class DeployWrittenFiles : public ::testing::TestWithParam<WrittenCase> {};

TEST_P(DeployWrittenFiles, ListTheBodiesThenTheirFamily) {
  const WrittenCase& c = GetParam();
  const std::vector<std::string> written = deploy_written_paths(c.reshaped);
  EXPECT_EQ(written, c.written);
  const std::unordered_set<std::string> files = written_files_set(written);
  EXPECT_EQ(files, std::unordered_set<std::string>(c.files.begin(), c.files.end()));
}

INSTANTIATE_TEST_SUITE_P(Cases, DeployWrittenFiles, ::testing::ValuesIn(written_cases()),
                         [](const auto& info) { return info.param.name; });

// [SECTION] The check's worker

// A CLI that fails every run.
class FailingCli final : public red4::WolvenKitRunner {
 public:
  red4::Red4Result<std::string> run(const red4::WolvenKitArgs& args) const override {
    return std::unexpected(red4::Red4Error::tool(args.empty() ? "" : args[0], "the CLI is broken"));
  }
};

TEST(DeployCheckWorker, ProblemsComeAsTheDependencyFailureThenTheUniqueVTexts) {
  char pattern[] = "/tmp/corvane-deploy-worker-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path scratch = pattern;
  testkit::SampleGameOptions game_options;
  game_options.phantom_liberty = false;
  game_options.unique_v = true;
  auto sample = testkit::make_sample_game(scratch / "game", game_options);
  ASSERT_TRUE(sample.has_value()) << sample.error();
  const fs::path body = scratch / "imported" / "body.mesh";
  fs::create_directories(body.parent_path());
  std::ofstream(body) << "mesh";

  auto [sender, receiver] = make_channel<JobMessage>();
  DeployCheckJob job;
  job.sender = sender;
  job.game = red4::GameInstall{scratch / "game", false};
  job.imported_body_files = {body};
  job.written = {kPlain, kBig, kSmall};
  job.written_set = written_files_set(job.written);
  job.mod_archive = job.game.dir / "archive/pc/mod/corvane-mod.archive";
  job.request = install_archive();
  job.wolvenkit = std::make_shared<const FailingCli>();
  job.work_dir = scratch / "work";
  job.physics_in_build = true;
  job.unique_v_rig = false;  // physics without the framework's rig: the framework warns
  testkit::LogCapture log;
  JobMessage message = run_deploy_check(job);

  auto* checked = std::get_if<job::DeployChecked>(&message);
  ASSERT_NE(checked, nullptr);
  ASSERT_TRUE(checked->result);
  const std::string failure = "WolvenKit CLI `convert` failed: the CLI is broken";
  const red4::UniqueVFramework& framework = checked->result->unique_v_framework;
  ASSERT_TRUE(framework.legacy);
  std::vector<std::string> problems{"Could not check what the imported body needs of other mods: " + failure};
  for (std::string& warning : red4::unique_v_warnings(framework, true, false, job.mod_archive))
    problems.push_back(std::move(warning));
  EXPECT_EQ(problems.size(), 2u);
  EXPECT_EQ(checked->result->problems, problems);
  EXPECT_TRUE(checked->result->dependencies.from_mods.empty());
  EXPECT_TRUE(checked->request);
  EXPECT_EQ(log.count("deploy check: what the body needs: " + failure), 1u);
  // the search for mods is announced last
  std::vector<std::string> texts;
  JobMessage sent;
  while (receiver.try_recv(sent) == RecvStatus::Value)
    if (auto* status = std::get_if<job::Status>(&sent)) texts.push_back(status->text);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), kLookingForModsText);
  std::error_code error;
  fs::remove_all(scratch, error);
}

// [SECTION] The App fixture

class Deploy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { headless_ = new testkit::HeadlessApp(testkit::no_game_options(nullptr)); }
  static void TearDownTestSuite() {
    delete headless_;
    headless_ = nullptr;
  }

  void SetUp() override {
    App& a = app();
    a.body_list.entries = collect_body_entries({}, true);
    a.body_list.include_map.clear();
    a.body_list.other_bodies.clear();
    a.tasks.busy.reset();
    a.tasks.status = {};
    a.env.game.reset();
    a.env.wolvenkit_cli.reset();
    a.build.deploy.last_check.reset();
    a.build.deploy.stage = build::DeployIdle{};
    a.build.unique_v_framework.reset();
    a.build.deploy.reveal_after_build = false;
    a.build.deploy.started_by_agent = false;
    a.build.mod_name = "corvane-mod";
    windows::clear_dialog_answer();
    existing_ = headless_->scratch() / "existing.archive";
    std::ofstream(existing_) << "archive";
  }

  static App& app() { return headless_->app(); }
  // An archive that is already there.
  const fs::path& existing() const { return existing_; }

  // A report with `conflicts` and `problems`.
  static red4::DeployCheckReport report(std::vector<red4::ConflictingMod> conflicts, std::vector<std::string> problems = {}) {
    red4::DeployCheckReport r;
    r.conflicts = std::move(conflicts);
    r.problems = std::move(problems);
    r.check_time = std::chrono::steady_clock::now();
    return r;
  }
  // A report standing in for an earlier check.
  static red4::DeployCheckReport earlier() { return report({}, {"earlier"}); }

  // Whether the job channel holds a message (nothing was started).
  static bool job_waiting() {
    JobMessage message;
    return app().tasks.job_receiver.try_recv(message) == RecvStatus::Value;
  }

  static testkit::HeadlessApp* headless_;
  fs::path existing_;
};

testkit::HeadlessApp* Deploy::headless_ = nullptr;

TEST_F(Deploy, ReshapedBodiesAreTheTickedOnesWithKeptEditsEachOnce) {
  App& a = app();
  a.body_list.other_bodies[kSmall] = {};
  a.body_list.other_bodies[kMale] = {};  // edited but not ticked: never written
  a.body_list.include_map[kSmall] = true;
  a.body_list.include_map[kPlain] = true;  // ticked without edits: at its defaults
  EXPECT_EQ(deploy_reshaped_bodies(a), std::vector<BodyEntry>{a.body_list.entries[kSmallBreastsRow]});
  a.body_list.include_map[kMale] = true;  // the kept edits in the order of their keys
  EXPECT_EQ(deploy_reshaped_bodies(a), (std::vector<BodyEntry>{a.body_list.entries[kSmallBreastsRow], a.body_list.entries[kMaleRow]}));
}

// [SECTION] start_deploy's refusals

struct RefusalCase {
  std::string name;
  bool busy = false;
  bool ticked = false;
  bool game = false;
  bool deploy = false;  // a deploy request; else a check only
  std::string refusal;
};

class DeployRefusals : public Deploy, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DeployRefusals, ComeInOrderAndLeaveTheAppAsItWas) {
  const RefusalCase& c = GetParam();
  App& a = app();
  if (c.busy) a.tasks.busy = "Building mod...";
  if (c.ticked) a.body_list.include_map[kPlain] = true;
  if (c.game) a.env.game = red4::GameInstall{headless_->scratch(), false};
  const std::optional<std::string> refused = begin_deploy_check(a, c.deploy ? std::optional(install_archive()) : std::nullopt);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, c.refusal);
  EXPECT_EQ(a.tasks.busy, c.busy ? std::optional<std::string>("Building mod...") : std::nullopt);
  EXPECT_EQ(a.tasks.status, StatusMessage{});
  EXPECT_FALSE(job_waiting());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeployRefusals,
    ::testing::Values(
        RefusalCase{"BusyComesFirst", true, false, false, true, "wait for \"Building mod...\" to finish first"},
        RefusalCase{"BusyRefusesACheckToo", true, true, true, false, "wait for \"Building mod...\" to finish first"},
        RefusalCase{"NothingTickedRefusesADeploy", false, false, false, true,
                    "nothing to build: no body is ticked. Tick the bodies to build in Body > Manage Bodies (a body ticks "
                    "itself when you first move one of its sliders)"},
        RefusalCase{"NothingTickedStillChecks", false, false, false, false, "set the game folder first"},
        RefusalCase{"NoGameFolderBeforeNoCli", false, true, false, true, "set the game folder first"},
        RefusalCase{"NoCli", false, true, true, true, "set the WolvenKit CLI first"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Deploy, AWorkerThatCannotStartLeavesNoBusyText) {
  App& a = app();
  a.env.game = red4::GameInstall{headless_->scratch(), false};
  a.env.wolvenkit_cli = std::make_shared<const red4::WolvenKitCli>("/nowhere/WolvenKit.CLI");
  const WorkerSpawner no_threads = [](std::function<void()>, std::function<void(const std::string&)>)
      -> std::expected<void, std::string> { return std::unexpected(std::string("no threads left")); };
  EXPECT_EQ(begin_deploy_check_with(a, std::nullopt, no_threads), "internal error: no threads left");
  EXPECT_FALSE(a.tasks.busy);
  EXPECT_EQ(a.tasks.status, (StatusMessage{StatusKind::Error, "internal error: no threads left"}));
  EXPECT_FALSE(job_waiting());
}

// [SECTION] The check's result

TEST_F(Deploy, AnErrorDropsTheRequestAndKeepsTheLastCheckAndThePrompt) {
  const DeployStage asking[] = {ConflictPrompt{install_archive(), earlier()}, OverwritePrompt{export_to(existing())}};
  for (const DeployStage& stage : asking) {
    App& a = app();
    a.tasks.busy = std::string(kCheckingModsText);
    a.build.deploy.last_check = earlier();
    a.build.deploy.stage = stage;
    apply_deploy_checked(a, job::DeployChecked{std::unexpected(red4::BuildError("gone").context("reading the mods")),
                                               install_archive()});
    EXPECT_FALSE(a.tasks.busy);
    EXPECT_EQ(a.tasks.status, (StatusMessage{StatusKind::Error, "Deploy check failed: reading the mods: gone"}));
    ASSERT_TRUE(a.build.deploy.last_check);
    EXPECT_EQ(a.build.deploy.last_check->problems, std::vector<std::string>{"earlier"});
    EXPECT_EQ(a.build.deploy.stage.index(), stage.index());
    if (a.build.deploy.conflict_prompt()) {
      EXPECT_EQ(a.build.deploy.conflict_prompt()->report->problems, std::vector<std::string>{"earlier"});
    }
    EXPECT_FALSE(job_waiting());
  }
}

TEST_F(Deploy, AReportWithoutARequestOnlyBecomesTheLastCheck) {
  App& a = app();
  a.tasks.busy = std::string(kCheckingModsText);
  red4::DeployCheckReport r = report({conflict("alt_body", red4::ModVerdict::InTheWay)});
  r.unique_v_framework.legacy = red4::UniqueVArchive{};
  r.unique_v_framework.legacy->archive = "/g/archive/pc/mod/unique_v.archive";
  apply_deploy_checked(a, job::DeployChecked{r, std::nullopt});
  EXPECT_FALSE(a.tasks.busy);
  EXPECT_EQ(a.tasks.status, (StatusMessage{StatusKind::Info, "Checked: 1 in the way, 0 problem(s)"}));
  ASSERT_TRUE(a.build.deploy.last_check);
  EXPECT_EQ(a.build.deploy.last_check->conflicts, r.conflicts);
  ASSERT_TRUE(a.build.unique_v_framework && a.build.unique_v_framework->legacy);
  EXPECT_EQ(a.build.unique_v_framework->legacy->archive, "/g/archive/pc/mod/unique_v.archive");
  EXPECT_FALSE(a.build.deploy.conflict_prompt());
  EXPECT_FALSE(a.build.deploy.overwrite_prompt());
}

TEST_F(Deploy, AClearReportWithARequestContinuesTheDeploy) {
  App& a = app();
  apply_deploy_checked(a, job::DeployChecked{report({}), export_to(existing())});
  EXPECT_EQ(a.tasks.status, (StatusMessage{StatusKind::Info, "Checked: no other body mods in the way"}));
  EXPECT_TRUE(a.build.deploy.last_check);
  EXPECT_FALSE(a.build.deploy.conflict_prompt());
  // the archive is there: the replace prompt asks first
  ASSERT_TRUE(a.build.deploy.overwrite_prompt());
  EXPECT_EQ(std::get<BuildDestination::Export>(a.build.deploy.overwrite_prompt()->destination.where).path, existing());
}

TEST_F(Deploy, ProblemsWithNothingInTheWayStillFillThePrompt) {
  App& a = app();
  a.build.deploy.stage = ConflictPrompt{install_archive(), earlier()};
  apply_deploy_checked(a, job::DeployChecked{report({}, {"1 file nothing provides"}), install_archive()});
  EXPECT_EQ(a.tasks.status, (StatusMessage{StatusKind::Info, "Checked: 0 in the way, 1 problem(s)"}));
  EXPECT_FALSE(a.build.deploy.last_check);
  ASSERT_TRUE(a.build.deploy.conflict_prompt() && a.build.deploy.conflict_prompt()->report);
  EXPECT_EQ(a.build.deploy.conflict_prompt()->report->problems, std::vector<std::string>{"1 file nothing provides"});
  EXPECT_TRUE(a.build.deploy.conflict_prompt()->request);
  EXPECT_FALSE(a.build.deploy.overwrite_prompt());
}

TEST_F(Deploy, ModsUsedAsInstalledAreNamedOnceEachInReportOrder) {
  App& a = app();
  red4::DeployCheckReport r = report({conflict("Skin Details", red4::ModVerdict::UsedAsInstalled),
                                      conflict("Inked_Skin", red4::ModVerdict::UsedAsInstalled),
                                      conflict("Skin Details", red4::ModVerdict::UsedAsInstalled)});
  apply_deploy_checked(a, job::DeployChecked{r, std::nullopt});
  EXPECT_EQ(a.tasks.status.text, "Checked: no other body mods in the way; uses Skin Details, Inked_Skin");
  r.conflicts.push_back(conflict("Some Body", red4::ModVerdict::InTheWay, "sb-1"));
  r.conflicts.push_back(conflict("alt_body", red4::ModVerdict::KeepButRename));
  apply_deploy_checked(a, job::DeployChecked{r, std::nullopt});
  EXPECT_EQ(a.tasks.status.text, "Checked: 2 in the way, 0 problem(s); uses Skin Details, Inked_Skin");
}

// [SECTION] The conflict prompt's answers

TEST_F(Deploy, NoAnswerKeepsTheConflictPrompt) {
  App& a = app();
  a.build.deploy.stage = ConflictPrompt{install_archive(), earlier()};
  show_outcome(a, answer_conflict_prompt(a, ConflictAnswer::None));
  EXPECT_TRUE(a.build.deploy.conflict_prompt());
  EXPECT_FALSE(a.build.deploy.last_check);
}

TEST_F(Deploy, CancelKeepsTheReportAsTheLastCheck) {
  App& a = app();
  a.build.deploy.stage = ConflictPrompt{install_archive(), report({conflict("alt_body", red4::ModVerdict::InTheWay)})};
  show_outcome(a, answer_conflict_prompt(a, ConflictAnswer::Cancel));
  EXPECT_FALSE(a.build.deploy.conflict_prompt());
  ASSERT_TRUE(a.build.deploy.last_check);
  EXPECT_EQ(a.build.deploy.last_check->conflicts.size(), 1u);
  EXPECT_EQ(a.tasks.status, (StatusMessage{StatusKind::Info, "Deploy cancelled"}));
}

TEST_F(Deploy, DeployAnywayKeepsTheReportAndContinues) {
  App& a = app();
  a.build.deploy.stage = ConflictPrompt{export_to(existing()), report({conflict("alt_body", red4::ModVerdict::InTheWay)})};
  show_outcome(a, answer_conflict_prompt(a, ConflictAnswer::DeployAnyway));
  EXPECT_FALSE(a.build.deploy.conflict_prompt());
  EXPECT_TRUE(a.build.deploy.last_check);
  EXPECT_TRUE(a.build.deploy.overwrite_prompt());
}

TEST_F(Deploy, CheckAgainShowsTheRefusalTextAlone) {
  App& a = app();
  a.body_list.include_map[kPlain] = true;
  a.build.deploy.stage = ConflictPrompt{install_archive(), earlier()};
  show_outcome(a, answer_conflict_prompt(a, ConflictAnswer::CheckAgain));
  EXPECT_FALSE(a.build.deploy.conflict_prompt());
  EXPECT_FALSE(a.build.deploy.last_check);
  EXPECT_EQ(a.tasks.status, (StatusMessage{StatusKind::Error, "set the game folder first"}));
}

TEST_F(Deploy, MoveAsideWithoutAGameFolderOnlyCloses) {
  App& a = app();
  a.build.deploy.stage = ConflictPrompt{install_archive(), report({conflict("alt_body", red4::ModVerdict::InTheWay)})};
  show_outcome(a, answer_conflict_prompt(a, ConflictAnswer::MoveAside));
  EXPECT_FALSE(a.build.deploy.conflict_prompt());
  EXPECT_FALSE(a.build.deploy.last_check);
  EXPECT_EQ(a.tasks.status, StatusMessage{});
}

TEST_F(Deploy, AFailedMoveAsideKeepsThePromptWithItsReport) {
  App& a = app();
  const fs::path game = headless_->scratch() / "failing_game";
  fs::create_directories(game / "archive/pc/mod");
  std::ofstream(game / "archive/pc/mod/alt_body.archive") << "mod";
  a.env.game = red4::GameInstall{game, false};
  red4::ConflictingMod in_the_way = conflict("alt_body", red4::ModVerdict::InTheWay);
  in_the_way.path = game / "archive/pc/mod/alt_body.archive";
  a.build.deploy.stage = ConflictPrompt{install_archive(), report({in_the_way})};
  red4::MoveSeams seams = red4::system_move_seams();
  seams.rename = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::permission_denied); };
  seams.copy = seams.rename;
  show_outcome(a, answer_conflict_prompt(a, ConflictAnswer::MoveAside, seams));
  EXPECT_EQ(a.tasks.status.kind, StatusKind::Error);
  EXPECT_TRUE(a.tasks.status.text.starts_with("Could not move them: ")) << a.tasks.status.text;
  ASSERT_TRUE(a.build.deploy.conflict_prompt() && a.build.deploy.conflict_prompt()->report);
  EXPECT_EQ(a.build.deploy.conflict_prompt()->report->conflicts, std::vector<red4::ConflictingMod>{in_the_way});
  EXPECT_TRUE(fs::exists(in_the_way.path));
  EXPECT_FALSE(a.build.deploy.last_check);
}

// [SECTION] The replace prompt and the build starts behind it

TEST_F(Deploy, TheReplacePromptNamesTheArchiveAndItsFolder) {
  App& a = app();
  a.build.deploy.stage = build::OverwritePrompt{export_to(existing())};
  EXPECT_EQ(overwrite_prompt_text(a),
            fmt::format("existing.archive is already in {}. Replace it?", headless_->scratch().string()));
  a.build.deploy.stage = build::OverwritePrompt{install_archive()};  // no game folder: no target
  EXPECT_EQ(overwrite_prompt_text(a), " is already in . Replace it?");
  a.env.game = red4::GameInstall{"/games/cp", false};
  EXPECT_EQ(overwrite_prompt_text(a), "corvane-mod.archive is already in /games/cp/archive/pc/mod. Replace it?");
}

TEST_F(Deploy, CancelDropsTheReplacePromptAndBuildsNothing) {
  App& a = app();
  a.build.deploy.stage = build::OverwritePrompt{export_to(existing())};
  show_outcome(a, answer_overwrite_prompt(a, OverwriteAnswer::None));
  EXPECT_TRUE(a.build.deploy.overwrite_prompt());
  show_outcome(a, answer_overwrite_prompt(a, OverwriteAnswer::Cancel));
  EXPECT_FALSE(a.build.deploy.overwrite_prompt());
  EXPECT_EQ(a.tasks.status, StatusMessage{});
  EXPECT_FALSE(a.tasks.busy);
}

TEST_F(Deploy, ReplaceWhileATaskRunsIsRefusedAsADeploy) {
  App& a = app();
  a.tasks.busy = "Exporting body...";
  a.build.deploy.stage = build::OverwritePrompt{export_to(existing())};
  show_outcome(a, answer_overwrite_prompt(a, OverwriteAnswer::Replace));
  EXPECT_FALSE(a.build.deploy.overwrite_prompt());
  EXPECT_EQ(a.tasks.status, (StatusMessage{StatusKind::Error, "Deploy failed: wait for \"Exporting body...\" to finish first"}));
  EXPECT_EQ(a.tasks.busy, "Exporting body...");
  EXPECT_FALSE(a.build.deploy.reveal_after_build);
}

TEST_F(Deploy, DeployAnywayWhileATaskRunsIsRefusedToo) {
  App& a = app();
  a.tasks.busy = "Building mod...";
  a.build.deploy.started_by_agent = true;
  a.build.deploy.stage = ConflictPrompt{export_to(headless_->scratch() / "new.archive"), earlier()};
  show_outcome(a, answer_conflict_prompt(a, ConflictAnswer::DeployAnyway));
  EXPECT_EQ(a.tasks.status.text, "Deploy failed: wait for \"Building mod...\" to finish first");
  // a refused start reveals nothing and leaves the agent's mark for the deploy it still owns
  EXPECT_FALSE(a.build.deploy.reveal_after_build);
  EXPECT_TRUE(a.build.deploy.started_by_agent);
}

TEST_F(Deploy, ARefusedBuildShowsDeployFailed) {
  App& a = app();
  show_outcome(a, start_deploy_build(a, install_archive()));
  EXPECT_EQ(a.tasks.status, (StatusMessage{StatusKind::Error, "Deploy failed: set the game folder first"}));
  EXPECT_FALSE(a.build.deploy.reveal_after_build);
}

// [SECTION] Exporting the mod

TEST_F(Deploy, TheExportDialogProposesTheSanitisedModName) {
  App& a = app();
  a.build.mod_name = "my body mod";
  testkit::FakeNativeDialog dialog;
  show_outcome(a, export_mod_to_archive(a));
  ASSERT_EQ(dialog.calls.size(), 1u);
  EXPECT_EQ(dialog.calls[0].kind, platform::DialogKind::SaveFile);
  const platform::DialogDescription& description = dialog.calls[0].description;
  EXPECT_EQ(description.title, "Export");
  ASSERT_EQ(description.filters.size(), 1u);
  EXPECT_EQ(description.filters[0].name, "Cyberpunk archive");
  EXPECT_EQ(description.filters[0].extensions, std::vector<std::string>{"archive"});
  EXPECT_EQ(description.file_name, "my_body_mod.archive");
  // cancelled: nothing changes
  EXPECT_EQ(a.tasks.status, StatusMessage{});
  EXPECT_FALSE(a.tasks.busy);
}

TEST_F(Deploy, ExportRefusalsShowExportFailed) {
  App& a = app();
  a.build.deploy.reveal_after_build = true;
  windows::queue_dialog_answer(windows::DialogAnswer::with_paths({headless_->scratch() / "out.archive"}));
  show_outcome(a, export_mod_to_archive(a));
  EXPECT_EQ(a.tasks.status, (StatusMessage{StatusKind::Error, "Export failed: set the game folder first"}));
  EXPECT_TRUE(a.build.deploy.reveal_after_build);

  a.tasks.busy = "Building mod...";
  windows::queue_dialog_answer(windows::DialogAnswer::with_paths({headless_->scratch() / "out.archive"}));
  show_outcome(a, export_mod_to_archive(a));
  EXPECT_EQ(a.tasks.status.text, "Export failed: wait for \"Building mod...\" to finish first");

  windows::queue_dialog_answer(windows::DialogAnswer::cancel());
  a.tasks.status = {};
  show_outcome(a, export_mod_to_archive(a));
  EXPECT_EQ(a.tasks.status, StatusMessage{});
}

}  // namespace tvl::app::build::deploy_test
