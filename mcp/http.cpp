// The agent server's HTTP endpoint on Boost.Beast: read the request head, run the checks
// (Origin, path, bearer token, method, declared length), say 100 Continue only then, read the
// body under the limit. Every read and write has a time limit, and a connection whose body
// was left unread is closed after its answer, so no client can hold the server or its stop.
// When every slot is taken, a connection waiting for a request head gives way to the new one,
// those that never got a request past the checks first, so slow clients cannot shut anyone out.
#include "mcp/http.h"

#include <fcntl.h>
#include <pthread.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/worker.h"

namespace tvl::mcp {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// Marks a socket close-on-exec: a program started while it is open (the WolvenKit CLI during a
// deploy) must not hold the server's port or a client's connection.
void keep_from_children(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// A client gets this long for a whole request head; past it the connection is closed. Shorter
// than the body's limit: a head is a few hundred bytes sent at once, and until it is in the
// connection holds a slot without having shown a token.
constexpr auto kHeadTimeLimit = std::chrono::seconds(3);
// A kept-alive connection waits this long for the first byte of its next request; the head's
// own limit starts there. HTTP clients keep idle connections for a few seconds (Node's for 4).
constexpr auto kIdleTimeLimit = std::chrono::seconds(10);
// A client gets this long for each body or answer; past it the connection is closed.
constexpr auto kIoTimeLimit = std::chrono::seconds(10);
// The first read of a kept-alive connection's next request takes at most this many bytes.
constexpr size_t kFirstReadBytes = 4096;
// After an answer sent with the body unread, what the client still sends is read and dropped
// for this long, so that closing does not reset the connection before the answer is read.
constexpr auto kDrainTimeLimit = std::chrono::seconds(2);
// Open connections at most. When all are taken, one waiting for its head is closed to make
// room; when none is, the new connection waits for a slot.
constexpr size_t kMaxConnections = 64;
// A connection that has sent nothing since it connected or got its answer keeps its slot for
// this long: a client sends its request right after connecting, so one that does not is slow.
// Tuned on a loaded machine: 200 clients connecting at once send within tens of milliseconds.
constexpr auto kSilentGrace = std::chrono::milliseconds(1000);
// While connections wait for a slot, the slots are looked at again this often (a silent
// connection's grace ends without any event).
constexpr auto kAdmissionRetry = std::chrono::milliseconds(100);
// Accepted connections waiting for a slot at most, and how long each waits: a slot frees as
// soon as an answer goes out, and a client that got none by the head's time limit is told to
// come back (503) rather than left hanging. Past this many, new ones are told so at once.
constexpr size_t kMaxWaitingConnections = 256;
constexpr auto kSlotWaitLimit = kHeadTimeLimit;
// Refusals of "every slot busy" still being written at most; past it a connection is closed.
constexpr size_t kMaxBusyAnswers = 256;
constexpr std::string_view kRetryAfterSeconds = "1";
// Accepting failed for want of resources (descriptors, memory): try again after this.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

constexpr std::string_view kHttpLog = "tavrel::mcp";

// Who gives way first when every slot is taken, smallest first: a connection none of whose
// requests passed the checks before one whose did (an agent's kept-alive connection), then the
// one that has waited longer. An agent's client sends on its idle connection without warning,
// so closing that one would fail the request it sends.
struct YieldOrder {
  bool passed_checks;
  std::chrono::steady_clock::time_point waiting_since;
  auto operator<=>(const YieldOrder&) const = default;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// One client connection: head, checks, body, hand-over, answer, and again while kept alive.

class McpConnection : public std::enable_shared_from_this<McpConnection> {
 public:
  McpConnection(McpHttpServer& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  void start() { read_head(false); }

  // The answer to the request handed out last (I/O thread).
  void answer(unsigned status, std::string body) { write(status, std::move(body), keep_alive_, false); }

  // Ends the connection (I/O thread).
  void close() {
    if (phase_ == Phase::Closed) return;
    phase_ = Phase::Closed;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    server_.slot_may_be_free();
  }

  // The server is stopping: a connection waiting on its client ends now; an answer being
  // written is finished first (I/O thread).
  void interrupt() {
    if (phase_ == Phase::ReadingHead || phase_ == Phase::ReadingBody || phase_ == Phase::Draining) close();
  }

  // Whether the connection still holds its socket (I/O thread).
  bool open() const { return phase_ != Phase::Closed; }

  // The connection's place in the line of those that give way when every slot is taken: one
  // waiting on its client for a request head, or draining a refused request's body. Nullopt
  // while a request is under way, or sent and not read yet: such a connection never gives way
  // (I/O thread).
  std::optional<YieldOrder> yield_order() {
    if (phase_ == Phase::ReadingHead && (request_bytes_waiting() || may_still_send())) return std::nullopt;
    if (phase_ == Phase::ReadingHead || phase_ == Phase::Draining) return YieldOrder{passed_checks_, waiting_since_};
    return std::nullopt;
  }

  net::any_io_executor executor() { return stream_.get_executor(); }

 private:
  // Whether the client sent bytes that were not read yet: a request that came in whole while
  // the connection waited for its turn (the head reader takes what is there at once, so a slow
  // client's part of a head is already read).
  bool request_bytes_waiting() {
    beast::error_code ec;
    const size_t available = stream_.socket().available(ec);
    return !ec && available > 0;
  }

  // Whether a client that has sent nothing yet is still within its grace: it connected (or got
  // its answer) a moment ago, and its request is on the way.
  bool may_still_send() const {
    return buffer_.size() == 0 && std::chrono::steady_clock::now() - waiting_since_ < kSilentGrace;
  }

  enum class Phase { ReadingHead, Handling, Writing, ReadingBody, Draining, Closed };

  // `kept_alive`: an earlier request was answered on this connection.
  void read_head(bool kept_alive) {
    if (server_.closing()) return close();
    phase_ = Phase::ReadingHead;
    waiting_since_ = std::chrono::steady_clock::now();
    // waiting on its client, the connection now gives way to one waiting for a slot
    if (kept_alive) server_.slot_may_be_free();
    head_.emplace();
    // The declared length is judged by the checks, after the path and the token.
    head_->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (kept_alive && buffer_.size() == 0) return await_next_request();
    read_head_bytes();
  }

  // A kept-alive connection may stay quiet between requests for the idle limit.
  void await_next_request() {
    stream_.expires_after(kIdleTimeLimit);
    stream_.async_read_some(buffer_.prepare(kFirstReadBytes), [self = shared_from_this()](beast::error_code ec,
                                                                                          size_t got) {
      if (ec || self->phase_ == Phase::Closed || self->server_.closing()) return self->close();
      self->buffer_.commit(got);
      self->read_head_bytes();
    });
  }

  void read_head_bytes() {
    stream_.expires_after(kHeadTimeLimit);
    http::async_read_header(stream_, buffer_, *head_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->on_head(ec); });
  }

  void on_head(beast::error_code ec) {
    // A malformed or oversized head, a silent client or a closed connection: nothing to answer.
    if (ec || phase_ == Phase::Closed || server_.closing()) return close();
    const auto& head = head_->get();
    version_ = head.version();
    const uint64_t declared_length = head_->content_length().value_or(0);
    if (const auto refusal = refuse_head(head, declared_length, server_.token_, server_.port_))
      return refuse(*refusal, !head_->is_done());
    if (head_->is_done()) return deliver(std::string(), head.keep_alive());
    if (beast::iequals(head[http::field::expect], "100-continue")) return send_continue();
    read_body();
  }

  void send_continue() {
    phase_ = Phase::Writing;
    continue_ = http::response<http::empty_body>(http::status::continue_, version_);
    stream_.expires_after(kIoTimeLimit);
    http::async_write(stream_, continue_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || self->phase_ == Phase::Closed || self->server_.closing()) return self->close();
      self->read_body();
    });
  }

  void read_body() {
    phase_ = Phase::ReadingBody;
    body_.emplace(std::move(*head_));
    head_.reset();
    body_->body_limit(kMcpMaxBodyBytes);
    stream_.expires_after(kIoTimeLimit);
    http::async_read(stream_, buffer_, *body_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_body(ec); });
  }

