/*
 * Drives a real MCP server over loopback TCP and checks what a client sees: status, body, content
 * type, the order of refusals, time limits and how connections share the 64 slots. RawClient
 * writes raw bytes and parses the answers, so a test can stop in the middle of a head or body. The
 * fixture starts a server on a free port and runs a thread that plays the application, answering
 * tool calls or keeping them in held_ while hold_ is set. Several tests measure elapsed time, with
 * bounds that tell the server's limits apart.
 */
#include "mcp/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "mcp/http.h"

namespace tvl::mcp {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

constexpr std::string_view kToken = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
// A ping is answered without the user-interface thread, so getting kPong back shows that a request
// passed the HTTP checks and nothing more.
constexpr std::string_view kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr std::string_view kPong = R"({"jsonrpc":"2.0","id":1,"result":{}})";
constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kTextType = "text/plain; charset=UTF-8";

struct Reply {
  unsigned status = 0;
  std::string content_type;
  std::string body;
  std::string retry_after;
};

// A bare HTTP client over a POSIX socket, so requests can be cut, stalled or malformed at will.
// Every read gives up after 15 s.
class RawClient {
 public:
  // A failure to connect is not reported here but kept for connected(), since one test expects the
  // port to refuse it.
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Longer than the server's own limits of about 3 s and 10 s, so a stalled connection is seen
    // ending by the server's action before this client gives up.
    timeval limit{15, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns writing to a
      // connection the server has closed into a false result; without it SIGPIPE would end the
      // test program.
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }
  // Ends only the sending half: the server reads end of stream, and its answer can still be
  // received.
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }

  // The next complete response (an interim 100 Continue counts as one); nullopt when the
  // connection ended or went silent first.
  std::optional<Reply> read_reply() {
    http::response_parser<http::string_body> parser;
    // Without eager the parser would stop after the header, and the body would need another put.
    parser.eager(true);
    for (;;) {
      if (!pending_.empty()) {
        boost::beast::error_code ec;
        // put reports how many bytes it used; the rest stays in pending_, for this response's next
        // round or for the next call. need_more only says that the response is not complete yet.
        const size_t used = parser.put(boost::asio::buffer(pending_), ec);
        pending_.erase(0, used);
        if (ec && ec != http::error::need_more) return std::nullopt;
        if (parser.is_done()) {
          const auto& message = parser.get();
          return Reply{message.result_int(), std::string(message[http::field::content_type]), message.body(),
                       std::string(message[http::field::retry_after])};
        }
        if (!ec && used > 0) continue;
      }
      // The parser is not told about the end of the connection, so a response whose length is
      // marked only by closing gives nullopt. To be seen here, an answer with a body needs a
      // Content-Length or chunked coding.
      if (!receive()) return std::nullopt;
    }
  }

  // True when the server closed the connection (end of stream or reset) rather than keeping it.
  bool closed_by_server() {
    // Bytes received but not parsed mean that the server sent something more, which is not a plain
    // close.
    if (!pending_.empty()) return false;
    char byte;
    const ssize_t got = ::recv(fd_, &byte, 1, 0);
    // A receive that times out returns -1 with another errno and counts as still open. A reset
    // counts as closed, because Linux sends one when a socket is closed with unread input.
    return got == 0 || (got < 0 && errno == ECONNRESET);
  }

