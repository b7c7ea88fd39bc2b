// The build, deploy and export tools on fixture Apps: set_output's checks before its changes and
// its answer, the refusals deploy, export and export_body share and those they add, the
// existing-target guard, the deploy check through the tools on the sample game, and the
// output, export_body and deploy_check snapshot sections against golden objects.
#include "app/build/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/groups.h"
#include "app/build/deploy_check.h"
#include "app/build/group_wardrobe.h"
#include "app/build/output_target.h"
#include "app/shell/job_pump.h"
#include "app/shell/state_snapshot.h"
#include "app/wardrobe/garment_preview.h"
#include "red4/error.h"
#include "red4/game/mod_output.h"
#include "red4/shared_types.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/tool_replies.h"

namespace tvl::app::build::tools_test {

namespace fs = std::filesystem;
using bodies::BodyGroup;
using testkit::refusal_text;
using testkit::reply_text;

// Rows of the body list in catalogue order.
constexpr std::size_t kPlainRow = 0;
// The same catalogue order as the game's bodies. `fixture_app` takes one of these rows to decide
// which body stands as loaded.
constexpr std::size_t kBigBreastsRow = 1;
constexpr std::size_t kMaleRow = 3;
constexpr std::size_t kNpcRow = 9;  // NPC man (average)

// A private folder below the test temp folder, empty.
fs::path fresh_folder(const std::string& name) {
  const fs::path folder = fs::path(::testing::TempDir()) / "build_tools_test" / name;
  // `remove_all` accepts a path that does not exist, so the first run works too. Clearing matters
  // because several tests here ask whether a target file already exists, and one left by an
  // earlier run would change the answer.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// An App with the body list and, when asked, the body at `loaded_row` standing as loaded (its
// entry and depot path only: enough for every check that reads which body is loaded).
std::unique_ptr<App> fixture_app(std::optional<std::size_t> loaded_row = std::nullopt) {
  auto app = std::make_unique<App>();
  app->body_list.entries = collect_body_entries({}, true);
  if (loaded_row) {
    // Creates a default body and fills in just its identity. Parts, positions and glTF stay empty,
    // so a test on this App can ask what is loaded but not build or shape it.
    app->shaping.loaded.emplace();
    app->shaping.loaded->entry = app->body_list.entries[*loaded_row];
    app->shaping.loaded->source.depot_path = app->body_list.entries[*loaded_row].depot_path;
  }
  return app;
}

// A game folder of our own (the archive folders only) and a CLI path: what the tools check
// before a build; the build itself then stops at its own refusals.
void link_tools(App& app, const fs::path& game_dir) {
  fs::create_directories(game_dir / "archive" / "pc" / "content");
  // The mod folder has to exist for the tests that put an archive into it: opening an output file
  // does not create its parent directories.
  fs::create_directories(game_dir / "archive" / "pc" / "mod");
  app.env.game = red4::GameInstall{game_dir, false};
  // No CLI is created at this path. The early checks need only a pointer that is set, and tests
  // that want the CLI refusal take it out again.
  app.env.wolvenkit_cli = std::make_shared<const red4::WolvenKitCli>("/tools/WolvenKit/WolvenKit.CLI");
}

// The snapshot without the key that counts frames.
Json state_of(const App& app) {
  // Taken before and after a refused call, two of these snapshots show whether the call changed
  // anything the state reports.
  Json state = agent::get_state_json(app);
  state.erase("frame");
  return state;
}

// [SECTION] set_output

TEST(SetOutput, ChecksEveryArgumentBeforeItChangesAnything) {
  // Every case carries one or two bad arguments, and the loop adds good ones. The refusal text
  // shows which check comes first, the snapshots that no good argument was applied on the way.
  const auto app = fixture_app(kMaleRow);
  const std::string npc = app->body_list.entries[kNpcRow].label;
  struct Case {
    const char* rule;
    Json arguments;
    std::string refusal;
  };
  // Where a case holds two bad values, the expected text names the one checked earlier: "huge" is
  // reported and "floppy" is not, and the unknown group comes before the unknown tab.
  const Case cases[] = {
      {"an unknown fit", {{"wardrobe_fit", "huge"}, {"layout", "floppy"}},
       "unknown wardrobe_fit `huge` (default, small or big)"},
      {"fit ids are exact", {{"wardrobe_fit", "Big"}}, "unknown wardrobe_fit `Big` (default, small or big)"},
      {"an unknown group", {{"group", "nobody"}, {"tab", "sideways"}},
       "no group `nobody`: female_v, male_v, or an NPC body's name or depot path (see get_state's groups)"},
      {"an NPC group has no wardrobe", {{"group", npc}, {"refit_wardrobe", false}},
       fmt::format("{} is an NPC group: it has no wardrobe (pass group: female_v or male_v)", npc)},
      {"male V takes no fit", {{"group", "male_v"}, {"wardrobe_fit", "big"}},
       "wardrobe_fit is female V's (group female_v)"},
      {"layouts are lower case", {{"layout", "REDmod"}}, "unknown layout `REDmod`"},
      {"an unknown tab", {{"tab", "build"}}, "unknown output tab `build`"},
  };
  for (const Case& c : cases) {
    Json arguments = c.arguments;
    // A valid name and rig switch go into every case. A tool that applied arguments as it read
    // them would leave "changed" behind and fail the comparison below.
    arguments["mod_name"] = "changed";
    arguments["unique_v_rig"] = false;
    const Json before = state_of(*app);
    EXPECT_EQ(refusal_text(set_output_tool(*app, arguments)), c.refusal) << c.rule;
    EXPECT_EQ(state_of(*app), before) << c.rule << ": a refusal changes nothing";
  }
}

// Without a loaded body the tool cannot tell which group is meant, so even a call that sets just
// the mod name is refused. Naming a group is enough to go on.
TEST(SetOutput, NeedsALoadedBodyOrAGroup) {
  const auto app = fixture_app();
  EXPECT_EQ(refusal_text(set_output_tool(*app, {{"mod_name", "Mine"}})), "load a body first, or name a group");
  EXPECT_EQ(app->build.mod_name, "corvane-mod");

  // Compared as text, which also fixes the order of the keys and the indentation. Apart from the
  // name and the group, the values are the App's defaults.
  EXPECT_EQ(reply_text(set_output_tool(*app, {{"mod_name", "Mine"}, {"group", "male_v"}})),
            "{\n"
            "  \"mod_name\": \"Mine\",\n"
            "  \"group\": \"male_v\",\n"
            "  \"refit_wardrobe\": true,\n"
            "  \"layout\": \"archive\",\n"
            "  \"tab\": \"deploy\",\n"
            "  \"unique_v_rig\": true,\n"
            "  \"unique_v_rig_shown\": false,\n"
            "  \"wardrobe_fit\": \"default\",\n"
            "  \"wardrobe_fit_shown\": false,\n"
            "  \"unsaved_changes\": false\n"
            "}");
}

TEST(SetOutput, PutsTheFitOnFemaleVAndTheRefitOnTheNamedGroup) {
  const auto app = fixture_app(kMaleRow);
  // Set by hand, because `fixture_app` marks a body as loaded without making its group the live
  // one.
  app->body_list.live_group = BodyGroup::male_v();

  // no group: the fit still goes to female V while male V is loaded
  Json answer = Json::parse(reply_text(set_output_tool(
      *app, {{"wardrobe_fit", "big"}, {"refit_wardrobe", false}, {"layout", "redmod"}, {"tab", "export"},
             {"unique_v_rig", false}, {"mod_name", "  odd name "}})));
  EXPECT_EQ(bodies::body_group_settings(*app, BodyGroup::female_v()).wardrobe.fit, project::WardrobeFit::Big);
  EXPECT_FALSE(app->wardrobe.live_refit_wardrobe) << "male V is live: its switch is the wardrobe's live one";
  EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(*app));
  // The call named no group, so its `refit_wardrobe: false` went to the live male group and female
  // V's switch is untouched.
  EXPECT_TRUE(bodies::body_group_settings(*app, BodyGroup::female_v()).wardrobe.refit);
  // Stored as typed, with its spaces. Characters unfit for a file name are dealt with when the
  // output path is formed, as the `ModOutputTarget` test shows.
  EXPECT_EQ(app->build.mod_name, "  odd name ");
  EXPECT_EQ(app->build.mod_layout, red4::ModLayout::Redmod);
  EXPECT_EQ(app->build.output_tab, OutputTab::Export);
  EXPECT_FALSE(app->build.unique_v_rig);
  EXPECT_EQ(answer, Json::parse(R"({"mod_name": "  odd name ", "group": "male_v", "refit_wardrobe": false,
      "layout": "redmod", "tab": "export", "unique_v_rig": false, "unique_v_rig_shown": false,
      "wardrobe_fit": "big", "wardrobe_fit_shown": false, "unsaved_changes": false})"));

  // an NPC group without refit_wardrobe is accepted and has no switch to show
  const std::string npc = app->body_list.entries[kNpcRow].label;
  answer = Json::parse(reply_text(set_output_tool(*app, {{"group", npc}})));
  // The label was passed in, but the answer names the group by its id.
  EXPECT_EQ(answer["group"], bodies::body_group_id(bodies::body_group_of(app->body_list.entries[kNpcRow].depot_path)));
  EXPECT_TRUE(answer["refit_wardrobe"].is_null());

  // the stored group: only its settings change, the live fields stay
  app->garment_preview.refitted_for = tvl::app::wardrobe::garment_refit_stamp(*app);
  EXPECT_EQ(Json::parse(reply_text(set_output_tool(*app, {{"group", "female_v"}, {"refit_wardrobe", false}})))
                ["refit_wardrobe"],
            false);
  EXPECT_FALSE(bodies::body_group_settings(*app, BodyGroup::female_v()).wardrobe.refit);
  // The stamp taken before the call marks the preview as current. A change to a group that is not
  // live must leave it so, or the previewed garment would refit for nothing.
  EXPECT_FALSE(tvl::app::wardrobe::garment_refit_due(*app));
}

// The two `_shown` answers depend on different things: the fit on the loaded body being female
// V's, the rig on the framework having its `legacy` archive.
TEST(SetOutput, ShowsTheFitForAFemaleVBodyAndTheRigWithItsPlayerFiles) {
  const auto app = fixture_app(kBigBreastsRow);
  app->build.unique_v_framework = red4::UniqueVFramework{};
  EXPECT_EQ(Json::parse(reply_text(set_output_tool(*app, {})))["unique_v_rig_shown"], false)
      << "the framework without its player-file archive";
  app->build.unique_v_framework->legacy = red4::UniqueVArchive{};
  const Json answer = Json::parse(reply_text(set_output_tool(*app, {})));
  EXPECT_EQ(answer["group"], "female_v");
  EXPECT_EQ(answer["unique_v_rig_shown"], true);
  EXPECT_EQ(answer["wardrobe_fit_shown"], true);
}

// A group's wardrobe settings live in one of two places, the `live_` fields for the live group and
// `group_settings` for the others. The setters have to pick the right one, and both directions are
// tried here.
TEST(GroupWardrobeSetters, WriteTheLiveGroupsFieldsAndEveryOtherGroupsStoredSettings) {
  const auto app = fixture_app();
  app->body_list.live_group = BodyGroup::female_v();
  set_group_wardrobe_fit(*app, BodyGroup::female_v(), project::WardrobeFit::Small);
  EXPECT_EQ(app->wardrobe.live_wardrobe_fit, project::WardrobeFit::Small);
  EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(*app)) << "the previewed garment refits on a later frame";
  EXPECT_TRUE(app->body_list.group_settings.empty()) << "nothing stored for the live group";