  void on_body(beast::error_code ec) {
    if (phase_ == Phase::Closed || server_.closing()) return close();
    if (ec == http::error::body_limit) return refuse(kTooLarge, true);
    if (ec) return refuse(kBadBody, true);
    auto& request = body_->get();
    deliver(std::move(request.body()), request.keep_alive());
  }

  void deliver(std::string body, bool keep_alive) {
    phase_ = Phase::Handling;
    passed_checks_ = true;
    keep_alive_ = keep_alive;
    head_.reset();
    body_.reset();
    server_.enqueue(McpExchange(shared_from_this(), std::move(body)));
  }

  // An answer from the checks; with the body (or part of it) unread the connection ends.
  void refuse(const Refusal& refusal, bool body_unread) {
    const bool keep_alive = !body_unread && head_ && head_->get().keep_alive();
    write(refusal.status, std::string(refusal.text), keep_alive, body_unread);
  }

  void write(unsigned status, std::string body, bool keep_alive, bool drain_after) {
    if (phase_ == Phase::Closed) return;
    phase_ = Phase::Writing;
    response_ = {};
    response_.result(status);
    response_.version(version_);
    response_.set(http::field::content_type, status == 200 ? "application/json" : "text/plain; charset=UTF-8");
    response_.keep_alive(keep_alive && !server_.closing());
    response_.body() = std::move(body);
    response_.prepare_payload();
    stream_.expires_after(kIoTimeLimit);
    http::async_write(stream_, response_, [self = shared_from_this(), drain_after](beast::error_code ec, size_t) {
      if (ec || self->phase_ == Phase::Closed) return self->close();
      if (drain_after) return self->drain();
      if (!self->response_.keep_alive() || self->server_.closing()) return self->close();
      self->read_head(true);
    });
  }