 private:
  bool receive() {
    char chunk[65536];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    pending_.append(chunk, static_cast<size_t>(got));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

// The port of the running server, which every request's Host names.
uint16_t g_port = 0;

std::string host_line() { return fmt::format("Host: 127.0.0.1:{}\r\n", g_port); }

// Each line in `headers` must bring its own \r\n, as the text goes in unchanged. with_length is
// off for chunked bodies, which carry their own lengths; otherwise even an empty body states
// Content-Length: 0.
std::string request(std::string_view method, std::string_view target, std::string_view headers, std::string_view body,
                    bool with_length = true) {
  std::string text = fmt::format("{} {} HTTP/1.1\r\n{}{}", method, target, host_line(), headers);
  if (with_length) text += fmt::format("Content-Length: {}\r\n", body.size());
  text += "\r\n";
  text += body;
  return text;
}

std::string bearer() { return fmt::format("Authorization: Bearer {}\r\n", kToken); }

// A POST with the token and `host_lines` in place of the server's own Host line.
std::string post_with_host(std::string_view host_lines, std::string_view body, std::string_view method = "POST") {
  return fmt::format("{} /mcp HTTP/1.1\r\n{}{}Content-Length: {}\r\n\r\n{}", method, host_lines, bearer(),
                     body.size(), body);
}

std::string post(std::string_view body, std::string_view extra_headers = {}) {
  return request("POST", "/mcp", bearer() + std::string(extra_headers), body);
}

// A running server with a user-interface thread that answers every call with the tool's name,
// or holds calls unanswered while `hold` is set.
class McpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [tx, rx] = make_channel<ToolRequest>();
    requests_ = std::move(rx);
    // Port 0 lets the system pick a free port, which g_port then passes on to the request
    // builders; texts that name the port can be built only after this. The callback uses the
    // fixture, so the server has to be released before the fixture goes.
    auto started = start_mcp_server(0, std::string(kToken), std::move(tx), [this] { ++wakes_; });
    ASSERT_TRUE(started) << started.error();
    server_.emplace(std::move(*started));
    g_port = server_->port();
    ui_ = std::thread([this] { run_ui(); });
  }
  void TearDown() override {
    // Does nothing if the test has already released the server. The server goes first, while
    // run_ui still takes requests; the flag must be set before the join, since the loop in run_ui
    // ends by nothing else.
    server_.reset();
    ui_stop_ = true;
    ui_.join();
  }

  uint16_t port() const { return server_->port(); }

  std::optional<Reply> exchange(std::string_view bytes) {
    RawClient client(port());
    EXPECT_TRUE(client.connected());
    client.send(bytes);
    return client.read_reply();
  }

  // Waits until the user-interface thread holds `count` calls.
  bool wait_for_held(size_t count) {
    // Up to 500 rounds of 10 ms, so about 5 s. The lock is let go before each sleep, or run_ui
    // could not add the call.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (held_.size() >= count) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  void run_ui() {
    while (!ui_stop_) {
      ToolRequest request;
      // A time-out is normal here: the 20 ms limit is what lets the loop look at ui_stop_
      // regularly.
      if (requests_.recv_for(request, 20ms) != RecvStatus::Value) continue;
      std::lock_guard lock(mutex_);
      if (hold_) {
        // Moving the request into held_ keeps its reply end open, so the server goes on waiting;
        // destroying it instead would end the call at once with an error.
        held_.push_back(std::move(request));
      } else {
        request.reply.send(std::vector<ToolContent>{ToolText{"ran " + request.name}});
      }
    }
  }

  std::optional<McpServer> server_;
  Receiver<ToolRequest> requests_;
  std::thread ui_;
  std::atomic<bool> ui_stop_{false};
  std::atomic<int> wakes_{0};
  // Guards hold_ and held_, which the test's thread and run_ui share.
  std::mutex mutex_;
  bool hold_ = false;
  std::vector<ToolRequest> held_;
};

