// The Settings window's controls of the agent server.
#include "app/shell/settings_window/agent_server_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "app/kit/agent/server_control.h"
#include "app/base/app.h"
#include "app/kit/settings/settings_file.h"
#include "gui/controls.h"
#include "gui/palette.h"
#include "gui/widgets.h"
#include "mcp/server.h"

namespace tvl::app::settings {

namespace {

constexpr std::string_view kEnableHover = "Lets AI agents (Claude Code and other MCP clients) drive and test the app";
constexpr std::string_view kEnableOnStartHover = "Start the MCP server whenever the app starts";
constexpr std::string_view kPortHover = "Port the MCP server listens on (on this PC only)";
constexpr std::string_view kPortLockedHover = "Turn the server off to change its port";
constexpr std::string_view kTokenHover = "Clients must send this token. Copy gives the full command.";
constexpr std::string_view kNewTokenHover = "Make a new token; clients using the old one stop working";
constexpr float kBeforePort = 12.0f;     // points
constexpr float kPortFieldWidth = 80.0f;  // points
constexpr size_t kShownTokenLength = 8;  // characters of the token the row shows

// The view points into the App's settings and ends with the stored token, so it must not be kept
// across a renewal. It is empty when no token is stored.
std::string_view stored_token(const App& app) {
  return app.settings.mcp_token ? std::string_view(*app.settings.mcp_token) : std::string_view();
}

}  // namespace

std::string mcp_endpoint(uint16_t port) { return fmt::format("http://127.0.0.1:{}/mcp", port); }

std::string mcp_client_command(uint16_t port, std::string_view token) {
  return fmt::format("claude mcp add --transport http corvane {} --header \"Authorization: Bearer {}\"",
                     mcp_endpoint(port), token);
}

std::string mcp_shortened_command(std::string_view token) {
  // `substr` stops at the end of the text, so a token shorter than eight characters is shown whole
  // and an empty one does not throw.
  return fmt::format("claude mcp add ... --header \"Authorization: Bearer {}...\"", token.substr(0, kShownTokenLength));
}

// The default is only shown, not stored: the setting stays absent until the field is changed.
uint16_t shown_mcp_port(const App& app) { return app.settings.mcp_port.value_or(mcp::kDefaultMcpPort); }

void store_mcp_port(App& app, uint16_t port) {
  app.settings.mcp_port = port;
  save_settings(app.settings);
}

void renew_mcp_token(App& app) {
  // The new token is made before anything is touched, so the early return leaves the old token and
  // the running server in place.
  auto token = agent::make_mcp_token();
  if (!token) {
    app.tasks.status = status_error(fmt::format("Could not make a new token: {}", token.error()));
    return;
  }
  // Storing comes before the restart, so that the server comes back with the new token.
  app.settings.mcp_token = std::move(*token);
  save_settings(app.settings);
  agent::restart_mcp_server(app, true);
}

void mcp_control_row(App& app) {
  // A local copy of the actual state, which the checkbox flips. After a change it holds the wanted
  // state and is passed on as such; the next frame reads the server again, so a failed start shows
  // as unchecked.
  bool running = app.agents.mcp_server.has_value();
  const gui::Response enable = gui::checkbox("Enable", running);
  gui::hover_text(enable, kEnableHover);
  if (enable.changed) agent::restart_mcp_server(app, running);

  ImGui::SameLine();
  // The checkbox writes straight into the setting, so a change only has to be saved.
  const gui::Response on_start = gui::checkbox("Enable on start", app.settings.mcp_on_start);
  gui::hover_text(on_start, kEnableOnStartHover);
  if (on_start.changed) save_settings(app.settings);

  ImGui::SameLine(0.0f, kBeforePort);
  gui::label(gui::field_label("Port"));
  ImGui::SameLine();
  // Read again and not taken from `running`, because the Enable box above may have started or
  // stopped the server in this same frame.
  const bool stopped = !app.agents.mcp_server;
  // The box edits this copy, so the setting changes only through `store_mcp_port`. A float holds
  // each 16-bit port exactly.
  float port = shown_mcp_port(app);
  ImGui::SetNextItemWidth(kPortFieldWidth);
  gui::Response field;
  {
    gui::DisabledScope disabled(!stopped);
    field = gui::value_box("##mcp_port", port, 1.0f, kMcpPortMin, kMcpPortMax, "%.0f", "Port");
  }
  gui::hover_text(field, stopped ? kPortHover : kPortLockedHover);
  if (field.changed && stopped) {
    // Rounding and clamping come before the cast, so the value always fits the type: 8080.6
    // becomes 8081 and 70000 becomes 65535.
    const float whole = std::clamp(std::round(port), static_cast<float>(kMcpPortMin), static_cast<float>(kMcpPortMax));
    store_mcp_port(app, static_cast<uint16_t>(whole));
  }
}

void mcp_state_line(App& app) {
  if (app.agents.mcp_server) {
    // The port comes from the running server and not from the settings, so the line names the one
    // really in use.
    gui::label(gui::colored_text(fmt::format("Listening on {}", mcp_endpoint(app.agents.mcp_server->port())),
                                 gui::palette().cyan));
  } else if (app.agents.mcp_error) {
    gui::label(gui::colored_text(fmt::format("Could not start: {}", *app.agents.mcp_error), gui::palette().error));
  }
}

void mcp_token_row(App& app) {
  if (!app.agents.mcp_server) return;
  const gui::Response shown =
      gui::label(gui::colored_text(mcp_shortened_command(stored_token(app)), gui::palette().text_secondary));
  gui::hover_text(shown, kTokenHover);
  ImGui::SameLine();
  if (gui::button("COPY").clicked) gui::copy_text(mcp_client_command(app.agents.mcp_server->port(), stored_token(app)));
  ImGui::SameLine();
  const gui::Response renew = gui::button("NEW TOKEN");
  gui::hover_text(renew, kNewTokenHover);
  // Renewal comes last in the row, because it restarts the server and replaces the token that the
  // controls above have read.
  if (renew.clicked) renew_mcp_token(app);
}

}  // namespace tvl::app::settings