  // Half-close, then read and drop what is still coming until the client closes or time is up.
  void drain() {
    if (server_.closing()) return close();
    phase_ = Phase::Draining;
    waiting_since_ = std::chrono::steady_clock::now();
    server_.slot_may_be_free();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kDrainTimeLimit);
    drain_some();
  }

  void drain_some() {
    stream_.async_read_some(net::buffer(drain_buffer_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || self->phase_ != Phase::Draining) return self->close();
      self->drain_some();
    });
  }

  McpHttpServer& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  Phase phase_ = Phase::ReadingHead;
  std::chrono::steady_clock::time_point waiting_since_;
  bool passed_checks_ = false;  // a request on this connection got past every check
  unsigned version_ = 11;
  bool keep_alive_ = false;
  std::optional<http::request_parser<http::empty_body>> head_;
  std::optional<http::request_parser<http::string_body>> body_;
  http::response<http::empty_body> continue_;
  http::response<http::string_body> response_;
  std::array<char, 16384> drain_buffer_;
};

// ---------------------------------------------------------------------------------------------
// A connection no slot was found for in time: "503 every connection is busy" with Retry-After,
// then what the client still sends is read and dropped for a moment, so the close does not
// reset the connection before the answer is read.

class BusyAnswer : public std::enable_shared_from_this<BusyAnswer> {
 public:
  explicit BusyAnswer(tcp::socket socket) : stream_(std::move(socket)) {}

  void start() {
    response_.result(kNoFreeSlot.status);
    response_.version(11);
    response_.set(http::field::content_type, "text/plain; charset=UTF-8");
    response_.set(http::field::retry_after, std::string(kRetryAfterSeconds));
    response_.keep_alive(false);
    response_.body() = std::string(kNoFreeSlot.text);
    response_.prepare_payload();
    stream_.expires_after(kIoTimeLimit);
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->close();
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->stream_.expires_after(kDrainTimeLimit);
      self->drain_some();
    });
  }

  bool open() const { return open_; }

  // The server is stopping: the answer, or the drain after it, ends now.
  void close() {
    if (!open_) return;
    open_ = false;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

 private:
  void drain_some() {
    stream_.async_read_some(net::buffer(drain_buffer_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->close();
      self->drain_some();
    });
  }

  beast::tcp_stream stream_;
  http::response<http::string_body> response_;
  std::array<char, 4096> drain_buffer_;
  bool open_ = true;
};

