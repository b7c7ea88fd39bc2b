/*
 * Draws the unsaved-changes, replace-the-mod, before-deploying and About prompts in a headless
 * window and answers them with clicks, keys and accessibility requests. A test puts the state that
 * opens a prompt straight into the app (a held action, a deploy stage or the About window), runs
 * frames so that it is drawn, sends input, and then checks the app's state, its status and what
 * the recording host saw. Widgets are looked up in the last drawn frame, so a frame has to run
 * between a change and a look at the screen. The last two tests run the app's own window and frame
 * functions instead of the fixture's drawing.
 */
#include "app/shell/prompts/prompts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/shell/show_windows.h"
#include "app/build/build_pane.h"
#include "app/build/deploy_check.h"
#include "app/shell/frame.h"
#include "app/kit/settings/project_page.h"
#include "app/kit/windows/secondary.h"
#include "app/model/agent/user_only_widgets.h"
#include "red4/game/install.h"
#include "tests/gui/headless.h"
#include "tests/gui/user_only_guard.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/fake_native_dialog.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/recording_opener.h"

namespace tvl::app::prompts_test {

namespace fs = std::filesystem;

// Without `vortex` an entry in the way is listed as installed by hand. The verdict UsedAsInstalled
// puts it in a group of its own, also when `vortex` is empty.
red4::ConflictingMod mod(std::string name, std::string path, std::vector<std::string> reasons,
                         std::optional<std::string> vortex = std::nullopt,
                         red4::ModVerdict verdict = red4::ModVerdict::InTheWay) {
  return {.path = std::move(path), .name = std::move(name), .vortex = std::move(vortex),
          .reasons = std::move(reasons), .verdict = verdict};
}

// The request is an install into the game's folder, so in a test that gives the app no game, going
// on with the deploy or checking again ends in a refusal.
build::ConflictPrompt conflict(std::vector<red4::ConflictingMod> mods, std::vector<std::string> problems = {}) {
  red4::DeployCheckReport report;
  report.conflicts = std::move(mods);
  report.problems = std::move(problems);
  return {.request = red4::ArchiveTarget{red4::ArchiveTarget::Install{red4::ModLayout::Archive}},
          .report = std::move(report)};
}

// The same entries and problems (the report has no equality of its own).
bool same_report(const std::optional<red4::DeployCheckReport>& a, const std::optional<red4::DeployCheckReport>& b) {
  // Two absent reports do not count as the same, so a check cannot pass because both sides are
  // empty. A plain report converts to the optional by itself.
  return a && b && a->conflicts == b->conflicts && a->problems == b->problems;
}

// The App over the recording host without a game, with the prompts drawn over an empty main
// window each frame (as the frame draws them after the windows).
struct Prompts : ::testing::Test {
  // Declared before `headless`, which is built from it: members are initialised in the order of
  // their declaration. Tests read the host's count of closes through it.
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  gui::testing::HeadlessWindow window{{1400.0f, 900.0f}};
  // The system's own file functions, handed to the deploy prompt on every draw, so a test can
  // replace single ones before it presses a button.
  red4::MoveSeams seams = red4::system_move_seams();

  StatusMessage ready;  // the status before anything was pressed

