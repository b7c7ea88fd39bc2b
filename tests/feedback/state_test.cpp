// The `feedback` object of the agents' state snapshot.
#include "feedback/state.h"

#include <gtest/gtest.h>

#include "feedback/preview.h"
#include "feedback_fixtures.h"

namespace tvl::feedback {
namespace {

using Error = FeedbackSendError;

TEST(FeedbackStateJson, AFreshFormShowsEveryKeyInOrder) {
  const FeedbackForm form = new_feedback_form();
  const Json state = feedback_state_json(form);
  // The lines come from whats_sent_text, so this test checks that the state repeats them and does
  // not depend on their wording.
  Json whats_sent = Json::array();
  for (const std::string& line : whats_sent_text(build_feedback_report(form))) whats_sent.push_back(line);
  const Json expected = Json::parse(R"({"kind":"bug","title":"","description":"","contact":"",)"
                                    R"("include_screenshot":true,"include_log":true,"include_system":true,)"
                                    R"("screenshot":null,"images":[],"log_bytes":null,"system":null,)"
                                    R"("whats_sent":[],"note":null,"saved_to":null,"state":{"state":"editing"}})");
  Json with_lines = expected;
  // Assigning to a key that is already there keeps its place, so the expected order stays as
  // written above.
  with_lines["whats_sent"] = whats_sent;
  // Comparing the dumped text makes the order of the keys count as well as their values.
  EXPECT_EQ(dump_compact(state), dump_compact(with_lines));
}

TEST(FeedbackStateJson, AttachmentsBySizeAndTheFlagsOnlyShapeWhatsSent) {
  FeedbackForm form = fixtures::full_form();
  // The log stays attached and just its flag is cleared, which separates what the form holds from
  // what would be sent.
  form.include_log = false;
  form.title = std::string(500, 't');
  form.note = "an image failed";
  form.saved_to = std::filesystem::path("/tmp/Corvane-feedback-20261213-033000.zip");
  const Json state = feedback_state_json(form);
  EXPECT_EQ(state["title"], std::string(500, 't')) << "shown whole";
  // The state shows the raw text, blanks included, whereas the request body trims it and leaves a
  // blank contact out.
  EXPECT_EQ(state["contact"], "   ");
  // bytes is the length of the PNG, not of the 1400 x 900 pixels.
  EXPECT_EQ(dump_compact(state["screenshot"]), R"({"state":"ready","width":1400,"height":900,"bytes":64})");
  // The literal is split after \xAF because the c of code is a hex digit and would be read as part
  // of the escape. The name appears as the user's file has it, without the underscores used in the
  // request.
  EXPECT_EQ(dump_compact(state["images"]),
            "[{\"name\":\"photo one.png\",\"bytes\":40},{\"name\":\"\xC3\x9Cn\xC3\xAF" "code name?.jpg\",\"bytes\":30}]");
  EXPECT_EQ(state["log_bytes"], form.log->size()) << "the size whatever include_log says";
  EXPECT_EQ(state["system"], form.system);
  // With include_log off no line may announce the log, even though log_bytes above still gives its
  // size.
  for (const auto& line : state["whats_sent"]) EXPECT_FALSE(line.get<std::string>().starts_with("Log:"));
  EXPECT_EQ(state["note"], "an image failed");
  EXPECT_EQ(state["saved_to"], "/tmp/Corvane-feedback-20261213-033000.zip");
}

// Each step adds a field and leaves the earlier ones set, so the results show the ranking: a
// finished screenshot wins over a pending request, and a pending request wins over an old error.
TEST(FeedbackStateJson, ScreenshotStatesInTheirPrecedence) {
  FeedbackForm form = new_feedback_form();
  form.screenshot_error = "the main window did not draw (minimized?)";
  EXPECT_EQ(dump_compact(feedback_state_json(form)["screenshot"]),
            R"j({"state":"failed","error":"the main window did not draw (minimized?)"})j");
  form.screenshot_requested_at = std::chrono::steady_clock::now();
  EXPECT_EQ(dump_compact(feedback_state_json(form)["screenshot"]), R"({"state":"capturing"})");
  // The first member is null here, so the ready state must come from the PNG bytes and the size
  // alone.
  form.screenshot = CapturedScreenshot{nullptr, fixtures::picture_bytes(false, 10), 2, 3};
  EXPECT_EQ(dump_compact(feedback_state_json(form)["screenshot"]), R"({"state":"ready","width":2,"height":3,"bytes":10})");
}

TEST(FeedbackStateJson, SendStates) {
  struct Case {
    FeedbackSendState state;
    bool send_when_ready;
    const char* expected;
  };
  // send_when_ready turns editing into waiting_for_screenshot. The issue number is the largest
  // 64-bit unsigned value, which a signed integer or a double on the way would spoil. A rate limit
  // without a time is worded as 60 minutes, and the offline message leaves the transport text out.
  const Case cases[] = {
      {FeedbackEditing{}, false, R"({"state":"editing"})"},
      {FeedbackEditing{}, true, R"({"state":"waiting_for_screenshot"})"},
      {FeedbackSending{65536, 200000}, false, R"({"state":"sending","done":65536,"total":200000})"},
      {SentReport{"r-1", 18446744073709551615u}, false, R"({"state":"sent","id":"r-1","issue_number":18446744073709551615})"},
      {Error{Error::RateLimited{std::nullopt, ""}}, false,
       R"({"state":"failed","kind":"rate_limited","error":"Too many reports from your connection; try again in 60 minutes."})"},
      {Error{Error::Offline{"could not reach x: y"}}, false,
       R"({"state":"failed","kind":"offline","error":"Could not reach the feedback server. Check your internet connection and try again."})"},
  };
  for (const Case& c : cases) {
    // A new form for each case, so no state or flag is left from the one before.
    FeedbackForm form = new_feedback_form();
    form.state = c.state;
    form.send_when_ready = c.send_when_ready;
    EXPECT_EQ(dump_compact(feedback_state_json(form)["state"]), c.expected);
  }
}

}  // namespace
}  // namespace tvl::feedback