  // Marks the pending refit as done; without it the last check of this test would still see the
  // one caused by the live change above.
  app->garment_preview.refitted_for = tvl::app::wardrobe::garment_refit_stamp(*app);
  set_group_wardrobe_refit(*app, BodyGroup::male_v(), false);
  set_group_wardrobe_fit(*app, BodyGroup::male_v(), project::WardrobeFit::Big);
  ASSERT_TRUE(app->body_list.group_settings.contains(BodyGroup::male_v())) << "created with the defaults";
  EXPECT_FALSE(app->body_list.group_settings.at(BodyGroup::male_v()).wardrobe.refit);
  EXPECT_EQ(app->body_list.group_settings.at(BodyGroup::male_v()).wardrobe.fit, project::WardrobeFit::Big);
  // Creating the record for one switch must fill the rest with defaults, so the refit parameters
  // are checked although no call set them.
  EXPECT_EQ(app->body_list.group_settings.at(BodyGroup::male_v()).wardrobe.params, refit::RefitParams{});
  EXPECT_TRUE(app->wardrobe.live_refit_wardrobe);
  EXPECT_FALSE(tvl::app::wardrobe::garment_refit_due(*app));
}

// [SECTION] deploy and export

TEST(BuildTools, ShareTheirRefusalsInOrder) {
  const auto app = fixture_app(kPlainRow);
  const fs::path game_dir = fresh_folder("shared_refusals") / "game";
  const Json export_args = {{"path", "/tmp/out.archive"}, {"mod_name", "Mine"}};
  // Calls both tools against the same App and expects the same words. The deploy call brings a new
  // mod name and a refit switch, so the snapshot would show it if either were applied before the
  // refusal.
  const auto both = [&](const std::string& expected, const char* rule) {
    const Json before = state_of(*app);
    EXPECT_EQ(refusal_text(deploy_tool(*app, {{"mod_name", "Mine"}, {"refit_wardrobe", false}})), expected)
        << "deploy: " << rule;
    EXPECT_EQ(refusal_text(export_tool(*app, export_args)), expected) << "export: " << rule;
    EXPECT_EQ(state_of(*app), before) << rule << ": refused before the mod name and the refit switches";
  };

  app->tasks.busy = "Building mod...";
  both("busy: Building mod...; poll get_state until busy is null", "busy first");
  EXPECT_EQ(refusal_text(export_body_tool(*app, {{"path", "/tmp/body.glb"}})),
            "busy: Building mod...; poll get_state until busy is null");
  // The deploy check refuses with a text of its own, with neither the "busy:" prefix nor the
  // advice to poll.
  EXPECT_EQ(refusal_text(check_conflicts_tool(*app, {})), "wait for \"Building mod...\" to finish first")
      << "the deploy check keeps its own wording";
  app->tasks.busy.reset();

  // Game folder and CLI are both missing at this point, and the folder is the one reported.
  both("set the game folder first (set_paths)", "no game folder before no CLI");
  link_tools(*app, game_dir);
  // `link_tools` sets the folder and the CLI together, so the CLI is taken out again to meet its
  // refusal alone, and then put back for the listing check.
  const auto cli = std::exchange(app->env.wolvenkit_cli, nullptr);
  both("set the WolvenKit CLI first (set_paths)", "no CLI");
  app->env.wolvenkit_cli = cli;
  app->wardrobe.listing_running = true;
  both("the garments are not listed yet; poll get_state and try again", "a listing runs");
}