  Prompts() {
    app().windows.settings.reset();
    // Taken once the app is up, so that a status from its start is not mistaken for one written by
    // a prompt.
    ready = app().tasks.status;
  }
  App& app() { return headless.app(); }
  // All four are called on every frame, and each draws nothing while its own state is unset.
  // Setting that state is therefore enough to open a prompt.
  void draw() {
    show_unsaved_changes(app());
    show_replace_mod(app());
    show_before_deploying(app(), seams);
    show_about_box(app());
  }
  void frames(int n = 2) {
    for (int i = 0; i < n; ++i) window.frame([&] { draw(); });
  }
  // The labels of the buttons drawn in the last frame, in drawing order.
  std::vector<std::string> buttons() {
    std::vector<std::string> out;
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.role == "button" && row.label) out.push_back(*row.label);
    return out;
  }
  // The text has to be the whole value of a row; a part of a longer line does not count.
  bool shows_text(std::string_view text) {
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.value && *row.value == text) return true;
    return false;
  }
  // A primary click on the button `label` of the open prompts, once they have settled at
  // their content's size.
  void press(std::string_view label) {
    frames(4);
    const gui::WidgetRow* row = window.find(label, "button");
    // Inside a helper ASSERT leaves only the helper, so the test goes on after a button that was
    // not found. It still has to stand before the row is used.
    ASSERT_TRUE(row) << label;
    // The prompts react while they are being drawn, so the click is given the drawing to run with
    // its events.
    window.click(row->rect.center(), [&] { draw(); });
  }
  void escape() {
    // The prompt has to be on screen before the key arrives, or there would be nothing for Escape
    // to close.
    frames();
    window.push(gui::KeyEvent{gui::Key::Escape, true, false, {}});
    window.push(gui::KeyEvent{gui::Key::Escape, false, false, {}});
    window.frame([&] { draw(); });
  }
  // A game folder of the test's own with one hand-installed archive in its mod folder.
  fs::path give_game() {
    // Can be called again within one test: existing folders are no error, and the archive is
    // written anew at the same path.
    const fs::path game = headless.scratch() / "game";
    fs::create_directories(game / "archive/pc/mod");
    std::ofstream(game / "archive/pc/mod/alt_body.archive") << "mod";
    app().env.game = red4::GameInstall{game, false};
    return game;
  }
};

// [SECTION] Unsaved changes

TEST_F(Prompts, UnsavedLabelNamesTheProjectAndTheReason) {
  struct Case {
    std::optional<fs::path> path;
    UnsavedReason reason;
    const char* label;
  };
  // A project without a path is called "This project", and so is one whose path ends in a slash,
  // because `/projects/` has no file name. The other two show the file name with its extension but
  // without its folder.
  const Case cases[] = {
      {std::nullopt, UnsavedReason::Close, "This project has changes that are not saved. Save them before closing?"},
      {fs::path("/projects/"), UnsavedReason::New,
       "This project has changes that are not saved. Save them before starting a new project?"},
      {fs::path("/projects/Curvy V.corv"), UnsavedReason::Open,
       "Curvy V.corv has changes that are not saved. Save them before opening another project?"},
      {fs::path("/projects/a.corv"), UnsavedReason::InstallUpdate,
       "a.corv has changes that are not saved. Save them before installing the update?"},
  };
  for (const Case& c : cases) {
    // The cases share one app and the prompt stays open between them, so its text has to follow
    // the state on each frame and cannot be fixed when it opens.
    app().project.path = c.path;
    app().project.held_action = c.reason;
    frames();
    EXPECT_TRUE(shows_text(c.label)) << c.label;
    EXPECT_TRUE(shows_text("Unsaved changes"));
    EXPECT_EQ(buttons(), (std::vector<std::string>{"SAVE", "DON'T SAVE", "CANCEL"}));
  }
}

TEST_F(Prompts, EscapeOnUnsavedChangesDropsTheHeldActionAndRunsNothing) {
  app().project.held_action = UnsavedReason::Close;
  escape();
  EXPECT_FALSE(app().project.held_action);
  EXPECT_EQ(ctx->closes, 0);
  EXPECT_FALSE(app().project.close_confirmed);
  // Further frames are needed before looking, since the frame that handled Escape may still have
  // drawn the prompt.
  frames();
  EXPECT_TRUE(buttons().empty());
}

TEST_F(Prompts, DontSaveDuringCloseClosesTheMainWindow) {
  app().project.held_action = UnsavedReason::Close;
  press("DON'T SAVE");
  EXPECT_FALSE(app().project.held_action);
  // Leaving the changes unsaved runs the held action. For Close that means marking the close as
  // confirmed and asking the host to close exactly once; Escape does neither.
  EXPECT_TRUE(app().project.close_confirmed);
  EXPECT_EQ(ctx->closes, 1);
}

