// The Send Feedback window's actions on a headless App: the send checks (the agents' loopback
// rule first), waiting for the screenshot and giving it up, cancel, try again, the upload's
// progress, the access key, images, saving the report, opening and closing, and the two
// faults: an outcome of a replaced form, and a worker that cannot start.
#include "app/feedback/actions.h"
#include "app/feedback/results.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

#include "app/base/status.h"
#include "app/kit/windows/file_dialog.h"
#include "feedback/send.h"
#include "testkit/lib/fake_native_dialog.h"
#include "testkit/lib/log_capture.h"
#include "tests/app/feedback/feedback_app.h"

namespace tvl::app::feedback_window::actions_test {

namespace fs = std::filesystem;
using fixture::FeedbackApp;
using Action = FeedbackAction;

// The form's state is a variant, so at most one of these four helpers answers yes for a form at a
// time.
bool is_sending(const feedback::FeedbackForm& form) {
  return std::holds_alternative<feedback::FeedbackSending>(form.state);
}
bool is_editing(const feedback::FeedbackForm& form) {
  return std::holds_alternative<feedback::FeedbackEditing>(form.state);
}
// Points into the form's own state, or is null in another state. Ask again after each action or
// pump, as a change of state leaves the old pointer dangling.
const feedback::SentReport* receipt_of(const feedback::FeedbackForm& form) {
  return std::get_if<feedback::SentReport>(&form.state);
}
const feedback::FeedbackSendError* error_of(const feedback::FeedbackForm& form) {
  return std::get_if<feedback::FeedbackSendError>(&form.state);
}
// Looks for the part's file name in the raw multipart body, so the image itself is not examined.
bool has_screenshot_part(const std::string& body) {
  return body.find("filename=\"screenshot.png\"") != std::string::npos;
}

// [SECTION] The send checks

TEST(SendChecks, AnAgentsSendToARemoteEndpointIsRefusedUntouchedWhileTheUsersProceeds) {
  FeedbackApp t;
  t.remote_endpoint();
  open_feedback_window(t.app());
  t.fill();
  // Without this the user's send further down would wait for the capture instead of starting at
  // once.
  t.form().include_screenshot = false;
  // A marker that no refresh would produce: a refreshed context is a JSON object, so a string
  // still here proves that the refused send stopped before gathering it.
  t.form().system = Json("as it was");

  // The last argument says whether an agent asked for the action. The refusal puts its reason into
  // the note and leaves the form in editing.
  EXPECT_FALSE(handle_feedback_action(t.app(), {Action::Send{}}, true));
  EXPECT_EQ(t.form().note, fmt::format("agents may only send feedback to a local test server; the endpoint is {} (set "
                                       "TVL_FEEDBACK_URL to a 127.0.0.1 address)",
                                       fixture::kRemoteEndpoint));
  EXPECT_EQ(t.form().system, Json("as it was")) << "the report context is not refreshed";
  EXPECT_TRUE(is_editing(t.form()));

  // The same form and endpoint, now as the user: the agents' rule no longer applies, the old note
  // goes and the send begins.
  handle_feedback_action(t.app(), {Action::Send{}}, false);
  EXPECT_TRUE(t.form().system.is_object()) << "the user's send refreshes the context";
  EXPECT_FALSE(t.form().note);
  EXPECT_TRUE(is_sending(t.form()));
  // the sender itself refuses plain http to a remote host, so nothing leaves the machine
  ASSERT_TRUE(t.wait_for_send());
  ASSERT_NE(error_of(t.form()), nullptr);
  EXPECT_EQ(feedback::feedback_error_kind(*error_of(t.form())), "invalid");
  EXPECT_TRUE(t.app().tasks.status.text.starts_with("Feedback not sent: ")) << t.app().tasks.status.text;
  EXPECT_EQ(t.app().tasks.status.kind, StatusKind::Error);
}

TEST(SendChecks, RefusalsGoToTheNoteAndLeaveTheRestOfTheForm) {
  FeedbackApp t;
  t.serve();
  // Called directly, the check returns the reason as its result, as there is no form yet whose
  // note could carry it.
  EXPECT_EQ(check_and_send_feedback(t.app(), false), "the Send Feedback window is not open");
  open_feedback_window(t.app());
  // The form is still blank, and the title check comes before any waiting, so send_when_ready
  // stays unset.
  handle_feedback_action(t.app(), {Action::Send{}}, false);
  EXPECT_EQ(t.form().note, "Give the report a title");
  EXPECT_FALSE(t.form().send_when_ready);

  // waiting for the capture, and then sending: a second SEND is refused both times
  t.fill();
  handle_feedback_action(t.app(), {Action::Send{}}, false);
  // Opening the window asked for a capture that nobody has answered, so the send is only
  // remembered and the form remains in editing.
  ASSERT_TRUE(t.form().send_when_ready);
  EXPECT_FALSE(t.form().note);
  handle_feedback_action(t.app(), {Action::Send{}}, false);
  EXPECT_EQ(t.form().note, "a report is already being sent");
  EXPECT_TRUE(t.form().send_when_ready);
  // Drops the waiting send, so that the second half of the test starts from a form that is neither
  // waiting nor sending.
  handle_feedback_action(t.app(), {Action::CancelSend{}}, false);
  // Keeps each worker from running until release() is called with its index, which holds the form
  // in the sending state for as long as the test needs.
  fixture::HeldWorkers workers;
  // Starts the worker directly, without waiting for the capture that is still open.
  start_feedback_send_with(t.app(), workers.spawner());
  // Both refusals have the same text. Clearing the note makes sure the next check sees a new
  // refusal and not the earlier one.
  t.form().note.reset();
  handle_feedback_action(t.app(), {Action::Send{}}, false);
  EXPECT_EQ(t.form().note, "a report is already being sent");
  // The refused SEND started no second worker, and after the release the server gets exactly one
  // report.
  EXPECT_EQ(workers.held.size(), 1u);
  workers.release(0);
  ASSERT_TRUE(t.wait_for_send());
  EXPECT_EQ(t.received().size(), 1u);
}

// [SECTION] Waiting for the screenshot

TEST(Sending, WaitsForTheCaptureUntilItIsAnsweredOrGivenUpAfterMoreThanThreeSeconds) {
  // Each round uses a fresh app. In one the picture arrives after 2 s, within the limit; in the
  // other the clock moves 3 s and then 1 ms more, and only the second step passes the limit.
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "given up");
    FeedbackApp t;
    t.serve();
    open_feedback_window(t.app());
    t.fill();
    handle_feedback_action(t.app(), {Action::Send{}}, false);
    EXPECT_TRUE(t.form().send_when_ready);
    EXPECT_TRUE(is_editing(t.form()));
    if (answered) {
      t.seconds += 2.0;
      ASSERT_TRUE(t.deliver_screenshot(64, 36));
      // Delivering the picture is not the end of it: it is encoded by a worker, and the waiting
      // send starts once the result has been pumped into the form.
      ASSERT_TRUE(t.pump_until([&] { return !t.form().send_when_ready; }));
      EXPECT_TRUE(t.form().screenshot);
      // Checked as "not editing" so that it holds whether the send is still running or has already
      // ended.
      EXPECT_FALSE(is_editing(t.form())) << "the send started";
    } else {
      t.seconds += 3.0;
      // The fake clock does nothing by itself; the tick compares it with the time of the request.
      feedback_tick(t.app());
      EXPECT_TRUE(t.form().send_when_ready) << "exactly 3 s is not given up";
      EXPECT_FALSE(t.form().screenshot_error);
      t.seconds += 0.001;
      feedback_tick(t.app());
      EXPECT_FALSE(t.form().send_when_ready);
      // Clearing the request time ends the capture, and the report then goes out without a picture
      // instead of failing.
      EXPECT_FALSE(t.form().screenshot_requested_at);
      EXPECT_EQ(t.form().screenshot_error, "the main window did not draw (minimized?)");
      EXPECT_TRUE(is_sending(t.form()));
    }
    ASSERT_TRUE(t.wait_for_send());
    ASSERT_NE(receipt_of(t.form()), nullptr);
    EXPECT_EQ(t.app().tasks.status, status_info("Thanks! Report #r-1 sent"));
    const std::vector<std::string> bodies = t.received();
    ASSERT_EQ(bodies.size(), 1u);
    // The report arrives in both rounds; only the answered one carries the screenshot part.
    EXPECT_EQ(has_screenshot_part(bodies[0]), answered);
  }
}

