// The agent server's start and stop, and its token.
#include "app/kit/agent/server_control.h"

#include <array>
#include <cstdint>

#include "app/kit/agent/agent_windows.h"
#include "app/base/app.h"
#include "app/kit/settings/settings_file.h"
#include "app/kit/windows/file_dialog.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "mcp/server.h"
#include "platform/random.h"

namespace tvl::app::agent {

namespace {

constexpr size_t kTokenBytes = 32;

// The stored token, or a new one stored and saved when there is none or the stored one is too
// short to guard the port; the error of the random source.
std::expected<std::string, std::string> server_token(App& app) {
  std::optional<std::string>& stored = app.settings.mcp_token;
  if (stored && stored->size() >= kMcpTokenMinLength) return *stored;
  if (stored && !stored->empty())
    TVL_WARN(kServerControlLogTarget,
             "the stored mcp_token has {} characters, fewer than the {} a token needs; a new token is made",
             stored->size(), kMcpTokenMinLength);
  auto token = make_mcp_token();
  if (!token) return token;
  stored = *token;
  settings::save_settings(app.settings);
  return token;
}

}  // namespace

std::expected<std::string, std::string> make_mcp_token() {
  std::array<uint8_t, kTokenBytes> bytes{};
  if (auto filled = platform::fill_random_bytes(bytes); !filled) return std::unexpected(std::move(filled.error()));
  std::string token;
  token.reserve(2 * kTokenBytes);
  append_hex_bytes(bytes, token);
  return token;
}

namespace {

// Whether a start failed only because the port is still held for now.
bool port_still_held(std::string_view error) { return error.find("Address already in use") != std::string_view::npos; }

// Starts the server on the configured port; a failure is logged and kept, and a port still
// held is tried again later while tries are left.
void start_server(App& app) {
  const uint16_t port = app.settings.mcp_port.value_or(mcp::kDefaultMcpPort);
  auto token = server_token(app);
  std::expected<mcp::McpServer, std::string> started =
      token ? mcp::start_mcp_server(port, std::move(*token), app.agents.tool_sender,
                                    app.main_window.ctx ? mcp::WakeUi(app.main_window.ctx->waker()) : mcp::WakeUi())
            : std::unexpected(std::move(token.error()));
  if (started) {
    app.agents.mcp_server.emplace(std::move(*started));
    app.agents.mcp_error.reset();
    app.agents.mcp_retry_at.reset();
    return;
  }
  if (port_still_held(started.error()) && app.agents.mcp_retries_left > 0) {
    --app.agents.mcp_retries_left;
    app.agents.mcp_retry_at = monotonic_now(app) + kMcpRetryInterval;
    TVL_ERROR(kServerControlLogTarget, "MCP server failed to start on port {}: {}; trying again in {} ms", port,
              started.error(), kMcpRetryInterval.count());
  } else {
    app.agents.mcp_retry_at.reset();
    TVL_ERROR(kServerControlLogTarget, "MCP server failed to start on port {}: {}", port, started.error());
  }
  app.agents.mcp_error = std::move(started.error());
}

}  // namespace

void restart_mcp_server(App& app, bool run) {
  // a server that ran until now may leave its port held for a moment: only its restart retries
  const bool restarting = app.agents.mcp_server.has_value() || app.agents.mcp_retry_at.has_value();
  // stop: releasing the handle joins the server's thread
  app.agents.mcp_server.reset();
  app.agents.mcp_error.reset();
  app.agents.mcp_retry_at.reset();
  // agents read the widgets only while the server runs
  if (app.main_window.ctx) app.main_window.ctx->set_recording(false);
  // every start or stop returns the secondary windows to windows of their own
  set_embed_windows(app, false);
  // an answer an agent queued for a file dialog does not outlive its server
  windows::clear_dialog_answer();
  if (!run) return;

  if (app.main_window.ctx) app.main_window.ctx->set_recording(true);
  app.agents.mcp_retries_left = restarting ? kMcpRetries : 0;
  start_server(app);
}

void retry_mcp_server(App& app) {
  if (!app.agents.mcp_retry_at || app.agents.mcp_server) return;
  if (monotonic_now(app) < *app.agents.mcp_retry_at) {
    if (app.main_window.ctx) app.main_window.ctx->request_repaint_after(std::chrono::duration<double>(kMcpRetryInterval).count());
    return;
  }
  start_server(app);
}

}  // namespace tvl::app::agent