TEST_F(Prompts, ASaveThatDoesNotHappenLeavesTheHeldActionUndone) {
  testkit::FakeNativeDialog dialog;  // a Save As dialog would be cancelled
  app().project.held_action = UnsavedReason::Close;
  press("SAVE");  // no body is loaded, so there is nothing to save
  EXPECT_EQ(app().tasks.status, (StatusMessage{StatusKind::Error, "Load a body before saving"}));
  // A failed save also drops the held action, so the window does not close over changes that were
  // never written, and the user has to ask for the close again.
  EXPECT_FALSE(app().project.held_action);
  EXPECT_FALSE(app().project.close_confirmed);
  EXPECT_EQ(ctx->closes, 0);
}

TEST_F(Prompts, CancelOnUnsavedChangesDropsTheHeldAction) {
  app().project.held_action = UnsavedReason::New;
  press("CANCEL");
  EXPECT_FALSE(app().project.held_action);
  EXPECT_EQ(ctx->closes, 0);
}

// [SECTION] Replace the mod?

TEST_F(Prompts, ReplaceTheModNamesTheArchiveAndItsFolder) {
  const fs::path game = give_game();
  app().build.mod_name = "corvane-mod";
  struct Case {
    std::optional<red4::GameInstall> game;
    red4::ArchiveTarget target;
    std::string file_name, folder;
  };
  // An install takes its file name from the mod name, `corvane-mod` giving `corvane-mod.archive`,
  // and its folder from the game; without a game both are empty. An export splits the given path,
  // so a bare `body.archive` has no folder.
  const Case cases[] = {
      {red4::GameInstall{game, false}, {red4::ArchiveTarget::Install{red4::ModLayout::Archive}}, "corvane-mod.archive",
       (game / "archive/pc/mod").string()},
      {std::nullopt, {red4::ArchiveTarget::Install{red4::ModLayout::Archive}}, "", ""},
      {std::nullopt, {red4::ArchiveTarget::Export{"/exports/body.archive"}}, "body.archive", "/exports"},
      {std::nullopt, {red4::ArchiveTarget::Export{"body.archive"}}, "body.archive", ""},
  };
  for (const Case& c : cases) {
    // Set anew for each case, because the second one has to lose the game that the first one had.
    app().env.game = c.game;
    app().build.deploy.stage = build::OverwritePrompt{c.target};
    const OverwriteTarget target = overwrite_target(app());
    EXPECT_EQ(target.file_name, c.file_name);
    EXPECT_EQ(target.folder, c.folder);
    frames();
    // Also holds for the case with two empty names: the prompt is still drawn, with nothing in the
    // places of the file and the folder.
    EXPECT_TRUE(shows_text(fmt::format("{} is already in {}. Replace it?", c.file_name, c.folder))) << c.file_name;
    EXPECT_EQ(buttons(), (std::vector<std::string>{"REPLACE", "CANCEL"}));
  }
}

TEST_F(Prompts, EscapeOrCancelOnReplaceTheModDropsTheDestination) {
  app().build.deploy.stage = build::OverwritePrompt{red4::ArchiveTarget{red4::ArchiveTarget::Install{red4::ModLayout::Archive}}};
  escape();
  EXPECT_FALSE(app().build.deploy.overwrite_prompt());
  // Escape has already cleared the stage, so the prompt is opened a second time for the button.
  app().build.deploy.stage = build::OverwritePrompt{red4::ArchiveTarget{red4::ArchiveTarget::Install{red4::ModLayout::Archive}}};
  press("CANCEL");
  EXPECT_FALSE(app().build.deploy.overwrite_prompt());
  // Turning down a replacement leaves no status behind, unlike cancelling the prompt before a
  // deploy, which reports "Deploy cancelled".
  EXPECT_EQ(app().tasks.status, ready);
}

