// Starting and stopping the agent server from the App: the one operation behind start-up's
// `mcp_on_start`, the Settings window's Enable box and NEW TOKEN, and the token it makes when
// the settings hold none.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tvl::app {
struct App;
}

namespace tvl::app::agent {

// Log target of the agent server's controls.
inline constexpr std::string_view kServerControlLogTarget = "tavrel::app::settings_ui";

// The shortest `mcp_token` a start accepts; a shorter stored one is replaced by a new token.
inline constexpr size_t kMcpTokenMinLength = 32;
// A start refused because the port is still held (a closing server's socket, a child process
// that had it) is tried again this often, this many times.
inline constexpr std::chrono::milliseconds kMcpRetryInterval{1000};
inline constexpr int kMcpRetries = 30;

// A new bearer token: 32 bytes of the system random source as 64 lower-case hex digits; the
// error when that source fails.
std::expected<std::string, std::string> make_mcp_token();

// Stops a running server (the stop joins its thread) and forgets the last start error; the
// host's widget recording goes off, the secondary windows stop being embedded in the main
// window, and a queued file-dialog answer is dropped. With `run`, recording goes on and the server starts on
// `mcp_port` (47823 when unset) with `mcp_token`, which is first made and saved when absent or
// empty, or shorter than kMcpTokenMinLength (logged); it wakes the host when a call arrives. A
// failed start is logged as "MCP server failed to start on port {}: {}" and kept in
// `mcp_error`; the program goes on without a server. When a running server is restarted (NEW
// TOKEN) and its port is still in use, the start is tried again (`retry_mcp_server`), and the
// log line says so. User-interface thread only.
void restart_mcp_server(App& app, bool run);

// Once a frame: when a start waits to be tried again and its time has come, tries it.
void retry_mcp_server(App& app);

}  // namespace tvl::app::agent
