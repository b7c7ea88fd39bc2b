// Plain POSIX sockets with poll() in short slices, so every wait notices a stop or the end of
// the lifetime; requests are parsed by Boost.Beast's parser fed from those sockets; answers are
// written by hand so their delivery can be shaped byte by byte.
#include "testkit/lib/loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

// GCC 12 with the sanitizers sees Beast's optional content length as maybe uninitialized; a
// false positive inside the library's own parser.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

#include "core/base/text.h"

namespace tvl::testkit {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// Every wait is cut into slices this long so a stop is noticed quickly.
constexpr int kSliceMs = 20;
// Both limits go to the parser; a request beyond either ends in a parse error, and its connection
// is closed without an answer.
constexpr size_t kHeadLimit = 64 * 1024;
constexpr uint64_t kBodyLimit = 256ull * 1024 * 1024;

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Any other status still gets a phrase, so the status line keeps its three parts.
    default: return "Status";
  }
}

}  // namespace

// State shared by the owner, the acceptor thread and one thread per connection. The port and
// deadline are set before the acceptor starts and only read afterwards; the mutex guards the
// routes, handler, recorded requests and, while the acceptor runs, the list of connection threads.
struct LoopbackHttpServer::State {
  int listen_fd = -1;
  uint16_t port = 0;
  Clock::time_point deadline;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;
  std::map<std::string, CannedAnswer> routes;
  Handler handler;
  std::vector<ServedRequest> requests;
  std::vector<std::thread> connections;
  std::thread acceptor;
  std::once_flag stopped;

  // The server ends by the stop flag or by its deadline, whichever comes first; the waits below
  // poll this between slices.
  bool running() const { return !stopping.load() && Clock::now() < deadline; }

  // Sleeps up to `duration`; false when the server stops meanwhile.
  bool pause(std::chrono::milliseconds duration) const {
    const auto until = Clock::now() + duration;
    while (Clock::now() < until) {
      if (!running()) return false;
      // The last sleep is cut to the time left: a 50 ms pause sleeps about 20, 20 and 10 ms.
      std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(kSliceMs), until - Clock::now()));
    }
    return running();
  }

  // Waits until `fd` is ready for `events`; false when the server stops first.
  bool wait_ready(int fd, short events) const {
    while (running()) {
      pollfd entry{fd, events, 0};
      const int ready = ::poll(&entry, 1, kSliceMs);
      // Hang-ups and socket errors count as ready too; the send or recv that follows reports them.
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
    return false;
  }

  // Sends all the bytes, however few the socket takes at a time; false when the server stops or
  // the connection fails. Empty input succeeds without waiting.
  bool send_all(int fd, std::string_view bytes) const {
    while (!bytes.empty()) {
      if (!wait_ready(fd, POLLOUT)) return false;
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE that could end the process.
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // Reads one whole request; nothing when the server stops, the client closes early or the parser
  // rejects the bytes.
  std::optional<ServedRequest> read_request(int fd) const {
    http::request_parser<http::string_body> parser;
    // Lets a single put() go on from the header into the body instead of stopping after the
    // header.
    parser.eager(true);
    parser.header_limit(kHeadLimit);
    parser.body_limit(kBodyLimit);
    std::string pending;
    char buffer[16 * 1024];
    while (!parser.is_done()) {
      if (!wait_ready(fd, POLLIN)) return std::nullopt;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got <= 0) return std::nullopt;  // the client went away before a whole request
      pending.append(buffer, static_cast<size_t>(got));
      while (!pending.empty() && !parser.is_done()) {
        boost::beast::error_code error;
        const size_t used = parser.put(boost::asio::buffer(pending.data(), pending.size()), error);
        pending.erase(0, used);
        // The bytes the parser could not use yet stay in pending, and the next recv appends to
        // them, so a header line split between two reads is parsed whole.
        if (error == http::error::need_more) break;
        if (error) return std::nullopt;
      }
    }
    const auto& message = parser.get();
    ServedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request.body = message.body();
    return request;
  }

  // A fixed route wins over the handler, and 404 is the last resort. The handler runs with the
  // mutex held, so its calls never overlap, and it must not call answer(), answer_with() or
  // requests() on the same server.
  CannedAnswer answer_for(const ServedRequest& request) const {
    std::lock_guard lock(mutex);
    // Routes match without the query: "/a?x=1" looks up "/a". Without a '?', find gives npos and
    // the whole target is used.
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (const auto route = routes.find(path); route != routes.end()) return route->second;
    if (handler) return handler(request);
    return CannedAnswer::text(404, "not found");
  }

  void deliver(int fd, const CannedAnswer& answer) const {
    if (!pause(answer.head_delay)) return;
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", answer.status, reason_phrase(answer.status));
    for (const auto& [name, value] : answer.headers) head += fmt::format("{}: {}\r\n", name, value);
    // The declared length may differ from the body's size, which lets a test announce more bytes
    // than arrive. With the length omitted, the closing connection marks the end of the body.
    if (!answer.omit_length) head += fmt::format("content-length: {}\r\n", answer.declared_length.value_or(answer.body.size()));
    head += "connection: close\r\n\r\n";
    if (!send_all(fd, head)) return;

    std::string_view body = answer.body;
    if (answer.stall_after) body = body.substr(0, std::min(*answer.stall_after, body.size()));
    // A piece size of 0 sends the body in one go. With pieces of 4, a 10-byte body goes out as 4,
    // 4 and 2 bytes, with the delay before the second and third.
    const size_t piece = answer.piece_bytes == 0 ? std::max<size_t>(body.size(), 1) : answer.piece_bytes;
    for (size_t offset = 0; offset < body.size(); offset += piece) {
      if (offset > 0 && !pause(answer.piece_delay)) return;
      if (!send_all(fd, body.substr(offset, piece))) return;
    }
    // Holds the connection open after the shortened body, so the client waits for the rest until
    // the stall or the server ends.
    if (answer.stall_after) pause(answer.stall_for);
  }

  // Handles one request on a connection and owns fd, which it closes at the end.
  void serve(int fd) {
    if (auto request = read_request(fd)) {
      {
        // Recorded before the answer is sent, so a client holding its answer can already find the
        // request in requests(). The lock must end here because answer_for takes the same
        // non-recursive mutex.
        std::lock_guard lock(mutex);
        requests.push_back(*request);
      }
      deliver(fd, answer_for(*request));
      ::shutdown(fd, SHUT_WR);
      // Let the client read to the end before the socket goes away.
      char sink[4096];
      // Closing a socket with unread input can reset the connection and lose answer bytes still
      // under way. Input is therefore drained for up to 200 ms, or until the client closes.
      const auto linger_until = Clock::now() + std::chrono::milliseconds(200);
      while (Clock::now() < linger_until && running()) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, kSliceMs) > 0 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
      }
    }
    ::close(fd);
  }

  void accept_loop() {
    while (running()) {
      pollfd entry{listen_fd, POLLIN, 0};
      // A timeout or a failed poll goes back to the running() check.
      if (::poll(&entry, 1, kSliceMs) <= 0) continue;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      // Finished threads stay in the list until stop() joins them.
      connections.emplace_back([this, fd] { serve(fd); });
    }
    // The lifetime is over (or a stop was asked for): connections end at their next wait.
    stopping = true;
  }
};