TEST_F(Prompts, ARefusedReplaceBecomesTheErrorStatus) {
  app().build.deploy.stage = build::OverwritePrompt{red4::ArchiveTarget{red4::ArchiveTarget::Install{red4::ModLayout::Archive}}};
  // The app has no game, so the install has no destination: the prompt goes away and the reason
  // for the refusal is shown in the status.
  press("REPLACE");
  EXPECT_FALSE(app().build.deploy.overwrite_prompt());
  EXPECT_EQ(app().tasks.status.kind, StatusKind::Error);
  EXPECT_TRUE(app().tasks.status.text.starts_with("Deploy failed: ")) << app().tasks.status.text;
}

// [SECTION] Before deploying

TEST_F(Prompts, TheConflictBodyGroupsTheEntries) {
  // The two Body V entries are kept apart by another mod on purpose: they must still end up on one
  // line, with their reasons joined in the order in which they came. The two Rig entries have to
  // shrink to one name in the same way.
  const build::ConflictPrompt prompt = conflict(
      {mod("Body V", "archive/pc/mod/body_a.archive", {"replaces the body"}, "12"),
       mod("Hand Mod", "archive/pc/mod/hand.archive", {"replaces the arms", "replaces the body"}),
       mod("Body V", "archive/pc/mod/body_b.archive", {"replaces the morphtarget"}, "12"),
       mod("Other V", "archive/pc/mod/other.archive", {"replaces the head"}, "14"),
       mod("Rig", "archive/pc/mod/rig.archive", {"uses the rig"}, std::nullopt, red4::ModVerdict::UsedAsInstalled),
       mod("Rig", "archive/pc/mod/rig2.archive", {"uses the rig"}, std::nullopt, red4::ModVerdict::UsedAsInstalled)},
      {"the imported body needs Rig"});
  const ConflictBody body = conflict_body(*prompt.report);
  EXPECT_EQ(body.problems, std::vector<std::string>{"the imported body needs Rig"});
  EXPECT_EQ(body.vortex, (std::vector<std::string>{"Body V: replaces the body; replaces the morphtarget",
                                                   "Other V: replaces the head"}));
  // The entry is indexed next, so a wrong count has to end the test here.
  ASSERT_EQ(body.by_hand.size(), 1u);
  // Mods installed by hand are listed by the path of their archive, with the mod's name as the
  // hover text; the ones from Vortex are listed by name.
  EXPECT_EQ(body.by_hand[0].text, "archive/pc/mod/hand.archive: replaces the arms; replaces the body");
  EXPECT_EQ(body.by_hand[0].hover, "Hand Mod");
  EXPECT_EQ(body.used_as_installed, std::vector<std::string>{"Rig"});

  // The same report is now drawn, to check that the groups and their headings reach the screen.
  app().build.deploy.stage = prompt;
  frames();
  for (const char* text : {"Before deploying", "the imported body needs Rig", "Managed by Vortex",
                           "Body V: replaces the body; replaces the morphtarget", "Installed by hand",
                           "archive/pc/mod/hand.archive: replaces the arms; replaces the body", "Used as installed",
                           "Rig"})
    EXPECT_TRUE(shows_text(text)) << text;
  EXPECT_EQ(buttons(), (std::vector<std::string>{"CHECK AGAIN", "MOVE ASIDE", "DEPLOY ANYWAY", "CANCEL"}));
}

TEST_F(Prompts, WithoutHandInstalledModsThereIsNoMoveAside) {
  // The only conflict is managed by Vortex. MOVE ASIDE is offered just for archives installed by
  // hand, so the button is gone along with their heading.
  app().build.deploy.stage = conflict({mod("Body V", "archive/pc/mod/body_a.archive", {"replaces the body"}, "12")});
  frames();
  EXPECT_EQ(buttons(), (std::vector<std::string>{"CHECK AGAIN", "DEPLOY ANYWAY", "CANCEL"}));
  EXPECT_FALSE(shows_text("Installed by hand"));
}

