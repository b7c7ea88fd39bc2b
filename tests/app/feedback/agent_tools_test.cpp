// The agents' way into Send Feedback through the tool dispatcher: send_feedback, the window's
// answers through answer_dialog, show_window's feedback rows and help_action.
#include "app/feedback/agent_tools.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/kit/agent/dispatcher.h"
#include "app/feedback/actions.h"
#include "app/kit/settings/guide.h"
#include "app/shell/state_snapshot.h"
#include "app/base/status.h"
#include "testkit/lib/recording_opener.h"
#include "testkit/lib/tool_replies.h"
#include "tests/app/feedback/feedback_app.h"

namespace tvl::app::feedback_window::agent_tools_test {

namespace fs = std::filesystem;
using fixture::FeedbackApp;

// The placeholder takes the endpoint's URL. The reply is given while the send still runs or waits,
// so it names the get_state path an agent has to poll for the outcome.
constexpr std::string_view kSending = "sending to {}; poll get_state until feedback.state.state is sent or failed";

// Goes through the dispatcher, not straight to the tool's function, so argument handling and error
// wrapping are tested too. A failed call comes back as text starting with "refused: ", which lets
// one string comparison cover both outcomes.
std::string tool(FeedbackApp& t, std::string_view name, const Json& arguments) {
  return testkit::reply_text(agent::run_tool(t.app(), name, arguments));
}
// The doubled prefix is deliberate in the expected text: the first "refused: " is put before every
// failed call's error, as the other tests here show, and the second belongs to the tool's own
// message.
std::string refusal_for_remote() {
  return fmt::format(
      "refused: refused: the feedback endpoint is {}, not a local test server. Agents never send real reports; start "
      "the Worker's local server and run the app with TVL_FEEDBACK_URL=http://127.0.0.1:<port>/v1/report, or pass "
      "send: false to only fill the form",
      fixture::kRemoteEndpoint);
}

// [SECTION] send_feedback

TEST(SendFeedbackTool, ARemoteEndpointRefusesASendBeforeAnythingIsTouchedAndSendFalseOnlyFills) {
  FeedbackApp t;
  t.remote_endpoint();
  // All three argument sets count as a send: `send` left out, the text "false", and a real true.
  // Only the boolean false turns sending off, so a mistyped argument ends in the refusal and not
  // in a silent fill.
  for (const Json& arguments : {Json::object(), Json{{"send", "false"}}, Json{{"send", true}, {"title", "x"}}}) {
    EXPECT_EQ(tool(t, "send_feedback", arguments), refusal_for_remote()) << arguments;
    // No window and no form exist after the refusal, so the endpoint check has to come before the
    // form is opened or a title is applied.
    EXPECT_FALSE(t.app().windows.feedback.has_value());
    EXPECT_FALSE(t.app().feedback.form);
  }
  // The same remote endpoint is accepted once `send` is the boolean false, because filling
  // contacts no server.
  EXPECT_EQ(tool(t, "send_feedback", Json{{"send", false}, {"title", "Crash"}}),
            "form filled; nothing sent (get_state's feedback shows it)");
  EXPECT_TRUE(t.app().windows.feedback.has_value());
  ASSERT_TRUE(t.app().feedback.form);
  EXPECT_EQ(t.form().title, "Crash");
  EXPECT_TRUE(t.form().screenshot_requested_at);
  // Opening the form asked the host for one capture. Nothing delivers it in this test, which is
  // why the request time above is still set.
  EXPECT_EQ(t.ctx->screenshots.size(), 1u);
}

// The arguments are applied in a fixed order with `kind` before `title`, and the first bad one
// ends the call. What was applied before it is not rolled back.
TEST(SendFeedbackTool, FillsInOrderAndStopsAtAnUnknownKind) {
  FeedbackApp t;
  t.remote_endpoint();
  open_feedback_window(t.app());
  // Plants a failed send, so the checks below can tell whether the tool resets the state before it
  // looks at the arguments.
  t.form().state = feedback::FeedbackSendError{feedback::FeedbackSendError::Offline{"down"}};
  EXPECT_EQ(tool(t, "send_feedback", Json{{"send", false}, {"kind", "feature"}, {"title", "never"}}),
            "refused: `feature` is not a kind: bug, idea or other");
  EXPECT_TRUE(std::holds_alternative<feedback::FeedbackEditing>(t.form().state)) << "the failed state was reset first";
  EXPECT_TRUE(t.form().title.empty()) << "no later argument applied";

  // Only `kind` is trimmed and matched without regard to case: " IDEA " becomes Idea. The free
  // texts keep their spaces, and `include_system` given as text is ignored, so it keeps its
  // default of true.
  const Json arguments{{"send", false},           {"kind", " IDEA "},         {"title", "  Title  "},
                       {"description", " Desc "}, {"contact", " me@x "},      {"include_screenshot", false},
                       {"include_log", false},    {"include_system", "false"}};
  EXPECT_EQ(tool(t, "send_feedback", arguments), "form filled; nothing sent (get_state's feedback shows it)");
  EXPECT_EQ(t.form().kind, feedback::FeedbackKind::Idea);
  EXPECT_EQ(t.form().title, "  Title  ") << "as given";
  EXPECT_EQ(t.form().description, " Desc ");
  EXPECT_EQ(t.form().contact, " me@x ");
  EXPECT_FALSE(t.form().include_screenshot);
  EXPECT_FALSE(t.form().include_log);
  EXPECT_TRUE(t.form().include_system) << "a text is no boolean";
}

// An `images` array replaces the attached list and does not add to it. Files load one by one, and
// those loaded before a failure stay attached.
TEST(SendFeedbackTool, ImagesReplaceTheAttachedOnesAndAMissingFileFailsWithTheLoadersText) {
  FeedbackApp t;
  t.remote_endpoint();
  const fs::path good = fixture::png_file(t.headless.scratch() / "good.png");
  const fs::path old = fixture::png_file(t.headless.scratch() / "old.png");
  EXPECT_EQ(tool(t, "send_feedback", Json{{"send", false}, {"images", Json::array({old.string()})}}),
            "form filled; nothing sent (get_state's feedback shows it)");
  ASSERT_EQ(t.form().images.size(), 1u);
  const std::string missing = (t.headless.scratch() / "missing.png").string();
  // Three entries, three outcomes: good.png is attached in place of old.png, the number 7 is
  // skipped without an error, and the missing file ends the call. One image is left, and the error
  // shows only the file's name, not its folder.
  EXPECT_EQ(tool(t, "send_feedback", Json{{"send", false}, {"images", Json::array({good.string(), 7, missing})}}),
            "refused: missing.png: No such file or directory (os error 2)");
  ASSERT_EQ(t.form().images.size(), 1u);
  EXPECT_EQ(t.form().images[0].name, "good.png");
  // A load failure is also written to the form's note, where the window's user can see it, unlike
  // the missing title refused in the next test.
  EXPECT_EQ(t.form().note, "missing.png: No such file or directory (os error 2)");
  // An empty array is a real value: it removes the attached images, and the note of the earlier
  // failure goes with them.
  EXPECT_EQ(tool(t, "send_feedback", Json{{"send", false}, {"images", Json::array()}}),
            "form filled; nothing sent (get_state's feedback shows it)");
  EXPECT_TRUE(t.form().images.empty());
  EXPECT_FALSE(t.form().note);
}

TEST(SendFeedbackTool, SendsToALoopbackEndpointAfterTheCaptureAndRefusesWhileSending) {
  FeedbackApp t;
  t.serve();
  // With no title the call is refused, but the form has been opened by then; the next line could
  // not read it otherwise. The capture requested by that opening is still pending when the second
  // call comes.
  EXPECT_EQ(tool(t, "send_feedback", Json::object()), "refused: Give the report a title");
  EXPECT_FALSE(t.form().note) << "the tool's refusals stay out of the note";
  // The checks pass, yet the send cannot start before the screenshot arrives. The tool gives its
  // normal sending reply, and the form only remembers the wish in `send_when_ready`.
  EXPECT_EQ(tool(t, "send_feedback", Json{{"title", "Crash"}, {"description", "It broke."}}),
            fmt::format(fmt::runtime(kSending), t.endpoint));
  EXPECT_TRUE(t.form().send_when_ready) << "waiting_for_screenshot";
  const Json state = Json::parse(tool(t, "get_state", Json::object()));
  EXPECT_EQ(state["feedback"]["state"]["state"], "waiting_for_screenshot");

  const std::string before = t.form().title;
  // A send that is still waiting for its screenshot counts as being sent. The refusal comes before
  // any argument is applied, so the title of the waiting report cannot change under it.
  EXPECT_EQ(tool(t, "send_feedback", Json{{"title", "changed"}}), "refused: a report is already being sent");
  EXPECT_EQ(t.form().title, before);
  // Delivering the picture sets off the rest: it is encoded, applied to the form, and the waiting
  // send starts. Pumping is needed because the results reach the form as job messages.
  ASSERT_TRUE(t.deliver_screenshot(64, 36));
  ASSERT_TRUE(t.pump_until([&] { return std::holds_alternative<feedback::SentReport>(t.form().state); }));
  // Exactly one report arrived, so the refused call did not queue a second one.
  EXPECT_EQ(t.received().size(), 1u);
}

// [SECTION] The window's answers

TEST(FeedbackAnswers, WordsAsTheToolNormalisesThem) {
  FeedbackApp t;
  t.serve();
  // Without an open window the word is not even looked at; the same word is accepted further down.
  EXPECT_EQ(tool(t, "answer_dialog", Json{{"answer", "send"}}), "refused: no dialog is open");
  open_feedback_window(t.app());
  t.fill();
  // Lets the send start at once. `wait_for_send` only watches for the sending state, so with a
  // send still waiting for its capture it would return immediately and the report would not be
  // sent yet.
  t.form().include_screenshot = false;
  // A known status text, because the reply to an accepted answer ends with the current status
  // line.
  t.app().tasks.status = status_info("Ready");
  // Words are matched whole: "sending" is not taken for "send".
  EXPECT_EQ(tool(t, "answer_dialog", Json{{"answer", "sending"}}),
            "refused: `sending` is not an answer of the feedback window; it takes send, cancel, try_again, close and new");
  // Saving has a refusal of its own, as the file dialog it opens needs an answer queued
  // beforehand. "Save Report" below gets the same text, so both spellings lead to one answer.
  EXPECT_EQ(tool(t, "answer_dialog", Json{{"answer", "save"}}),
            "refused: SAVE REPORT opens a file dialog: queue its answer with ui_file_dialog and ui_click `SAVE REPORT...`");
  EXPECT_EQ(tool(t, "answer_dialog", Json{{"answer", "Save Report"}}),
            "refused: SAVE REPORT opens a file dialog: queue its answer with ui_file_dialog and ui_click `SAVE REPORT...`");
  // "Send" is lowered to "send" in the reply. The status is still "Ready" because the outcome is
  // applied only when messages are pumped, in the wait that follows.
  EXPECT_EQ(tool(t, "answer_dialog", Json{{"answer", "Send"}, {"dialog", "feedback"}}), "feedback: send; Ready");
  ASSERT_TRUE(t.wait_for_send());
  ASSERT_TRUE(std::holds_alternative<feedback::SentReport>(t.form().state));
  // "try again" reaches the window as try_again: the send checks answer it
  t.form().title.clear();
  EXPECT_EQ(tool(t, "answer_dialog", Json{{"answer", "try again"}}), "refused: Give the report a title");
}

// Calls the answer function directly, without the dispatcher: nullopt means the answer was taken,
// and a value would be the refusal's text.
TEST(FeedbackAnswers, CancelCloseAndNew) {
  FeedbackApp t;
  EXPECT_EQ(answer_feedback_dialog(t.app(), "cancel"), std::nullopt) << "no form: nothing, no refusal";
  open_feedback_window(t.app());
  // The serial identifies a form, so comparing it later tells a kept draft from a new form with
  // the same contents.
  const uint64_t draft = t.form().serial;
  t.form().send_when_ready = true;
  EXPECT_EQ(answer_feedback_dialog(t.app(), "cancel"), std::nullopt);
  EXPECT_FALSE(t.form().send_when_ready);
  // Cancel does both: it drops a send that is still waiting and raises the flag that is shared
  // with a running one.
  EXPECT_TRUE(*t.form().cancel_flag);

  EXPECT_EQ(answer_feedback_dialog(t.app(), "close"), std::nullopt);
  EXPECT_FALSE(t.app().windows.feedback.has_value());
  EXPECT_EQ(t.form().serial, draft) << "a draft is kept";
  open_feedback_window(t.app());
  // Closing treats the two states differently: the draft above survived with its serial, while a
  // form whose report was sent is discarded.
  t.form().state = feedback::SentReport{"r-1", 7};
  EXPECT_EQ(answer_feedback_dialog(t.app(), "close"), std::nullopt);
  EXPECT_FALSE(t.app().feedback.form) << "a sent report is dropped";

  open_feedback_window(t.app());
  t.form().title = "old";
  // Both words do the same. The serial and the request count are read inside the loop, so the
  // second pass is measured against the form that the first one made.
  for (const char* word : {"new", "send_another"}) {
    const uint64_t before = t.form().serial;
    const size_t requests = t.ctx->screenshots.size();
    EXPECT_EQ(answer_feedback_dialog(t.app(), word), std::nullopt);
    EXPECT_NE(t.form().serial, before) << word;
    EXPECT_TRUE(t.form().title.empty());
    EXPECT_TRUE(t.form().system.is_object()) << "the context refreshed";
    EXPECT_EQ(t.ctx->screenshots.size(), requests + 1) << "a new screenshot asked for";
  }
}

// [SECTION] show_window and help_action

TEST(FeedbackWindowTools, ShowWindowAndHelpActionOpenAndCloseTheWindow) {
  FeedbackApp t;
  // The window flag and the form are set during the call itself; only the drawing waits for the
  // next frame, so the checks need no pumping.
  EXPECT_EQ(tool(t, "help_action", Json{{"action", "send_feedback"}}),
            "Send Feedback window opened (window `feedback`); it appears on the next frame and captures the main "
            "window");
  EXPECT_TRUE(t.app().windows.feedback.has_value());
  ASSERT_TRUE(t.app().feedback.form);
  t.form().state = feedback::SentReport{"r-1", 7};
  // Closing through show_window follows the same rule as the window's own close answer: the sent
  // form is dropped.
  EXPECT_EQ(tool(t, "show_window", Json{{"window", "feedback"}, {"open", false}}),
            "feedback window closed; it goes on the next frame");
  EXPECT_FALSE(t.app().windows.feedback.has_value());
  EXPECT_FALSE(t.app().feedback.form) << "closed after a send: the next opening is a fresh form";
  // `open` is left out here, which means open.
  EXPECT_EQ(tool(t, "show_window", Json{{"window", "feedback"}}), "feedback window opened; it appears on the next frame");
  EXPECT_TRUE(t.app().windows.feedback.has_value());
  ASSERT_TRUE(t.app().feedback.form);
  EXPECT_TRUE(std::holds_alternative<feedback::FeedbackEditing>(t.form().state));
}

TEST(HelpAction, DocumentationWritesTheGuideAndOpensItsPage) {
  FeedbackApp t;
  testkit::RecordingOpener opener;
  // The reply repeats the status line after its own text, so opening the guide must leave this
  // status as it is.
  t.app().tasks.status = status_info("Loaded Curvy");
  EXPECT_EQ(tool(t, "help_action", Json{{"action", "documentation"}}), "opened in the browser; Loaded Curvy");
  const auto arguments = opener.wait_arguments();
  ASSERT_TRUE(arguments);
  // The opener gets one argument, the page's path, compared as a whole vector so that an extra
  // argument would fail too.
  EXPECT_EQ(*arguments, std::vector<std::string>{(settings::docs_folder() / "index.html").string()});
  EXPECT_TRUE(fs::is_regular_file(settings::docs_folder() / "index.html"));
}

// The guide is written before an opener is looked for, so a failed opening still leaves a readable
// page, and the error tells the user its path.
TEST(HelpAction, DocumentationWithoutADesktopOpenerIsTheCallsErrorAndTheStatusLines) {
  FeedbackApp t;
  // a PATH that holds no xdg-open and no gdbus
  const testkit::TempFolder empty("corvane-no-opener");
  // Declared after the empty folder and therefore undone before that folder is destroyed.
  testkit::EnvOverride path("PATH", empty.path().c_str());
  const std::string page = (settings::docs_folder() / "index.html").string();
  const std::string expected = fmt::format(
      "Could not open the documentation: no program to open it is installed (xdg-open or gdbus). The guide is at {}",
      page);
  // One text serves twice: as the call's error behind the "refused: " prefix, and unprefixed as
  // the error in the status line.
  EXPECT_EQ(tool(t, "help_action", Json{{"action", "documentation"}}), "refused: " + expected);
  EXPECT_EQ(t.app().tasks.status, (StatusMessage{StatusKind::Error, expected}));
  EXPECT_TRUE(fs::is_regular_file(page)) << "the guide is written; only the opener is missing";
}

TEST(HelpAction, OtherActionsAreRefusedAndChangeNothing) {
  FeedbackApp t;
  // Action names must match exactly, with no trimming or case folding, unlike the `kind` of
  // send_feedback. A value that is not text gets the same refusal as a missing one.
  const struct {
    Json arguments;
    std::string refusal;
  } cases[] = {
      {Json{{"action", "Send_feedback"}}, "unknown help action `Send_feedback`"},
      {Json{{"action", "Documentation"}}, "unknown help action `Documentation`"},
      {Json{{"action", "documentation "}}, "unknown help action `documentation `"},
      {Json::object(), "missing string argument `action`"},
      {Json{{"action", true}}, "missing string argument `action`"},
  };
  for (const auto& c : cases) {
    // Comparing the whole state dump before and after catches a change in any part that get_state
    // reports, without listing fields.
    const std::string before = dump_compact(agent::get_state_json(t.app()));
    EXPECT_EQ(tool(t, "help_action", c.arguments), "refused: " + c.refusal) << c.arguments;
    EXPECT_EQ(dump_compact(agent::get_state_json(t.app())), before) << c.arguments;
  }
  // The documentation action writes this folder, so its absence after the loop shows that none of
  // the refused calls got that far.
  EXPECT_FALSE(fs::exists(settings::docs_folder()));
}

}  // namespace tvl::app::feedback_window::agent_tools_test
