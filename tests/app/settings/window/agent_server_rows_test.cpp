/*
 * Drives the port, state and token rows of the MCP server through a headless window. A frame is
 * drawn, a widget is looked up by its label, an accessibility request is pushed, and further
 * frames let it take effect. The outcome is then read from the App's settings and server state,
 * from the settings file and from the widget rows of the last frame. The test of the command texts
 * needs neither App nor window.
 */
#include "app/shell/settings_window/agent_server_rows.h"

#include <gtest/gtest.h>

#include "app/base/app.h"
#include "gui/controls.h"
#include "tests/app/project/toml_file_support.h"
#include "tests/gui/headless.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/held_port.h"

namespace tvl::app::settings::agent_server_rows_test {
namespace {

// 64 characters, as long as the token that NEW TOKEN is expected to generate.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

using testkit::HeldPort;

// The three rows of a headless App drawn in a headless window.
struct ServerRows {
  testkit::HeadlessApp headless{testkit::no_game_options(nullptr)};
  gui::testing::HeadlessWindow window{{760.0f, 614.0f}};

  App& app() { return headless.app(); }
  void draw() {
    mcp_control_row(app());
    mcp_state_line(app());
    mcp_token_row(app());
  }
  void frame() { window.frame([&] { draw(); }); }
  const gui::WidgetRow* find(std::string_view label, std::string_view role = {}) { return window.find(label, role); }
  // An accessibility request on the widget labelled so, then the frames that take it.
  void act(std::string_view label, gui::AccessAction action, double value = 0.0) {
    // Looks in the last frame drawn, so frame() has to run before the first act().
    const gui::WidgetRow* row = find(label);
    // A failed ASSERT leaves only act(); the calling test goes on with its next line.
    ASSERT_NE(row, nullptr) << label;
    window.push(gui::AccessRequest{row->id, action, value});
    window.frames_until_idle([&] { draw(); });
    // One more frame, so that the rows read afterwards are drawn from the state the request left.
    frame();
  }
  // Searches the values, not the labels, and returns the whole text of the first match; nullopt
  // means that the last frame drew no such text.
  std::optional<std::string> text_starting(std::string_view start) {
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.value && row.value->starts_with(start)) return row.value;
    return std::nullopt;
  }
  std::string settings_text() { return testing::read_text(headless.settings_file()); }
};

TEST(AgentServerRows, ClientCommandAndItsShortenedRow) {
  EXPECT_EQ(mcp_endpoint(47823), "http://127.0.0.1:47823/mcp");
  EXPECT_EQ(mcp_client_command(47823, kToken),
            "claude mcp add --transport http corvane http://127.0.0.1:47823/mcp --header \"Authorization: Bearer "
            "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"");
  struct Case {
    std::string_view token;
    const char* row;
  };
  // The row shows at most eight characters of the token: kToken becomes 01234567, while abc is
  // shown whole. The dots follow in each case, even after an empty token.
  const Case cases[] = {
      {kToken, "claude mcp add ... --header \"Authorization: Bearer 01234567...\""},
      {"abc", "claude mcp add ... --header \"Authorization: Bearer abc...\""},
      {"", "claude mcp add ... --header \"Authorization: Bearer ...\""},
  };
  for (const Case& c : cases) EXPECT_EQ(mcp_shortened_command(c.token), c.row) << c.token;
}

TEST(AgentServerRows, ThePortShowsTheDefaultAndItsFirstChangeStoresTheKey) {
  ServerRows rows;
  rows.frame();
  const gui::WidgetRow* port = rows.find("Port", "spinbutton");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->number, 47823.0);
  EXPECT_TRUE(port->enabled);
  // The field shows 47823 while the setting stays empty, so drawing the default does not store it.
  EXPECT_FALSE(rows.app().settings.mcp_port);
  EXPECT_EQ(rows.settings_text().find("mcp_port"), std::string::npos);

  rows.act("Port", gui::AccessAction::SetValue, 50000.0);
  EXPECT_EQ(rows.app().settings.mcp_port, 50000);
  EXPECT_NE(rows.settings_text().find("mcp_port = 50000"), std::string::npos) << rows.settings_text();
  // 80 is below the range, and the field raises it to kMcpPortMin instead of refusing the change.
  rows.act("Port", gui::AccessAction::SetValue, 80.0);
  EXPECT_EQ(rows.app().settings.mcp_port, kMcpPortMin) << "the field keeps to its range";
  // value_or(true) makes the check fail as well when the row has no toggle state.
  EXPECT_FALSE(rows.find("Enable on start")->toggled.value_or(true));
}

TEST(AgentServerRows, EnableListensCopyAndNewToken) {
  ServerRows rows;
  {
    HeldPort free_port;  // released at once: the server takes the port it named
    rows.app().settings.mcp_port = free_port.port();
  }
  // A token stored before the start is kept by the server, so the rows can be compared with a
  // known text.
  rows.app().settings.mcp_token = std::string(kToken);
  rows.frame();
  EXPECT_FALSE(rows.text_starting("Listening on"));
  EXPECT_EQ(rows.find("COPY"), nullptr) << "no token row while stopped";

  rows.act("Enable", gui::AccessAction::Click);
  ASSERT_TRUE(rows.app().agents.mcp_server) << rows.app().agents.mcp_error.value_or("");
  const uint16_t port = *rows.app().settings.mcp_port;
  EXPECT_EQ(rows.text_starting("Listening on"), "Listening on " + mcp_endpoint(port));
  EXPECT_EQ(rows.text_starting("claude mcp add"), mcp_shortened_command(kToken));
  EXPECT_FALSE(rows.find("Port", "spinbutton")->enabled) << "the port is fixed while the server runs";

  rows.act("COPY", gui::AccessAction::Click);
  EXPECT_EQ(rows.window.context().copied_text(), mcp_client_command(port, kToken));

  // The server has to stay up through the change, and the setting, the file and the row must all
  // carry the new token afterwards.
  rows.act("NEW TOKEN", gui::AccessAction::Click);
  ASSERT_TRUE(rows.app().agents.mcp_server);
  const std::string token = rows.app().settings.mcp_token.value_or("");
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(token, kToken);
  EXPECT_NE(rows.settings_text().find(token), std::string::npos);
  EXPECT_EQ(rows.text_starting("claude mcp add"), mcp_shortened_command(token));

  rows.act("Enable", gui::AccessAction::Click);
  EXPECT_FALSE(rows.app().agents.mcp_server);
  EXPECT_FALSE(rows.text_starting("Listening on"));
  EXPECT_EQ(rows.find("COPY"), nullptr);
}

TEST(AgentServerRows, APortHeldElsewhereShowsTheStartError) {
  ServerRows rows;
  // Lives until the end of the test, so the port is still taken when Enable tries to listen on it.
  HeldPort held;
  rows.app().settings.mcp_port = held.port();
  rows.frame();
  rows.act("Enable", gui::AccessAction::Click);
  EXPECT_FALSE(rows.app().agents.mcp_server);
  ASSERT_TRUE(rows.app().agents.mcp_error);
  EXPECT_EQ(rows.text_starting("Could not start: "), "Could not start: " + *rows.app().agents.mcp_error);
  EXPECT_FALSE(rows.find("Enable")->toggled.value_or(true)) << "Enable shows unticked";
}

}  // namespace
}  // namespace tvl::app::settings::agent_server_rows_test
