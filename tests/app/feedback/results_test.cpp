// The feedback workers' messages applied to the App's form, the per-frame feedback tick, and
// the screenshot's texture.
#include "app/feedback/results.h"

#include <gtest/gtest.h>

#include "app/feedback/actions.h"
#include "app/base/status.h"
#include "testkit/lib/log_capture.h"
#include "tests/app/feedback/feedback_app.h"

namespace tvl::app::feedback_window::results_test {

using fixture::FeedbackApp;

// Builds a worker's result without encoding anything. The PNG is just sixteen filler characters,
// so a test can tell screenshots apart by letter. The preview is a quarter of each side at four
// bytes a pixel: 1920 by 1080 gives 480 by 270.
feedback::EncodedScreenshot encoded(uint32_t width, uint32_t height, char filler) {
  feedback::EncodedScreenshot shot;
  shot.png = std::make_shared<const std::string>(std::string(16, filler));
  shot.preview = feedback::RgbaImage{width / 4, height / 4, std::vector<uint8_t>(size_t{width / 4} * (height / 4) * 4, 9)};
  shot.width = width;
  shot.height = height;
  return shot;
}

// Wraps the result as a successful message. The failure cases build the same message from an
// unexpected text instead.
job::FeedbackScreenshotTaken taken(uint32_t width, uint32_t height, char filler) {
  return {encoded(width, height, filler)};
}

TEST(FeedbackMessages, AreTheLastThreeOfTheTagOrder) {
  // The positions are counted from the end of the variant, so a message type added behind these
  // three, or between them, stops the build here.
  constexpr size_t kCount = std::variant_size_v<JobMessage>;
  static_assert(std::is_same_v<std::variant_alternative_t<kCount - 3, JobMessage>, job::FeedbackScreenshotTaken>);
  static_assert(std::is_same_v<std::variant_alternative_t<kCount - 2, JobMessage>, job::FeedbackSendProgress>);
  static_assert(std::is_same_v<std::variant_alternative_t<kCount - 1, JobMessage>, job::FeedbackSendFinished>);
  EXPECT_EQ(JobMessage(job::FeedbackSendFinished{}).index(), kCount - 1);
}

// [SECTION] FeedbackScreenshotTaken

TEST(ScreenshotTaken, AScreenshotReplacesTheFormsAndItsTextureAnErrorKeepsIt) {
  FeedbackApp t;
  open_feedback_window(t.app());
  // Applies the message directly, with no host delivery or worker, so the result is there on the
  // next line without pumping.
  apply_feedback_screenshot_taken(t.app(), taken(1920, 1080, 'a'));
  EXPECT_FALSE(t.form().screenshot_requested_at);
  ASSERT_TRUE(t.form().screenshot);
  EXPECT_EQ(*t.form().screenshot->png, std::string(16, 'a'));
  EXPECT_EQ(t.form().screenshot->width, 1920u);
  EXPECT_EQ(t.form().screenshot->height, 1080u);
  ASSERT_EQ(t.ctx->uploaded.size(), 1u);
  // The texture is made from the small preview, not from the full picture: 1920 / 4 is 480 and
  // 1080 / 4 is 270. The form keeps the full size for the report.
  EXPECT_EQ(t.ctx->uploaded[0].width, 480);
  EXPECT_EQ(t.ctx->uploaded[0].height, 270);
  EXPECT_EQ(t.ctx->uploaded[0].filter, gui::TextureFilter::Linear);
  ASSERT_TRUE(t.app().feedback.shot);
  EXPECT_EQ(t.app().feedback.shot->texture, t.ctx->uploaded[0].id);

  apply_feedback_screenshot_taken(t.app(), taken(800, 600, 'b'));
  EXPECT_EQ(*t.form().screenshot->png, std::string(16, 'b'));
  // Replacing a screenshot frees exactly the first texture; without that, each new capture would
  // leave one behind on the host.
  EXPECT_EQ(t.ctx->freed, std::vector<uint64_t>{t.ctx->uploaded[0].id}) << "the old texture is released";
  ASSERT_EQ(t.ctx->uploaded.size(), 2u);
  // Asking again for an unchanged screenshot returns the existing texture. The count of two
  // uploads at the end of the test confirms that nothing was uploaded again.
  EXPECT_EQ(sync_feedback_shot(t.app()), t.ctx->uploaded[1].id) << "kept while the screenshot stays";

  testkit::LogCapture log("warn");
  // Starts a new capture, so the failure below has a pending request to clear while the form
  // already holds a good screenshot.
  request_feedback_screenshot(t.app());
  apply_feedback_screenshot_taken(t.app(), {std::unexpected(std::string("the screenshot has an unexpected size"))});
  EXPECT_EQ(t.form().screenshot_error, "the screenshot has an unexpected size");
  EXPECT_FALSE(t.form().screenshot_requested_at);
  EXPECT_EQ(*t.form().screenshot->png, std::string(16, 'b')) << "an earlier screenshot stays";
  EXPECT_EQ(log.count("feedback screenshot failed: the screenshot has an unexpected size"), 1u);
  EXPECT_EQ(t.ctx->uploaded.size(), 2u);
}

// A capture's result can arrive when no form exists; it must then create neither a form nor a
// texture.
TEST(ScreenshotTaken, WithoutAFormItIsDroppedAndAWaitingSendStartsAfterAFailureToo) {
  FeedbackApp t;
  apply_feedback_screenshot_taken(t.app(), taken(64, 36, 'a'));
  EXPECT_FALSE(t.app().feedback.form);
  EXPECT_TRUE(t.ctx->uploaded.empty());

  t.serve();
  open_feedback_window(t.app());
  t.fill();
  // The capture requested on opening is still pending, so this send only waits.
  handle_feedback_action(t.app(), {FeedbackAction::Send{}}, false);
  ASSERT_TRUE(t.form().send_when_ready);
  // A failed capture ends the waiting as a successful one does, and the report goes out without a
  // picture. Otherwise the send would hang on a screenshot that never comes.
  apply_feedback_screenshot_taken(t.app(), {std::unexpected(std::string("libpng: out of memory"))});
  EXPECT_FALSE(t.form().send_when_ready);
  // Not a race with the worker: even if the server has already answered, the outcome is applied
  // only while pumping.
  EXPECT_TRUE(std::holds_alternative<feedback::FeedbackSending>(t.form().state));
  ASSERT_TRUE(t.wait_for_send());
  EXPECT_TRUE(std::holds_alternative<feedback::SentReport>(t.form().state));
}

// [SECTION] FeedbackSendProgress and FeedbackSendFinished

TEST(SendProgress, MovesOnlyTheSendingFormThatStartedTheSend) {
  FeedbackApp t;
  open_feedback_window(t.app());
  const uint64_t serial = t.form().serial;
  // The fields are the form's serial, the bytes done and the total. The serial matches here, so
  // only the editing state makes the message be ignored.
  apply_feedback_send_progress(t.app(), {serial, 10, 20});
  EXPECT_TRUE(std::holds_alternative<feedback::FeedbackEditing>(t.form().state)) << "ignored while editing";
  // Plants an estimated total of 1000, which lets the checks tell an ignored message from an
  // applied one.
  t.form().state = feedback::FeedbackSending{0, 1000};
  apply_feedback_send_progress(t.app(), {serial + 1, 10, 20});
  EXPECT_EQ(std::get<feedback::FeedbackSending>(t.form().state).total, 1000u) << "another form's progress";
  apply_feedback_send_progress(t.app(), {serial, 65536, 2'000'000});
  EXPECT_EQ(std::get<feedback::FeedbackSending>(t.form().state).done, 65536u);
  EXPECT_EQ(std::get<feedback::FeedbackSending>(t.form().state).total, 2'000'000u) << "the real body replaces the estimate";
  // Late progress with a once valid serial must not bring the form back.
  t.app().feedback.form.reset();
  apply_feedback_send_progress(t.app(), {serial, 1, 2});
  EXPECT_FALSE(t.app().feedback.form);
}

// Each outcome is applied twice, to the form that started the send and to one that has replaced
// it. The status line reports the outcome in both cases; the form's state changes only when the
// serial matches.
TEST(SendFinished, TheOutcomeSetsTheStatusAndTheStateOfTheFormThatStartedIt) {
  using Error = feedback::FeedbackSendError;
  const struct {
    const char* name;
    feedback::FeedbackSendResult result;
    std::optional<StatusMessage> status;  // none: unchanged
    std::string state;                    // "sent", "editing" or "failed"
  } cases[] = {
      {"receipt", feedback::SentReport{"r-9", 12}, status_info("Thanks! Report #r-9 sent"), "sent"},
      {"cancelled", std::unexpected(Error{Error::Cancelled{}}), std::nullopt, "editing"},
      {"server", std::unexpected(Error{Error::Server{503, "maintenance"}}),
       status_error("Feedback not sent: The feedback server had a problem (503): maintenance Try again later."),
       "failed"},
      {"offline", std::unexpected(Error{Error::Offline{"could not reach 127.0.0.1"}}),
       status_error("Feedback not sent: Could not reach the feedback server. Check your internet connection and try "
                    "again."),
       "failed"},
  };
  for (const auto& c : cases) {
    for (const bool own : {true, false}) {
      SCOPED_TRACE(fmt::format("{} {}", c.name, own ? "own form" : "replaced form"));
      FeedbackApp t;
      open_feedback_window(t.app());
      t.form().state = feedback::FeedbackSending{5, 10};
      t.app().tasks.status = status_info("before");
      // Adding 100 gives a serial that the current form does not have, as if the sending form had
      // been replaced meanwhile.
      const uint64_t serial = own ? t.form().serial : t.form().serial + 100;
      apply_feedback_send_finished(t.app(), {serial, c.result});
      EXPECT_EQ(t.app().tasks.status, c.status.value_or(status_info("before")));
      const feedback::FeedbackSendState& state = t.form().state;
      if (!own) {
        EXPECT_TRUE(std::holds_alternative<feedback::FeedbackSending>(state)) << "the current form is untouched";
      } else if (c.state == "sent") {
        EXPECT_EQ(std::get<feedback::SentReport>(state), (feedback::SentReport{"r-9", 12}));
      } else if (c.state == "editing") {
        EXPECT_TRUE(std::holds_alternative<feedback::FeedbackEditing>(state));
      } else {
        // The form keeps the error value itself, not only the text shown in the status line.
        EXPECT_EQ(std::get<feedback::FeedbackSendError>(state), c.result.error());
      }
    }
  }
}

// Differs from the replaced form above: there another form's outcome still reaches the status
// line, while with no form at all the message has no effect.
TEST(SendFinished, WithoutAFormItIsDroppedWithoutAStatus) {
  FeedbackApp t;
  t.app().tasks.status = status_info("before");
  apply_feedback_send_finished(t.app(), {1, feedback::SentReport{"r-1", 7}});
  EXPECT_EQ(t.app().tasks.status, status_info("before"));
  EXPECT_FALSE(t.app().feedback.form);
}

// [SECTION] The tick

TEST(FeedbackTick, RepaintsEvery100MsWhileSendingWaitingOrCapturing) {
  FeedbackApp t;
  feedback_tick(t.app());
  EXPECT_TRUE(t.ctx->repaint_afters.empty()) << "no form";
  open_feedback_window(t.app());
  // The cases run in order on one form, and each setter changes what the one before left.
  // "Capturing" needs no change, since opening the window has already requested a screenshot.
  const struct {
    const char* name;
    std::function<void(feedback::FeedbackForm&)> set;
    bool repaints;
  } cases[] = {
      {"capturing", [](feedback::FeedbackForm&) {}, true},
      {"idle", [](feedback::FeedbackForm& form) { form.screenshot_requested_at.reset(); }, false},
      {"waiting", [](feedback::FeedbackForm& form) { form.send_when_ready = true; }, true},
      {"sending",
       [](feedback::FeedbackForm& form) {
         form.send_when_ready = false;
         form.state = feedback::FeedbackSending{0, 1};
       },
       true},
      {"sent", [](feedback::FeedbackForm& form) { form.state = feedback::SentReport{"r-1", 7}; }, false},
  };
  for (const auto& c : cases) {
    c.set(t.form());
    // Empties the record, so each case sees only the requests made by its own tick.
    t.ctx->clear_repaints();
    feedback_tick(t.app());
    // Exactly one request for 0.1 seconds is expected, or none. An idle or sent form must not keep
    // the application repainting.
    EXPECT_EQ(t.ctx->repaint_afters, c.repaints ? std::vector<double>{0.1} : std::vector<double>{}) << c.name;
  }
}

TEST(FeedbackTick, GivesUpACaptureOnlyAfterMoreThanThreeSecondsAndALateAnswerStillCounts) {
  FeedbackApp t;
  open_feedback_window(t.app());
  // The fake clock starts at 1000, so this tick runs at 1003, exactly three seconds after the
  // request. The limit is exclusive and the capture is kept; at 1003.5 it is given up.
  t.seconds += 3.0;
  feedback_tick(t.app());
  EXPECT_TRUE(t.form().screenshot_requested_at);
  EXPECT_FALSE(t.form().screenshot_error);
  t.seconds += 0.5;
  feedback_tick(t.app());
  EXPECT_FALSE(t.form().screenshot_requested_at);
  EXPECT_EQ(t.form().screenshot_error, "the main window did not draw (minimized?)");
  EXPECT_FALSE(std::holds_alternative<feedback::FeedbackSending>(t.form().state)) << "no send was waiting";
  // Giving up does not withdraw the request from the host, so the picture can still arrive, and it
  // is encoded and applied like a timely one.
  ASSERT_TRUE(t.deliver_screenshot(64, 36));
  ASSERT_TRUE(t.pump_until([&] { return t.form().screenshot.has_value(); }));
  EXPECT_EQ(t.form().screenshot->width, 64u);
}

TEST(FeedbackTick, ReleasesTheTextureOfAFormTheClosedWindowNoLongerHolds) {
  FeedbackApp t;
  open_feedback_window(t.app());
  apply_feedback_screenshot_taken(t.app(), taken(64, 36, 'a'));
  ASSERT_TRUE(t.app().feedback.shot);
  feedback_tick(t.app());
  EXPECT_TRUE(t.ctx->freed.empty()) << "the open window draws it";
  // Replaces the form while its texture is still held, then closes the window, so that no drawing
  // can tidy up afterwards. The tick has to leave the texture released.
  handle_feedback_action(t.app(), {FeedbackAction::NewReport{}}, true);
  close_feedback_window(t.app());
  feedback_tick(t.app());
  // The comparison is with the whole list, so releasing the same texture twice would fail as well.
  EXPECT_EQ(t.ctx->freed, std::vector<uint64_t>{t.ctx->uploaded[0].id});
  EXPECT_FALSE(t.app().feedback.shot);
}

}  // namespace tvl::app::feedback_window::results_test