namespace {

// Answers `socket` with the busy refusal, unless too many such answers are under way already.
void answer_busy(std::vector<std::weak_ptr<BusyAnswer>>& answers, tcp::socket socket) {
  std::erase_if(answers, [](const std::weak_ptr<BusyAnswer>& weak) {
    const auto answer = weak.lock();
    return !answer || !answer->open();
  });
  if (answers.size() >= kMaxBusyAnswers) {
    beast::error_code ignored;
    socket.close(ignored);
    return;
  }
  auto answer = std::make_shared<BusyAnswer>(std::move(socket));
  answers.push_back(answer);
  answer->start();
}

// A slot for one more connection: connections already closed are let go, and when every slot
// is still taken, the first in the line of those waiting on their clients is closed. False
// when every slot holds a request under way.
bool free_a_slot(std::vector<std::weak_ptr<McpConnection>>& connections) {
  std::erase_if(connections, [](const std::weak_ptr<McpConnection>& weak) {
    const auto connection = weak.lock();
    return !connection || !connection->open();
  });
  if (connections.size() < kMaxConnections) return true;
  auto first = connections.end();
  std::optional<YieldOrder> first_order;
  for (auto it = connections.begin(); it != connections.end(); ++it) {
    const auto connection = it->lock();
    const auto order = connection ? connection->yield_order() : std::nullopt;
    if (order && (!first_order || *order < *first_order)) {
      first = it;
      first_order = order;
    }
  }
  if (first == connections.end()) return false;
  if (const auto connection = first->lock()) connection->close();
  connections.erase(first);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Exchanges: the answer, or the close, always travels to the I/O thread.

McpExchange::McpExchange(std::shared_ptr<McpConnection> connection, std::string body)
    : connection_(std::move(connection)), body_(std::move(body)) {}

McpExchange& McpExchange::operator=(McpExchange&& other) noexcept {
  if (this != &other) {
    McpExchange dropped(std::move(*this));
    connection_ = std::move(other.connection_);
    body_ = std::move(other.body_);
  }
  return *this;
}

McpExchange::~McpExchange() {
  if (!connection_) return;
  auto executor = connection_->executor();
  net::post(executor, [connection = std::move(connection_)] { connection->close(); });
}

void McpExchange::respond(unsigned status, std::string body) {
  if (!connection_) return;
  auto executor = connection_->executor();
  net::post(executor, [connection = std::move(connection_), status, body = std::move(body)]() mutable {
    connection->answer(status, std::move(body));
  });
}

// ---------------------------------------------------------------------------------------------
// The server: listening socket, I/O thread, and the queue of checked requests.

struct McpHttpServer::Io {
  net::io_context context;
  tcp::acceptor acceptor{context};
  net::steady_timer retry{context};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work{context.get_executor()};
  std::vector<std::weak_ptr<McpConnection>> connections;
  // accepted connections waiting for a slot, oldest first, each with the time it gives up
  struct WaitingSocket {
    tcp::socket socket;
    std::chrono::steady_clock::time_point deadline;
  };
  std::deque<WaitingSocket> waiting_sockets;
  net::steady_timer waiting_timer{context};
  bool admission_posted = false;
  std::vector<std::weak_ptr<BusyAnswer>> busy_answers;
  std::thread thread;

  // Serves `socket` in a slot that is free for it.
  void serve(McpHttpServer& server, tcp::socket socket) {
    auto connection = std::make_shared<McpConnection>(server, std::move(socket));
    connections.push_back(connection);
    connection->start();
  }
};

McpHttpServer::McpHttpServer(std::string token) : io_(std::make_unique<Io>()), token_(std::move(token)) {}

std::expected<std::shared_ptr<McpHttpServer>, std::string> McpHttpServer::start(uint16_t port, std::string token) {
  std::shared_ptr<McpHttpServer> server(new McpHttpServer(std::move(token)));
  tcp::acceptor& acceptor = server->io_->acceptor;
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
  beast::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) keep_from_children(acceptor.native_handle());
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (!ec) server->port_ = acceptor.local_endpoint(ec).port();
  if (ec) return std::unexpected(ec.message());

  server->accept_next();
  try {
    McpHttpServer* self = server.get();
    server->io_->thread = std::thread([self] {
      // A failure here leaves nothing to serve; next_request then reports the end.
      run_guarded([self] { self->io_->context.run(); }, [self](const std::string&) { self->unblock(); });
    });
    pthread_setname_np(server->io_->thread.native_handle(), "mcp-http");
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return server;
}

McpHttpServer::~McpHttpServer() {
  unblock();
  io_->work.reset();
  if (io_->thread.joinable()) io_->thread.join();
}

void McpHttpServer::accept_next() {
  io_->acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !io_->acceptor.is_open()) return;
    if (ec == net::error::bad_descriptor || ec == net::error::invalid_argument) {
      TVL_WARN(kHttpLog, "MCP server stopped accepting: {}", ec.message());
      return unblock();
    }
    if (ec) {
      // Out of descriptors or memory for now, or a client that left before it was accepted.
      io_->retry.expires_after(kAcceptRetryDelay);
      io_->retry.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec && io_->acceptor.is_open()) accept_next();
      });
      return;
    }
    keep_from_children(socket.native_handle());
    if (closing()) {
      beast::error_code ignored;
      socket.close(ignored);
    } else if (io_->waiting_sockets.empty() && free_a_slot(io_->connections)) {
      io_->serve(*this, std::move(socket));
    } else if (io_->waiting_sockets.size() < kMaxWaitingConnections) {
      // behind those already waiting, so a slot goes to the one that came first
      io_->waiting_sockets.push_back({std::move(socket), std::chrono::steady_clock::now() + kSlotWaitLimit});
      admit_waiting();
    } else {
      answer_busy(io_->busy_answers, std::move(socket));
    }
    accept_next();
  });
}