// The counterpart to the shared refusals: once those are passed, the mod name and the refit
// switches are stored, and they stay stored even if a later check such as the one on the path
// refuses the call.
TEST(BuildTools, SetTheModNameAndBothRefitSwitchesBeforeTheLaterRefusals) {
  const auto app = fixture_app(kPlainRow);
  link_tools(*app, fresh_folder("name_first") / "game");
  app->body_list.live_group = BodyGroup::female_v();

  EXPECT_EQ(refusal_text(export_tool(*app, {{"mod_name", "Mine"}, {"refit_wardrobe", false}, {"path", "out.archive"}})),
            "`out.archive` must be an absolute path");
  EXPECT_EQ(app->build.mod_name, "Mine");
  EXPECT_FALSE(app->wardrobe.live_refit_wardrobe) << "female V, live";
  // One `refit_wardrobe` argument reaches both groups, each in its own place: the live field for
  // female V, the stored settings for male V.
  EXPECT_FALSE(bodies::body_group_settings(*app, BodyGroup::male_v()).wardrobe.refit) << "male V, stored";
  EXPECT_EQ(refusal_text(export_tool(*app, {})), "missing string argument `path`");
}

TEST(BuildTools, RefuseAnExistingTargetUntilOverwrite) {
  // No body is loaded on purpose. "no body loaded" is then the sign that a call got past the
  // existing-file guard, without a build having to run.
  const auto app = fixture_app();
  const fs::path root = fresh_folder("existing");
  link_tools(*app, root / "game");
  const fs::path plain_archive = red4::mod_archive_path(*app->env.game, red4::ModLayout::Archive, "corvane-mod");
  // The content does not matter. The guard asks whether the file exists, and `link_tools` has made
  // the folder it lies in.
  std::ofstream(plain_archive) << "built before";
  const fs::path exported = root / "exported.archive";
  std::ofstream(exported) << "built before";

  // any layout text but "redmod" is the plain archive, never refused
  EXPECT_EQ(refusal_text(deploy_tool(*app, {{"layout", "REDmod"}})),
            fmt::format("{} already exists; pass overwrite: true to replace it", red4::display_path(plain_archive)));
  // The unknown spelling was taken as the plain archive layout, whereas `set_output` refuses the
  // same text.
  EXPECT_EQ(app->build.mod_layout, red4::ModLayout::Archive);
  EXPECT_EQ(refusal_text(export_tool(*app, {{"path", exported.string()}})),
            fmt::format("{} already exists; pass overwrite: true to replace it", red4::display_path(exported)));

  // past the guard, the build's own refusal is the answer (this App has no body to build)
  EXPECT_EQ(refusal_text(deploy_tool(*app, {{"overwrite", true}})), "no body loaded");
  EXPECT_EQ(refusal_text(export_tool(*app, {{"path", exported.string()}, {"overwrite", true}})), "no body loaded");
  EXPECT_EQ(refusal_text(deploy_tool(*app, {{"layout", "redmod"}})), "no body loaded") << "no REDmod folder yet";
  // The layout is stored before the build is started, so it stays on REDmod although this deploy
  // was refused.
  EXPECT_EQ(app->build.mod_layout, red4::ModLayout::Redmod);

  // with its check the deploy goes to the deploy flow, whose refusal is the answer
  app->build.mod_layout = red4::ModLayout::Archive;
  EXPECT_EQ(refusal_text(deploy_tool(*app, {{"check", true}})),
            "nothing to build: no body is ticked. Tick the bodies to build in Body > Manage Bodies (a body ticks "
            "itself when you first move one of its sliders)");
  // The flag belongs to a deploy in progress. Had the refused call set it, a later deploy by the
  // user would look like the agent's.
  EXPECT_FALSE(app->build.deploy.started_by_agent) << "a refused check starts no deploy to carry the flag";
  EXPECT_FALSE(app->tasks.busy);
}