TEST(Sending, GoesAtOnceWhenTheScreenshotIsExcludedOrAlreadyThere) {
  // In both rounds a capture is still open when SEND is pressed. It is not waited for, either
  // because the screenshot is excluded or because an earlier one is already in the form.
  for (const bool excluded : {true, false}) {
    FeedbackApp t;
    t.serve();
    open_feedback_window(t.app());
    if (!excluded) {
      ASSERT_TRUE(t.deliver_and_apply_screenshot(64, 36));
      request_feedback_screenshot(t.app());  // a new capture under way, an old screenshot kept
    }
    t.form().include_screenshot = !excluded;
    t.fill();
    handle_feedback_action(t.app(), {Action::Send{}}, false);
    EXPECT_FALSE(t.form().send_when_ready) << excluded;
    EXPECT_TRUE(is_sending(t.form())) << excluded;
    ASSERT_TRUE(t.wait_for_send());
    ASSERT_EQ(t.received().size(), 1u);
    // With a new capture still unanswered, the part that is sent can only be the earlier
    // screenshot.
    EXPECT_EQ(has_screenshot_part(t.received()[0]), !excluded);
  }
}

// [SECTION] Cancel and try again

TEST(Sending, CancelWhileWaitingForTheScreenshotSendsNothing) {
  FeedbackApp t;
  t.serve();
  open_feedback_window(t.app());
  t.fill();
  handle_feedback_action(t.app(), {Action::Send{}}, false);
  ASSERT_TRUE(t.form().send_when_ready);
  handle_feedback_action(t.app(), {Action::CancelSend{}}, false);
  EXPECT_FALSE(t.form().send_when_ready);
  EXPECT_TRUE(is_editing(t.form()));
  // The late picture is still taken into the form. Had the waiting flag survived the cancel, its
  // arrival would have started the send.
  ASSERT_TRUE(t.deliver_and_apply_screenshot(64, 36));
  EXPECT_TRUE(is_editing(t.form()));
  EXPECT_TRUE(t.received().empty());
}

