/*
 * Tests the updates window from its contents up to its drawn form. updates_window_body and
 * updates_button_row turn the updates state and a download into plain lists, which are compared
 * whole without drawing. carry_out_updates_actions applies the buttons' requests to the App, and
 * the dialog answers and the agents' tools reach the same operations by text. The last tests draw
 * real frames and press buttons. Workers run inline, but a check's result reaches the state only
 * after pump(), and a drawn widget changes only with the next frame.
 */
#include "app/updates/updates_window.h"

#include <gtest/gtest.h>

#include "app/shell/prompts/dialog_answers.h"
#include "app/shell/main_window/show_window.h"
#include "app/project/fingerprint.h"
#include "app/shell/show_windows.h"
#include "app/updates/tools.h"
#include "app/updates/update_badge.h"
#include "app/kit/windows/secondary.h"
#include "tests/app/updates/update_fixture.h"
#include "tests/gui/headless.h"
#include "testkit/lib/tool_replies.h"

namespace tvl::app::updates::updates_window_test {

using namespace update_fixture;
using Kind = UpdatesBodyItem::Kind;
using Role = UpdatesTextRole;
using R = UpdatesRequest;

// Equality with these covers the kind too, so an error shown as plain info would fail.
StatusMessage info(std::string text) { return {StatusKind::Info, std::move(text)}; }
StatusMessage error(std::string text) { return {StatusKind::Error, std::move(text)}; }

// Fields not named keep their defaults, so a comparison also fails when an item carries an
// unexpected fraction or space.
UpdatesBodyItem text(Role role, std::string words) { return {.kind = Kind::Text, .role = role, .text = std::move(words)}; }
UpdatesBodyItem space(float points) { return {.kind = Kind::Space, .space = points}; }

// Belongs to an available version with no download yet, a state that two of the tests below meet.
const std::string kNoDownloadLine =
    "Download & Install fetches the setup, checks it, closes Corvane, upgrades it and opens it again.";

// Leaves the state's own download unset: the functions under test take the download as a separate
// argument, which the tests pass beside this state.
update::UpdatesState state_with(std::optional<UpdateCheckResult> result, bool checking = false) {
  update::UpdatesState state;
  state.last_result = std::move(result);
  state.checking = checking;
  return state;
}

// [SECTION] The body and the row by state

TEST(UpdatesWindow, BeforeAnyCheckAndWhileChecking) {
  // With no result yet the check button sits in the body, so the row holds nothing but CLOSE.
  const update::UpdatesState none = state_with(std::nullopt);
  EXPECT_EQ(updates_window_body(none, std::nullopt),
            (std::vector<UpdatesBodyItem>{{.kind = Kind::CheckButton, .text = "CHECK FOR UPDATES"}}));
  EXPECT_EQ(updates_button_row(none, std::nullopt), (std::vector<UpdatesButton>{{"CLOSE", {}, false, R::Close}}));
  // whatever the previous result, a running check shows its row and CLOSE
  for (const auto& previous : {std::optional<UpdateCheckResult>{}, std::optional{available(sample_manifest())}}) {
    // Checking outranks an earlier result: an available version's notes and download button
    // disappear until the new answer is in.
    const update::UpdatesState checking = state_with(previous, true);
    EXPECT_EQ(updates_window_body(checking, std::nullopt),
              (std::vector<UpdatesBodyItem>{{.kind = Kind::Checking, .role = Role::Busy, .text = "Checking for updates..."}}));
    EXPECT_EQ(updates_button_row(checking, std::nullopt), (std::vector<UpdatesButton>{{"CLOSE", {}, false, R::Close}}));
  }
}

TEST(UpdatesWindow, TheResultsOfACheck) {
  // Each result is tried without a download. Up to date and failed offer another check under
  // different labels but with the same request; a build without an address gets no such button,
  // since checking again could not help.
  struct Case {
    const char* name;
    UpdateCheckResult result;
    std::vector<UpdatesBodyItem> body;
    std::vector<UpdatesButton> row;
  };
  const Case cases[] = {
      {"not configured",
       UpdateCheckResult{UpdateCheckResult::NotConfigured{}},
       {{.kind = Kind::WrappedText,
         .text = "This build has no update address, so it cannot check. Get new versions where you got this one."}},
       {{"CLOSE", {}, false, R::Close}}},
      {"up to date",
       up_to_date(),
       {text(Role::Ok, "You have the latest version.")},
       {{"CHECK AGAIN", {}, false, R::Check}, {"CLOSE", {}, false, R::Close}}},
      {"failed",
       failed("the manifest's signature is not valid"),
       {text(Role::Error, "Could not check: the manifest's signature is not valid"),
        text(Role::Hint, "Check your internet connection and try again.")},
       {{"TRY AGAIN", {}, false, R::Check}, {"CLOSE", {}, false, R::Close}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(updates_window_body(state_with(c.result), std::nullopt), c.body);
    EXPECT_EQ(updates_button_row(state_with(c.result), std::nullopt), c.row);
  }
}

TEST(UpdatesWindow, AnAvailableVersionByDownloadState) {
  // One result serves for all the cases, because the download alone decides what follows the
  // version's description and which buttons appear.
  const update::UpdatesState state = state_with(available(sample_manifest()));
  // The part common to all download states. The published time is cut to its date, and 12'345'678
  // bytes read as 12.3 MB, counted in millions.
  const std::vector<UpdatesBodyItem> head{
      text(Role::Busy, "Version 0.3.0 is available"),
      text(Role::Hint, "Published 2025-01-31, 12.3 MB"),
      space(6.0f),
      {.kind = Kind::NotesHeading, .text = "What's new"},
      {.kind = Kind::Notes, .text = "Faster refits."},
      space(8.0f),
  };
  // tail is what follows the common head; row is the complete button row.
  struct Case {
    const char* name;
    std::optional<UpdateDownload> download;
    std::vector<UpdatesBodyItem> tail;
    std::vector<UpdatesButton> row;
  };
  // A total of 0 must give a fraction of 0 and not a division by zero, and an unknown total gives
  // 0 as well. 1'250'000 bytes lie exactly between 1.2 and 1.3 and are expected as 1.2. TRY AGAIN
  // asks for a download here, whereas after a failed check the same label asks for a check.
  const Case cases[] = {
      {"no download",
       std::nullopt,
       {text(Role::Hint, kNoDownloadLine)},
       {{"DOWNLOAD & INSTALL", {}, true, R::Download},
        {"LATER", "Ask again another day", false, R::Close},
        {"SKIP THIS VERSION", "Don't mention this version again at start", false, R::Skip}}},
      {"running with a total",
       UpdateDownload{UpdateDownload::Running{3'000'000, 12'345'678}},
       {{.kind = Kind::Progress, .text = "3.0 of 12.3 MB", .fraction = 3'000'000.0f / 12'345'678.0f}},
       {{"CANCEL", {}, false, R::Cancel}, {"HIDE", "Keep downloading in the background", false, R::Close}}},
      {"running without a total",
       UpdateDownload{UpdateDownload::Running{1'250'000, std::nullopt}},
       {{.kind = Kind::Progress, .text = "1.2 MB", .fraction = 0.0f}},
       {{"CANCEL", {}, false, R::Cancel}, {"HIDE", "Keep downloading in the background", false, R::Close}}},
      {"running with a total of 0",
       UpdateDownload{UpdateDownload::Running{0, 0}},
       {{.kind = Kind::Progress, .text = "0.0 of 0.0 MB", .fraction = 0.0f}},
       {{"CANCEL", {}, false, R::Cancel}, {"HIDE", "Keep downloading in the background", false, R::Close}}},
      {"done",
       UpdateDownload{UpdateDownload::Done{"/x/Corvane-setup-0.3.0.exe"}},
       {text(Role::Ok, "Downloaded and checked."),
        text(Role::Plain,
             "Install closes Corvane, runs the setup and opens the new version. Your settings, slider sets and projects "
             "are kept.")},
       {{"INSTALL NOW", {}, true, R::Install}, {"LATER", "The download is kept for next time", false, R::Close}}},
      {"failed",
       UpdateDownload{UpdateDownload::Failed{"the download answered 404"}},
       {text(Role::Error, "Download failed: the download answered 404")},
       {{"TRY AGAIN", {}, false, R::Download}, {"LATER", {}, false, R::Close}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied for each case, so one case's tail does not end up in the next one's body.
    std::vector<UpdatesBodyItem> body = head;
    body.insert(body.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(updates_window_body(state, c.download), body);
    EXPECT_EQ(updates_button_row(state, c.download), c.row);
  }
}

TEST(UpdatesWindow, RequiredVersionsBlankNotesAndPublishedTexts) {
  update::Manifest manifest = sample_manifest();
  // Notes of nothing but white space count as none: the heading, the notes and the space before
  // them all drop out, and just the 8 point space remains.
  manifest.notes = " \n\t ";
  // Has no T to cut at, so the text is shown whole.
  manifest.published = "January 2025";
  // The second argument marks the update as required, which adds the warning line under the date.
  const update::UpdatesState state = state_with(available(manifest, true));
  EXPECT_EQ(updates_window_body(state, std::nullopt),
            (std::vector<UpdatesBodyItem>{
                text(Role::Busy, "Version 0.3.0 is available"),
                text(Role::Hint, "Published January 2025, 12.3 MB"),
                text(Role::Warning, "This update is required: your version is no longer supported."),
                space(8.0f),
                text(Role::Hint, kNoDownloadLine),
            }));
  EXPECT_EQ(decimal_megabytes(12'345'678), "12.3");
  EXPECT_EQ(decimal_megabytes(0), "0.0");
  // Rounded, not cut off: 0.999999 becomes 1.0.
  EXPECT_EQ(decimal_megabytes(999'999), "1.0");
  // Keeps what stands before the T, which for a lone T is an empty text.
  EXPECT_EQ(published_date("2025-01-31T12:00:00Z"), "2025-01-31");
  EXPECT_EQ(published_date("T"), "");
}

// [SECTION] The requests

TEST(UpdatesWindow, InstallNowWaitsForUnsavedChangesAndNeedsADownload) {
  // Three ways through the install request: nothing downloaded, unsaved changes, and no saved
  // baseline to compare with.
  UpdateFixture f;
  App& app = f.app();
  app.updates.last_result = available(sample_manifest());
  windows::open_updates(app.windows);
  // The request is refused through the status line, and the return value is false.
  EXPECT_FALSE(carry_out_updates_actions(app, {.install = true}));
  EXPECT_EQ(app.tasks.status, error("Download the update first"));

  // unsaved changes: the window closes and the prompt holds the install
  app.updates.download = UpdateDownload{UpdateDownload::Done{"/nowhere/Corvane-setup-0.3.0.exe"}};
  // One more than the current fingerprint can never equal it, so the project counts as changed
  // without any edit.
  app.project.saved_fingerprint = project::project_fingerprint(app) + 1;
  EXPECT_FALSE(carry_out_updates_actions(app, {.install = true}));
  EXPECT_FALSE(app.windows.about || app.windows.updates);
  EXPECT_EQ(app.project.held_action, UnsavedReason::InstallUpdate);
  // The file named above does not exist, which goes unnoticed here because the prompt comes before
  // the file check.
  EXPECT_TRUE(f.launches.empty());

  // no baseline (never saved or opened): straight to the install, which checks the file
  app.project.held_action.reset();
  // Without a saved fingerprint there is nothing to differ from, so no prompt is raised.
  app.project.saved_fingerprint.reset();
  carry_out_updates_actions(app, {.install = true});
  EXPECT_FALSE(app.project.held_action);
  // rfind from position 0 returning 0 means that the text starts with this prefix. The rest is
  // left open because it depends on why the missing file could not be checked.
  EXPECT_EQ(app.tasks.status.text.rfind("The downloaded update no longer checks out: ", 0), 0u) << app.tasks.status.text;
}

TEST(UpdatesWindow, RequestsRunInTheirOrderAndCloseLowersTheNotice) {
  UpdateFixture f;
  App& app = f.app();
  app.updates.last_result = available(sample_manifest());
  app.updates.notice = true;
  // Set by hand, with no worker behind it, so nothing reacts to the cancel and its bare effect can
  // be seen.
  app.updates.download = UpdateDownload{UpdateDownload::Running{1, 2}};
  // cancel only marks the running download; close lowers the notice and closes
  EXPECT_TRUE(carry_out_updates_actions(app, {.cancel = true, .close = true}));
  EXPECT_TRUE(app.updates.download_cancel->load());
  EXPECT_FALSE(app.updates.notice);
  // Still Running: a cancel raises the flag, and clearing the state is left to the worker's
  // answer.
  EXPECT_EQ(app.updates.download, (UpdateDownload{UpdateDownload::Running{1, 2}}));
  // a refused download start becomes the error status
  EXPECT_FALSE(carry_out_updates_actions(app, {.download = true}));
  // The state set above still stands, and it is what blocks the start.
  EXPECT_EQ(app.tasks.status, error("a download is already running"));
  // check has no minute rule of its own
  app.updates.download.reset();
  // The clock stands still between the two requests, so a minimum interval would have swallowed
  // the second. The pump in between ends the first check, since a running one would stop the next.
  carry_out_updates_actions(app, {.check = true});
  f.pump();
  carry_out_updates_actions(app, {.check = true});
  EXPECT_EQ(f.checks, 2);
}

// [SECTION] Answers

TEST(UpdatesWindow, AnswersThroughTheDialogTool) {
  UpdateFixture f;
  App& app = f.app();
  // Gives back the tool's result directly, so a refusal can be compared with std::unexpected.
  const auto answer = [&app](std::string words) {
    return answer_dialog_tool(app, Json{{"answer", std::move(words)}});
  };
  app.updates.last_result = available(sample_manifest());
  app.updates.notice = true;
  windows::open_updates(app.windows);

  // The button's label and its short form are both recognised, whatever the case of the letters,
  // and both refused: an agent may not install on the user's behalf.
  EXPECT_EQ(answer("Install now"),
            std::unexpected(std::string("installing an update closes and replaces the app: that button stays the user's")));
  EXPECT_EQ(answer("install"),
            std::unexpected(std::string("installing an update closes and replaces the app: that button stays the user's")));
  // An answer that belongs to the About dialog gets a refusal of its own, not the general list of
  // answers.
  EXPECT_EQ(answer("open_page"), std::unexpected(std::string("the updates dialog has no page to open")));
  EXPECT_EQ(answer("upgrade"), std::unexpected(std::string("`upgrade` is not an answer of the updates dialog; it takes "
                                                           "close, check, download, cancel, skip (install is the user's)")));
  // cancel without a download, and check while one runs, succeed and change nothing
  EXPECT_TRUE(answer("Cancel download"));
  // A flag left raised here would be a cancel request with no download to receive it.
  EXPECT_FALSE(app.updates.download_cancel->load());
  // Another word for close, and like the button it lowers the notice too.
  EXPECT_TRUE(answer("hide"));
  EXPECT_FALSE(app.windows.about || app.windows.updates);
  EXPECT_FALSE(app.updates.notice);

  windows::open_updates(app.windows);
  EXPECT_TRUE(answer("Skip this version"));
  // Skipping stores the offered version's number in the settings and closes the window.
  EXPECT_EQ(app.settings.update_skip_version, "0.3.0");
  EXPECT_FALSE(app.windows.about || app.windows.updates);

  // the About dialog keeps close and open_page; other answers go to the updates window's
  windows::open_about(app.windows);
  EXPECT_TRUE(answer("check"));
  EXPECT_EQ(f.checks, 1);
  // The check was carried out from the About dialog, which stays open.
  EXPECT_TRUE(app.windows.about);
  EXPECT_TRUE(answer("close"));
  EXPECT_FALSE(app.windows.about || app.windows.updates);

  // download's refusal is the answer's error, without a status
  windows::open_updates(app.windows);
  app.updates.last_result = up_to_date();
  app.tasks.status = info("Ready");
  // The same refusal through carry_out_updates_actions becomes an error status; here the caller
  // gets it as the return value, and the status must stay untouched.
  EXPECT_EQ(answer_updates_dialog(app, "download"), std::unexpected(std::string("no update to download; check first")));
  EXPECT_EQ(app.tasks.status, info("Ready"));
}

// [SECTION] Agents' tools

TEST(UpdatesWindow, TheCheckUpdatesToolAndShowWindow) {
  UpdateFixture f;
  App& app = f.app();
  // Relies on the tool being the first row; the assertion on its name stops the test if that order
  // changes.
  const agent::ToolRow& tool = tool_rows()[0];
  ASSERT_EQ(tool.name, "check_updates");

  f.answer = available(sample_manifest());
  // The fake check has already run inline, but its result is not applied yet, so the reply still
  // shows checking as true.
  const Json answer = Json::parse(testkit::reply_text(tool.handler(app, Json::object())));
  EXPECT_EQ(answer["started"], true);
  EXPECT_EQ(answer["updates"]["checking"], true);
  EXPECT_EQ(answer["note"], "poll get_state's updates until checking is false; result says what was found");
  // Collected in the order of the reply, so the comparison pins the order of the keys as well as
  // their names.
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"started", "updates", "note"}));
  // a second call while the check runs starts none
  ASSERT_TRUE(tool.handler(app, Json::object()));
  // The state says checking until the pump, and that alone keeps the second call from starting
  // another check.
  EXPECT_EQ(f.checks, 1);
  f.pump();

  // Needs the pump before it, which applies the available version. The sample address is not
  // served by this test, so only the start is checked and not how the download ends.
  EXPECT_EQ(testkit::reply_text(tool.handler(app, Json{{"download", true}})),
            "download started; poll get_state's updates.download until done or failed. Installing is the user's (Help "
            "> Check for Updates > INSTALL NOW).");
  // The first download's messages are still waiting, so its state is Running.
  EXPECT_EQ(testkit::refusal_text(tool.handler(app, Json{{"download", true}})), "a download is already running");
  f.pump();
  // a download thread that cannot start: its text is the error
  f.refuse_threads();
  // The start itself succeeds and leaves a Failed state; the tool has to turn that into a refusal,
  // or the agent would wait for a download that never ran.
  EXPECT_EQ(testkit::refusal_text(tool.handler(app, Json{{"download", true}})),
            "could not start the download: Resource temporarily unavailable");
  f.use_inline_threads();

  // show_window: open checks (under the window's rules), close leaves the notice
  app.updates.notice = true;
  // Opening the window checks under a time rule, so the clock moves two minutes on, from 1000 to
  // 1120 seconds.
  f.clock_seconds += 120.0;
  app.updates.download.reset();
  ASSERT_TRUE(main_window::show_window_tool(app, Json{{"window", "updates"}}));
  EXPECT_TRUE(app.windows.updates);
  EXPECT_EQ(f.checks, 2);
  // Raised again so that the close below starts from a known value. Closing through this tool
  // leaves the notice up, unlike the window's own CLOSE.
  app.updates.notice = true;
  ASSERT_TRUE(main_window::show_window_tool(app, Json{{"window", "updates"}, {"open", false}}));
  EXPECT_FALSE(app.windows.about || app.windows.updates);
  EXPECT_TRUE(app.updates.notice);
}

// [SECTION] Drawn

struct Drawn : UpdateFixture {
  // The fixture's App together with a headless window that draws it. The base is built first, so
  // the App exists before the window.
  gui::testing::HeadlessWindow window{{1400.0f, 900.0f}};
  // Draws the App's windows once. The widgets that find() reports come from such a frame, so a
  // change in the App is not seen until the next call.
  void frame() {
    window.frame([&] { tvl::app::show_windows(app()); });
  }
  // Presses a button by its label through the accessibility queue. The button must be in the last
  // drawn frame, because its id is taken from there. The request waits in the queue until a frame
  // handles it; the second frame shows what the press changed. A missing label ends this function
  // alone, not the calling test.
  void click(std::string_view label) {
    const gui::WidgetRow* row = window.find(label, "button");
    ASSERT_NE(row, nullptr) << label;
    window.context().recorder().queue_request({row->id, gui::AccessAction::Click, 0.0});
    frame();
    frame();
  }
};

TEST(UpdatesWindow, TheDrawnWindowPressesItsButtons) {
  Drawn d;
  App& app = d.app();
  windows::open_updates(app.windows);
  d.answer = available(sample_manifest());
  d.frame();
  ASSERT_NE(d.window.find("CHECK FOR UPDATES", "button"), nullptr);
  d.click("CHECK FOR UPDATES");
  // Counted before the pump, since the inline worker runs during the click.
  EXPECT_EQ(d.checks, 1);
  d.pump();
  // The pump changes the state but draws nothing, so the new buttons need a frame before they can
  // be found.
  d.frame();
  EXPECT_NE(d.window.find("DOWNLOAD & INSTALL", "button"), nullptr);
  EXPECT_NE(d.window.find("LATER", "button"), nullptr);
  d.click("SKIP THIS VERSION");
  EXPECT_FALSE(app.windows.about || app.windows.updates);
  EXPECT_EQ(app.settings.update_skip_version, "0.3.0");
}

// The badge hangs on the notice, which an automatic check raises and a manual one does not, as a
// user who asked already sees the answer in the window.
TEST(UpdatesWindow, TheBadgeShowsAfterAnAutomaticCheckAndOpensTheWindow) {
  UpdateFixture f;
  App& app = f.app();
  gui::testing::HeadlessWindow window{{1400.0f, 900.0f}};
  const auto draw = [&] { window.frame([&] { draw_update_badge(app); }); };
  // Manual, so the available version must not bring up a badge.
  f.check_and_apply(available(sample_manifest()), false);
  draw();
  EXPECT_EQ(window.find("Update available", "button"), nullptr);
  EXPECT_FALSE(update_badge_text(app));
  // The same result from an automatic check; only the origin of the check differs.
  f.check_and_apply(available(sample_manifest()), true);
  EXPECT_EQ(update_badge_text(app), "UPDATE v0.3.0 AVAILABLE");
  EXPECT_GT(update_badge_width(app), 12.0f);
  window.frame([&] { draw_update_badge(app); });
  const gui::WidgetRow* badge = window.find("Update available", "button");
  // Fatal, because the next line reads the row's id.
  ASSERT_NE(badge, nullptr);
  window.context().recorder().queue_request({badge->id, gui::AccessAction::Click, 0.0});
  // Handles the queued click: the window opens and the notice is lowered.
  draw();
  EXPECT_TRUE(app.windows.updates);
  EXPECT_FALSE(app.updates.notice);
  // Needs a frame of its own, because the badge was still up when the previous one began.
  draw();
  EXPECT_EQ(window.find("Update available", "button"), nullptr);
  // With no notice the badge takes up no width at all, not even its padding.
  EXPECT_EQ(update_badge_width(app), 0.0f);
}

}  // namespace tvl::app::updates::updates_window_test