// Each row is one request; the checks run in the order Origin, path, token, Host, method, length.
TEST_F(McpServerTest, CheckTable) {
  const std::string token = bearer();
  // As long as kToken, so the refusal comes from the bytes and not from the length.
  const std::string wrong = fmt::format("Authorization: Bearer {}\r\n", std::string(kToken.size(), 'a'));
  struct Case {
    std::string rule;
    std::string request;
    unsigned status;
    std::string_view body;
  };
  const std::string forbidden = "forbidden origin";
  const std::string no_token = "missing or wrong bearer token (see Settings > Advanced)";
  // Rows that break two rules at once fix the order of the checks: GET with a wrong token gives
  // 401, not 405, and /other without a token gives 404, not 401. In the chunked row the 40 bytes
  // of kPing are announced as 28 in hexadecimal, then the chunk of size 0 ends the body.
  const Case cases[] = {
      {"GET without a token is 401, not 405", request("GET", "/mcp", "", ""), 401, no_token},
      {"GET with the token is 405", request("GET", "/mcp", token, ""), 405, "use POST"},
      {"DELETE with the token is 405", request("DELETE", "/mcp", token, ""), 405, "use POST"},
      {"a wrong token comes before a wrong method", request("GET", "/mcp", wrong, ""), 401, no_token},
      {"a query string is ignored", request("POST", "/mcp?x=1&y", token, kPing), 200, kPong},
      {"a trailing slash is another path", request("POST", "/mcp/", token, kPing), 404, "not found"},
      {"paths are case-sensitive", request("POST", "/MCP", token, kPing), 404, "not found"},
      {"an absolute-form target is compared as sent",
       request("POST", "http://127.0.0.1/mcp", token, kPing), 404, "not found"},
      {"the path comes before the token", request("POST", "/other", "", kPing), 404, "not found"},
      {"no Origin is allowed", post(kPing), 200, kPong},
      {"localhost with a port", post(kPing, "Origin: http://localhost:5173\r\n"), 200, kPong},
      {"127.0.0.1 with a port", post(kPing, "Origin: http://127.0.0.1:8080\r\n"), 200, kPong},
      {"bracketed ::1 with a port", post(kPing, "Origin: http://[::1]:8080\r\n"), 200, kPong},
      {"a bare host", post(kPing, "Origin: localhost\r\n"), 200, kPong},
      {"the Origin name in any case", post(kPing, "oRiGiN: https://localhost\r\n"), 200, kPong},
      {"Origin null", post(kPing, "Origin: null\r\n"), 403, forbidden},
      {"an empty Origin", post(kPing, "Origin: \r\n"), 403, forbidden},
      {"a host in capitals", post(kPing, "Origin: http://LOCALHOST:5173\r\n"), 403, forbidden},
      {"another host", post(kPing, "Origin: https://example.com\r\n"), 403, forbidden},
      {"a look-alike host", post(kPing, "Origin: http://localhost.example.com\r\n"), 403, forbidden},
      {"a user part before the host", post(kPing, "Origin: http://evil@localhost\r\n"), 403, forbidden},
      {"the Origin comes before the path",
       request("POST", "/nope", token + "Origin: http://example.com\r\n", kPing), 403, forbidden},
      {"the Origin comes before the token", request("POST", "/mcp", "Origin: null\r\n", kPing), 403, forbidden},
      {"bearer in lower case", request("POST", "/mcp", fmt::format("Authorization: bearer {}\r\n", kToken), kPing),
       200, kPong},
      {"the scheme in any case", request("POST", "/mcp", fmt::format("Authorization: bEaReR {}\r\n", kToken), kPing),
       200, kPong},
      {"a scheme that only begins alike", request("POST", "/mcp", fmt::format("Authorization: Bearers {}\r\n", kToken),
                                                  kPing),
       401, no_token},
      {"localhost and the port as Host", post_with_host(fmt::format("Host: localhost:{}\r\n", g_port), kPing), 200,
       kPong},
      {"the Host name in any case", post_with_host(fmt::format("Host: LocalHost:{}\r\n", g_port), kPing), 200, kPong},
      {"a Host without the port", post_with_host("Host: 127.0.0.1\r\n", kPing), 403, "forbidden host"},
      {"a Host with another port", post_with_host(fmt::format("Host: 127.0.0.1:{}\r\n", g_port + 1), kPing), 403,
       "forbidden host"},
      {"a rebound name as Host", post_with_host(fmt::format("Host: attacker.example:{}\r\n", g_port), kPing), 403,
       "forbidden host"},
      {"a look-alike Host", post_with_host(fmt::format("Host: localhost.example:{}\r\n", g_port), kPing), 403,
       "forbidden host"},
      {"no Host at all", post_with_host("", kPing), 403, "forbidden host"},
      {"the Host comes after the token",
       fmt::format("POST /mcp HTTP/1.1\r\nHost: attacker.example:{}\r\nContent-Length: {}\r\n\r\n{}", g_port,
                   kPing.size(), kPing),
       401, no_token},
      {"the Host comes before the method", post_with_host("Host: attacker.example\r\n", "", "GET"), 403,
       "forbidden host"},
      {"another scheme", request("POST", "/mcp", fmt::format("Authorization: Basic {}\r\n", kToken), kPing), 401,
       no_token},
      {"white space around the token", request("POST", "/mcp", fmt::format("Authorization: Bearer  {} \r\n", kToken), kPing),
       200, kPong},
      {"the scheme alone", request("POST", "/mcp", "Authorization: Bearer\r\n", kPing), 401, no_token},
      {"a token one byte short",
       request("POST", "/mcp", fmt::format("Authorization: Bearer {}\r\n", kToken.substr(1)), kPing), 401, no_token},
      {"a token one byte long", request("POST", "/mcp", fmt::format("Authorization: Bearer {}0\r\n", kToken), kPing),
       401, no_token},
      {"a token of the right length with one byte wrong", request("POST", "/mcp", wrong, kPing), 401, no_token},
      {"a notification is 202 with an empty body", post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"),
       202, ""},
      {"a chunked body is read", request("POST", "/mcp", token + "Transfer-Encoding: chunked\r\n",
                                         fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", kPing.size(), kPing), false),
       200, kPong},
  };
  for (const Case& c : cases) {
    const std::optional<Reply> reply = exchange(c.request);
    ASSERT_TRUE(reply) << c.rule;
    EXPECT_EQ(reply->status, c.status) << c.rule;
    EXPECT_EQ(reply->body, c.body) << c.rule;
    // Only a 200 carries JSON; the refusals are plain text, and the empty 202 is labelled like
    // them.
    EXPECT_EQ(reply->content_type, c.status == 200 ? kJsonType : kTextType) << c.rule;
  }
}

TEST_F(McpServerTest, JsonRpcOverHttp) {
  struct Case {
    std::string_view rule;
    std::string_view body;
    unsigned status;
    std::string_view answer;
  };
  // JSON-RPC errors travel in an HTTP 200, so only the body tells them from a result. A message
  // that needs no answer gives 202 with an empty body.
  const Case cases[] = {
      {"an empty array", "[]", 200,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"batches are not supported"}})"},
      {"jsonrpc 2.0 as a number", R"({"jsonrpc":2.0,"id":1,"method":"ping"})", 200,
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"not a JSON-RPC 2.0 message"}})"},
      {"a notification", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})", 202, ""},
      {"an unknown method", R"({"jsonrpc":"2.0","id":"u","method":"prompts/list"})", 200,
       R"({"jsonrpc":"2.0","id":"u","error":{"code":-32601,"message":"method not found: prompts/list"}})"},
      {"a tool call runs on the user-interface thread",
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_state","arguments":{}}})", 200,
       R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"ran get_state"}],"isError":false}})"},
  };
  for (const Case& c : cases) {
    const std::optional<Reply> reply = exchange(post(c.body));
    ASSERT_TRUE(reply) << c.rule;
    EXPECT_EQ(reply->status, c.status) << c.rule;
    EXPECT_EQ(reply->body, c.answer) << c.rule;
  }
  // Of the rows above only the tool call goes through the handoff and wakes the interface.
  EXPECT_GE(wakes_.load(), 1);
  const std::optional<Reply> list = exchange(post(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})"));
  ASSERT_TRUE(list);
  // The size of the whole catalogue; adding or removing a tool changes this number and the same
  // one in SlowClientsGiveWayToARequest.
  EXPECT_EQ(Json::parse(list->body)["result"]["tools"].size(), 57u);
}