TEST(Sending, CancelWhileSendingEndsInEditingWithoutAStatusAndTheNextSendResetsTheFlag) {
  FeedbackApp t;
  t.serve();
  open_feedback_window(t.app());
  t.fill();
  t.form().include_screenshot = false;
  // An unrelated status put there as a marker: a cancelled send must not replace it with a success
  // or an error.
  t.app().tasks.status = status_info("Loaded Curvy");
  fixture::HeldWorkers workers;
  start_feedback_send_with(t.app(), workers.spawner());
  ASSERT_TRUE(is_sending(t.form()));
  // The worker is still held back, so the cancel request is in place before the sender runs.
  // Cancelling only asks; the state changes when the worker's outcome arrives.
  handle_feedback_action(t.app(), {Action::CancelSend{}}, false);
  EXPECT_TRUE(is_sending(t.form())) << "the send ends when the sender notices";
  workers.release(0);
  ASSERT_TRUE(t.wait_for_send());
  EXPECT_TRUE(is_editing(t.form()));
  EXPECT_EQ(t.app().tasks.status, status_info("Loaded Curvy"));
  EXPECT_FALSE(t.form().note);
  // The sender noticed the request before posting anything, so the server saw no report.
  EXPECT_TRUE(t.received().empty());

  // Uses an ordinary worker on the same form. If the cancel request were still set, this send
  // would end in editing as the first one did.
  handle_feedback_action(t.app(), {Action::Send{}}, false);
  ASSERT_TRUE(t.wait_for_send());
  EXPECT_NE(receipt_of(t.form()), nullptr) << "the flag was reset for the new upload";
}

