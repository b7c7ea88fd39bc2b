// Sending a report to a loopback endpoint started by the test: the body against a golden body and
// python3's own multipart reader, the headers, the status mapping, a cancel mid-upload, and the
// refusals that send nothing.
#include "feedback/send.h"

#include <gtest/gtest.h>

#include <mutex>

#include <fmt/format.h>

#include "feedback/context.h"
#include "core/base/atomic_file.h"
#include "core/base/text.h"
#include "feedback_fixtures.h"
#include "feedback/log_tail.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/loopback_http_server.h"
#include "tests/feedback/peer_tools.h"

namespace tvl::feedback {
namespace {

using namespace std::chrono_literals;
using testkit::CannedAnswer;
using testkit::LoopbackHttpServer;
using Error = FeedbackSendError;

// A key of the endpoint's form for tests; never a real one.
constexpr std::string_view kTestKey = "tst-ky-00112233445566778899aabbccddeeff";

// An accepted answer needs both fields; the status test below drops issue_number and gets an error
// even with status 200.
constexpr std::string_view kReceipt = R"({"id":"r-1","issue_number":7})";

// Gives each test its own loopback server, cancel flag and progress record, so nothing carries
// over from one test to the next.
class FeedbackSend : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use server
  // without checking it for null.
  void SetUp() override {
    auto started = LoopbackHttpServer::start(60s);
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
  }

  // Uses the fixture's progress and cancel. Tests that need another URL or another callback call
  // send_feedback_report themselves.
  FeedbackSendResult send(const FeedbackReport& report, std::string_view key = kTestKey) {
    return send_feedback_report(server->url("/v1/report"), key, report, progress, cancel);
  }