TEST_F(McpServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  RawClient client(port());
  for (int i = 0; i < 3; ++i) {
    client.send(request("GET", "/mcp", bearer(), ""));  // refused, but nothing left unread
    const auto refused = client.read_reply();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 405u);
    client.send(post(kPing));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, kPong);
  }
}

TEST_F(McpServerTest, BodyLimits) {
  // Declared above the limit: refused before a byte of the body is sent, then closed.
  {
    RawClient client(port());
    client.send(fmt::format("POST /mcp HTTP/1.1\r\n{}{}Content-Length: {}\r\n\r\n", host_line(), bearer(),
                            kMcpMaxBodyBytes + 1));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413u);
    EXPECT_EQ(reply->body, "request body too large");
    EXPECT_TRUE(client.closed_by_server());
  }
  // Exactly the limit is read and handled (JSON allows the trailing spaces).
  {
    std::string body(kPing);
    body.resize(kMcpMaxBodyBytes, ' ');
    const auto reply = exchange(post(body));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    EXPECT_EQ(reply->body, kPong);
  }
  // A chunked body past the limit: 413, then closed.
  {
    RawClient client(port());
    std::string bytes = fmt::format("POST /mcp HTTP/1.1\r\n{}{}Transfer-Encoding: chunked\r\n\r\n", host_line(), bearer());
    const std::string chunk(65536, ' ');
    // The count starts at 0 and includes the limit itself, so the body ends up above it: with a
    // limit of exactly two chunks, the loop would run for 0, 65536 and 131072 and make three.
    // Chunk lengths are hexadecimal, 10000 for 65536.
    for (uint64_t sent = 0; sent <= kMcpMaxBodyBytes; sent += chunk.size())
      bytes += fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk);
    bytes += "0\r\n\r\n";
    // The server may answer before it has read everything, and send can block once the socket
    // buffers are full, so writing and reading run side by side. The result of send is ignored
    // because the server may close first.
    std::thread writer([&] { client.send(bytes); });
    const auto reply = client.read_reply();
    writer.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413u);
    EXPECT_EQ(reply->body, "request body too large");
    EXPECT_TRUE(client.closed_by_server());
  }
}