TEST(Sending, TryAgainAfterAFailurePassesTheSameChecksAndDropsTheOldError) {
  FeedbackApp t;
  testkit::LoopbackHttpServer& server = t.serve(testkit::CannedAnswer::text(503, "maintenance"));
  open_feedback_window(t.app());
  t.fill();
  t.form().include_screenshot = false;
  handle_feedback_action(t.app(), {Action::Send{}}, false);
  ASSERT_TRUE(t.wait_for_send());
  ASSERT_NE(error_of(t.form()), nullptr);
  EXPECT_EQ(t.app().tasks.status.kind, StatusKind::Error);
  EXPECT_TRUE(t.app().tasks.status.text.starts_with("Feedback not sent: The feedback server had a problem (503)"))
      << t.app().tasks.status.text;

  // Replaces the 503 for this path, so that a second attempt that gets through the checks can
  // succeed.
  server.answer("/v1/report", fixture::receipt());
  // A title made only of spaces counts as no title. It lets the retry be refused while the form
  // still shows the failure.
  t.form().title = " ";
  handle_feedback_action(t.app(), {Action::Send{}}, false);
  EXPECT_EQ(t.form().note, "Give the report a title");
  EXPECT_NE(error_of(t.form()), nullptr) << "a refused retry keeps the failed screen";
  t.fill();
  handle_feedback_action(t.app(), {Action::Send{}}, false);
  ASSERT_TRUE(is_sending(t.form())) << "the old error is dropped when sending begins";
  ASSERT_TRUE(t.wait_for_send());
  EXPECT_NE(receipt_of(t.form()), nullptr);
}

// [SECTION] Progress

TEST(UploadProgress, TheFirstCallReportsAtOnceThenOneEvery100MsAndEveryCallAtTheTotal) {
  // The test holds the receiving end itself, so it sees the raw progress messages with no App in
  // between.
  auto [sender, receiver] = make_channel<JobMessage>();
  auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  // The clock is a lambda that reads now by reference, so moving now in the loop moves the time
  // the throttle sees. 42 is the form serial that each message has to carry.
  UploadProgress progress(sender, 42, [&now] { return now; });
  using std::chrono::milliseconds;
  const struct {
    milliseconds after;  // since the previous call
    uint64_t done;
    uint64_t total;
    bool reported;
  } calls[] = {
      {milliseconds(0), 65536, 2'000'000, true},       // the first, however soon
      {milliseconds(50), 131072, 2'000'000, false},
      {milliseconds(49), 196608, 2'000'000, false},    // 99 ms since the last report
      {milliseconds(1), 262144, 2'000'000, true},      // 100 ms
      {milliseconds(10), 2'000'000, 2'000'000, true},  // the total
      {milliseconds(0), 2'000'000, 2'000'000, true},   // the total again
      {milliseconds(0), 0, 0, true},                   // an empty body is at its total
  };
  for (const auto& call : calls) {
    // The times since the start are 0, 50, 99, 100 and then 110 ms three times. The call at 100 ms
    // comes 1 ms after its predecessor but is reported, so the interval runs from the last report
    // and not from the last call. At 110 ms only 10 ms have passed, and reaching the total
    // overrides the interval.
    now += call.after;
    progress.report_upload_progress(call.done, call.total);
    JobMessage message;
    // Reads without blocking, at most one message per call. The report is sent on this same
    // thread, so a message that is due is already in the channel.
    const bool got = receiver.try_recv(message) == RecvStatus::Value;
    EXPECT_EQ(got, call.reported) << call.done;
    if (!got) continue;
    const auto* sent = std::get_if<job::FeedbackSendProgress>(&message);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->form_serial, 42u);
    EXPECT_EQ(sent->done, call.done);
    EXPECT_EQ(sent->total, call.total);
  }
}

// [SECTION] The access key