TEST_F(Prompts, EscapeOnBeforeDeployingCancelsTheDeploy) {
  const build::ConflictPrompt prompt = conflict({mod("Hand Mod", "archive/pc/mod/hand.archive", {"replaces the body"})});
  app().build.deploy.stage = prompt;
  escape();
  EXPECT_FALSE(app().build.deploy.conflict_prompt());
  EXPECT_EQ(app().tasks.status, (StatusMessage{StatusKind::Info, "Deploy cancelled"}));
  // The report outlives the prompt: cancelling hands it over as the last check.
  EXPECT_TRUE(same_report(app().build.deploy.last_check, prompt.report));
}

TEST_F(Prompts, NoAnswerKeepsBeforeDeployingOpen) {
  const build::ConflictPrompt prompt = conflict({mod("Hand Mod", "archive/pc/mod/hand.archive", {"replaces the body"})});
  app().build.deploy.stage = prompt;
  frames(3);
  ASSERT_TRUE(app().build.deploy.conflict_prompt());
  EXPECT_TRUE(same_report(app().build.deploy.conflict_prompt()->report, prompt.report));
  // The report becomes the last check when the user answers; as long as the prompt is open it
  // belongs to the prompt alone.
  EXPECT_FALSE(app().build.deploy.last_check);
}

TEST_F(Prompts, TheButtonsThatChangeTheGameFolderRefuseAnAgentsInput) {
  struct Case {
    const char* button;
    std::string_view refusal;
  };
  const Case cases[] = {{"MOVE ASIDE", agent::kMoveAsideRefusal}, {"DEPLOY ANYWAY", agent::kDeployAnywayRefusal}};
  for (const Case& c : cases) {
    const fs::path game = give_game();
    // The conflict names an archive that really exists in the test's game folder, so a move that
    // went ahead would show up as a missing file.
    const build::ConflictPrompt prompt =
        conflict({mod("Alt Body", (game / "archive/pc/mod/alt_body.archive").string(), {"replaces the body"})});
    app().build.deploy.stage = prompt;
    // Lives for one round of the loop, so each button starts with a guard of its own.
    const gui::testing::UserOnlyGuard guard(agent::kUserOnlyWidgets, true);
    // by the pointer, then by an accessibility request, as the drive queue hands either over
    press(c.button);
    frames(2);
    // The button is looked up again after the click. It is still there because the refused click
    // left the prompt open.
    window.push(gui::AccessRequest{.widget = window.find(c.button, "button")->id, .action = gui::AccessAction::Click});
    frames(2);
    // Each button has its own refusal text, so this also tells that the right widget was refused.
    EXPECT_EQ(gui::take_user_only_refusal(), std::optional<std::string>(c.refusal)) << c.button;
    // nothing moved, built or answered: the prompt waits for the user with its report
    ASSERT_TRUE(app().build.deploy.conflict_prompt()) << c.button;
    EXPECT_TRUE(same_report(app().build.deploy.conflict_prompt()->report, prompt.report));
    EXPECT_TRUE(fs::exists(game / "archive/pc/mod/alt_body.archive")) << c.button;
    // The folder that takes the moved mods was not even created, so no move had begun.
    EXPECT_FALSE(fs::exists(build::moved_mods_folder())) << c.button;
    EXPECT_FALSE(app().tasks.busy) << c.button;
    EXPECT_EQ(app().tasks.status, ready) << c.button;
  }
}

TEST_F(Prompts, AFailingMoveKeepsThePromptOpen) {
  const fs::path game = give_game();
  const build::ConflictPrompt prompt =
      conflict({mod("Alt Body", (game / "archive/pc/mod/alt_body.archive").string(), {"replaces the body"})});
  app().build.deploy.stage = prompt;
  // Renaming and copying are both made to fail, so that no way of moving the file is left. Neither
  // function touches the disk.
  seams.rename = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::permission_denied); };
  seams.copy = seams.rename;
  press("MOVE ASIDE");
  EXPECT_EQ(app().tasks.status.kind, StatusKind::Error);
  EXPECT_TRUE(app().tasks.status.text.starts_with("Could not move them: ")) << app().tasks.status.text;
  // The prompt stays with the same report and the archive stays in place, so the user can try
  // again or choose another answer.
  ASSERT_TRUE(app().build.deploy.conflict_prompt());
  EXPECT_TRUE(same_report(app().build.deploy.conflict_prompt()->report, prompt.report));
  EXPECT_TRUE(fs::exists(game / "archive/pc/mod/alt_body.archive"));
}