  std::unique_ptr<LoopbackHttpServer> server;
  net::CancelFlag cancel{false};
  // Lets the callback run on a different thread from the test. The tests read progress_calls
  // without the lock, which is sound only once the send has returned.
  std::mutex progress_mutex;
  std::vector<std::pair<uint64_t, uint64_t>> progress_calls;
  // An unknown total is recorded as 0. The lambda holds this, so it must not outlive the fixture.
  net::TransferProgress progress = [this](uint64_t done, std::optional<uint64_t> total) {
    std::lock_guard lock(progress_mutex);
    progress_calls.emplace_back(done, total.value_or(0));
  };
};

TEST_F(FeedbackSend, TheBodyMatchesTheGoldenBodyAndPython3ReadsItsParts) {
  server->answer("/v1/report", CannedAnswer::text(201, std::string(kReceipt), "application/json"));
  const FeedbackReport report = build_feedback_report(fixtures::full_form());
  EXPECT_EQ(send(report), (SentReport{"r-1", 7}));

  const auto requests = server->requests();
  // Fatal, because the next line takes requests[0]. It also shows that one send makes one request,
  // with no retry.
  ASSERT_EQ(requests.size(), 1u);
  const testkit::ServedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/report");
  EXPECT_EQ(request.header("user-agent"), "Corvane/0.2.0");
  EXPECT_EQ(request.header("x-app-key"), std::string(kTestKey));
  EXPECT_EQ(request.header("accept"), "application/json");
  const std::string content_type = request.header("content-type").value_or("");
  ASSERT_TRUE(content_type.starts_with("multipart/form-data; boundary=----Corvane")) << content_type;
  const std::string boundary = content_type.substr(content_type.find('=') + 1);
  // 11 characters of fixed prefix, four dashes included, and 32 more after it.
  EXPECT_EQ(boundary.size(), 43u);

  auto golden = read_file_bytes(std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/feedback/golden/request_body.bin");
  ASSERT_TRUE(golden);
  // The boundary is swapped for a fixed word, so the golden file does not depend on the one this
  // request used. All other bytes, line ends included, must match exactly.
  EXPECT_EQ(replace_all(request.body, boundary, "BOUNDARY"), *golden);
  ASSERT_FALSE(progress_calls.empty());
  // Progress ends at the full length of the body as the server received it, so done and total
  // count the multipart framing as well as the attachments.
  EXPECT_EQ(progress_calls.back(), std::make_pair(uint64_t{request.body.size()}, uint64_t{request.body.size()}));

  testkit::TempFolder dir;
  const auto body_file = dir.write("body.bin", request.body);
  // The content type goes along as an argument because the parser needs the boundary, which the
  // header names.
  const tvl::test::ToolRun python = tvl::test::run_tool(
      "python3", {std::string(CORVANE_SOURCE_DIR) + "/tests/feedback/parse_multipart.py", content_type,
                  body_file.string()});
  // The golden comparison has already run by now, so a machine without python3 skips just the
  // second opinion.
  if (!python.started) GTEST_SKIP() << "python3 is not available";
  ASSERT_EQ(python.exit_code, 0) << python.err;
  const Json parsed = Json::parse(python.out);
  EXPECT_EQ(parsed["multipart"], true);
  EXPECT_EQ(parsed["defects"], Json::array());
  // The script gives part contents as hex because JSON strings cannot carry arbitrary bytes such
  // as those of a PNG. Two digits make one byte.
  const auto part_text = [&](size_t i) {
    const std::string hex = parsed["parts"][i]["bytes"];
    std::string bytes;
    for (size_t k = 0; k + 1 < hex.size(); k += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
    return bytes;
  };
  // Order matters, as parts are compared by index. Text fields carry neither a file name nor a
  // type, hence the nulls. The form's contact is blank, so no contact part is expected. In the
  // last image name each character outside ASCII and the question mark became one underscore,
  // counted by character and not by UTF-8 byte.
  const std::vector<std::tuple<std::string, Json, Json, std::string>> expected = {
      {"kind", nullptr, nullptr, "bug"},
      {"title", nullptr, nullptr, "Crash when saving  project"},
      {"description", nullptr, nullptr, "Steps:\n1. open\n2. save"},
      {"app_version", nullptr, nullptr, "0.2.0 [Preview Build]"},
      {"os", nullptr, nullptr, "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)"},
      {"system", nullptr, nullptr, dump_compact(fixtures::typical_system())},
      {"screenshot", "screenshot.png", "image/png", *report.screenshot->bytes},
      {"image", "photo one.png", "image/png", *report.images[0].bytes},
      {"image", "_n_code name_.jpg", "image/jpeg", *report.images[1].bytes},
      {"log", "log.txt", "text/plain", *report.log},
  };
  // Fatal, so that the loop cannot index past the parsed parts, and an extra part is caught as
  // well.
  ASSERT_EQ(parsed["parts"].size(), expected.size()) << python.out;
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& [name, file_name, type, bytes] = expected[i];
    EXPECT_EQ(parsed["parts"][i]["name"], name);
    EXPECT_EQ(parsed["parts"][i]["filename"], file_name) << name;
    EXPECT_EQ(parsed["parts"][i]["content_type"], type) << name;
    EXPECT_EQ(part_text(i), bytes) << name;
  }
}

TEST(FeedbackRequestBody, OptionalPartsNamesAndTheSystemNote) {
  FeedbackForm form = new_feedback_form();
  form.title = "t";
  form.description = "d";
  form.contact = " a\tb ";
  form.include_system = false;
  // The two blank names, one empty and one of spaces, must end up alike. The third is 50
  // characters over the 100 that a file name may keep, and its flag makes it a JPEG.
  form.images = {fixtures::picture("", false, 9), fixtures::picture("   ", false, 9), fixtures::picture(std::string(150, 'n'), true, 9)};
  const std::string body = feedback_request_body(build_feedback_report(form), "B");
  // The contact is trimmed at both ends and its inner tab becomes a space.
  EXPECT_NE(body.find("name=\"contact\"\r\n\r\na b\r\n"), std::string::npos);
  // Turning include_system off drops the os part as well as the system part.
  EXPECT_EQ(body.find("name=\"os\""), std::string::npos);
  EXPECT_EQ(body.find("name=\"system\""), std::string::npos);
  EXPECT_EQ(body.find("name=\"screenshot\""), std::string::npos);
  EXPECT_EQ(body.find("name=\"log\""), std::string::npos);
  EXPECT_NE(body.find("name=\"image\"; filename=\"image\"\r\nContent-Type: image/png"), std::string::npos);
  // Matches from the first image's header across its 9 data bytes, the 8-byte PNG signature and
  // one more, into the second image's header. This proves that both blank names were replaced,
  // where a plain search for the name could find the first one twice.
  EXPECT_NE(body.find("filename=\"image\"\r\nContent-Type: image/png\r\n\r\n\x89PNG\r\n\x1A\n\x70\r\n--B\r\n"
                      "Content-Disposition: form-data; name=\"image\"; filename=\"image\""),
            std::string::npos)
      << "blank names become image";
  EXPECT_NE(body.find("filename=\"" + std::string(100, 'n') + "\"\r\nContent-Type: image/jpeg"), std::string::npos);

  // compact system JSON of exactly 8192 bytes goes as it is; one more byte and the note goes
  form.include_system = true;
  // The empty object is 8 bytes when compact, so 8184 x's make exactly 8192 and 8185 make 8193.
  // The letter x needs no escaping, so one character stays one byte.
  const std::string overhead = R"({"k":""})";
  form.system = Json{{"k", std::string(8192 - overhead.size(), 'x')}};
  const std::string exact = feedback_request_body(build_feedback_report(form), "B");
  EXPECT_NE(exact.find("\r\n\r\n" + dump_compact(form.system) + "\r\n"), std::string::npos);
  form.system = Json{{"k", std::string(8193 - overhead.size(), 'x')}};
  const std::string over = feedback_request_body(build_feedback_report(form), "B");
  // The part itself stays and still holds valid JSON, so a reader of the system field can parse it
  // either way.
  EXPECT_NE(over.find("name=\"system\"\r\n\r\n{\"note\":\"system info too long, left out\"}\r\n"), std::string::npos);
}

TEST_F(FeedbackSend, StatusMappingThroughTheLoopbackEndpoint) {
  struct Case {
    const char* rule;
    CannedAnswer answer;
    FeedbackSendResult expected;
  };
  CannedAnswer limited = CannedAnswer::text(429, "", "text/plain");
  limited.headers.emplace_back("Retry-After", "120");
  // The 200 answer lacks issue_number, so it counts as a server error despite its status. The 403
  // reason is taken from error.message in the JSON. The 503 body is HTML, which yields no message,
  // so the stock text stands in. The 429 has an empty body and keeps an empty message.
  const Case cases[] = {
      {"201 receipt", CannedAnswer::text(201, std::string(kReceipt), "application/json"), SentReport{"r-1", 7}},
      {"200 bad body", CannedAnswer::text(200, R"({"id":"r-1"})", "application/json"),
       std::unexpected(Error{Error::Server{200, "the answer has no report id."}})},
      {"429 Retry-After", limited, std::unexpected(Error{Error::RateLimited{120, ""}})},
      {"403 message", CannedAnswer::text(403, R"({"error":{"message":"unknown key"}})", "application/json"),
       std::unexpected(Error{Error::Rejected{403, "unknown key"}})},
      {"503 HTML", CannedAnswer::text(503, "<html><body>down</body></html>", "text/html"),
       std::unexpected(Error{Error::Server{503, "no reason given."}})},
  };
  const FeedbackReport report = build_feedback_report(fixtures::full_form());
  for (const Case& c : cases) {
    server->answer("/v1/report", c.answer);
    EXPECT_EQ(send(report), c.expected) << c.rule;
  }
  // The endpoint still gives the last answer set in the loop, the 503. A case added after that one
  // would change what this line receives.
  EXPECT_EQ(format_feedback_error(send(report).error()),
            "The feedback server had a problem (503): no reason given. Try again later.");
}

TEST_F(FeedbackSend, ACancelMidUploadGivesCancelled) {
  server->answer("/v1/report", CannedAnswer::text(201, std::string(kReceipt), "application/json"));
  FeedbackForm form = fixtures::full_form();
  // A million bytes of log keep the body far longer than the 65,536 at which the cancel comes, so
  // there is plenty left to send when the flag is set.
  form.log = std::make_shared<const std::string>(1'000'000, 'l');
  const net::TransferProgress cancel_after_first_piece = [this](uint64_t done, std::optional<uint64_t> total) {
    // Recorded before the flag is set, so the piece that triggers the cancel is in progress_calls
    // too.
    progress(done, total);
    if (done >= 65'536) cancel = true;
  };
  const auto result = send_feedback_report(server->url("/v1/report"), kTestKey, build_feedback_report(form),
                                           cancel_after_first_piece, cancel);
  EXPECT_EQ(result, std::unexpected(Error{Error::Cancelled{}}));
  EXPECT_EQ(format_feedback_error(result.error()), "Cancelled");
  ASSERT_FALSE(progress_calls.empty());
  // Had the cancel come too late, the last call would show done equal to total.
  EXPECT_LT(progress_calls.back().first, progress_calls.back().second) << "the upload stopped part way";
  EXPECT_TRUE(server->requests().empty()) << "no complete request reached the endpoint";
}

TEST_F(FeedbackSend, RefusalsSendNothing) {
  const FeedbackReport report = build_feedback_report(fixtures::full_form());
  FeedbackForm untitled = fixtures::full_form();
  untitled.title = " ";
  EXPECT_EQ(send(build_feedback_report(untitled)), std::unexpected(Error{Error::Invalid{"Give the report a title"}}));
  EXPECT_EQ(send(report, ""), std::unexpected(Error{Error::Invalid{std::string(kNoAccessKeyMessage)}}));
  // Plain http is refused for this host, while the loopback address used by the other tests is
  // accepted over http.
  EXPECT_EQ(send_feedback_report("http://example.com/v1/report", kTestKey, report, progress, cancel),
            std::unexpected(Error{Error::Invalid{"http://example.com/v1/report is not https"}}));
  EXPECT_EQ(send_feedback_report("not a url", kTestKey, report, progress, cancel),
            std::unexpected(Error{Error::Invalid{"not a url is not a URL"}}));
  // This overload uses the access key of the build. With a key present the call would really post
  // to the loopback server and break the check for no requests at the end, so it runs only in
  // builds without one.
  if (feedback_access_token().empty()) {
    EXPECT_EQ(send_feedback_report(server->url("/v1/report"), report, progress, cancel),
              std::unexpected(Error{Error::Invalid{std::string(kNoAccessKeyMessage)}}))
        << "a build without an access key cannot send";
  }

  // within the 20 MiB estimate, but over 20 MiB with the request's framing
  FeedbackForm large = fixtures::full_form();
  large.log.reset();
  // Four pictures of 5,242,880 bytes make 20,971,520, exactly 20 MiB, so the part headers and text
  // fields alone take the body over. The log is removed because it would push the estimate over as
  // well.
  large.screenshot->png = fixtures::picture_bytes(false, 5'242'880);
  large.images.assign(3, fixtures::picture("a.png", false, 5'242'880));
  const FeedbackReport large_report = build_feedback_report(large);
  // Shows that the refusal below comes from measuring the finished body and not from the earlier
  // estimate.
  ASSERT_EQ(validate_feedback(large_report), std::nullopt);
  EXPECT_EQ(send(large_report), std::unexpected(Error{Error::Invalid{"The report is 20.0 MB; it can be 20 MB at most"}}));

  EXPECT_TRUE(server->requests().empty());
  // An upload to example.com would not show in this server's list, but its progress calls would
  // show here.
  EXPECT_TRUE(progress_calls.empty());
}

TEST_F(FeedbackSend, AnUnreachableEndpointIsOffline) {
  // The port is read first, since the server is stopped before the URL is built. With nothing
  // listening there any more, the connection fails.
  const uint16_t port = server->port();
  server->stop();
  const auto result = send_feedback_report(fmt::format("http://127.0.0.1:{}/v1/report", port), kTestKey,
                                           build_feedback_report(fixtures::full_form()), progress, cancel);
  ASSERT_FALSE(result);
  // Fatal, because std::get throws if the error is of another kind.
  ASSERT_TRUE(std::holds_alternative<Error::Offline>(result.error().value));
  // Only the start is compared; the port and the system's reason after it vary.
  EXPECT_TRUE(std::get<Error::Offline>(result.error().value).transport_error.starts_with("could not reach 127.0.0.1:"));
}

}  // namespace
}  // namespace tvl::feedback