TEST(BuildTools, ADeployWithItsCheckAsksBeforeReplacingInsteadOfRefusing) {
  // the check's work folder is the user's cache: a private one
  const fs::path root = fresh_folder("deploy_check");
  // Both overrides point below this test's own folder and stay in scope to its end, so they hold
  // for the whole time the check runs in the background.
  testkit::EnvOverride home("HOME", (root / "home").c_str());
  testkit::EnvOverride data("XDG_DATA_HOME", (root / "data").c_str());
  const auto app = fixture_app();
  link_tools(*app, root / "game");
  // An NPC body at its defaults is enough: the deploy flow wants a ticked body, not a loaded one.
  app->body_list.include_map[body_key(app->body_list.entries[kNpcRow])] = true;
  const fs::path archive = red4::mod_archive_path(*app->env.game, red4::ModLayout::Archive, "corvane-mod");
  // A plain deploy would refuse because of this file. With the check, the same file has to lead to
  // a prompt at the end.
  std::ofstream(archive) << "built before";

  EXPECT_EQ(reply_text(deploy_tool(*app, {{"check", true}})),
            "deploy check started, as the Deploy button runs it: poll get_state; while busy it checks, then either "
            "`dialog` asks (conflict: check_again or cancel over MCP, the rest is the user's; overwrite: replace or "
            "cancel) or busy is the build. get_state's deploy_check.last_check holds the result either way");
  EXPECT_TRUE(app->build.deploy.started_by_agent);
  EXPECT_TRUE(app->tasks.busy);
  // The limit turns a check that hangs into a failed assertion after two minutes instead of a test
  // run that does not end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (app->tasks.busy && std::chrono::steady_clock::now() < deadline) {
    // The check's messages take effect when they are pumped, and there is no frame loop here to do
    // it. Without this call busy would stay set until the deadline.
    pump_job_messages(*app);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(app->tasks.busy) << "the check ends";
  EXPECT_EQ(app->tasks.status.text, "Checked: no other body mods in the way");
  ASSERT_TRUE(app->build.deploy.overwrite_prompt() != nullptr) << "the archive is there: the replace prompt asks";
  EXPECT_TRUE(app->build.deploy.last_check.has_value());
}