TEST_F(Prompts, MoveAsideWithoutAGameFolderClosesThePrompt) {
  app().build.deploy.stage = conflict({mod("Alt Body", "/nowhere/alt_body.archive", {"replaces the body"})});
  // Without a game there is no folder to move anything out of: the prompt closes, and the status
  // is left as it was.
  press("MOVE ASIDE");
  EXPECT_FALSE(app().build.deploy.conflict_prompt());
  EXPECT_EQ(app().tasks.status, ready);
}

TEST_F(Prompts, ARefusedCheckAgainBecomesTheErrorStatus) {
  app().build.deploy.stage = conflict({mod("Alt Body", "/nowhere/alt_body.archive", {"replaces the body"})});
  press("CHECK AGAIN");
  EXPECT_FALSE(app().build.deploy.conflict_prompt());
  // Checking again throws the old report away. It does not become the last check, as it does after
  // a cancel or a deploy.
  EXPECT_FALSE(app().build.deploy.last_check);
  EXPECT_EQ(app().tasks.status.kind, StatusKind::Error);
  EXPECT_FALSE(app().tasks.status.text.empty());
}

TEST_F(Prompts, DeployAnywayMakesTheReportTheLastCheck) {
  const build::ConflictPrompt prompt = conflict({mod("Alt Body", "/nowhere/alt_body.archive", {"replaces the body"})});
  app().build.deploy.stage = prompt;
  press("DEPLOY ANYWAY");
  EXPECT_FALSE(app().build.deploy.conflict_prompt());
  // The user's decision is recorded together with its report even though the deploy itself fails
  // right afterwards.
  EXPECT_TRUE(same_report(app().build.deploy.last_check, prompt.report));
  // Without a game folder the deploy's build is refused.
  EXPECT_TRUE(app().tasks.status.text.starts_with("Deploy failed: ")) << app().tasks.status.text;
}

// [SECTION] About

TEST_F(Prompts, ProjectPageKeepsAboutOpenAndOpensThePageOnce) {
  // Has to exist before the button is pressed, as it records what would otherwise be opened on the
  // desktop.
  testkit::RecordingOpener opener;
  windows::open_about(app().windows);
  press("PROJECT PAGE");
  EXPECT_TRUE(app().windows.about);
  // The request may arrive after the click has returned, so the test waits for it instead of
  // looking once.
  const auto arguments = opener.wait_arguments();
  ASSERT_TRUE(arguments);
  // The whole list is compared: the address has to arrive as one single argument with nothing
  // added.
  EXPECT_EQ(*arguments, std::vector<std::string>{std::string(settings::project_page_url())});
  frames();
  EXPECT_EQ(buttons(), (std::vector<std::string>{"PROJECT PAGE", "CLOSE"}));
  press("CLOSE");
  EXPECT_FALSE(app().windows.about || app().windows.updates);
}

TEST_F(Prompts, EscapeClosesAbout) {
  windows::open_about(app().windows);
  escape();
  EXPECT_FALSE(app().windows.about || app().windows.updates);
}

