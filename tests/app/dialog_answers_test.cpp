/*
 * Sends answers to the open prompt or window through the answer_dialog tool and checks the reply
 * and what the App holds afterwards. A test first puts a dialog into the App, by setting its state
 * or through a tool, then sends an answer and, if it likes, the kind of dialog it expects. The
 * answer is normalised before it is matched, while the kind is compared as it stands. An accepted
 * answer comes back as the kind, the normalised answer and the resulting status. Answers that
 * start a task return while it still runs, so the App is pumped until idle before the test goes
 * on.
 */
#include "app/shell/prompts/dialog_answers.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/agent/dispatcher.h"
#include "app/base/app.h"
#include "app/bodies/body_load.h"
#include "app/bodies/imported_bodies.h"
#include "app/shell/prompts/open_dialog.h"
#include "app/project/fingerprint.h"
#include "app/kit/settings/project_page.h"
#include "app/shell/state_snapshot.h"
#include "feedback/report.h"
#include "net/endpoints.h"
#include "red4/shared_types.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/recording_opener.h"
#include "testkit/lib/sample_game.h"
#include "testkit/lib/tool_replies.h"

namespace tvl::app::dialog_answers_test {

namespace fs = std::filesystem;

// Calls the tool by name, so the tool's argument checks are covered too. A refusal also comes back
// as text, with "refused: " in front, which lets one helper serve both outcomes.
std::string answer(App& app, const Json& arguments) {
  return testkit::reply_text(agent::run_tool(app, "answer_dialog", arguments));
}

bodies::ImportCandidate import_row(std::string name, size_t replaces, bool ticked) {
  return {.source_kind = bodies::SourceKind::InArchive, .source = "/mods/bodies.archive", .name = std::move(name),
          .replaces = replaces, .replaces_known = true, .has_morphtarget = false, .ticked = ticked};
}

// The report holds one problem, and its text lets a test recognise this very report after the
// prompt has gone.
build::ConflictPrompt conflict_prompt(std::string problem) {
  red4::DeployCheckReport report;
  report.problems = {std::move(problem)};
  return {.request = red4::ArchiveTarget{red4::ArchiveTarget::Install{}}, .report = std::move(report)};
}

// Blanks at both ends are dropped, letters are lowered, and a space, hyphen or apostrophe inside
// becomes an underscore. So " dont-save " ends as dont_save, but "don't save" ends as don_t_save,
// which the unsaved prompt refuses. An empty text stays empty.
TEST(DialogAnswer, Normalised) {
  const std::pair<std::string, std::string> cases[] = {
      {"SAVE", "save"}, {" dont-save ", "dont_save"}, {"Dont Save", "dont_save"},
      {"don't save", "don_t_save"}, {"\tCheck-Again\n", "check_again"}, {"", ""},
  };
  for (const auto& [given, normalized] : cases) EXPECT_EQ(normalize_dialog_answer(given), normalized) << given;
}

// Every refusal leaves the App as it was: get_state (with its `dialog`) and the project's
// fingerprint are unchanged, so the prompt or window stays open with what it holds.
TEST(DialogAnswer, RefusalsChangeNothing) {
  testkit::HeadlessApp headless(testkit::quiet_start_options());
  App& app = headless.app();
  const auto unsaved = [](App& a) { a.project.held_action = UnsavedReason::Close; };
  const auto about = [](App& a) { windows::open_about(a.windows); };
  const auto updates = [](App& a) { windows::open_updates(a.windows); };
  const auto conflict = [](App& a) { a.build.deploy.stage = conflict_prompt("Other Body.archive replaces the body"); };
  // The first row is ready to import and the second is ticked with a blank name, so one bad row
  // has to hold back both.
  const auto import = [](App& a) {
    a.windows.import_body = bodies::ImportDialogState{
        "/mods/bodies.archive", {import_row("Curvy", 0, true), import_row("  ", 3, true)}, std::nullopt};
  };
  // Here the name is good and the tick is missing, the other half of the same refusal.
  const auto import_unticked = [](App& a) {
    a.windows.import_body = bodies::ImportDialogState{"/mods/bodies.archive", {import_row("Curvy", 0, false)}, std::nullopt};
  };
  const auto edit = [](App& a) {
    a.windows.edit_body = bodies::EditBodyForm{};
    a.windows.edit_body->name = " \t ";
  };
  const auto feedback = [](App& a) {
    a.feedback.form = feedback::FeedbackForm{};
    windows::open(a.windows.feedback);
  };
  struct Case {
    const char* name;
    std::function<void(App&)> open;
    Json arguments;
    std::string error;
  };
  const std::string unsaved_list = R"(["save","dont_save","cancel"])";
  // Besides malformed arguments and unknown answers, the table covers answers that a dialog knows
  // but leaves to the user, because they replace the app or change the game folder. About and the
  // updates window share the kind help, so naming about as the dialog is refused.
  const Case cases[] = {
      {"nothing open", [](App&) {}, {{"answer", "cancel"}}, "no dialog is open"},
      {"no answer", unsaved, Json::object(), "missing string argument `answer`"},
      {"an answer that is no text", unsaved, {{"answer", 1}}, "missing string argument `answer`"},
      {"arguments as an array", unsaved, Json::array({"cancel"}), "missing string argument `answer`"},
      {"the kind compared exactly", unsaved, {{"answer", "cancel"}, {"dialog", "Unsaved"}},
       "the open dialog is `unsaved`, not `Unsaved`"},
      {"an apostrophe stays an underscore", unsaved, {{"answer", "don't save"}},
       "`don_t_save` is not an answer of the unsaved dialog; it takes " + unsaved_list},
      {"save without a project path", unsaved, {{"answer", "SAVE"}},
       "SAVE would open a file dialog, which has no place over MCP: save_project with a path first, then answer again"},
      {"About is of the help kind", about, {{"answer", "close"}, {"dialog", "about"}},
       "the open dialog is `help`, not `about`"},
      {"About's other answers are the updates window's", about, {{"answer", "upgrade"}},
       "`upgrade` is not an answer of the updates dialog; it takes close, check, download, cancel, skip (install is "
       "the user's)"},
      {"the updates window has no page", updates, {{"answer", "open_page"}}, "the updates dialog has no page to open"},
      {"install stays the user's", updates, {{"answer", "install"}},
       "installing an update closes and replaces the app: that button stays the user's"},
      {"move aside stays the user's", conflict, {{"answer", "move_aside"}},
       "move_aside changes the game folder: that button stays the user's (see the deploy tool for what MCP may deploy)"},
      {"deploy anyway stays the user's", conflict, {{"answer", " Deploy-Anyway "}, {"dialog", "conflict"}},
       "deploy_anyway changes the game folder: that button stays the user's (see the deploy tool for what MCP may "
       "deploy)"},
      {"no replace on the conflict prompt", conflict, {{"answer", "replace"}},
       R"(`replace` is not an answer of the conflict dialog; it takes ["check_again","cancel"])"},
      {"a ticked row without a name", import, {{"answer", "import"}}, "tick at least one body, and give each a name"},
      {"no ticked row", import_unticked, {{"answer", "Import"}}, "tick at least one body, and give each a name"},
      {"a blank name", edit, {{"answer", "save"}}, "the name cannot be empty"},
      {"an agent sends feedback to a local test server only", feedback, {{"answer", "Send"}},
       fmt::format("agents may only send feedback to a local test server; the endpoint is {} (set TVL_FEEDBACK_URL "
                   "to a 127.0.0.1 address)",
                   net::feedback_endpoint())},
      {"saving a report opens a file dialog", feedback, {{"answer", "save report"}, {"dialog", "feedback"}},
       "SAVE REPORT opens a file dialog: queue its answer with ui_file_dialog and ui_click `SAVE REPORT...`"},
      {"the feedback window words its own refusal", feedback, {{"answer", "sending"}},
       "`sending` is not an answer of the feedback window; it takes send, cancel, try_again, close and new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.open(app);
    // Taken after the dialog is opened and before the answer is sent, so a difference found below
    // can come from the answer alone.
    const Json before = agent::get_state_json(app);
    const Json dialog = describe_open_dialog(app);
    const uint64_t fingerprint = project::project_fingerprint(app);
    EXPECT_EQ(answer(app, c.arguments), "refused: " + c.error);
    EXPECT_EQ(agent::get_state_json(app), before);
    EXPECT_EQ(describe_open_dialog(app), dialog);
    EXPECT_EQ(project::project_fingerprint(app), fingerprint);
    // One App serves the whole table. Without these resets a dialog would stay open into the next
    // case, whose answer could then reach the wrong one.
    app.project.held_action.reset();
    windows::close_help(app.windows);
    app.build.deploy.stage = build::DeployIdle{};
    app.windows.import_body.reset();
    app.windows.edit_body.reset();
    app.windows.feedback.reset();
  }
  // the import refusal kept both rows as they were
  import(app);
  (void)answer(app, {{"answer", "import"}});
  // The refusal neither closed the window nor dropped the blank row or trimmed its name, so the
  // user can carry on from there.
  ASSERT_TRUE(app.windows.import_body);
  EXPECT_EQ(app.windows.import_body->candidates.size(), 2u);
  EXPECT_EQ(app.windows.import_body->candidates[1].name, "  ");
}

TEST(DialogAnswer, TheUnsavedPromptsAnswers) {
  testkit::HeadlessAppOptions options = testkit::quiet_start_options();
  options.warm_cache = true;  // the body is read from the cache: the prompts are what is checked
  testkit::HeadlessApp headless(std::move(options));
  App& app = headless.app();
  bodies::load_body(app, app.body_list.entries.at(0));
  // The load runs as a task, so the body is looked for after the App has gone idle.
  ASSERT_TRUE(headless.pump_until_idle());
  ASSERT_TRUE(app.shaping.loaded);
  const fs::path project = headless.scratch() / "answers.corv";
  struct Case {
    const char* name;
    std::string given;
    std::string normalized;
    bool closes;
  };
  // dont and discard are accepted beside dont_save, and the reply repeats the given word in its
  // normalised form instead of one common name. Cancel is the one row that leaves the close
  // unconfirmed.
  const Case cases[] = {
      {"save in capitals", "SAVE", "save", true},
      {"don't save with a hyphen and blanks", " dont-save ", "dont_save", true},
      {"dont", "Dont", "dont", true},
      {"discard", "discard", "discard", true},
      {"cancel", "Cancel", "cancel", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a path set, SAVE can write at once; without one it is refused, as it would need a file
    // dialog.
    app.project.path = project;
    // A new name in each case makes the project differ from what was last saved. The first case
    // writes the file, and the second one's name makes the project unsaved again, as the check at
    // the end of the loop expects.
    app.build.mod_name = std::string("Changed by ") + c.name;
    app.project.held_action = UnsavedReason::Close;
    // Reset by hand, because an accepted answer in the case before has left it true.
    app.project.close_confirmed = false;
    const std::string reply = answer(app, {{"answer", c.given}, {"dialog", "unsaved"}});
    EXPECT_EQ(reply, "unsaved: " + c.normalized + "; " + agent::status_reply_text(app));
    EXPECT_FALSE(app.project.held_action);
    EXPECT_EQ(app.project.close_confirmed, c.closes);
    EXPECT_TRUE(describe_open_dialog(app).is_null());
    // SAVE wrote the project first; the others left it unsaved
    EXPECT_EQ(project::has_unsaved_changes(app), c.normalized != "save");
  }
  EXPECT_TRUE(fs::exists(project));
}

TEST(DialogAnswer, DeployPrompts) {
  testkit::HeadlessApp headless(testkit::quiet_start_options());
  App& app = headless.app();

  // CANCEL: the held report becomes the last check
  app.build.deploy.stage = conflict_prompt("Other Body.archive replaces the body");
  EXPECT_EQ(answer(app, {{"answer", "cancel"}, {"dialog", "conflict"}}), "conflict: cancel; Deploy cancelled");
  EXPECT_FALSE(app.build.deploy.conflict_prompt());
  EXPECT_EQ(app.tasks.status.text, "Deploy cancelled");
  const Json state = agent::get_state_json(app);
  EXPECT_TRUE(describe_open_dialog(app).is_null());
  const Json& last_check = state.at("deploy_check").at("last_check");
  // Searches the dumped JSON for the problem's text, so the test does not fix where in the last
  // check it stands.
  EXPECT_NE(last_check.dump().find("Other Body.archive replaces the body"), std::string::npos) << last_check.dump();

  // CHECK AGAIN runs the check again; its refusal is the answer, with the prompt gone
  app.build.deploy.stage = conflict_prompt("again");
  app.build.deploy.conflict_prompt()->request.reset();
  // A busy App cannot start the check, so the tool refuses. Unlike the refusals in
  // RefusalsChangeNothing, this one still closes the prompt, so the answer is used up.
  app.tasks.busy = "Building...";
  const std::string refusal = testkit::refusal_text(agent::run_tool(app, "answer_dialog", {{"answer", "check-again"}}));
  EXPECT_NE(refusal.find("Building..."), std::string::npos) << refusal;
  EXPECT_FALSE(app.build.deploy.conflict_prompt());
  // Without this the second attempt would be refused in the same way.
  app.tasks.busy.reset();
  app.build.deploy.stage = conflict_prompt("again");
  app.build.deploy.conflict_prompt()->request.reset();
  EXPECT_EQ(answer(app, {{"answer", "check_again"}}), "conflict: check_again; busy: Checking the game's mods...");
  EXPECT_FALSE(app.build.deploy.conflict_prompt());
  // Lets the check finish first, so that its result does not arrive among the prompts set up
  // below.
  ASSERT_TRUE(headless.pump_until_idle());

  // "Replace the mod?": CANCEL drops it, REPLACE builds (nothing ticked: the error status)
  app.build.deploy.stage = build::OverwritePrompt{red4::ArchiveTarget{red4::ArchiveTarget::Export{headless.scratch() / "out.archive"}}};
  EXPECT_EQ(answer(app, {{"answer", "cancel"}}), "overwrite: cancel; " + agent::status_reply_text(app));
  EXPECT_FALSE(app.build.deploy.overwrite_prompt());
  app.build.deploy.stage = build::OverwritePrompt{red4::ArchiveTarget{red4::ArchiveTarget::Export{headless.scratch() / "out.archive"}}};
  const std::string replaced = answer(app, {{"answer", "Replace"}});
  // The reason after this prefix is left open. The prompt is gone even though the build failed.
  EXPECT_TRUE(replaced.starts_with("overwrite: replace; error: Deploy failed: ")) << replaced;
  EXPECT_FALSE(app.build.deploy.overwrite_prompt());
  ASSERT_TRUE(headless.pump_until_idle());
}

TEST(DialogAnswer, AboutAndTheUpdatesWindow) {
  testkit::HeadlessApp headless(testkit::quiet_start_options());
  App& app = headless.app();
  // Has to exist before open_page is answered, as the test reads from it what was opened.
  testkit::RecordingOpener opener;
  windows::open_about(app.windows);
  EXPECT_EQ(answer(app, {{"answer", "open page"}, {"dialog", "help"}}),
            "help: open_page; " + agent::status_reply_text(app));
  // Opening the page leaves About open; closing it takes an answer of its own.
  EXPECT_TRUE(app.windows.about);
  EXPECT_EQ(opener.wait_arguments(), std::vector<std::string>{std::string(settings::project_page_url())});
  EXPECT_EQ(answer(app, {{"answer", "close"}}), "help: close; " + agent::status_reply_text(app));
  EXPECT_FALSE(app.windows.about || app.windows.updates);
  windows::open_updates(app.windows);
  EXPECT_EQ(answer(app, {{"answer", "CLOSE"}}), "help: close; " + agent::status_reply_text(app));
  EXPECT_FALSE(app.windows.about || app.windows.updates);
  // A second close is not silently accepted: with the window gone, the same answer is refused.
  EXPECT_EQ(answer(app, {{"answer", "close"}}), "refused: no dialog is open");
}

// The body windows' IMPORT and SAVE over the stand-in: an import of the skin fixture's mod,
// then the imported body's Edit Body window.
TEST(DialogAnswer, ImportAndEditBodyWindows) {
  testkit::HeadlessApp headless(testkit::quiet_start_options());
  App& app = headless.app();
  testkit::GameTree tree(false);
  const fs::path sources = tree.root() / "sources";
  ASSERT_TRUE(testkit::write_skin_fixtures(sources, 7));
  const std::string archive = (sources / testkit::kSkinFixtureArchive).string();

  (void)agent::run_tool(app, "import_body", {{"path", archive}});
  ASSERT_TRUE(app.windows.import_body);
  EXPECT_EQ(answer(app, {{"answer", "cancel"}, {"dialog", "import"}}), "import: cancel; " + agent::status_reply_text(app));
  EXPECT_FALSE(app.windows.import_body);

  (void)agent::run_tool(app, "import_body", {{"path", archive}});
  // The first import is the dialog's kind, the second the answer. The test neither ticks nor names
  // a row, and as the import needs a ticked row with a name, the window must have opened with
  // both.
  EXPECT_EQ(answer(app, {{"answer", "import"}}), "import: import; busy: Importing skin_body...");
  EXPECT_FALSE(app.windows.import_body);
  ASSERT_TRUE(headless.pump_until_idle());
  EXPECT_EQ(app.tasks.status.text, "Imported skin_body");
  // The Edit Body window is opened with nothing but the App, so the imported body has to be the
  // loaded one by now.
  ASSERT_TRUE(bodies::loaded_imported_body(app));

  bodies::open_edit_body(app);
  ASSERT_TRUE(app.windows.edit_body);
  // Two blanks count as no name. The refusal keeps the window and the untrimmed blanks, so the
  // test can fill in a name and answer again without reopening it.
  app.windows.edit_body->name = "  ";
  EXPECT_EQ(answer(app, {{"answer", "save"}}), "refused: the name cannot be empty");
  ASSERT_TRUE(app.windows.edit_body);
  EXPECT_EQ(app.windows.edit_body->name, "  ");
  app.windows.edit_body->name = "Renamed";
  // Saving takes effect within the answer: the reply already carries the final status, and the new
  // label is in the settings without a pump.
  EXPECT_EQ(answer(app, {{"answer", "Save"}, {"dialog", "edit"}}), "edit: save; Updated Renamed");
  EXPECT_FALSE(app.windows.edit_body);
  EXPECT_EQ(app.settings.imported_bodies.at(0).label, "Renamed");

  bodies::open_edit_body(app);
  EXPECT_EQ(answer(app, {{"answer", "cancel"}}), "edit: cancel; " + agent::status_reply_text(app));
  EXPECT_FALSE(app.windows.edit_body);
  EXPECT_TRUE(headless.pump_until_idle());
}

}  // namespace tvl::app::dialog_answers_test