// An export path is used as given and needs no game folder. An install path is made from the
// folder, the layout and the mod name.
TEST(ModOutputTarget, IsTheExportPathOrTheModsArchiveInTheGame) {
  const auto app = fixture_app();
  const BuildDestination plain{red4::ArchiveTarget::Install{red4::ModLayout::Archive}};
  const BuildDestination redmod{red4::ArchiveTarget::Install{red4::ModLayout::Redmod}};
  EXPECT_EQ(mod_output_target(*app, plain), std::nullopt) << "no game folder";
  EXPECT_EQ(mod_output_target(*app, {red4::ArchiveTarget::Export{"/out/x.archive"}}), fs::path("/out/x.archive"));
  app->env.game = red4::GameInstall{"/games/cp", false};
  // The name is changed for the file: the space becomes an underscore and the exclamation mark
  // disappears, giving "My_Mod". The REDmod layout uses that result twice, for the folder and for
  // the archive in it.
  app->build.mod_name = "My Mod!";
  EXPECT_EQ(mod_output_target(*app, plain), fs::path("/games/cp/archive/pc/mod/My_Mod.archive"));
  EXPECT_EQ(mod_output_target(*app, redmod), fs::path("/games/cp/mods/My_Mod/archives/My_Mod.archive"));
}

// [SECTION] export_body

TEST(ExportBodyTool, RefusesWithTheArgumentChecksOwnTexts) {
  const auto app = fixture_app();
  struct Case {
    Json arguments;
    std::string refusal;
  };
  // Each case gets one check further than the one before: no path, a relative one, an unknown
  // ending, an ending that contradicts the format. The last has valid arguments, so the missing
  // body is all that is left to refuse.
  const Case cases[] = {
      {Json::object(), "missing string argument `path`"},
      {{{"path", "body.glb"}}, "`body.glb` must be an absolute path"},
      {{{"path", "/out/body.obj"}}, "path must end in .mesh or .glb (or pass format)"},
      {{{"path", "/out/body.glb"}, {"format", "mesh"}}, "path does not end in .mesh"},
      {{{"path", "/out/body.glb"}}, "load a body first"},
  };
  for (const Case& c : cases) {
    const Json before = state_of(*app);
    EXPECT_EQ(refusal_text(export_body_tool(*app, c.arguments)), c.refusal) << c.arguments.dump();
    EXPECT_EQ(state_of(*app), before);
  }

  // The two extras are refused when the call asks for them. An export that leaves the arguments
  // out gets past this point with the same NPC body, as the next test shows.
  const auto npc = fixture_app(kNpcRow);
  EXPECT_EQ(refusal_text(export_body_tool(*npc, {{"path", "/out/body.mesh"}, {"include_morphtarget", true}})),
            "include_morphtarget: This body has no morphtarget: of the game's bodies only female V's plain body is "
            "drawn through one.");
  EXPECT_EQ(refusal_text(export_body_tool(*npc, {{"path", "/out/body.glb"}, {"include_nipples", true}})),
            "include_nipples: Only V's player bodies have a nipple overlay.");
}