// The unsaved-changes prompt, one of the deploy flow's (it asks one at a time) and About show at
// once; Escape closes only About, drawn last and so the topmost.
void several_prompts_show_at_once(Prompts& fixture, build::DeployStage deploy, std::vector<std::string> deploy_buttons) {
  // The function stands outside the fixture class, so it reaches the app and the helpers through
  // the reference.
  App& app = fixture.app();
  app.project.held_action = UnsavedReason::Close;
  app.build.deploy.stage = deploy;
  windows::open_about(app.windows);
  fixture.frames();
  std::vector<std::string> shown = fixture.buttons();  // the rows come sorted by place, and the prompts overlap
  std::ranges::sort(shown);
  // The lists are compared sorted but with their duplicates. CANCEL belongs to two of the prompts
  // and must appear twice, so with REPLACE and CANCEL added seven labels are expected.
  std::vector<std::string> expected{"SAVE", "DON'T SAVE", "CANCEL", "PROJECT PAGE", "CLOSE"};
  expected.insert(expected.end(), deploy_buttons.begin(), deploy_buttons.end());
  std::ranges::sort(expected);
  EXPECT_EQ(shown, expected);
  fixture.escape();
  EXPECT_FALSE(app.windows.about || app.windows.updates);
  EXPECT_TRUE(app.project.held_action && app.build.deploy.asking());
  // Compares only which kind of stage is active, which is enough to tell that Escape did not move
  // the deploy flow on.
  EXPECT_EQ(app.build.deploy.stage.index(), deploy.index());
}

TEST_F(Prompts, SeveralPromptsShowAtOnceInTheirOrder) {
  // The report is empty, so no archive is there to be moved and MOVE ASIDE is missing from the
  // expected buttons.
  several_prompts_show_at_once(*this, conflict({}), {"CHECK AGAIN", "DEPLOY ANYWAY", "CANCEL"});
}

TEST_F(Prompts, SeveralPromptsShowAtOnceWithReplaceTheMod) {
  // An export carries its own path, so this prompt needs no game.
  several_prompts_show_at_once(
      *this, build::OverwritePrompt{red4::ArchiveTarget{red4::ArchiveTarget::Export{"/exports/body.archive"}}},
      {"REPLACE", "CANCEL"});
}

// [SECTION] In the frame

TEST_F(Prompts, ThePromptsTakeTheirPlacesAmongTheWindows) {
  std::vector<std::string> journal;
  // Notes the order in which the host is asked to show these two windows; other viewports are
  // passed over.
  ctx->on_show = [&](gui::ViewportId id) {
    if (id == windows::window_viewport(windows::WindowId::ManageWardrobe)) journal.push_back("manage_wardrobe");
    if (id == windows::window_viewport(windows::WindowId::Feedback)) journal.push_back("feedback");
  };
  windows::open(app().windows.manage_wardrobe);
  windows::open(app().windows.feedback);
  app().feedback.form = feedback::new_feedback_form();
  app().project.held_action = UnsavedReason::Close;
  windows::open_about(app().windows);
  // Runs the app's own window function in place of the fixture's draw(), so the prompts appear
  // only if that function draws them too.
  window.frame([&] { tvl::app::show_windows(app()); });
  EXPECT_EQ(journal, (std::vector<std::string>{"manage_wardrobe", "feedback"}));
  std::vector<std::string> shown = buttons();
  std::ranges::sort(shown);
  // Other windows may add buttons of their own, so each label is only searched for. binary_search
  // relies on the sort above.
  for (const char* prompt_button : {"CANCEL", "CLOSE", "DON'T SAVE", "PROJECT PAGE", "SAVE"})
    EXPECT_TRUE(std::ranges::binary_search(shown, std::string(prompt_button))) << prompt_button;
}

TEST_F(Prompts, EscapeInTheWholeFrameIsThePromptsNotTheBuildPanes) {
  // Runs the app's whole frame, because the build pane and the prompt both have to be there to
  // compete for the key.
  const auto frame = [&] { window.frame([&] { update_frame(app()); }); };
  build::open_build_pane(app());
  app().project.held_action = UnsavedReason::New;
  // Lets the pane and the prompt open and settle before the key is sent, with as many frames as
  // press() uses.
  for (int i = 0; i < 4; ++i) frame();
  window.push(gui::KeyEvent{gui::Key::Escape, true, false, {}});
  window.push(gui::KeyEvent{gui::Key::Escape, false, false, {}});
  frame();
  EXPECT_FALSE(app().project.held_action);
  // One Escape closes one thing: the prompt takes the key, and the pane behind it stays open.
  EXPECT_TRUE(app().build.pane.open);
}

}  // namespace tvl::app::prompts_test
