// The agent server's HTTP/1.1 endpoint on 127.0.0.1: connections, the request checks in their
// fixed order, the body limit and the answers. Requests that pass every check are handed out
// one at a time through next_request; everything else is answered here.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/http_checks.h"

namespace tvl::mcp {

class McpConnection;
class McpHttpServer;

// One request that passed every check, with its whole body, waiting for its answer. Dropping it
// unanswered closes the connection. Must not outlive the server it came from.
class McpExchange {
 public:
  McpExchange(std::shared_ptr<McpConnection> connection, std::string body);
  McpExchange(McpExchange&&) noexcept = default;
  McpExchange& operator=(McpExchange&&) noexcept;
  McpExchange(const McpExchange&) = delete;
  McpExchange& operator=(const McpExchange&) = delete;
  ~McpExchange();

  // The request body's bytes.
  const std::string& body() const { return body_; }
  // Sends the answer: 200 as application/json, every other status as UTF-8 plain text. A client
  // that went away is not reported.
  void respond(unsigned status, std::string body);

 private:
  std::shared_ptr<McpConnection> connection_;
  std::string body_;
};

// The listening server. Connections are read and answered on its own I/O thread ("mcp-http");
// reads and writes stall for at most a few seconds, so a silent client never holds it, and
// when its 64 connections are all taken, one still waiting for a request head is closed to
// make room, so slow clients never shut out one that sends its request. When every slot holds
// a request under way, a new connection waits for one, up to the head's time limit, and is
// then answered 503 with Retry-After; it is never closed unanswered.
class McpHttpServer {
 public:
  // Binds 127.0.0.1:port (0 picks a free port) and starts serving. The error is the system's
  // description of the failure ("Address already in use").
  static std::expected<std::shared_ptr<McpHttpServer>, std::string> start(uint16_t port, std::string token);
  ~McpHttpServer();
  McpHttpServer(const McpHttpServer&) = delete;
  McpHttpServer& operator=(const McpHttpServer&) = delete;

  // The bound port.
  uint16_t port() const { return port_; }
  // Waits for the next request that passed every check, in order of arrival; nullopt once the
  // server was unblocked or failed.
  std::optional<McpExchange> next_request();
  // Ends every wait in next_request for good, stops accepting and closes idle connections;
  // answers being written still go out. Any thread.
  void unblock();

 private:
  friend class McpConnection;
  struct Io;
  explicit McpHttpServer(std::string token);
  void accept_next();
  void slot_may_be_free();  // I/O thread: a connection closed or now waits on its client
  void admit_waiting();     // I/O thread: waiting connections into free slots, late ones answered 503
  void enqueue(McpExchange exchange);  // I/O thread: a checked request is ready
  bool closing() const;

  std::unique_ptr<Io> io_;
  std::string token_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<McpExchange> waiting_;
  bool unblocked_ = false;
};

}  // namespace tvl::mcp
