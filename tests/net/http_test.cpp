// POST and GET against a loopback test server: what is sent, how answers come back, cancel,
// limits, redirects and failure texts.
#include "net/http.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "testkit/lib/loopback_http_server.h"

namespace tvl::net {
namespace {

using testkit::CannedAnswer;
using testkit::LoopbackHttpServer;
using namespace std::chrono_literals;

// Checks http_post and http_get_text against a loopback server, and on their own the two helpers
// UploadBody and parse_retry_after. A test registers canned answers by path, makes the call, then
// compares the returned answer or error text with what the server recorded in requests(). Progress
// callbacks do double duty: they log the counts, or set the fixture's cancel flag at a chosen
// point of the upload. The log is filled under its mutex during a call and read without it
// afterwards, and it must outlive the callbacks it hands out, which point back to it.
struct ProgressLog {
  std::mutex mutex;
  std::vector<std::pair<uint64_t, std::optional<uint64_t>>> calls;

  TransferProgress callback() {
    return [this](uint64_t done, std::optional<uint64_t> total) {
      std::lock_guard lock(mutex);
      calls.emplace_back(done, total);
    };
  }
};

class HttpRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = LoopbackHttpServer::start(30s);
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
  }

  // A port on which nothing listens.
  static uint16_t closed_port() {
    // Starts a server to get a port, notes the number and stops it, so that a later connection
    // finds no listener there.
    auto probe = LoopbackHttpServer::start(1s);
    const uint16_t port = (*probe)->port();
    (*probe)->stop();
    return port;
  }

  std::unique_ptr<LoopbackHttpServer> server;
  CancelFlag cancel{false};
  ProgressLog progress;
};

TEST(UploadBody, HandsOutPiecesOfAtMost64KiBAndReportsEachOne) {
  const std::string data(150'000, 'x');
  ProgressLog log;
  const TransferProgress progress = log.callback();
  CancelFlag cancel{false};
  UploadBody body(data, progress, cancel);
  std::vector<char> room(100'000);

  EXPECT_EQ(body.read(room.data(), room.size()), 65'536u);
  EXPECT_EQ(body.read(room.data(), 10), 10u);
  EXPECT_EQ(body.read(room.data(), room.size()), 65'536u);
  // Each read hands out the least of 65,536 bytes, the room given and what is left. After 65,536,
  // 10 and 65,536 bytes the position is 131,082, so 18,918 remain.
  EXPECT_EQ(body.read(room.data(), room.size()), 150'000u - 65'546u - 65'536u);
  // The read at the end gives 0 and still reports, which puts 150,000 in the expected list twice.
  EXPECT_EQ(body.read(room.data(), room.size()), 0u);
  const std::vector<std::pair<uint64_t, std::optional<uint64_t>>> expected = {
      {65'536, 150'000}, {65'546, 150'000}, {131'082, 150'000}, {150'000, 150'000}, {150'000, 150'000}};
  EXPECT_EQ(log.calls, expected);

  cancel = true;
  // Puts the whole body ahead again, so the cancelled read is refused with data still to send and
  // not merely at the end.
  body.rewind();
  EXPECT_EQ(body.read(room.data(), room.size()), std::unexpected(std::string("cancelled")));
  EXPECT_EQ(log.calls.size(), expected.size()) << "a cancelled read reports nothing";
}

TEST(ParseRetryAfter, ReadsOnlyAPlainNumberOfSeconds) {
  // Surrounding spaces and tabs are trimmed, and a leading plus or zeros are accepted. The date
  // form of the header gives no value, and neither does a number of 2^64 or more.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"120", 120},
      {"  120\t", 120},
      {"+7", 7},
      {"007", 7},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"12\x80", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const auto& [value, seconds] : cases) EXPECT_EQ(parse_retry_after(value), seconds) << value;
}

TEST_F(HttpRequests, PostSendsTheLengthThenTheCallersHeadersInOrder) {
  server->answer("/v1/report", CannedAnswer::text(201, R"({"id":"r-1"})", "application/json"));
  const std::string body = "--boundary\r\npayload\r\n--boundary--\r\n";
  const auto answer = http_post(server->url("/v1/report"),
                                {{"x-access-key", "k"}, {"content-type", "multipart/form-data; boundary=boundary"},
                                 {"accept", "application/json"}},
                                body, progress.callback(), cancel);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, R"({"id":"r-1"})");
  EXPECT_EQ(answer->retry_after, std::nullopt);

  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].header("content-length"), std::to_string(body.size()));
  EXPECT_EQ(requests[0].header("user-agent"), "tavrel/0.2.0");
  EXPECT_EQ(requests[0].header("expect"), std::nullopt);
  // Headers the client adds itself may come before content-length, so the comparison starts there.
  // It runs to the end of the list, which also proves that nothing follows the caller's last
  // header.
  std::vector<std::string> names = requests[0].header_names();
  const auto first = std::find(names.begin(), names.end(), "content-length");
  ASSERT_NE(first, names.end());
  EXPECT_EQ(std::vector<std::string>(first, names.end()),
            (std::vector<std::string>{"content-length", "x-access-key", "content-type", "accept"}));
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.back(), std::pair(uint64_t{body.size()}, std::optional<uint64_t>{body.size()}));
}

