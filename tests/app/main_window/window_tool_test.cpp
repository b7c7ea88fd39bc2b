/*
 * Drives the app_window tool and the window state dump against a fake host context. The tool reads
 * whether the window is minimised or maximised, sends at most one command in these cases and
 * answers with a text. The fake journals the command and changes its flags, so each case checks
 * both what was sent and what came of it. window_state_json reports the same flags with the size
 * and scale.
 */
#include "app/shell/main_window/window_tool.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/model/agent/tool_row.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/tool_replies.h"

namespace tvl::app::main_window::window_tool_test {

constexpr std::string_view kSent = "sent; get_state's window and dialog show the result next frame";

using testkit::reply_text;

TEST(AppWindowTool, EachActionSendsItsCommandAndAnUnknownOneIsRefused) {
  struct Case {
    const char* name;
    const char* action;
    bool minimized, maximized;  // before
    std::vector<std::string> journal;
    std::vector<gui::ViewportId> close_requests;
    bool minimized_after, maximized_after;
    std::string answer;
  };
  const std::string sent(kSent);
  // Maximising and un-maximising are one toggle command, so the tool must look at the state first:
  // sent to a maximised window, `maximize` would undo it. Restore takes one step at a time: a
  // minimised window that is also maximised comes back maximised.
  const Case cases[] = {
      {"close asks the window to close", "close", false, false, {}, {gui::kRootViewport}, false, false, sent},
      {"minimize", "minimize", false, false, {"minimize"}, {}, true, false, sent},
      {"maximize", "maximize", false, false, {"toggle_maximize"}, {}, false, true, sent},
      {"maximize when maximized changes nothing", "maximize", false, true, {}, {}, false, true, sent},
      {"restore un-minimises a minimised window", "restore", true, true, {"restore"}, {}, false, true, sent},
      {"restore un-maximises a maximised one", "restore", false, true, {"toggle_maximize"}, {}, false, false, sent},
      {"restore of a normal window changes nothing", "restore", false, false, {}, {}, false, false, sent},
      {"shrink is refused", "shrink", false, false, {}, {}, false, false, "refused: unknown window action `shrink`"},
  };
  for (const Case& c : cases) {
    App app;
    auto ctx = std::make_shared<testkit::FakeHostCtx>();
    ctx->minimized = c.minimized;
    if (c.maximized) ctx->maximized.insert(gui::kRootViewport);
    app.main_window.ctx = ctx;
    const mcp::ToolReply reply = app_window_tool(app, Json{{"action", c.action}});
    EXPECT_EQ(reply_text(reply), c.answer) << c.name;
    EXPECT_EQ(ctx->journal, c.journal) << c.name;
    EXPECT_EQ(ctx->close_requests, c.close_requests) << c.name;
    EXPECT_EQ(ctx->minimized, c.minimized_after) << c.name;
    EXPECT_EQ(ctx->maximized.contains(gui::kRootViewport), c.maximized_after) << c.name;
    // Even `close` only files a request; no case closes the window outright.
    EXPECT_EQ(ctx->closes, 0) << c.name;
  }
}

TEST(AppWindowTool, TheActionIsARequiredTextAndTheToolIsInTheTable) {
  App app;
  app.main_window.ctx = std::make_shared<testkit::FakeHostCtx>();
  // A wrong type, or arguments that are no object at all, get the same refusal as a missing key.
  for (const Json& arguments : {Json::object(), Json{{"action", 3}}, Json(nullptr)})
    EXPECT_EQ(reply_text(app_window_tool(app, arguments)), "refused: missing string argument `action`") << arguments;
  size_t rows = 0;
  for (const agent::ToolRow& row : agent::tool_table())
    if (row.name == "app_window") {
      ++rows;
      EXPECT_EQ(row.handler, &app_window_tool);
    }
  EXPECT_EQ(rows, 1u);
}

TEST(WindowState, SizeInPointsRoundedTo32ndsTheScaleAndBothStates) {
  App app;
  auto ctx = std::make_shared<testkit::FakeHostCtx>();
  // Rounding is to the nearest 1/32: 1400.3 * 32 = 44809.6 becomes 44810 / 32 = 1400.3125, and
  // 899.99 * 32 = 28799.68 becomes 28800 / 32 = 900.
  ctx->main_size = {1400.3f, 899.99f};
  ctx->zoom_value = 1.25f;
  ctx->maximized.insert(gui::kRootViewport);
  app.main_window.ctx = ctx;
  EXPECT_EQ(dump_compact(window_state_json(app)),
            R"({"size":[1400.3125,900.0],"pixels_per_point":1.25,"maximized":true,"minimized":false})");
  ctx->maximized.clear();
  ctx->minimized = true;
  EXPECT_EQ(dump_compact(window_state_json(app)),
            R"({"size":[1400.3125,900.0],"pixels_per_point":1.25,"maximized":false,"minimized":true})");
  // Without a host context both states are null rather than false, so "unknown" can be told from a
  // normal window.
  App no_window;
  EXPECT_EQ(dump_compact(window_state_json(no_window)),
            R"({"size":[0.0,0.0],"pixels_per_point":1.0,"maximized":null,"minimized":null})");
}

}  // namespace tvl::app::main_window::window_tool_test
