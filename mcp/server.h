// The agent server: MCP over HTTP on 127.0.0.1, one request answered at a time on the thread
// "mcp", which never touches the application state; tool calls cross to the user-interface
// thread through the agent request channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "mcp/handoff.h"
#include "core/base/channel.h"

namespace tvl::mcp {

class McpHttpServer;

// The port the server listens on when the settings name none.
inline constexpr uint16_t kDefaultMcpPort = 47823;

// The handle of a running server. Releasing it stops the server: a waiting tool call ends with
// "the MCP server is stopping", the thread "mcp" is joined, and the port is freed.
class McpServer {
 public:
  McpServer(McpServer&& other) noexcept;
  McpServer& operator=(McpServer&& other) noexcept;
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;
  ~McpServer();

  // The port the server listens on (the bound one when 0 was asked for).
  uint16_t port() const { return port_; }

 private:
  friend std::expected<McpServer, std::string> start_mcp_server(uint16_t, std::string, Sender<ToolRequest>, WakeUi);
  friend void stop_mcp_server(McpServer& server);
  McpServer() = default;

  std::shared_ptr<McpHttpServer> http_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
  uint16_t port_ = 0;
};

// Binds 127.0.0.1:port (0 picks a free port) and starts the thread "mcp". `token` is the bearer
// token clients must send; it is never logged. `requests` carries tool calls to the
// user-interface thread and `wake_ui` asks that thread for a frame. The error is the system's
// description of what failed ("Address already in use"), or a refusal of an empty token.
std::expected<McpServer, std::string> start_mcp_server(uint16_t port, std::string token,
                                                       Sender<ToolRequest> requests, WakeUi wake_ui);

// Stops the server now (releasing the handle does the same); the handle then serves nothing.
void stop_mcp_server(McpServer& server);

}  // namespace tvl::mcp