TEST_F(HttpRequests, PostOfAnEmptyBodyDeclaresZeroAndACallersUserAgentWins) {
  const auto answer = http_post(server->url("/empty"), {{"user-agent", "tavrel-feedback/0.2.0"}}, "",
                                progress.callback(), cancel);
  ASSERT_TRUE(answer) << answer.error();
  // No answer is registered for /empty, so the server replies 404; a post returns that as an
  // answer, not as an error.
  EXPECT_EQ(answer->status, 404);
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("content-length"), "0");
  EXPECT_EQ(requests[0].header("user-agent"), "tavrel-feedback/0.2.0");
  EXPECT_EQ(requests[0].header("content-type"), std::nullopt) << "no made-up form type";
}

TEST_F(HttpRequests, PostReturnsEveryStatusWithItsRetryAfter) {
  CannedAnswer busy = CannedAnswer::text(429, "slow down");
  busy.headers.emplace_back("Retry-After", " 120 ");
  server->answer("/busy", busy);
  server->answer("/broken", CannedAnswer::text(500, "it broke"));

  const auto limited = http_post(server->url("/busy"), {}, "x", progress.callback(), cancel);
  ASSERT_TRUE(limited) << limited.error();
  EXPECT_EQ(*limited, (HttpPostAnswer{429, "slow down", 120}));

  const auto broken = http_post(server->url("/broken"), {}, "x", progress.callback(), cancel);
  ASSERT_TRUE(broken) << broken.error();
  EXPECT_EQ(*broken, (HttpPostAnswer{500, "it broke", std::nullopt}));
}

