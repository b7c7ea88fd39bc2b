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

// The stored token, or a new one stored and saved; the error of the random source.
std::expected<std::string, std::string> server_token(App& app) {
  std::optional<std::string>& stored = app.settings.mcp_token;
  if (stored && !stored->empty()) return *stored;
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

void restart_mcp_server(App& app, bool run) {
  // stop: releasing the handle joins the server's thread
  app.agents.mcp_server.reset();
  app.agents.mcp_error.reset();
  // agents read the widgets only while the server runs
  if (app.main_window.ctx) app.main_window.ctx->set_recording(false);
  // every start or stop returns the secondary windows to windows of their own
  set_embed_windows(app, false);
  // an answer an agent queued for a file dialog does not outlive its server
  windows::clear_dialog_answer();
  if (!run) return;

  if (app.main_window.ctx) app.main_window.ctx->set_recording(true);
  const uint16_t port = app.settings.mcp_port.value_or(mcp::kDefaultMcpPort);
  auto token = server_token(app);
  std::expected<mcp::McpServer, std::string> started =
      token ? mcp::start_mcp_server(port, std::move(*token), app.agents.tool_sender,
                                    app.main_window.ctx ? mcp::WakeUi(app.main_window.ctx->waker()) : mcp::WakeUi())
            : std::unexpected(std::move(token.error()));
  if (started) {
    app.agents.mcp_server.emplace(std::move(*started));
    return;
  }
  TVL_ERROR(kServerControlLogTarget, "MCP server failed to start on port {}: {}", port, started.error());
  app.agents.mcp_error = std::move(started.error());
}

}  // namespace tvl::app::agent
