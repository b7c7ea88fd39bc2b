/*
 * Checks how an agent's window name becomes a viewport, how that viewport is judged open or
 * closed, and how its widget list is then fetched from the host. A test that needs an app builds
 * its own Fixture: the App holds the window state, the fake host holds the widget lists, the
 * embedded flag and a repaint count. Tests change one side and read the result on the other.
 * Inside a test the order of steps matters, because later expectations rest on the state left by
 * earlier ones.
 */
#include "app/kit/agent/agent_windows.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/kit/agent/dispatcher.h"
#include "app/kit/agent/server_control.h"
#include "app/base/app.h"
#include "app/kit/windows/secondary.h"
#include "testkit/lib/fake_host_ctx.h"

namespace tvl::app::agent::agent_windows_test {

using windows::WindowId;

const gui::ViewportId kSettings = windows::window_viewport(WindowId::Settings);

struct Fixture {
  // Runs after both members below are built, so `host` is already a live object here. Tests keep
  // reaching the same fake through `f.host` while the app uses it as its main window's context.
  Fixture() { app.main_window.ctx = host; }
  std::shared_ptr<testkit::FakeHostCtx> host = std::make_shared<testkit::FakeHostCtx>();
  App app;
};

// Folds a tool's reply into one string so that a single comparison covers success and failure. The
// "error: " prefix keeps a refusal from passing as an ordinary answer with the same words.
std::string text_of(const mcp::ToolReply& reply) {
  if (!reply) return "error: " + reply.error();
  // A reply with no part, several parts or a part that is not text yields a marker that no
  // expectation matches, and the std::get below cannot throw.
  if (reply->size() != 1 || !std::holds_alternative<mcp::ToolText>(reply->front())) return "<not one text>";
  return std::get<mcp::ToolText>(reply->front()).text;
}

gui::WindowWidgets one_row_list() {
  gui::WindowWidgets widgets;
  gui::WidgetRow row;
  row.id = 7;
  row.role = "button";
  row.label = "Save";
  widgets.rows.push_back(row);
  return widgets;
}

TEST(WindowViewportId, ArgumentsAreTheAgentsNamesExactlyAndTheWindowMustBeOpen) {
  Fixture f;
  // Manage Bodies is the one secondary window open here, so "bodies" resolves while "settings" and
  // "import" are known names that still fail.
  f.app.windows.manage_bodies.emplace();
  struct Case {
    std::optional<std::string> window;
    std::expected<gui::ViewportId, std::string> result;
  };
  // The name is judged before the window's state: "Settings" is unknown because of its capital,
  // not reported as closed, and "manage_bodies" is unknown although that window is open.
  const Case cases[] = {
      {std::nullopt, gui::kRootViewport},
      {"main", gui::kRootViewport},
      {"root", gui::kRootViewport},
      {"bodies", windows::window_viewport(WindowId::ManageBodies)},
      {"manage_bodies", std::unexpected("unknown window `manage_bodies`")},
      {"Settings", std::unexpected("unknown window `Settings`")},
      {"settings", std::unexpected("the settings window is not open; use show_window")},
      {"import", std::unexpected("the import window is not open; use show_window")},
  };
  for (const Case& c : cases) EXPECT_EQ(window_viewport_id(f.app, c.window), c.result) << c.window.value_or("<none>");
}

TEST(WindowShortName, EachWindowsAgentNameMainForTheRootAndUnknownOtherwise) {
  const std::pair<gui::ViewportId, std::string_view> cases[] = {
      {gui::kRootViewport, "main"},
      {windows::window_viewport(WindowId::Settings), "settings"},
      {windows::window_viewport(WindowId::ManageBodies), "bodies"},
      {windows::window_viewport(WindowId::ManageWardrobe), "wardrobe"},
      {windows::window_viewport(WindowId::ImportBody), "import"},
      {windows::window_viewport(WindowId::EditBody), "edit"},
      {windows::window_viewport(WindowId::Updates), "updates"},
      {windows::window_viewport(WindowId::ExportBody), "export_body"},
      {windows::window_viewport(WindowId::Feedback), "feedback"},
      {gui::viewport_id("manage_bodies_extra"), "unknown"},
  };
  for (const auto& [id, name] : cases) {
    EXPECT_EQ(window_short_name(id), name);
    // A short name handed to an agent must also be accepted back as a name. "main" and "unknown"
    // are left out because neither stands for a secondary window. Only that some window is found
    // is checked, not which one.
    if (name != "unknown" && name != "main") {
      EXPECT_TRUE(secondary_window_named(name).has_value()) << name;
    }
  }
}

TEST(IsWindowOpen, ReadsEachWindowsOwnStateWithoutChangingIt) {
  Fixture f;
  const gui::ViewportId feedback = windows::window_viewport(WindowId::Feedback);
  const gui::ViewportId export_body = windows::window_viewport(WindowId::ExportBody);
  EXPECT_TRUE(is_window_open(f.app, gui::kRootViewport));
  // An id that belongs to no window reads as closed instead of failing.
  EXPECT_FALSE(is_window_open(f.app, gui::viewport_id("elsewhere")));
  // Send Feedback needs its form as well as its flag
  windows::open(f.app.windows.feedback);
  EXPECT_FALSE(is_window_open(f.app, feedback));
  EXPECT_EQ(window_viewport_id(f.app, "feedback").error(), "the feedback window is not open; use show_window");
  f.app.feedback.form.emplace();
  EXPECT_TRUE(is_window_open(f.app, feedback));
  // Export Body is its flag, even with no body loaded, and reading it leaves the flag set
  windows::open(f.app.windows.export_body);
  EXPECT_TRUE(is_window_open(f.app, export_body));
  EXPECT_TRUE(f.app.windows.export_body.has_value());
  // About and Updates are opened on the same windows state, so this shows that an open About
  // window does not count as an open Updates window.
  windows::open_about(f.app.windows);
  EXPECT_FALSE(is_window_open(f.app, windows::window_viewport(WindowId::Updates)));
  windows::open_updates(f.app.windows);
  EXPECT_TRUE(is_window_open(f.app, windows::window_viewport(WindowId::Updates)));
}

TEST(WindowWidgets, ClosedThenNotDrawnThenTheHostsList) {
  Fixture f;
  EXPECT_EQ(window_widgets(f.app, kSettings).error(), "the settings window is not open; use show_window");
  windows::open(f.app.windows.settings);
  // Open but without an entry in the host's map is a separate refusal from closed: it tells the
  // agent to wait and retry rather than to call show_window.
  EXPECT_EQ(window_widgets(f.app, kSettings).error(),
            "the settings window has not drawn a frame yet; ui_wait for a label in it, then retry");
  f.host->window_widgets[kSettings] = one_row_list();
  auto widgets = window_widgets(f.app, kSettings);
  ASSERT_TRUE(widgets) << widgets.error();
  EXPECT_EQ((*widgets)->rows.at(0).id, 7u);
  // a closed window's list, should the host still hold one, is not read
  f.app.windows.settings.reset();
  // The host's entry for Settings is still in the map, so the refusal can only come from the
  // window's own state being checked before the list.
  EXPECT_FALSE(window_widgets(f.app, kSettings));
}

TEST(UiEmbedWindows, TheSameTextEveryTimeAndTheListsEmptiedOnlyOnAChange) {
  Fixture f;
  windows::open(f.app.windows.settings);
  // Lists for both the main window and Settings are planted, so the empty map after the switch
  // proves that every viewport's list is dropped, not just the secondary one's.
  f.host->window_widgets[gui::kRootViewport] = one_row_list();
  f.host->window_widgets[kSettings] = one_row_list();
  const std::string on =
      "the secondary windows now open inside the main window; their widgets and clicks are in main-window points, "
      "and every ui_* tool reaches them";
  EXPECT_EQ(text_of(run_tool(f.app, "ui_embed_windows", Json{{"embed", true}})), on);
  EXPECT_TRUE(f.host->embedded);
  EXPECT_TRUE(f.host->window_widgets.empty());
  EXPECT_EQ(f.host->repaints, 1);
  // right after the change, the window has no list until it draws embedded
  EXPECT_EQ(text_of(run_tool(f.app, "ui_find", Json{{"window", "settings"}})),
            "error: the settings window has not drawn a frame yet; ui_wait for a label in it, then retry");
  // Stands in for the host drawing Settings inside the main window, with its corner at (100, 50);
  // ui_find must pass both the flag and the origin on.
  gui::WindowWidgets drawn = one_row_list();
  drawn.embedded = true;
  drawn.origin = {100.0f, 50.0f};
  f.host->window_widgets[kSettings] = drawn;
  // Asking for the state already in force gives the same text but changes nothing: the one list
  // survives and the repaint count stays at 1. Clearing here would make ui_find fail until the
  // next frame.
  EXPECT_EQ(text_of(run_tool(f.app, "ui_embed_windows", Json{{"embed", true}})), on);
  EXPECT_EQ(f.host->window_widgets.size(), 1u);
  EXPECT_EQ(f.host->repaints, 1);
  const Json found = Json::parse(text_of(run_tool(f.app, "ui_find", Json{{"window", "settings"}})));
  EXPECT_EQ(found["embedded"], true);
  EXPECT_EQ(found["origin"], Json::array({100.0, 50.0}));

  EXPECT_EQ(text_of(run_tool(f.app, "ui_embed_windows", Json{{"embed", false}})),
            "the secondary windows open as windows of their own again");
  EXPECT_FALSE(f.host->embedded);
  EXPECT_TRUE(f.host->window_widgets.empty());
  // Neither the text "true" nor the number 1 is converted to a boolean, and arguments that are no
  // object are treated like a missing key.
  for (const Json& arguments : {Json::object(), Json{{"embed", "true"}}, Json{{"embed", 1}}, Json::array()})
    EXPECT_EQ(text_of(run_tool(f.app, "ui_embed_windows", arguments)), "error: missing boolean argument `embed`");
}

TEST(RestartMcpServer, TurnsEmbeddingOff) {
  Fixture f;
  set_embed_windows(f.app, true);
  // Embedding must really be on before the restart; otherwise the false expected afterwards would
  // prove nothing.
  ASSERT_TRUE(f.host->embedded);
  restart_mcp_server(f.app, false);
  EXPECT_FALSE(f.host->embedded);
  EXPECT_FALSE(f.host->recording_on);
}

}  // namespace tvl::app::agent::agent_windows_test