TEST_F(HttpRequests, PostKeepsTheFirst64KiBOfALongAnswerAndMarksACutCharacter) {
  // 65,535 ASCII bytes, then "é" (two bytes) straddling the cut, then more.
  std::string long_body(65'535, 'a');
  long_body += "\xc3\xa9";
  long_body += std::string(100'000 - long_body.size(), 'b');
  server->answer("/long", CannedAnswer::text(200, long_body));

  const auto answer = http_post(server->url("/long"), {}, "x", progress.callback(), cancel);
  ASSERT_TRUE(answer) << answer.error();
  // The cut at 65,536 bytes keeps 0xC3, the first half of the character, and drops 0xA9. The lone
  // half becomes U+FFFD, which takes three bytes, so the returned text has 65,538 bytes and can
  // slightly exceed the limit.
  EXPECT_EQ(answer->body, std::string(65'535, 'a') + "\xef\xbf\xbd");
}

TEST_F(HttpRequests, CancelDuringTheUploadGivesCancelled) {
  const std::string body(2'000'000, 'z');
  const TransferProgress cancel_after_first_piece = [this](uint64_t done, std::optional<uint64_t>) {
    // Fires once the first 64 KiB are handed out; the client has to notice the flag with over
    // 1,900,000 bytes still to go.
    if (done >= 65'536) cancel = true;
  };
  const auto answer = http_post(server->url("/upload"), {}, body, cancel_after_first_piece, cancel);
  EXPECT_EQ(answer, std::unexpected(std::string("cancelled")));
}

TEST_F(HttpRequests, CancelBeforeTheStartStillConnectsThenGivesCancelled) {
  cancel = true;
  const auto answer = http_post(server->url("/upload"), {}, "body", progress.callback(), cancel);
  EXPECT_EQ(answer, std::unexpected(std::string("cancelled")));
  // The flag is tested before a piece is handed out, so not even a first report is made.
  EXPECT_TRUE(progress.calls.empty());
}

TEST_F(HttpRequests, CancelStopsAnUploadTheServerStoppedReading) {
  // a listening socket that never accepts: the connection is made and nothing is ever read, so
  // the upload stalls once the buffers are full and the client asks for no further piece
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The port stays 0, so bind picks a free one and getsockname below reads it back. length must
  // hold the structure's size before that call, which also writes to it.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  // The kernel completes a connection into the queue without accept, so the client can connect and
  // start to send.
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  // 64 MiB, to be far more than the socket buffers on both sides take: a body that fits into them
  // would be handed over whole and never stall.
  const std::string body(64u << 20, 'z');
  std::atomic<uint64_t> done{0};
  const TransferProgress seen = [&done](uint64_t count, std::optional<uint64_t>) { done = count; };
  // Cancels once the count stands still; a pause that was no stall still ends in "cancelled"
  // (the next piece asked for notices the flag), only a real stall needs the client to look.
  std::thread canceller([&] {
    uint64_t last = 0;
    for (int polls = 0; polls < 600; ++polls) {
      std::this_thread::sleep_for(100ms);
      const uint64_t now = done.load();
      // Two equal counts 100 ms apart are taken for a stall. A count of 0 is not, as the
      // connection may not be up yet.
      if (now > 0 && now == last) break;
      last = now;
    }
    // Also reached when 600 polls, about a minute, pass without a stall, so the flag is set in
    // either case and the post is not left waiting for it.
    cancel = true;
  });
  const auto answer = http_post(fmt::format("http://127.0.0.1:{}/upload", ntohs(address.sin_port)), {}, body, seen, cancel);
  // The thread uses locals of this test and must end before they go; destroying a std::thread that
  // is still joinable would terminate the program.
  canceller.join();
  ::close(listener);
  EXPECT_EQ(answer, std::unexpected(std::string("cancelled")));
  EXPECT_LT(done.load(), body.size());
}

TEST_F(HttpRequests, CancelAfterTheWholeBodyWasHandedOverDoesNotStopTheAnswer) {
  server->answer("/upload", CannedAnswer::text(200, "ok"));
  const std::string body(200'000, 'z');
  const TransferProgress cancel_at_end = [this, &body](uint64_t done, std::optional<uint64_t>) {
    // Sets the flag in the report that completes the body. From then on it no longer stops the
    // call, so the caller learns the outcome of a request that was already delivered.
    if (done == body.size()) cancel = true;
  };
  const auto answer = http_post(server->url("/upload"), {}, body, cancel_at_end, cancel);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(server->requests().at(0).body, body);
}

TEST_F(HttpRequests, PostToAClosedPortCannotReachIt) {
  const uint16_t port = closed_port();
  const auto answer = http_post(fmt::format("http://127.0.0.1:{}/v1/report", port), {}, "x", progress.callback(), cancel);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with(fmt::format("could not reach 127.0.0.1:{}: ", port))) << answer.error();
}

TEST_F(HttpRequests, ABodyOverTheBodyTimeoutCannotBeRead) {
  CannedAnswer stalled = CannedAnswer::text(200, std::string(1000, 'a'));
  stalled.stall_after = 10;
  stalled.stall_for = 10s;
  server->answer("/stalled", stalled);
  HttpAgent agent = http_agent(30s);
  // The agent's other settings stay as http_agent made them. The answer stops for 10 s after 10 of
  // its 1,000 bytes, so the head arrives in time and the body's own limit is what fails.
  agent.body_timeout = 300ms;

  const auto answer = http_post(agent, server->url("/stalled"), {}, "x", progress.callback(), cancel);
  EXPECT_EQ(answer, std::unexpected(fmt::format("could not read the answer from {}: the answer's body took longer than 300 ms",
                                                server->authority())));
}

TEST_F(HttpRequests, PostRedirectedBy303BecomesAGetAndBy307IsRepeatedWithItsBody) {
  server->answer("/see-other", CannedAnswer::redirect(303, "/landing"));
  server->answer("/temporary", CannedAnswer::redirect(307, server->url("/landing")));
  server->answer("/landing", CannedAnswer::text(200, "landed"));

  const auto see_other = http_post(server->url("/see-other"), {{"content-type", "text/plain"}}, "report",
                                   progress.callback(), cancel);
  ASSERT_TRUE(see_other) << see_other.error();
  EXPECT_EQ(see_other->body, "landed");
  const auto temporary = http_post(server->url("/temporary"), {{"content-type", "text/plain"}}, "report",
                                   progress.callback(), cancel);
  ASSERT_TRUE(temporary) << temporary.error();

  const auto requests = server->requests();
  // In order: POST /see-other, GET /landing, POST /temporary, POST /landing. Indexes 1 and 3 are
  // thus the requests made after each redirect.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/landing");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[1].header("content-type"), std::nullopt);
  EXPECT_EQ(requests[3].method, "POST");
  EXPECT_EQ(requests[3].body, "report");
}

TEST_F(HttpRequests, GetTextAcceptsStatus200OnlyAndAsksForFreshJson) {
  server->answer("/latest.json", CannedAnswer::text(200, R"({"version":"0.3.0"})", "application/json"));
  // 204 and 304 carry no body by definition, so all four answers are empty and only the status can
  // cause the refusal.
  for (int status : {204, 304, 404, 500}) {
    CannedAnswer answer = CannedAnswer::text(status, "");
    server->answer(fmt::format("/status/{}", status), answer);
  }

  EXPECT_EQ(http_get_text(server->url("/latest.json"), 65'536), R"({"version":"0.3.0"})");
  const auto request = server->requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.header("accept"), "application/json, text/plain");
  EXPECT_EQ(request.header("cache-control"), "no-cache");
  EXPECT_EQ(request.header("user-agent"), "tavrel/0.2.0");

  for (int status : {204, 304, 404, 500}) {
    EXPECT_EQ(http_get_text(server->url(fmt::format("/status/{}", status)), 65'536),
              std::unexpected(fmt::format("{} answered {}", server->authority(), status)));
  }
}

TEST_F(HttpRequests, GetTextRefusesALongerBodyAndInvalidUtf8) {
  server->answer("/exact", CannedAnswer::text(200, std::string(100, 'a')));
  server->answer("/longer", CannedAnswer::text(200, std::string(101, 'a')));
  server->answer("/binary", CannedAnswer::text(200, "ok\xff"));

  // The limit is inclusive: 100 bytes pass and 101 fail. Unlike a post's answer, a longer text is
  // refused whole and not cut.
  EXPECT_EQ(http_get_text(server->url("/exact"), 100), std::string(100, 'a'));
  EXPECT_EQ(http_get_text(server->url("/longer"), 100),
            std::unexpected(fmt::format("could not read from {}: the answer is longer than 100 bytes", server->authority())));
  EXPECT_EQ(http_get_text(server->url("/binary"), 100),
            std::unexpected(
                fmt::format("could not read from {}: stream did not contain valid UTF-8", server->authority())));
}

TEST_F(HttpRequests, GetTextFollowsUpToTenRedirects) {
  for (int hop = 0; hop < 11; ++hop) {
    server->answer(fmt::format("/hop/{}", hop), CannedAnswer::redirect(hop % 2 == 0 ? 302 : 308, fmt::format("/hop/{}", hop + 1)));
  }
  server->answer("/hop/11", CannedAnswer::text(200, "arrived"));

  // /hop/1 to /hop/10 make ten redirects before /hop/11 answers; starting at /hop/0 adds an
  // eleventh, one past the limit.
  EXPECT_EQ(http_get_text(server->url("/hop/1"), 100), "arrived") << "ten redirects";
  const auto too_many = http_get_text(server->url("/hop/0"), 100);
  EXPECT_EQ(too_many, std::unexpected(fmt::format("could not reach {}: too many redirects (more than 10)",
                                                  server->authority())));
}

TEST_F(HttpRequests, ARedirectFromLoopbackToAnotherHostIsRefusedBeforeAnyConnection) {
  // plain http, and https too: the report and its test key never travel on from a test server
  for (const int status : {302, 307, 308}) {
    for (const char* away : {"http://updates.example.invalid/latest.json", "https://updates.example.invalid/latest.json"}) {
      server->answer("/away", CannedAnswer::redirect(status, away));
      // The error names the redirect and not a failed lookup of the .invalid name, which shows
      // that the new address is refused before it is resolved.
      const std::string refused =
          fmt::format("could not reach {}: the redirect to {} leaves the local test server", server->authority(), away);
      EXPECT_EQ(http_get_text(server->url("/away"), 100), std::unexpected(refused)) << status << " " << away;
      const auto post = http_post(server->url("/away"), {{"x-access-key", "secret"}}, "report", progress.callback(), cancel);
      EXPECT_EQ(post, std::unexpected(refused)) << status << " " << away;
    }
  }
  // Three statuses, two addresses, and a get and a post for each make 12 requests; a higher count
  // would mean that a refused call was tried again.
  EXPECT_EQ(server->requests().size(), 12u);
}

TEST_F(HttpRequests, GetTextFromAClosedPortCannotReachIt) {
  const uint16_t port = closed_port();
  const auto text = http_get_text(fmt::format("http://127.0.0.1:{}/latest.json", port), 100);
  ASSERT_FALSE(text);
  // Same wording as for a post. Just the prefix is compared, since the reason that follows it can
  // vary with the system.
  EXPECT_TRUE(text.error().starts_with(fmt::format("could not reach 127.0.0.1:{}: ", port))) << text.error();
}

}  // namespace
}  // namespace tvl::net