void McpHttpServer::slot_may_be_free() {
  // later, never from inside the close that free_a_slot itself makes
  if (io_->waiting_sockets.empty() || io_->admission_posted) return;
  io_->admission_posted = true;
  net::post(io_->context, [this] {
    io_->admission_posted = false;
    admit_waiting();
  });
}

void McpHttpServer::admit_waiting() {
  auto& waiting = io_->waiting_sockets;
  const auto now = std::chrono::steady_clock::now();
  while (!waiting.empty()) {
    if (closing()) {
      beast::error_code ignored;
      for (auto& entry : waiting) entry.socket.close(ignored);
      waiting.clear();
      break;
    }
    if (waiting.front().deadline <= now) {
      answer_busy(io_->busy_answers, std::move(waiting.front().socket));
      waiting.pop_front();
      continue;
    }
    if (!free_a_slot(io_->connections)) break;
    tcp::socket socket = std::move(waiting.front().socket);
    waiting.pop_front();
    io_->serve(*this, std::move(socket));
  }
  // the next one to give up, if no slot frees before
  io_->waiting_timer.cancel();
  if (waiting.empty()) return;
  io_->waiting_timer.expires_at(std::min(waiting.front().deadline, now + kAdmissionRetry));
  io_->waiting_timer.async_wait([this](beast::error_code ec) {
    if (!ec) admit_waiting();
  });
}

std::optional<McpExchange> McpHttpServer::next_request() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return unblocked_ || !waiting_.empty(); });
  if (unblocked_) return std::nullopt;
  McpExchange exchange = std::move(waiting_.front());
  waiting_.pop_front();
  return exchange;
}

void McpHttpServer::enqueue(McpExchange exchange) {
  {
    std::lock_guard lock(mutex_);
    if (!unblocked_) {
      waiting_.push_back(std::move(exchange));
      ready_.notify_one();
      return;
    }
  }
  // Unblocked meanwhile: `exchange` closes its connection as it goes.
}

void McpHttpServer::unblock() {
  std::deque<McpExchange> dropped;
  {
    std::lock_guard lock(mutex_);
    if (unblocked_) return;
    unblocked_ = true;
    dropped.swap(waiting_);
  }
  ready_.notify_all();
  net::post(io_->context, [this] {
    beast::error_code ignored;
    io_->acceptor.close(ignored);
    io_->retry.cancel();
    io_->waiting_timer.cancel();
    for (auto& entry : io_->waiting_sockets) entry.socket.close(ignored);
    io_->waiting_sockets.clear();
    for (const auto& weak : io_->busy_answers)
      if (const auto answer = weak.lock()) answer->close();
    for (const auto& weak : io_->connections)
      if (const auto connection = weak.lock()) connection->interrupt();
  });
}

bool McpHttpServer::closing() const {
  std::lock_guard lock(mutex_);
  return unblocked_;
}

}  // namespace tvl::mcp