TEST(AccessKey, TheTestKeyIsUsedOnlyForALoopbackEndpointAndNeverLogged) {
  // The line break at the end, as a key read from a file might have, must be gone from the key
  // that is returned.
  testkit::EnvOverride key("TVL_FEEDBACK_KEY", (std::string(fixture::kTestKey) + "\n").c_str());
  testkit::LogCapture log("warn");
  EXPECT_EQ(test_feedback_key("https://feedback.example.com/v1/report"), std::nullopt);
  // An address in a private network is still another machine, so it is refused like the public
  // host.
  EXPECT_EQ(test_feedback_key("http://192.168.1.2:8080/v1/report"), std::nullopt);
  // Neither refused endpoint leaves a line in the log, so the single message expected below
  // belongs to the accepted one.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(test_feedback_key("http://127.0.0.1:8080/v1/report"), std::string(fixture::kTestKey));
  // Comparing the whole list shows that there is one message and that it names the variable and
  // the endpoint but not the key.
  EXPECT_EQ(log.messages("tavrel::app::feedback"),
            std::vector<std::string>{
                "feedback send: using the test key from TVL_FEEDBACK_KEY for http://127.0.0.1:8080/v1/report"});
  // The cast is needed because the braced list must have a single element type, and a bare nullptr
  // would not match the string literals.
  for (const char* unusable : {"", "  \t", static_cast<const char*>(nullptr)}) {
    // Overrides the outer key for one round only; being local to the loop body, it ends with the
    // round.
    testkit::EnvOverride blank("TVL_FEEDBACK_KEY", unusable);
    EXPECT_EQ(test_feedback_key("http://localhost:8080/v1/report"), std::nullopt);
  }
}

