/*
 * Drives the MCP server's life through restart_mcp_server and retry_mcp_server, and reads the
 * outcome from app.agents, the settings, the log and the fake host. A true argument starts or
 * restarts the server and false stops it; a restart that fails on a held port leaves a time for
 * another try, which retry_mcp_server acts on once the app's clock gets there. Real loopback
 * sockets stand on the client side, so one test needs a second thread while its own thread pumps
 * the tool requests.
 */
#include "app/kit/agent/server_control.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "app/kit/agent/tool_pump.h"
#include "app/base/app.h"
#include "app/kit/settings/settings_file.h"
#include "app/kit/windows/file_dialog.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/held_port.h"
#include "testkit/lib/log_capture.h"

namespace tvl::app::agent::server_control_test {

using namespace std::chrono_literals;

// The length test comes first in the rule: an empty string has no wrong character either, and only
// its size rejects it.
bool is_token(const std::string& token) {
  return token.size() == 64 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The mask drops the file type bits of st_mode and keeps the permissions with the setuid, setgid
// and sticky bits, so the result compares directly with an octal mode such as 0600. A failed stat
// is reported and gives 0, as info starts zeroed.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

using TakenPort = testkit::HeldPort;

// POSTs one JSON-RPC message to /mcp and returns the whole HTTP answer (status line to body).
std::string post_mcp(uint16_t port, std::string_view token, std::string_view body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // A receive that waits 20 seconds without data fails, which ends the read loop below instead of
  // hanging the test on a silent server.
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Callers compare with this text to learn that nothing accepts connections on the port any more.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "connect failed";
  }
  // Content-Length counts the bytes of body, and "Connection: close" asks the server to close
  // after its answer; that close is what ends the read loop promptly.
  const std::string request = fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\nContent-Type: application/json\r\n"
      "Accept: application/json, text/event-stream\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      port, token, body.size(), body);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  // recv gives 0 when the server closes and -1 on an error or timeout, and both end the loop. The
  // bytes are not parsed, so callers search the raw text for a status or a piece of the body.
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  return answer;
}

// The host may be null, which is how the tests without a window are set up.
testkit::HeadlessAppOptions no_game(std::shared_ptr<testkit::FakeHostCtx> host) {
  return {.game = testkit::HeadlessGame::None, .wolvenkit = false, .ctx = std::move(host)};
}

TEST(MakeMcpToken, SixtyFourFreshLowerCaseHexDigits) {
  std::set<std::string> seen;
  // The set merges equal tokens, so a size of 8 after eight rounds means that no two were the
  // same.
  for (int i = 0; i < 8; ++i) {
    const auto token = make_mcp_token();
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_TRUE(is_token(*token)) << *token;
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(RestartMcpServer, AnEmptyStoredTokenIsReplacedAndSavedPrivately) {
  auto host = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp fixture(no_game(host));
  App& app = fixture.app();
  app.settings.mcp_token = "";
  app.settings.mcp_port = 0;  // any free port
  restart_mcp_server(app, true);

  // The stored error goes into the failure message, since a start that fails leaves its reason
  // there and no server.
  ASSERT_TRUE(app.agents.mcp_server.has_value()) << app.agents.mcp_error.value_or("");
  EXPECT_EQ(app.agents.mcp_error, std::nullopt);
  ASSERT_TRUE(app.settings.mcp_token.has_value());
  const std::string token = *app.settings.mcp_token;
  EXPECT_TRUE(is_token(token)) << token;
  // Reading the settings file again shows that the new token reached the disk and not only
  // app.settings.
  EXPECT_EQ(settings::load_settings_from(fixture.settings_file()).settings.mcp_token, token);
  EXPECT_EQ(mode_of(fixture.settings_file()), 0600u);
  EXPECT_TRUE(host->recording_on);

  // a restart keeps the token it made
  restart_mcp_server(app, true);
  ASSERT_TRUE(app.agents.mcp_server.has_value());
  EXPECT_EQ(app.settings.mcp_token, token);
}

TEST(RestartMcpServer, TheServerTakesCallsWithTheTokenAndWakesTheHost) {
  auto host = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp fixture(no_game(host));
  App& app = fixture.app();
  app.settings.mcp_token = "5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed";
  app.settings.mcp_port = 0;
  // An easily recognised frame number, looked for in the get_state reply below.
  app.main_window.frame_count = 77;
  restart_mcp_server(app, true);
  ASSERT_TRUE(app.agents.mcp_server.has_value()) << app.agents.mcp_error.value_or("");
  // With 0 in the settings only the running server knows its real port. The copy is needed after
  // the stop, when mcp_server is empty.
  const uint16_t port = app.agents.mcp_server->port();
  EXPECT_NE(port, 0);

  // The wrong token gets its 401 although the pump has not run yet, so this refusal does not wait
  // for the user-interface side.
  EXPECT_NE(post_mcp(port, "wrong", R"({"jsonrpc":"2.0","id":1,"method":"ping"})").find(" 401 "), std::string::npos);

  // The call waits for its tool result, which needs pump_tool_requests on this thread. Posting
  // from here would block before the pump could run.
  auto answer = std::async(std::launch::async, [&] {
    return post_mcp(port, *app.settings.mcp_token,
                    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_state","arguments":{}}})");
  });
  // the user-interface side: wait for the wake-up, then run the pump as a frame would
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (host->wake_count() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // If this fails, the future's destructor still waits for the posting thread, whose receive limit
  // lets it finish.
  ASSERT_GT(host->wake_count(), 0);
  pump_tool_requests(app);
  const std::string text = answer.get();
  EXPECT_NE(text.find(" 200 "), std::string::npos) << text;
  // The tool's JSON travels as a string inside the JSON-RPC answer, so its quotes appear with
  // backslashes in the raw text.
  EXPECT_NE(text.find(R"(\"frame\": 77)"), std::string::npos) << text;

  restart_mcp_server(app, false);
  EXPECT_FALSE(app.agents.mcp_server.has_value());
  EXPECT_FALSE(host->recording_on);
  // Once the stop has returned, the old port must refuse connections at once, not some time later.
  EXPECT_EQ(post_mcp(port, *app.settings.mcp_token, R"({"jsonrpc":"2.0","id":3,"method":"ping"})"), "connect failed");
}

TEST(RestartMcpServer, ATakenPortKeepsTheErrorAndTheProgramRunning) {
  auto host = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp fixture(no_game(host));
  App& app = fixture.app();
  // Holds its port until the end of the test, so the start below cannot bind it.
  TakenPort taken;
  app.settings.mcp_port = taken.port();
  app.settings.mcp_token = "5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed";
  testkit::LogCapture log;
  restart_mcp_server(app, true);

  EXPECT_FALSE(app.agents.mcp_server.has_value());
  ASSERT_TRUE(app.agents.mcp_error.has_value());
  EXPECT_FALSE(app.agents.mcp_error->empty());
  // Built from mcp_error, so the logged reason and the stored one have to be the same text.
  const std::string line = fmt::format("MCP server failed to start on port {}: {}", taken.port(), *app.agents.mcp_error);
  bool logged = false;
  for (const testkit::LogLine& entry : log.lines())
    if (entry.message == line) {
      logged = true;
      EXPECT_EQ(entry.level, log::Level::Error);
      EXPECT_EQ(entry.target, kServerControlLogTarget);
    }
  EXPECT_TRUE(logged) << line;
  for (const testkit::LogLine& entry : log.lines())
    EXPECT_EQ(entry.message.find(*app.settings.mcp_token), std::string::npos) << "the token was logged";

  // a first start is not tried again: the port is another program's
  EXPECT_FALSE(app.agents.mcp_retry_at.has_value());
  // the error stays until the next stop or start, which clears it
  restart_mcp_server(app, false);
  EXPECT_EQ(app.agents.mcp_error, std::nullopt);
  EXPECT_FALSE(host->recording_on);
}

TEST(RestartMcpServer, ARestartWhosePortIsStillHeldIsTriedAgainUntilItIsFree) {
  auto host = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp fixture(no_game(host));
  App& app = fixture.app();
  double seconds = 100.0;
  // The app reads its time from this variable, so the test moves the clock by hand and needs no
  // sleeps.
  app.env.clock = [&seconds] { return seconds; };
  app.settings.mcp_port = 0;
  // The server has to run once first: a failed restart is tried again, a failed first start is
  // not.
  restart_mcp_server(app, true);
  ASSERT_TRUE(app.agents.mcp_server.has_value()) << app.agents.mcp_error.value_or("");
  // the restart finds its port still held (by a program that had it, say)
  auto taken = std::make_unique<TakenPort>();
  const uint16_t port = taken->port();
  app.settings.mcp_port = port;
  testkit::LogCapture log;
  restart_mcp_server(app, true);
  ASSERT_FALSE(app.agents.mcp_server.has_value());
  ASSERT_TRUE(app.agents.mcp_retry_at.has_value());
  ASSERT_TRUE(app.agents.mcp_error.has_value());
  const std::string line = fmt::format("MCP server failed to start on port {}: {}; trying again in 1000 ms", port,
                                       *app.agents.mcp_error);
  bool logged = false;
  for (const testkit::LogLine& entry : log.lines()) logged |= entry.message == line;
  EXPECT_TRUE(logged) << line;

  // not before its time, and not while the port is still held
  retry_mcp_server(app);
  EXPECT_FALSE(app.agents.mcp_server.has_value());
  // The clock goes from 100 to 101, the 1000 ms named in the log line. That try meets the held
  // port and leaves another one pending, which succeeds at 102 after the release.
  seconds += 1.0;
  retry_mcp_server(app);
  EXPECT_FALSE(app.agents.mcp_server.has_value());
  EXPECT_TRUE(app.agents.mcp_retry_at.has_value());

  // the holder let go: the next try starts the server
  taken.reset();
  seconds += 1.0;
  retry_mcp_server(app);
  ASSERT_TRUE(app.agents.mcp_server.has_value()) << app.agents.mcp_error.value_or("");
  EXPECT_EQ(app.agents.mcp_server->port(), port);
  EXPECT_EQ(app.agents.mcp_error, std::nullopt);
  EXPECT_FALSE(app.agents.mcp_retry_at.has_value());
  restart_mcp_server(app, false);
}

TEST(RestartMcpServer, TheTriesEndAfterTheirNumberAndAStopEndsThem) {
  testkit::HeadlessApp fixture(no_game(nullptr));
  App& app = fixture.app();
  double seconds = 100.0;
  app.env.clock = [&seconds] { return seconds; };
  app.settings.mcp_port = 0;
  restart_mcp_server(app, true);
  ASSERT_TRUE(app.agents.mcp_server.has_value()) << app.agents.mcp_error.value_or("");
  TakenPort taken;
  app.settings.mcp_port = taken.port();
  restart_mcp_server(app, true);
  int tries = 0;
  // The limit of 100 only keeps the loop finite if the tries were never to end.
  while (app.agents.mcp_retry_at && tries < 100) {
    // One second is the delay between tries, so each pass makes one try and the passes can be
    // counted against kMcpRetries.
    seconds += 1.0;
    retry_mcp_server(app);
    ++tries;
  }
  EXPECT_EQ(tries, kMcpRetries);
  EXPECT_TRUE(app.agents.mcp_error.has_value());
  EXPECT_FALSE(app.agents.mcp_server.has_value());

  // a stop ends a start that waits to be tried again
  app.settings.mcp_port = 0;
  // A successful start comes first again, so that the failure after it counts as a failed restart
  // and leaves a try pending.
  restart_mcp_server(app, true);
  ASSERT_TRUE(app.agents.mcp_server.has_value()) << app.agents.mcp_error.value_or("");
  app.settings.mcp_port = taken.port();
  restart_mcp_server(app, true);
  ASSERT_TRUE(app.agents.mcp_retry_at.has_value());
  restart_mcp_server(app, false);
  EXPECT_FALSE(app.agents.mcp_retry_at.has_value());
  // Five seconds is past the 1000 ms delay, so the dropped try would be due by now.
  seconds += 5.0;
  retry_mcp_server(app);
  EXPECT_FALSE(app.agents.mcp_server.has_value());
}

TEST(RestartMcpServer, AStoredTokenTooShortIsReplacedWithALogLine) {
  testkit::HeadlessApp fixture(no_game(nullptr));
  App& app = fixture.app();
  app.settings.mcp_port = 0;
  // The shortest kind of wrong token and the longest one still refused, one character under the
  // minimum.
  for (const std::string& short_token : {std::string("x"), std::string(kMcpTokenMinLength - 1, 'a')}) {
    app.settings.mcp_token = short_token;
    testkit::LogCapture log;
    restart_mcp_server(app, true);
    ASSERT_TRUE(app.agents.mcp_server.has_value()) << app.agents.mcp_error.value_or("");
    ASSERT_TRUE(app.settings.mcp_token.has_value());
    EXPECT_TRUE(is_token(*app.settings.mcp_token)) << *app.settings.mcp_token;
    EXPECT_EQ(settings::load_settings_from(fixture.settings_file()).settings.mcp_token, app.settings.mcp_token);
    // The 32 is written out in the expected text, so a change of kMcpTokenMinLength needs a change
    // here too.
    const std::string line =
        fmt::format("the stored mcp_token has {} characters, fewer than the 32 a token needs; a new token is made",
                    short_token.size());
    bool logged = false;
    for (const testkit::LogLine& entry : log.lines()) {
      logged |= entry.message == line && entry.level == log::Level::Warn;
      // A one-letter token can occur inside ordinary words of a log line, so only the longer one
      // is searched for.
      if (short_token.size() > 1) {
        EXPECT_EQ(entry.message.find(short_token), std::string::npos) << "the token was logged";
      }
    }
    EXPECT_TRUE(logged) << line;
  }
  // one of the shortest length accepted is kept
  const std::string kept(kMcpTokenMinLength, 'k');
  app.settings.mcp_token = kept;
  restart_mcp_server(app, true);
  EXPECT_EQ(app.settings.mcp_token, kept);
  restart_mcp_server(app, false);
}

// The null host has nothing to wake or to show a recording mark on, and neither the start nor the
// stop may depend on it.
TEST(RestartMcpServer, WithoutAWindowTheServerStillRuns) {
  testkit::HeadlessApp fixture(no_game(nullptr));
  App& app = fixture.app();
  app.settings.mcp_port = 0;
  restart_mcp_server(app, true);
  ASSERT_TRUE(app.agents.mcp_server.has_value()) << app.agents.mcp_error.value_or("");
  restart_mcp_server(app, false);
  EXPECT_FALSE(app.agents.mcp_server.has_value());
}

TEST(RestartMcpServer, DropsTheQueuedDialogAnswerWhetherItStopsOrStarts) {
  testkit::HeadlessApp fixture(no_game(nullptr));
  App& app = fixture.app();
  app.settings.mcp_port = 0;
  // The false round comes first, so the stop is also tried while no server runs; the true round
  // then starts one.
  for (const bool run : {false, true}) {
    windows::queue_dialog_answer(windows::DialogAnswer::with_paths({"/data/u/body.glb"}));
    restart_mcp_server(app, run);
    EXPECT_EQ(windows::peek_dialog_answer(), std::nullopt) << run;
  }
  restart_mcp_server(app, false);
}

}  // namespace tvl::app::agent::server_control_test
