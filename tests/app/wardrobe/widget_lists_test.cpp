/*
 * Runs the ui_find tool against a fake host and checks its error replies and its merged widget
 * list. A closed window, a main window without a frame and an unknown window name each give their
 * own error. Once the window is open, the reply joins the widgets the host recorded with the rows
 * the app's state names but the host did not record.
 */
#include "app/wardrobe/widget_lists.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/kit/agent/dispatcher.h"
#include "app/base/app.h"
#include "app/kit/windows/secondary.h"
#include "testkit/lib/fake_host_ctx.h"

namespace tvl::app::wardrobe::widget_lists_test {

const gui::ViewportId kManage = windows::window_viewport(windows::WindowId::ManageWardrobe);

struct Fixture {
  Fixture() {
    app.main_window.ctx = host;
    // The two lists differ in every label, so a reply built from the tab's rows instead of the
    // window's would show.
    app.wardrobe.tab_rows = {"Tab Jacket", "Tab Boots"};
    app.wardrobe.manage_rows = {"Jacket", "Boots"};
  }
  std::shared_ptr<testkit::FakeHostCtx> host = std::make_shared<testkit::FakeHostCtx>();
  App app;
};

TEST(UiFind, ListsTheWindowsWidgetsThenItsOffscreenRows) {
  Fixture f;
  EXPECT_EQ(agent::run_tool(f.app, "ui_find", Json{{"window", "wardrobe"}}).error(),
            "the wardrobe window is not open; use show_window");
  EXPECT_EQ(agent::run_tool(f.app, "ui_find", Json{{"window", "root"}}).error(),
            "the main window has not drawn a frame yet; ui_wait for a label in it, then retry");
  EXPECT_EQ(agent::run_tool(f.app, "ui_find", Json{{"window", "Settings"}}).error(), "unknown window `Settings`");
  windows::open(f.app.windows.manage_wardrobe);
  gui::WindowWidgets widgets;
  widgets.size = {760.0f, 594.0f};
  gui::WidgetRow row;
  row.id = 4;
  row.role = "listitem";
  row.label = "Jacket";
  widgets.rows.push_back(row);
  // Only "Jacket" is recorded as drawn; "Boots" exists solely in manage_rows.
  f.host->window_widgets[kManage] = widgets;
  // `exact` counts only as the JSON true
  const mcp::ToolReply reply =
      agent::run_tool(f.app, "ui_find", Json{{"window", "wardrobe"}, {"role", "list item"}, {"exact", "yes"}});
  ASSERT_TRUE(reply) << reply.error();
  const Json found = Json::parse(std::get<mcp::ToolText>(reply->front()).text);
  EXPECT_EQ(found["window"], "wardrobe");
  // Jacket is in both sources but counts once, and Boots brings the total to 2. Its row is 1
  // because rows count from zero in manage_rows.
  EXPECT_EQ(found["count"], 2);
  EXPECT_EQ(found["widgets"][0]["id"], 4);
  EXPECT_EQ(found["widgets"][1]["label"], "Boots");
  EXPECT_EQ(found["widgets"][1]["row"], 1);
}

}  // namespace tvl::app::wardrobe::widget_lists_test