TEST(ExportBodyTool, AnswersARefusedStartWithItsStatusMessage) {
  // a game mesh without the tools is refused by the start, which says so on the status line
  const auto app = fixture_app(kNpcRow);
  // Starts from a harmless status, so the error found afterwards must come from this call.
  app->tasks.status = {StatusKind::Info, "Ready"};
  const std::string refusal = refusal_text(export_body_tool(*app, {{"path", "/out/body.mesh"}}));
  // Only the beginning is compared, since the rest is the reason given by the start itself.
  EXPECT_TRUE(refusal.starts_with("Body export failed: ")) << refusal;
  EXPECT_EQ(app->tasks.status.kind, StatusKind::Error);
  EXPECT_FALSE(app->tasks.busy);
}

// [SECTION] Snapshot sections

TEST(OutputState, GoldenObjectForABuildOfTickedEditedAndLeftOutBodies) {
  // Three bodies stand for the three ways a body can end up: edited and ticked is written, ticked
  // without edits goes in unmodified, edited but unticked is left out.
  const auto app = fixture_app();
  const BodyEntry& plain = app->body_list.entries[kPlainRow];
  const BodyEntry& male = app->body_list.entries[kMaleRow];
  const BodyEntry& npc = app->body_list.entries[kNpcRow];
  app->body_list.other_bodies[body_key(plain)] = {"Set", "/sets/set.corvs", {{"hips", 0.5f}}};
  app->body_list.other_bodies[body_key(male)] = {"Set", "/sets/set.corvs", {{"hips", 0.5f}}};
  app->body_list.include_map[body_key(plain)] = true;
  app->body_list.include_map[body_key(npc)] = true;
  bodies::body_group_settings_mut(*app, BodyGroup::female_v()).physics.enabled = true;
  set_group_wardrobe_fit(*app, BodyGroup::female_v(), project::WardrobeFit::Small);
  app->build.mod_name = "Mine";
  app->build.output_tab = OutputTab::Export;
  red4::UniqueVArchive legacy;
  legacy.mod = "UniqueV.archive";
  legacy.archive = "/games/cp/archive/pc/mod/UniqueV.archive";
  legacy.entities = {"base\\characters\\entities\\player\\player_wa_fpp.ent"};
  // Only the female flag is set, so the expected object has `male` as false and both flags are
  // seen to be reported separately.
  legacy.female = true;
  app->build.unique_v_framework = red4::UniqueVFramework{legacy, {"/games/cp/archive/pc/mod/UniqueV.xl"}};
  app->build.pane = {.open = true, .start = 0.0F, .progress = 0.5F};

  const Json output = output_state_json(*app);
  EXPECT_EQ(output["pane_shown"], 0.875) << "1 - (1 - 0.5)^3 from where the slide began";
  // The file names are checked for being there and then copied into the expected object. This test
  // does not fix what they are.
  const std::vector<std::string> files = output["build"]["body_files"];
  EXPECT_FALSE(files.empty());
  // The nulls and empty lists under `build` are placeholders; the lines below fill them with
  // labels and ids from the catalogue, so the literal need not repeat them. `refit_wardrobe`
  // really is null, since no body is loaded.
  Json golden = Json::parse(R"({
    "mod_name": "Mine", "refit_wardrobe": null, "layout": "archive", "tab": "export", "unique_v_rig": true,
    "unique_v_rig_shown": true,
    "unique_v_framework": {
      "legacy": {"mod": "UniqueV.archive", "archive": "/games/cp/archive/pc/mod/UniqueV.archive",
                 "entities": ["base\\characters\\entities\\player\\player_wa_fpp.ent"], "female": true, "male": false},
      "archivexl": ["/games/cp/archive/pc/mod/UniqueV.xl"]},
    "pane_open": true, "pane_shown": 0.875, "wardrobe_fit": "small", "wardrobe_fit_shown": false,
    "build": {"includes": null, "groups": ["female_v", null], "bodies_written": [], "bodies_unmodified": [],
              "left_out": [], "body_files": [], "wardrobe": ["female V"], "physics": ["female V"],
              "physics_fitted_to_imported": [], "nothing_to_build": false}})");
  golden["build"]["includes"] = *bodies::included_body_groups_summary(*app);
  golden["build"]["groups"][1] = bodies::body_group_id(bodies::body_group_of(npc.depot_path));
  golden["build"]["bodies_written"] = {plain.label};
  golden["build"]["bodies_unmodified"] = {npc.label};
  golden["build"]["left_out"] = {male.label};
  golden["build"]["body_files"] = files;
  EXPECT_EQ(output, golden) << dump_pretty(output);
  EXPECT_EQ(output.dump(), golden.dump()) << "keys in their order";
}

