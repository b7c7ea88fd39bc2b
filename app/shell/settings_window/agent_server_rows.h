// The Settings window's controls of the agent server (Advanced tab, after the label "MCP
// server for AI agents"): the control row, the state line and the token row, and the texts
// they show. Starting and stopping is app/kit/agent/server_control.h's restart_mcp_server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tvl::app {
struct App;
}

namespace tvl::app::settings {

// The port field's range.
inline constexpr uint16_t kMcpPortMin = 1024;
inline constexpr uint16_t kMcpPortMax = 65535;

// "http://127.0.0.1:{port}/mcp": where the server listens.
std::string mcp_endpoint(uint16_t port);

// The command that registers the server with a client: "claude mcp add --transport http
// corvane {endpoint} --header \"Authorization: Bearer {token}\"".
std::string mcp_client_command(uint16_t port, std::string_view token);

// What the token row shows: "claude mcp add ... --header \"Authorization: Bearer {first eight
// characters of the token}...\"".
std::string mcp_shortened_command(std::string_view token);

// The port the field shows: `mcp_port`, or 47823 when none is stored.
uint16_t shown_mcp_port(const App& app);

// The field's change: stores `port` in `mcp_port` (so it is no longer absent) and saves.
void store_mcp_port(App& app, uint16_t port);

// NEW TOKEN: a new token in `mcp_token`, saved, and the server restarted with it. A failing
// random source leaves everything as it was and sets the status error.
void renew_mcp_token(App& app);

// Checkbox "Enable" (the server runs; toggling restarts it), checkbox "Enable on start"
// (saved), and the port field, enabled only while the server is stopped.
void mcp_control_row(App& app);

// "Listening on {}" in the accent colour while the server runs, else "Could not start: {}" in
// the error colour after a failed start, else nothing.
void mcp_state_line(App& app);

// While the server runs: the shortened command, COPY (the whole command to the clipboard) and
// NEW TOKEN.
void mcp_token_row(App& app);

}  // namespace tvl::app::settings