// Gives the first header of that name, ignoring ASCII case.
std::optional<std::string> ServedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequal(key, name)) return value;
  }
  return std::nullopt;
}

// Names come lower-cased in the order received, repeats included.
std::vector<std::string> ServedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& header : headers) {
    std::string name = header.first;
    for (char& c : name) c = ascii_lower(c);
    names.push_back(std::move(name));
  }
  return names;
}

CannedAnswer CannedAnswer::text(int status, std::string body, std::string content_type) {
  CannedAnswer answer;
  answer.status = status;
  answer.headers.emplace_back("content-type", std::move(content_type));
  answer.body = std::move(body);
  return answer;
}

CannedAnswer CannedAnswer::redirect(int status, std::string location) {
  CannedAnswer answer;
  answer.status = status;
  answer.headers.emplace_back("location", std::move(location));
  return answer;
}

std::expected<std::unique_ptr<LoopbackHttpServer>, std::string> LoopbackHttpServer::start(
    std::chrono::milliseconds lifetime) {
  auto state = std::make_shared<State>();
  state->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (state->listen_fd < 0) return std::unexpected(fmt::format("socket: {}", std::strerror(errno)));
  const int yes = 1;
  ::setsockopt(state->listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname then writes the chosen one into address.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(state->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state->listen_fd, 64) != 0 ||
      ::getsockname(state->listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Saved first, because close() may change errno.
    const std::string reason = std::strerror(errno);
    ::close(state->listen_fd);
    return std::unexpected(fmt::format("listening on 127.0.0.1: {}", reason));
  }
  state->port = ntohs(address.sin_port);
  state->deadline = Clock::now() + lifetime;
  // The thread holds only a raw pointer, so the state must outlive it; stop() joins it before the
  // server lets go of its share.
  state->acceptor = std::thread([raw = state.get()] { raw->accept_loop(); });
  return std::unique_ptr<LoopbackHttpServer>(new LoopbackHttpServer(std::move(state)));
}

LoopbackHttpServer::LoopbackHttpServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

uint16_t LoopbackHttpServer::port() const { return state_->port; }

std::string LoopbackHttpServer::authority() const { return fmt::format("127.0.0.1:{}", state_->port); }

std::string LoopbackHttpServer::url(std::string_view path_and_query) const {
  return fmt::format("http://127.0.0.1:{}{}", state_->port, path_and_query);
}

// Replaces an earlier answer for the same path. Give the path without a query, since lookups drop
// it.
void LoopbackHttpServer::answer(std::string path, CannedAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->routes[std::move(path)] = std::move(answer);
}

void LoopbackHttpServer::answer_with(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handler = std::move(handler);
}

std::vector<ServedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

void LoopbackHttpServer::stop() {
  // Runs once, so an explicit stop() followed by the destructor is fine. The connection threads
  // are joined without the mutex, because they may need it to finish.
  std::call_once(state_->stopped, [this] {
    state_->stopping = true;
    if (state_->acceptor.joinable()) state_->acceptor.join();
    // The acceptor has ended, so no connection thread is added any more.
    for (std::thread& connection : state_->connections) connection.join();
    ::close(state_->listen_fd);
  });
}

}  // namespace tvl::testkit