// The defaults come first, with nothing ticked and so `nothing_to_build` true. Then two loaded
// bodies show when the refit switch has a value and when it is null.
TEST(OutputState, OfAnEmptyAppAndWithTheGroupsOfALoadedBody) {
  auto app = fixture_app();
  EXPECT_EQ(dump_compact(output_state_json(*app)),
            R"({"mod_name":"corvane-mod","refit_wardrobe":null,"layout":"archive","tab":"deploy",)"
            R"("unique_v_rig":true,"unique_v_rig_shown":false,"unique_v_framework":null,"pane_open":false,)"
            R"("pane_shown":0.0,"wardrobe_fit":"default","wardrobe_fit_shown":false,"build":{"includes":null,)"
            R"("groups":[],"bodies_written":[],"bodies_unmodified":[],"left_out":[],"body_files":[],)"
            R"("wardrobe":[],"physics":[],"physics_fitted_to_imported":[],"nothing_to_build":true}})");

  app = fixture_app(kMaleRow);
  app->body_list.live_group = BodyGroup::male_v();
  app->wardrobe.live_refit_wardrobe = false;
  Json output = output_state_json(*app);
  EXPECT_EQ(output["refit_wardrobe"], false) << "male V's live switch";
  EXPECT_EQ(output["wardrobe_fit_shown"], false);
  // An NPC group has no wardrobe, so the switch is null here and not false.
  app = fixture_app(kNpcRow);
  EXPECT_TRUE(output_state_json(*app)["refit_wardrobe"].is_null());
}

TEST(ExportBodyState, GoldenObjectsForThePlainBodyAndAnNpcBody) {
  EXPECT_TRUE(export_body_state_json(*fixture_app()).is_null()) << "no body loaded";

  const auto plain = fixture_app(kPlainRow);
  // With the game folder and the CLI set and the window open, `open` is true and none of the three
  // parts has a reason to be unavailable. The NPC body further down has neither tools nor an open
  // window.
  link_tools(*plain, fresh_folder("export_state") / "game");
  windows::open(plain->windows.export_body);
  const Json state = export_body_state_json(*plain);
  const std::vector<std::string> writes = state["writes"];
  // Three files for the plain body: the mesh, its morphtarget and the nipple overlay. Switching to
  // glTF drops the morphtarget and leaves two.
  ASSERT_EQ(writes.size(), 3u) << state.dump();
  EXPECT_EQ(writes[0], "t0_000_pwa_base__full.mesh");
  EXPECT_EQ(writes[1], "t0_000_pwa_base__full.morphtarget");
  EXPECT_TRUE(writes[2].ends_with(".mesh")) << writes[2];
  // The overlay's name is put in from the output itself, as only its ending is checked. The
  // doubled braces are fmt's escape for single ones in the JSON.
  EXPECT_EQ(state.dump(), Json::parse(fmt::format(R"({{"open": true, "format": "mesh", "include_morphtarget": true,
      "include_nipples": true, "unavailable": {{"mesh": null, "morphtarget": null, "nipples": null}},
      "writes": ["t0_000_pwa_base__full.mesh", "t0_000_pwa_base__full.morphtarget", "{}"]}})",
                                                      writes[2]))
                              .dump());

  // glTF: never a morphtarget, the overlay beside it as glb
  plain->build.export_choices.format = ExportFormat::Glb;
  const std::vector<std::string> glb_writes = export_body_state_json(*plain)["writes"];
  ASSERT_EQ(glb_writes.size(), 2u);
  EXPECT_EQ(glb_writes[0], "t0_000_pwa_base__full.glb");
  EXPECT_TRUE(glb_writes[1].ends_with(".glb")) << glb_writes[1];

  const auto npc = fixture_app(kNpcRow);
  std::string depot_path = npc->body_list.entries[kNpcRow].depot_path;
  // Depot paths are written with backslashes, which `fs::path` does not treat as separators on
  // Linux. Without the replacement the stem would be nearly the whole path.
  std::ranges::replace(depot_path, '\\', '/');
  const std::string stem = fs::path(depot_path).stem().string();
  // The raw string needs the `j` delimiter because the text contains a closing bracket followed by
  // a quote, after "Settings", which would end a plain one. The choices stay true although the
  // parts are unavailable, while `writes` lists the mesh alone.
  EXPECT_EQ(export_body_state_json(*npc).dump(),
            Json::parse(fmt::format(R"j({{"open": false, "format": "mesh", "include_morphtarget": true,
      "include_nipples": true, "unavailable": {{
        "mesh": "Needs the game folder and WolvenKit CLI (File > Settings)",
        "morphtarget": "This body has no morphtarget: of the game's bodies only female V's plain body is drawn through one.",
        "nipples": "Only V's player bodies have a nipple overlay."}},
      "writes": ["{}.mesh"]}})j",
                                    stem))
                .dump());
}

