// The agent server's life: bind, the request loop on the thread "mcp", and the stop that
// unblocks the loop and joins the thread.
#include "mcp/server.h"

#include <pthread.h>

#include <optional>
#include <system_error>
#include <utility>

#include "mcp/http.h"
#include "mcp/jsonrpc.h"
#include "core/base/log.h"
#include "core/base/worker.h"

namespace tvl::mcp {

namespace {

constexpr std::string_view kLog = "tavrel::mcp";

// Answers one request; a client that went away is not reported.
void send_json_response(McpExchange& request, unsigned status, std::string body) {
  request.respond(status, std::move(body));
}

// The request loop: each checked request is answered completely before the next is taken.
// Ends when the HTTP server delivers no more (stopped or failed).
void serve_mcp(const std::shared_ptr<McpHttpServer>& http, const McpHandoff& handoff) {
  while (std::optional<McpExchange> request = http->next_request()) {
    std::optional<std::string> answer = handle_mcp_message(request->body(), handoff);
    if (answer)
      send_json_response(*request, 200, std::move(*answer));
    else
      send_json_response(*request, 202, std::string());
  }
}

}  // namespace

std::expected<McpServer, std::string> start_mcp_server(uint16_t port, std::string token,
                                                       Sender<ToolRequest> requests, WakeUi wake_ui) {
  // An empty token would let every local program in.
  if (token.empty()) return std::unexpected(std::string("the MCP token is empty"));

  auto http = McpHttpServer::start(port, std::move(token));
  if (!http) return std::unexpected(http.error());

  McpServer server;
  server.http_ = std::move(*http);
  server.port_ = server.http_->port();
  server.stop_ = std::make_shared<std::atomic<bool>>(false);

  McpHandoff handoff;
  handoff.requests = std::move(requests);
  handoff.wake_ui = std::move(wake_ui);
  handoff.stop = server.stop_;
  try {
    server.thread_ = std::thread([http = server.http_, handoff = std::move(handoff)]() mutable {
      run_guarded([&] { serve_mcp(http, handoff); }, nullptr);
      // The request sender and the wake-up go with the thread.
      handoff = McpHandoff{};
    });
    // Named from here, so the name is in place before start returns.
    pthread_setname_np(server.thread_.native_handle(), "mcp");
  } catch (const std::system_error& e) {
    server.http_.reset();  // closes the port; the handle then has nothing to stop
    return std::unexpected(std::string(e.what()));
  }

  TVL_INFO(kLog, "MCP server listening on http://127.0.0.1:{}/mcp", server.port_);
  return server;
}

void stop_mcp_server(McpServer& server) {
  if (!server.http_) return;
  server.stop_->store(true);
  server.http_->unblock();
  // A panic of the thread was logged where it happened; nothing more is said of it here.
  if (server.thread_.joinable()) server.thread_.join();
  server.http_.reset();
  TVL_INFO(kLog, "MCP server stopped");
}

McpServer::McpServer(McpServer&& other) noexcept
    : http_(std::move(other.http_)),
      stop_(std::move(other.stop_)),
      thread_(std::move(other.thread_)),
      port_(std::exchange(other.port_, 0)) {}

McpServer& McpServer::operator=(McpServer&& other) noexcept {
  if (this != &other) {
    stop_mcp_server(*this);
    http_ = std::move(other.http_);
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
    port_ = std::exchange(other.port_, 0);
  }
  return *this;
}

McpServer::~McpServer() { stop_mcp_server(*this); }

}  // namespace tvl::mcp
