// Feedback request pieces: the shared texts, the multipart framing and headers, the boundary,
// and the answer mapping with its error texts and log lines.
#include "feedback/request.h"

#include <gtest/gtest.h>

#include <set>

#include "testkit/lib/log_capture.h"

namespace tvl::feedback {
namespace {

using Error = FeedbackSendError;

// Each control character becomes one space, so "\r\n" gives two, and nothing is trimmed. Sizes
// round up to whole KB and never show 0; from 1 MiB on they have one decimal, where 1.25 becomes
// 1.2. The last check counts characters: 10 bytes of UTF-8 make 6.
TEST(FeedbackTexts, SingleLineAndReportSizeText) {
  EXPECT_EQ(single_line("a\r\nb\tc\nd"), "a  b c d");
  EXPECT_EQ(single_line("  keep  "), "  keep  ");
  const std::pair<uint64_t, const char*> sizes[] = {
      {0, "1 KB"},          {1, "1 KB"},          {1024, "1 KB"},       {1025, "2 KB"},
      {1'048'575, "1024 KB"}, {1'048'576, "1.0 MB"}, {1'310'720, "1.2 MB"}, {1'572'864, "1.5 MB"},
      {20'971'520, "20.0 MB"}, {22'020'096, "21.0 MB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(report_size_text(bytes), text) << bytes;
  EXPECT_EQ(char_count("caf\xC3\xA9 \xF0\x9F\x98\x80"), 6u);
}

// "----Corvane" has 11 characters, which is where the search for anything but hex digits begins.
// Twenty draws must all differ, as a repeated value would point to a fixed or badly seeded source.
TEST(MultipartBoundary, Is32FreshLowerCaseHexDigitsAfterThePrefix) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string boundary = draw_multipart_boundary().value();
    ASSERT_EQ(boundary.size(), 11u + 32u);
    EXPECT_TRUE(boundary.starts_with("----Corvane"));
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef", 11), std::string::npos) << boundary;
    seen.insert(boundary);
  }
  EXPECT_EQ(seen.size(), 20u);
}

// The body is compared as a whole because receivers depend on every CRLF: one ends each header
// line, an empty line separates headers from content, and one more comes before the next
// delimiter.
TEST(WriteMultipartBody, FramesTextAndFilePartsByteForByte) {
  // The length is given because the data contains a NUL byte, at which a plain C string would end.
  // The CR, LF and NUL must come through the body unchanged.
  const std::string binary("\x89PNG\r\n\x1A\n\0x", 10);
  // An empty file name and type make a plain text part without filename or Content-Type. The line
  // break in the description stays a bare "\n" and isn't turned into CRLF.
  const MultipartPart parts[] = {
      {"kind", "bug", {}, {}},
      {"description", "line one\nline two", {}, {}},
      {"image", binary, "a (1).png", "image/png"},
  };
  const std::string expected = std::string(
                                   "--B\r\n"
                                   "Content-Disposition: form-data; name=\"kind\"\r\n"
                                   "\r\n"
                                   "bug\r\n"
                                   "--B\r\n"
                                   "Content-Disposition: form-data; name=\"description\"\r\n"
                                   "\r\n"
                                   "line one\nline two\r\n"
                                   "--B\r\n"
                                   "Content-Disposition: form-data; name=\"image\"; filename=\"a (1).png\"\r\n"
                                   "Content-Type: image/png\r\n"
                                   "\r\n") +
                               binary + "\r\n--B--\r\n";
  const std::string body = write_multipart_body("B", parts);
  EXPECT_EQ(body, expected);
  // Without parts only the closing delimiter remains, with no CRLF ahead of it.
  EXPECT_EQ(write_multipart_body("B", {}), "--B--\r\n");
}

// The boundary in the content type is the drawn value itself. The two dashes in front of each
// delimiter are added by write_multipart_body, so they must not appear here as extra ones.
TEST(FeedbackRequestHeaders, AreTheFourHeadersInOrder) {
  const std::vector<tvl::net::HttpHeader> expected = {
      {"user-agent", "Corvane/0.2.0"},
      {"x-app-key", "abc-de-0123"},
      {"content-type", "multipart/form-data; boundary=----Corvane00"},
      {"accept", "application/json"},
  };
  EXPECT_EQ(feedback_request_headers("----Corvane00", "abc-de-0123"), expected);
}

// Seconds are rounded up to minutes: 60 gives 1, 61 and 90 give 2, and 0 stays 0. Without a wait
// time the text says 60 minutes. The largest 64-bit value must not overflow while rounding:
// divided by 60 it is 307445734561825860.25, so one more is shown. A message from the server
// replaces the whole text about waiting.
TEST(FormatFeedbackError, GivesEachKindsText) {
  struct Case {
    Error error;
    std::string_view kind;
    std::string text;
  };
  const Case cases[] = {
      {{Error::Offline{"could not reach x: refused"}}, "offline",
       "Could not reach the feedback server. Check your internet connection and try again."},
      {{Error::RateLimited{90, ""}}, "rate_limited", "Too many reports from your connection; try again in 2 minutes."},
      {{Error::RateLimited{0, ""}}, "rate_limited", "Too many reports from your connection; try again in 0 minutes."},
      {{Error::RateLimited{1, ""}}, "rate_limited", "Too many reports from your connection; try again in 1 minutes."},
      {{Error::RateLimited{60, ""}}, "rate_limited", "Too many reports from your connection; try again in 1 minutes."},
      {{Error::RateLimited{61, ""}}, "rate_limited", "Too many reports from your connection; try again in 2 minutes."},
      {{Error::RateLimited{std::nullopt, ""}}, "rate_limited",
       "Too many reports from your connection; try again in 60 minutes."},
      {{Error::RateLimited{UINT64_MAX, ""}}, "rate_limited",
       "Too many reports from your connection; try again in 307445734561825861 minutes."},
      {{Error::RateLimited{90, "Slow down"}}, "rate_limited", "Slow down"},
      {{Error::Rejected{403, "no reason given."}}, "rejected", "The feedback server refused the report (403): no reason given."},
      {{Error::Server{503, "no reason given."}}, "server", "The feedback server had a problem (503): no reason given. Try again later."},
      {{Error::Invalid{"Give the report a title"}}, "invalid", "Give the report a title"},
      {{Error::Cancelled{}}, "cancelled", "Cancelled"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(feedback_error_kind(c.error), c.kind);
    EXPECT_EQ(format_feedback_error(c.error), c.text);
  }
}

// Only 200 and 201 can carry a receipt; a 202 with a perfectly good body is still an error. 429
// becomes RateLimited, the other 4xx codes here Rejected, and 100, 302 and 5xx all become Server.
// A missing, empty or oddly shaped message gives "no reason given.", except for 429, where it
// stays empty so that the text with the minutes is used.
TEST(MapFeedbackAnswer, StatusTable) {
  struct Case {
    const char* rule;
    uint16_t status;
    std::string body;
    std::optional<uint64_t> retry_after;
    FeedbackSendResult expected;
  };
  // An id may have 1 to 63 bytes, so these two lie on either side of the bound. The issue number
  // must be written as an unsigned JSON integer: 7.0, -1 and 1e3 are refused, while the largest
  // 64-bit value is kept exactly.
  const std::string id64(64, 'i');
  const std::string id63(63, 'i');
  const Case cases[] = {
      {"201 receipt", 201, R"({"id":"r-1","issue_number":7})", {}, SentReport{"r-1", 7}},
      {"200 receipt, largest issue", 200, R"({"issue_number":18446744073709551615,"id":")" + id63 + "\"}", {},
       SentReport{id63, UINT64_MAX}},
      {"200 id of 64 bytes", 200, R"({"id":")" + id64 + R"(","issue_number":7})", {},
       std::unexpected(Error{Error::Server{200, "the answer has no report id."}})},
      {"200 empty id", 200, R"({"id":"","issue_number":7})", {},
       std::unexpected(Error{Error::Server{200, "the answer has no report id."}})},
      {"200 issue 7.0", 200, R"({"id":"r","issue_number":7.0})", {},
       std::unexpected(Error{Error::Server{200, "the answer has no report id."}})},
      {"200 issue -1", 200, R"({"id":"r","issue_number":-1})", {},
       std::unexpected(Error{Error::Server{200, "the answer has no report id."}})},
      {"200 issue 1e3", 200, R"({"id":"r","issue_number":1e3})", {},
       std::unexpected(Error{Error::Server{200, "the answer has no report id."}})},
      {"200 no issue", 200, R"({"id":"r"})", {}, std::unexpected(Error{Error::Server{200, "the answer has no report id."}})},
      {"201 numeric id", 201, R"({"id":5,"issue_number":7})", {},
       std::unexpected(Error{Error::Server{201, "the answer has no report id."}})},
      {"200 not JSON", 200, "<html>ok</html>", {}, std::unexpected(Error{Error::Server{200, "the answer has no report id."}})},
      {"429 with Retry-After", 429, "", 90, std::unexpected(Error{Error::RateLimited{90, ""}})},
      {"429 without Retry-After", 429, "{}", {}, std::unexpected(Error{Error::RateLimited{std::nullopt, ""}})},
      {"429 with a message", 429, R"({"error":{"message":"Slow down"}})", 30,
       std::unexpected(Error{Error::RateLimited{30, "Slow down"}})},
      {"403 with a message", 403, R"({"error":{"message":"bad key"}})", {}, std::unexpected(Error{Error::Rejected{403, "bad key"}})},
      {"403 empty message", 403, R"({"error":{"message":""}})", {},
       std::unexpected(Error{Error::Rejected{403, "no reason given."}})},
      {"403 error as a string", 403, R"({"error":"nope"})", {}, std::unexpected(Error{Error::Rejected{403, "no reason given."}})},
      {"413 message", 413, R"({"error":{"message":"too big"}})", {}, std::unexpected(Error{Error::Rejected{413, "too big"}})},
      {"503 HTML", 503, "<html>down</html>", {}, std::unexpected(Error{Error::Server{503, "no reason given."}})},
      {"500 message", 500, R"({"error":{"message":"db down"}})", {}, std::unexpected(Error{Error::Server{500, "db down"}})},
      {"302", 302, "", {}, std::unexpected(Error{Error::Server{302, "no reason given."}})},
      {"202", 202, R"({"id":"r","issue_number":1})", {}, std::unexpected(Error{Error::Server{202, "no reason given."}})},
      {"100", 100, "", {}, std::unexpected(Error{Error::Server{100, "no reason given."}})},
  };
  // Comparing whole results checks the kind of the error, its status and its text in one go, and
  // also that a receipt carries the right id and number.
  for (const Case& c : cases) {
    const tvl::net::HttpPostAnswer answer{c.status, c.body, c.retry_after};
    EXPECT_EQ(map_feedback_answer(answer), c.expected) << c.rule;
  }
}

// The capture has to exist before the first answer is mapped, because the log lines are written
// during the mapping.
TEST(MapFeedbackAnswer, LogsOneLineAndKeepsTheTransportTextOutOfTheShownText) {
  testkit::LogCapture log;
  const auto sent = map_feedback_answer(tvl::net::HttpPostAnswer{201, R"({"id":"r-1","issue_number":7})", {}});
  EXPECT_TRUE(sent);
  // A request without any HTTP answer arrives as an error text. It is kept in the Offline error
  // and logged for diagnosis, but the text shown to the user leaves it out.
  const auto offline = map_feedback_answer(std::unexpected(std::string("could not reach 127.0.0.1:9: refused")));
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), (Error{Error::Offline{"could not reach 127.0.0.1:9: refused"}}));
  EXPECT_EQ(format_feedback_error(offline.error()).find("refused"), std::string::npos);
  // The transport text "cancelled" is the special case: it becomes Cancelled and not Offline, so a
  // user's own cancel isn't reported as a network problem.
  const auto cancelled = map_feedback_answer(std::unexpected(std::string("cancelled")));
  EXPECT_EQ(cancelled, std::unexpected(Error{Error::Cancelled{}}));
  const auto rejected = map_feedback_answer(tvl::net::HttpPostAnswer{403, "", {}});
  EXPECT_FALSE(rejected);

  const std::vector<std::string> expected = {
      "INFO tavrel::feedback feedback sent: report r-1 (#7)",
      "WARN tavrel::feedback feedback: could not reach 127.0.0.1:9: refused",
      "WARN tavrel::feedback feedback not sent: The feedback server refused the report (403): no reason given.",
  };
  // Four answers were mapped, but only three lines are expected. Success is logged as INFO with
  // the report's id and issue number, failures as WARN; the rejected one uses the same text the
  // user sees.
  EXPECT_EQ(log.texts(), expected) << "a cancel logs nothing";
}

}  // namespace
}  // namespace tvl::feedback