TEST(AccessKey, ASendPresentsTheTestKeyAndWithoutItFailsWithTheNoKeyText) {
  for (const bool with_key : {true, false}) {
    FeedbackApp t;
    // Both rounds have a working server, so the missing key alone decides how the send ends.
    testkit::LoopbackHttpServer& server = t.serve(fixture::receipt(), with_key);
    open_feedback_window(t.app());
    t.fill();
    t.form().include_screenshot = false;
    handle_feedback_action(t.app(), {Action::Send{}}, false);
    ASSERT_TRUE(t.wait_for_send());
    if (with_key) {
      ASSERT_NE(receipt_of(t.form()), nullptr);
      ASSERT_EQ(server.requests().size(), 1u);
      EXPECT_EQ(server.requests()[0].header("x-app-key"), std::string(fixture::kTestKey));
    } else {
      ASSERT_NE(error_of(t.form()), nullptr);
      EXPECT_EQ(feedback::format_feedback_error(*error_of(t.form())), feedback::kNoAccessKeyMessage);
      // The failure comes before any request is made, so a build without a key does not post a
      // report that lacks one.
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

// [SECTION] The faults

TEST(Faults, AnOutcomeOfAReplacedFormSetsTheStatusButLeavesTheNewForm) {
  FeedbackApp t;
  t.serve();
  open_feedback_window(t.app());
  t.fill();
  t.form().include_screenshot = false;
  fixture::HeldWorkers workers;
  start_feedback_send_with(t.app(), workers.spawner());
  // The serial ties a worker's messages to the form that started it, and comparing serials is how
  // an old outcome is kept off a new form.
  const uint64_t old_serial = t.form().serial;

  // an agent's "new" mid-upload; the new draft starts sending too, held back
  handle_feedback_action(t.app(), {Action::NewReport{}}, true);
  ASSERT_NE(t.form().serial, old_serial);
  t.fill();
  t.form().include_screenshot = false;
  // Now two uploads are held: index 0 belongs to the replaced form and index 1 to the new draft.
  start_feedback_send_with(t.app(), workers.spawner());
  // A copy and not a reference, so it keeps the numbers from before the old upload runs.
  const auto estimate = std::get<feedback::FeedbackSending>(t.form().state);

  workers.release(0);
  // Waits for the status text because the old outcome changes nothing in the current form that
  // could be waited for.
  ASSERT_TRUE(t.pump_until([&] { return t.app().tasks.status.text == "Thanks! Report #r-1 sent"; }));
  ASSERT_TRUE(is_sending(t.form())) << "the old receipt does not land on the new draft";
  EXPECT_EQ(std::get<feedback::FeedbackSending>(t.form().state).done, estimate.done) << "nor its progress";
  EXPECT_EQ(std::get<feedback::FeedbackSending>(t.form().state).total, estimate.total);

  close_feedback_window(t.app());
  EXPECT_TRUE(t.app().feedback.form) << "closing keeps the unsent draft";
  // The form's own upload carries the current serial, so its receipt is accepted even though the
  // window is closed.
  workers.release(1);
  ASSERT_TRUE(t.wait_for_send());
  EXPECT_NE(receipt_of(t.form()), nullptr);
}

TEST(Faults, ASendThreadThatCannotStartLeavesTheFormFailed) {
  FeedbackApp t;
  t.serve();
  open_feedback_window(t.app());
  t.fill();
  // The spawner fails as a refused thread would, so the form goes to the failed state within this
  // call and there is no worker to wait for.
  start_feedback_send_with(t.app(), fixture::refusing_spawner());
  ASSERT_NE(error_of(t.form()), nullptr);
  EXPECT_EQ(feedback::format_feedback_error(*error_of(t.form())),
            "could not start sending: Resource temporarily unavailable");
  // The status line and the form word the same failure differently: the form says what could not
  // be done, the status calls it an internal error.
  EXPECT_EQ(t.app().tasks.status, status_error("internal error: Resource temporarily unavailable"));
  // No worker will ever report back to clear the busy mark, so the failed start must not leave it
  // set.
  EXPECT_FALSE(t.app().tasks.busy);
  // the failed screen's TRY AGAIN works once threads can start again
  ASSERT_TRUE(t.deliver_and_apply_screenshot(64, 36));
  // The opening's capture has been delivered by now, so the retry goes out at once instead of
  // waiting for it.
  handle_feedback_action(t.app(), {Action::Send{}}, false);
  ASSERT_TRUE(t.wait_for_send());
  EXPECT_NE(receipt_of(t.form()), nullptr);
}

TEST(Faults, AnEncodingThreadThatCannotStartEndsTheCaptureAndTheWaitingSendGoesWithoutIt) {
  FeedbackApp t;
  t.serve();
  open_feedback_window(t.app());
  t.ctx->screenshots.clear();  // the opening's request, never answered
  // Only the encoding step uses the refusing spawner. Making the request succeeds, and the failure
  // shows up when the picture is delivered.
  request_feedback_screenshot_with(t.app(), fixture::refusing_spawner());
  t.fill();
  handle_feedback_action(t.app(), {Action::Send{}}, false);
  ASSERT_TRUE(t.form().send_when_ready) << "a capture is under way";
  ASSERT_TRUE(t.deliver_screenshot(64, 36));
  // Checked without pumping: with no encoding thread, the failure is recorded during the delivery
  // itself, and the waiting send starts there too.
  EXPECT_FALSE(t.form().screenshot_requested_at);
  EXPECT_EQ(t.form().screenshot_error, "could not encode the screenshot: Resource temporarily unavailable");
  EXPECT_FALSE(t.form().screenshot);
  EXPECT_FALSE(t.form().send_when_ready);
  EXPECT_TRUE(is_sending(t.form()));
  ASSERT_TRUE(t.wait_for_send());
  EXPECT_NE(receipt_of(t.form()), nullptr);
}

// [SECTION] Images

TEST(Images, AddTakesTheQueuedAnswerFirstElseTheNativeDialogAndRemovePastTheEndDoesNothing) {
  FeedbackApp t;
  open_feedback_window(t.app());
  const fs::path one = fixture::png_file(t.headless.scratch() / "one.png");
  const fs::path two = fixture::png_file(t.headless.scratch() / "two.png");
  testkit::FakeNativeDialog dialog;

  // One readable file and one that does not exist: the good one is added, and the other is
  // reported in the note without undoing it.
  windows::queue_dialog_answer(windows::DialogAnswer::with_paths({one, t.headless.scratch() / "missing.png"}));
  handle_feedback_action(t.app(), {Action::AddImages{}}, false);
  EXPECT_TRUE(dialog.calls.empty());
  ASSERT_EQ(t.form().images.size(), 1u);
  EXPECT_EQ(t.form().note, "missing.png: No such file or directory (os error 2)");

  // Each queued answer serves one action. Once this one is used up, the next add reaches the
  // native dialog.
  windows::queue_dialog_answer(windows::DialogAnswer::cancel());
  handle_feedback_action(t.app(), {Action::AddImages{}}, false);
  EXPECT_EQ(t.form().images.size(), 1u);
  EXPECT_TRUE(t.form().note) << "a cancelled dialog changes nothing";

  dialog.answer = std::vector<fs::path>{two};
  handle_feedback_action(t.app(), {Action::AddImages{}}, false);
  ASSERT_EQ(dialog.calls.size(), 1u);
  EXPECT_EQ(dialog.calls[0].kind, platform::DialogKind::OpenFiles);
  EXPECT_EQ(dialog.calls[0].description.title, "Add Images");
  ASSERT_EQ(dialog.calls[0].description.filters.size(), 1u);
  EXPECT_EQ(dialog.calls[0].description.filters[0].name, "Image");
  EXPECT_EQ(dialog.calls[0].description.filters[0].extensions, (std::vector<std::string>{"png", "jpg", "jpeg"}));
  ASSERT_EQ(t.form().images.size(), 2u);
  // An add without errors clears the note left by the earlier file.
  EXPECT_FALSE(t.form().note);

  // With two images the valid indexes are 0 and 1, so 2 is the first one past the end.
  handle_feedback_action(t.app(), {Action::RemoveImage{2}}, false);
  EXPECT_EQ(t.form().images.size(), 2u);
  handle_feedback_action(t.app(), {Action::RemoveImage{0}}, false);
  ASSERT_EQ(t.form().images.size(), 1u);
  // Checking the name, and not only the count, shows that the first image was the one removed.
  EXPECT_EQ(t.form().images[0].name, "two.png");
}

// [SECTION] Saving the report

TEST(SaveReport, SavesWhatTheFormHoldsExactlyWhereChosenAndNothingWhenCancelled) {
  FeedbackApp t;
  open_feedback_window(t.app());
  // The title stays blank, which would stop a send; saving has no such requirement.
  t.form().description = "no title yet";
  testkit::FakeNativeDialog dialog;
  const fs::path chosen = t.headless.scratch() / "report without extension";

  dialog.answer = std::vector<fs::path>{chosen};
  handle_feedback_action(t.app(), {Action::SaveReport{}}, false);
  ASSERT_EQ(dialog.calls.size(), 1u);
  // Refers into the list of recorded calls, so it must not be used after another native dialog
  // call, which may move the list's storage.
  const platform::DialogDescription& shown = dialog.calls[0].description;
  EXPECT_EQ(dialog.calls[0].kind, platform::DialogKind::SaveFile);
  EXPECT_EQ(shown.title, "Save Report");
  // Eight digits, a hyphen and six digits; the pattern is used because the digits differ from run
  // to run.
  EXPECT_TRUE(std::regex_match(shown.file_name, std::regex(R"(Corvane-feedback-\d{8}-\d{6}\.zip)"))) << shown.file_name;
  ASSERT_EQ(shown.filters.size(), 1u);
  EXPECT_EQ(shown.filters[0].name, "Zip archive");
  EXPECT_EQ(shown.filters[0].extensions, std::vector<std::string>{"zip"});
  ASSERT_TRUE(fs::is_regular_file(chosen)) << "written as chosen, no extension added";
  // Starts as four zero bytes, so a file that is too short or cannot be read fails the comparison
  // below.
  std::string signature(4, '\0');
  std::ifstream(chosen, std::ios::binary).read(signature.data(), 4);
  EXPECT_EQ(signature, std::string("PK\x03\x04", 4)) << "a ZIP archive";
  EXPECT_FALSE(fs::exists(chosen.string() + ".zip"));
  EXPECT_EQ(t.form().saved_to, chosen);
  EXPECT_EQ(t.app().tasks.status, status_info(fmt::format("Report saved to {}", chosen.string())));

  // cancelled: no note, no status, saved_to kept
  t.form().note = "kept";
  // Together with the note above, a marker that shows whether the cancelled save touched anything.
  t.app().tasks.status = status_info("before");
  windows::queue_dialog_answer(windows::DialogAnswer::cancel());
  handle_feedback_action(t.app(), {Action::SaveReport{}}, false);
  EXPECT_EQ(t.form().note, "kept");
  EXPECT_EQ(t.form().saved_to, chosen);
  EXPECT_EQ(t.app().tasks.status, status_info("before"));

  // a place that cannot be written (its "folder" is a file, which stops root too): the note
  // says why, saved_to keeps the last place
  const fs::path not_a_folder = fixture::write_file(t.headless.scratch() / "not a folder", "x");
  windows::queue_dialog_answer(windows::DialogAnswer::with_paths({not_a_folder / "report.zip"}));
  handle_feedback_action(t.app(), {Action::SaveReport{}}, false);
  ASSERT_TRUE(t.form().note);
  EXPECT_TRUE(t.form().note->starts_with("Could not save the report: ")) << *t.form().note;
  EXPECT_EQ(t.form().saved_to, chosen);
  // A failed save speaks through the note alone and leaves the status line as it was.
  EXPECT_EQ(t.app().tasks.status, status_info("before"));
}

// [SECTION] Opening and closing

TEST(Window, OpeningWhileSendingTakesNoScreenshotAndASentFormStartsAFreshOneOnlyWhenOpenedOrClosed) {
  FeedbackApp t;
  t.serve();
  open_feedback_window(t.app());
  ASSERT_EQ(t.ctx->screenshots.size(), 1u);
  // Answers the opening's request, so the list is empty and a later entry can only come from a new
  // one.
  ASSERT_TRUE(t.deliver_and_apply_screenshot(64, 36));
  t.fill();
  fixture::HeldWorkers workers;
  start_feedback_send_with(t.app(), workers.spawner());
  // Closing removes the window but must keep the form, because the held worker's outcome still has
  // to find it.
  close_feedback_window(t.app());
  EXPECT_FALSE(t.app().windows.feedback.has_value());
  ASSERT_TRUE(t.app().feedback.form) << "a form being sent stays";
  const uint64_t serial = t.form().serial;
  open_feedback_window(t.app());
  EXPECT_TRUE(t.app().windows.feedback.has_value());
  // Reopening shows the form that is being sent, under the same serial, instead of making a new
  // draft.
  EXPECT_EQ(t.form().serial, serial);
  EXPECT_TRUE(t.ctx->screenshots.empty()) << "no new screenshot while sending";
  EXPECT_FALSE(t.form().screenshot_requested_at);

  workers.release(0);
  ASSERT_TRUE(t.wait_for_send());
  ASSERT_NE(receipt_of(t.form()), nullptr);
  // The receipt alone did not replace the form; it is closing the window that discards a sent one.
  close_feedback_window(t.app());
  EXPECT_FALSE(t.app().feedback.form) << "a sent form goes with its window";

  open_feedback_window(t.app());
  ASSERT_TRUE(t.app().feedback.form);
  // A new serial, a blank title, a fresh context and a new capture request show that nothing of
  // the sent report is carried over.
  EXPECT_NE(t.form().serial, serial);
  EXPECT_TRUE(t.form().title.empty());
  EXPECT_TRUE(t.form().screenshot_requested_at);
  EXPECT_TRUE(t.form().system.is_object());
  EXPECT_EQ(t.ctx->screenshots.size(), 1u);
  // A lower bound only, since the count covers the whole test and other steps may ask for repaints
  // too.
  EXPECT_GE(t.ctx->repaints, 1);
}

TEST(Window, CloseIsTheOnlyActionThatClosesTheWindow) {
  FeedbackApp t;
  open_feedback_window(t.app());
  // None of these has anything to work on here: no send is running and there is no image at index
  // 0. The result must still be false, also for the action that replaces the form.
  for (const Action& action : {Action{Action::None{}}, Action{Action::CancelSend{}}, Action{Action::RemoveImage{0}},
                               Action{Action::NewReport{}}})
    EXPECT_FALSE(handle_feedback_action(t.app(), action, false));
  // The result true only asks for the window to be closed. The handler leaves it open, so the
  // caller has to act on the result.
  EXPECT_TRUE(handle_feedback_action(t.app(), {Action::Close{}}, false));
  EXPECT_TRUE(t.app().windows.feedback.has_value()) << "the window closes it";
}

}  // namespace tvl::app::feedback_window::actions_test
