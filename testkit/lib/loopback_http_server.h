// A small HTTP/1.1 server on 127.0.0.1 for tests of the program's HTTP clients: it serves
// canned answers by path (or from a handler), records every complete request, and can shape
// an answer's delivery: a late head, a slow body in pieces, a body that stalls, a declared
// length longer than what is sent (a truncated body), no length at all, redirects.
//
// It only ever listens on loopback, answers one request per connection ("connection: close"),
// and lives at most for the lifetime given at start: after that it accepts nothing and closes
// every connection, so a test can never hang on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvl::testkit {

// One request as the server read it.
struct ServedRequest {
  std::string method;
  std::string target;                                        // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, names as sent
  std::string body;                                          // chunked bodies already decoded

  // The value of the first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  // The names in arrival order, lower-cased.
  std::vector<std::string> header_names() const;
};

// What to answer and how to deliver it.
struct CannedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent after the status line, in order
  std::string body;
  std::optional<uint64_t> declared_length;  // "content-length" sent; body.size() when unset
  bool omit_length = false;                 // no "content-length": the body ends when the connection closes
  std::chrono::milliseconds head_delay{0};  // pause before the head is sent
  size_t piece_bytes = 0;                   // body sent in pieces of this many bytes (0 = all at once)
  std::chrono::milliseconds piece_delay{0};  // pause before every piece after the first (a slow body)
  std::optional<size_t> stall_after;         // send only this many body bytes, then...
  std::chrono::milliseconds stall_for{0};    // ...hold the connection open this long before closing it

  // A complete answer with a body and a content type.
  static CannedAnswer text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
  // A redirect to `location` (301, 302, 303, 307 or 308).
  static CannedAnswer redirect(int status, std::string location);
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<CannedAnswer(const ServedRequest&)>;

  // Listens on 127.0.0.1 at a free port for at most `lifetime`. The error names the failed step.
  static std::expected<std::unique_ptr<LoopbackHttpServer>, std::string> start(
      std::chrono::milliseconds lifetime = std::chrono::seconds(60));

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;
  // Stops the server and waits for its threads.
  ~LoopbackHttpServer();

  // The port it listens on.
  uint16_t port() const;
  // "127.0.0.1:<port>".
  std::string authority() const;
  // "http://127.0.0.1:<port>" followed by `path_and_query`.
  std::string url(std::string_view path_and_query) const;

  // Answers requests whose path (the target before any "?") is `path`; replaces an earlier answer.
  void answer(std::string path, CannedAnswer answer);
  // Answers every request no path answer matches (otherwise 404 "not found").
  void answer_with(Handler handler);

  // Every complete request so far, in the order they were read.
  std::vector<ServedRequest> requests() const;
  // Stops accepting, closes every connection and waits for the server's threads. Idempotent.
  void stop();

 private:
  struct State;
  explicit LoopbackHttpServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace tvl::testkit