TEST_F(McpServerTest, ABodyThatCannotBeReadIs400) {
  RawClient client(port());
  client.send(fmt::format("POST /mcp HTTP/1.1\r\n{}{}Content-Length: 100\r\n\r\n{{\"jsonrpc\"", host_line(), bearer()));
  // Of the 100 bytes announced 10 were sent. Ending the stream tells the server at once that the
  // rest will not come; without it the test would have to wait for the read limit.
  client.finish_sending();
  const auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400u);
  EXPECT_EQ(reply->body, "bad body");
  EXPECT_EQ(reply->content_type, kTextType);
}

TEST_F(McpServerTest, ContinueIsSentOnlyAfterTheChecks) {
  // Passed: 100 Continue, then the body, then the answer.
  {
    RawClient client(port());
    client.send(fmt::format("POST /mcp HTTP/1.1\r\n{}{}Expect: 100-continue\r\nContent-Length: {}\r\n\r\n", host_line(), bearer(), kPing.size()));
    // The interim response counts as one reply, so the final answer needs a second read.
    const auto interim = client.read_reply();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100u);
    client.send(kPing);
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    EXPECT_EQ(reply->body, kPong);
  }
  // Refused: the refusal comes instead of 100 Continue, and the connection ends.
  {
    RawClient client(port());
    // No token is sent. Closing settles whether the 40 announced bytes still follow or the next
    // bytes would be a new request.
    client.send(fmt::format("POST /mcp HTTP/1.1\r\n{}Expect: 100-continue\r\nContent-Length: {}\r\n\r\n", host_line(), kPing.size()));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401u);
    EXPECT_TRUE(client.closed_by_server());
  }
  // Declared too large: 413 instead of 100 Continue.
  {
    RawClient client(port());
    // The length is written out here, so it has to stay above kMcpMaxBodyBytes if that constant is
    // raised.
    client.send(fmt::format("POST /mcp HTTP/1.1\r\n{}{}Expect: 100-continue\r\nContent-Length: 4194305\r\n\r\n", host_line(), bearer()));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413u);
  }
}

// The server answers one request at a time: a ping waits behind a call the app has not
// answered yet, and is answered right after it.
TEST_F(McpServerTest, RequestsQueueBehindAWaitingCall) {
  {
    // Set before the call goes out; otherwise run_ui could answer it at once.
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  RawClient caller(port());
  caller.send(post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"ui_wait"}})"));
  // From here on the call is known to occupy the server, so the ping sent next must queue behind
  // it.
  ASSERT_TRUE(wait_for_held(1));
  RawClient pinger(port());
  pinger.send(post(kPing));
  // read_reply blocks, so it runs on its own thread. It keeps running after the time-out below,
  // and ping.get() collects its result later.
  auto ping = std::async(std::launch::async, [&] { return pinger.read_reply(); });
  EXPECT_EQ(ping.wait_for(300ms), std::future_status::timeout);
  {
    std::lock_guard lock(mutex_);
    held_.front().reply.send(std::vector<ToolContent>{ToolText{"waited"}});
  }
  const auto call = caller.read_reply();
  ASSERT_TRUE(call);
  EXPECT_NE(call->body.find("waited"), std::string::npos);
  const auto pong = ping.get();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->body, kPong);
}