TEST(DeployCheckSection, IsNullBeforeACheckAndTheCheckAfterOne) {
  testkit::HeadlessApp fixture(testkit::quiet_start_options());
  App& app = fixture.app();
  EXPECT_EQ(dump_compact(deploy_check_section_json(app)), R"({"last_check":null,"moved_mods":[]})");

  // a backup folder counts once it holds its restore list
  const fs::path backup = moved_mods_folder() / "2026-12-15_230000";
  fs::create_directories(backup);
  std::ofstream(backup / "restore.json") << "{}";
  red4::DeployCheckReport report;
  // One problem, and no conflicting mod, is already enough for `clear` to be false.
  report.problems = {"Could not check what the imported body needs of other mods: gone"};
  // Set back by 90 seconds. The age is given in whole seconds, so the short time the test itself
  // takes does not move it off 90.
  report.check_time = std::chrono::steady_clock::now() - std::chrono::seconds(90);
  app.build.deploy.last_check = report;
  const Json section = deploy_check_section_json(app);
  EXPECT_EQ(section["last_check"], deploy_check_state_json(report, std::chrono::steady_clock::now()));
  EXPECT_EQ(section["last_check"]["seconds_ago"], 90);
  EXPECT_EQ(section["last_check"]["clear"], false);
  EXPECT_EQ(section["moved_mods"], Json::array({red4::display_path(backup)}));
  // The checks above do not stop the test when they fail, so this line is still reached and the
  // backup does not show up in a later look at the moved mods.
  fs::remove_all(moved_mods_folder());
}

TEST(StateSnapshot, PlacesTheBuildSectionsAmongItsKeys) {
  const Json state = agent::get_state_json(*fixture_app());
  std::vector<std::string> keys;
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  // Gives a key's position in the snapshot, or the number of keys if it is absent. A difference of
  // 1 below means directly after; a difference of 3 leaves two keys between.
  const auto at = [&](std::string_view key) { return std::ranges::find(keys, key) - keys.begin(); };
  EXPECT_EQ(at("output"), at("groups") + 1);
  EXPECT_EQ(at("wardrobe"), at("output") + 1);
  EXPECT_EQ(at("settings"), at("unsaved_changes") + 1);
  // `windows` stands between the two
  EXPECT_EQ(at("export_body"), at("settings") + 2);
  // the open dialog and the main window's `window` stand between the two
  EXPECT_EQ(at("deploy_check"), at("export_body") + 3);
  // `mcp`, `updates` and `feedback` stand between the two
  EXPECT_EQ(at("frame"), at("deploy_check") + 4);
}

// [SECTION] The deploy check through the tools, on the sample game with its mods

TEST(CheckConflictsTool, RunsTheCheckWithNothingTickedAndKeepsItsResult) {
  // Uses the sample game with mods installed, so the check has something to look at. No body is
  // ticked, which would stop a deploy but not a check on its own.
  testkit::HeadlessAppOptions options = testkit::quiet_start_options();
  options.game = testkit::HeadlessGame::SampleWithMods;
  testkit::HeadlessApp fixture(std::move(options));
  App& app = fixture.app();

  EXPECT_EQ(reply_text(check_conflicts_tool(app, {})),
            "check started; poll get_state until busy is null, then read deploy_check.last_check");
  // Nothing has been pumped since the start, so busy is still set here, even if the work in the
  // background has already finished.
  EXPECT_EQ(refusal_text(check_conflicts_tool(app, {})), fmt::format("wait for \"{}\" to finish first", *app.tasks.busy));
  EXPECT_EQ(refusal_text(deploy_tool(app, {{"check", true}})),
            fmt::format("busy: {}; poll get_state until busy is null", *app.tasks.busy));
  ASSERT_TRUE(fixture.pump_until_idle());
  ASSERT_TRUE(app.build.deploy.last_check.has_value()) << app.tasks.status.text;
  EXPECT_TRUE(app.tasks.status.text.starts_with("Checked: ")) << app.tasks.status.text;
  const Json last = agent::get_state_json(app)["deploy_check"]["last_check"];
  EXPECT_TRUE(last.is_object());
  // The check was asked for on its own, and the deploy sent meanwhile was refused, so no deploy
  // may be marked as the agent's.
  EXPECT_FALSE(app.build.deploy.started_by_agent);
}

}  // namespace tvl::app::build::tools_test