TEST_F(McpServerTest, StoppingWhileACallWaitsAnswersTheCallPromptly) {
  {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  RawClient caller(port());
  caller.send(post(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"screenshot"}})"));
  ASSERT_TRUE(wait_for_held(1));

  const auto start = std::chrono::steady_clock::now();
  // Releasing the server waits for it to stop, so another thread does that while this one reads
  // the reply that the stopping server still sends.
  std::thread stopper([&] { server_.reset(); });
  const auto reply = caller.read_reply();
  const auto answered = std::chrono::steady_clock::now() - start;
  stopper.join();
  const auto stopped = std::chrono::steady_clock::now() - start;

  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body,
            R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"the MCP server is stopping"}],)"
            R"("isError":true}})");
  std::cout << "answered after " << std::chrono::duration_cast<std::chrono::milliseconds>(answered).count()
            << " ms, stopped after " << std::chrono::duration_cast<std::chrono::milliseconds>(stopped).count()
            << " ms\n";
  // One 100 ms slice, not the 60 s wait; generous for loaded machines and sanitizers.
  EXPECT_LT(answered, 2s);
  EXPECT_LT(stopped, 2s);
  EXPECT_TRUE(caller.closed_by_server());
}

// A client that stalls holds neither the server nor its stop.
TEST_F(McpServerTest, AStalledClientHoldsNothing) {
  RawClient stalled_head(port());
  stalled_head.send("POST /mcp HTTP/1.1\r\n" + host_line() + "Author");
  RawClient stalled_body(port());
  // One byte of the 100 announced arrives, after a head that passes the checks.
  stalled_body.send(fmt::format("POST /mcp HTTP/1.1\r\n{}{}Content-Length: 100\r\n\r\n{{", host_line(), bearer()));

  const auto reply = exchange(post(kPing));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, kPong);

  const auto start = std::chrono::steady_clock::now();
  server_.reset();
  // 2 s is below the limits of about 3 s for a head and 10 s for a body, so a stop that sat out
  // either stalled client would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(stalled_head.closed_by_server());
  EXPECT_TRUE(stalled_body.closed_by_server());
}

// Reads have a time limit of about 10 s: a body that stops arriving ends its connection.
TEST_F(McpServerTest, AStalledBodyIsCutOffAfterTheTimeLimit) {
  RawClient stalled(port());
  stalled.send(fmt::format("POST /mcp HTTP/1.1\r\n{}{}Content-Length: 100\r\n\r\n{{", host_line(), bearer()));
  const auto start = std::chrono::steady_clock::now();
  const auto reply = stalled.read_reply();  // nothing, or an answer the server could still write
  if (reply) {
    EXPECT_EQ(reply->status, 400u);
  }
  EXPECT_TRUE(!reply || stalled.closed_by_server());
  const auto waited = std::chrono::steady_clock::now() - start;
  // More than 5 s shows that the shorter limit for a head was not applied to the body. Less than
  // 14 s shows that the server ended the wait, as this client would give up only after 15 s.
  EXPECT_GT(waited, 5s);
  EXPECT_LT(waited, 14s);
}

// A head has about 3 s, less than a body: a client that never finishes its head is cut off first.
TEST_F(McpServerTest, AStalledHeadIsCutOffSoonerThanABody) {
  RawClient stalled(port());
  stalled.send("POST /mcp HTTP/1.1\r\n" + host_line() + "Author");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(stalled.read_reply());
  EXPECT_TRUE(stalled.closed_by_server());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GT(waited, 1s);
  // The bound lies below the body's limit of about 10 s, so a head given the longer time would
  // fail.
  EXPECT_LT(waited, 7s);
}

// Between requests a kept-alive connection may stay quiet longer than a head may take.
TEST_F(McpServerTest, AKeptAliveConnectionMayIdleLongerThanAHeadTakes) {
  RawClient client(port());
  for (int i = 0; i < 2; ++i) {
    // 4 s is over the head's limit of about 3 s, so the second request gets through only if that
    // limit does not cover the idle time.
    if (i > 0) std::this_thread::sleep_for(4s);
    client.send(post(kPing));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply) << "request " << i;
    EXPECT_EQ(reply->body, kPong);
  }
}

// Far more clients than the 64 slots connect and never finish their heads. The oldest of them
// give way to each newcomer, so a tool call is still answered at once; a request already past
// its checks, and the idle kept-alive connection of a client whose request passed them, keep
// their slots through the crowd.
TEST_F(McpServerTest, SlowClientsGiveWayToARequest) {
  constexpr int kSlowClients = 200;
  // Its answered ping is what marks this connection as one whose request passed the checks; from
  // then on it idles.
  RawClient kept_alive(port());
  kept_alive.send(post(kPing));
  const auto first_pong = kept_alive.read_reply();
  ASSERT_TRUE(first_pong);
  ASSERT_EQ(first_pong->body, kPong);
  RawClient past_checks(port());
  past_checks.send(fmt::format("POST /mcp HTTP/1.1\r\n{}{}Expect: 100-continue\r\nContent-Length: {}\r\n\r\n", host_line(), bearer(), kPing.size()));
  // 100 Continue is sent only after the checks, so receiving it proves that this request has
  // passed them. Its body is held back until the crowd has come.
  const auto interim = past_checks.read_reply();
  ASSERT_TRUE(interim);
  ASSERT_EQ(interim->status, 100u);

  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < kSlowClients; ++i) {
    // RawClient can be neither copied nor moved, so the vector holds pointers. The clients stay
    // open until the test ends, so no slot is freed by one leaving.
    slow.push_back(std::make_unique<RawClient>(port()));
    ASSERT_TRUE(slow.back()->connected()) << "slow client " << i;
    slow.back()->send("POST /mcp HTTP/1.1\r\n" + host_line() + "Author");
  }

  RawClient caller(port());
  ASSERT_TRUE(caller.connected());
  caller.send(post(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_state","arguments":{}}})"));
  auto answer = std::async(std::launch::async, [&] { return caller.read_reply(); });
  // 1 s is below the head's limit of about 3 s, so sitting out that limit for the slow clients
  // would be too slow.
  ASSERT_EQ(answer.wait_for(1s), std::future_status::ready) << "no answer within 1 s among " << kSlowClients
                                                             << " slow clients";
  const auto reply = answer.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u);
  EXPECT_EQ(reply->body,
            R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"ran get_state"}],"isError":false}})");

  past_checks.send(kPing);
  const auto pong = past_checks.read_reply();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->body, kPong);
  kept_alive.send(post(kPing));
  const auto second_pong = kept_alive.read_reply();
  ASSERT_TRUE(second_pong);
  EXPECT_EQ(second_pong->body, kPong);

  const auto list = exchange(post(R"({"jsonrpc":"2.0","id":8,"method":"tools/list"})"));
  ASSERT_TRUE(list);
  EXPECT_EQ(Json::parse(list->body)["result"]["tools"].size(), 57u);
}

// Every one of the 64 slots holds a request under way (the first waits on the app, the rest
// behind it). A newcomer is neither closed nor reset: it waits for a slot and is answered once
// the held call lets the line move; one that waited past the head's time limit is told to come
// back with 503 and Retry-After.
TEST_F(McpServerTest, WhenEverySlotIsBusyANewcomerWaitsOrIsToldToComeBack) {
  // Has to match the number of slots in the server: with fewer, the late newcomer would find a
  // free one and the 503 would not come.
  constexpr int kSlots = 64;
  {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  std::vector<std::unique_ptr<RawClient>> busy;
  for (int i = 0; i < kSlots; ++i) {
    busy.push_back(std::make_unique<RawClient>(port()));
    ASSERT_TRUE(busy.back()->connected());
    // The first request is the held call and the 63 pings queue behind it, so none of them can
    // finish and free its slot.
    busy.back()->send(i == 0 ? post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"ui_wait"}})")
                             : post(kPing));
  }
  ASSERT_TRUE(wait_for_held(1));

  // waits, then gets its answer when the line moves
  RawClient waiting(port());
  ASSERT_TRUE(waiting.connected());
  waiting.send(post(kPing));
  auto pong = std::async(std::launch::async, [&] { return waiting.read_reply(); });
  // 500 ms is well under the head's limit, after which the newcomer would be refused instead of
  // kept waiting.
  EXPECT_EQ(pong.wait_for(500ms), std::future_status::timeout);
  {
    std::lock_guard lock(mutex_);
    held_.front().reply.send(std::vector<ToolContent>{ToolText{"waited"}});
    // Emptied so that wait_for_held(1) in the second round counts the new call and not this one.
    // hold_ stays set.
    held_.clear();
  }
  const auto answer = pong.get();
  ASSERT_TRUE(answer) << "the waiting connection was closed unanswered";
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body, kPong);
  for (auto& client : busy) {
    const auto reply = client->read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
  }

  // every slot busy again, for longer than a newcomer waits
  busy.clear();
  // The old clients have been closed by clear(), so their slots come free for this second set.
  for (int i = 0; i < kSlots; ++i) {
    busy.push_back(std::make_unique<RawClient>(port()));
    busy.back()->send(i == 0 ? post(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"ui_wait"}})")
                             : post(kPing));
  }
  ASSERT_TRUE(wait_for_held(1));
  RawClient late(port());
  ASSERT_TRUE(late.connected());
  late.send(post(kPing));
  // Blocks for as long as the server lets a newcomer wait; the held call is released only after
  // the refusal has been read.
  const auto refusal = late.read_reply();
  ASSERT_TRUE(refusal) << "the late connection was closed unanswered";
  EXPECT_EQ(refusal->status, 503u);
  EXPECT_EQ(refusal->retry_after, "1");
  EXPECT_EQ(refusal->body, "every connection is busy; try again");
  EXPECT_EQ(refusal->content_type, kTextType);
  EXPECT_TRUE(late.closed_by_server());
  {
    std::lock_guard lock(mutex_);
    held_.front().reply.send(std::vector<ToolContent>{ToolText{"waited"}});
    held_.clear();
  }
}

TEST_F(McpServerTest, TheServerThreadIsNamedMcp) {
  std::vector<std::string> names;
  // Linux lists each thread of the process as a directory here, with the thread's name in comm. A
  // thread that ends meanwhile gives an empty name, which matches neither check.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "mcp"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "mcp-http"), names.end());
}

TEST(McpServerStart, APortInUseFailsWithTheSystemsDescription) {
  auto [tx, rx] = make_channel<ToolRequest>();
  auto first = start_mcp_server(0, std::string(kToken), tx, nullptr);
  ASSERT_TRUE(first) << first.error();
  // first is still alive and so holds the port that is asked for again.
  const auto second = start_mcp_server(first->port(), std::string(kToken), tx, nullptr);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::strerror(EADDRINUSE));
}

TEST(McpServerStart, AnEmptyTokenIsRefused) {
  auto [tx, rx] = make_channel<ToolRequest>();
  const auto server = start_mcp_server(0, "", tx, nullptr);
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error(), "the MCP token is empty");
}

TEST(McpServerStart, ReleasingTheHandleFreesThePort) {
  auto [tx, rx] = make_channel<ToolRequest>();
  uint16_t port = 0;
  {
    auto server = start_mcp_server(0, std::string(kToken), tx, nullptr);
    ASSERT_TRUE(server);
    port = server->port();
    // Moving the handle must leave the server running under the new one; both handles are gone at
    // the closing brace, which stops it.
    McpServer moved = std::move(*server);
    EXPECT_EQ(moved.port(), port);
  }
  // Nothing listens there any more, so the connection attempt is refused. The start after it shows
  // that the same port can be bound again straight away.
  EXPECT_FALSE(RawClient(port).connected());
  auto again = start_mcp_server(port, std::string(kToken), tx, nullptr);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->port(), port);
}

}  // namespace
}  // namespace tvl::mcp
