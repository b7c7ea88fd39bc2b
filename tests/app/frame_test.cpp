#include "app/frame.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "tests/gui/headless.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/log_capture.h"

namespace tvl::app::frame_test {

using namespace std::chrono_literals;

// A headless App without a game; designated initialisers would leave members unnamed.
testkit::HeadlessAppOptions no_game(std::shared_ptr<HostCtx> ctx) {
  testkit::HeadlessAppOptions o;
  o.game = testkit::HeadlessGame::None;
  o.wolvenkit = false;
  o.ctx = std::move(ctx);
  return o;
}

// The row showing `text`, or null.
const gui::WidgetRow* row_with_value(const gui::WindowWidgets& widgets, std::string_view text) {
  for (const gui::WidgetRow& row : widgets.rows)
    if (row.value && *row.value == text) return &row;
  return nullptr;
}

struct MainWindow {
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{no_game(ctx)};
  gui::testing::HeadlessWindow window{{1400.0f, 900.0f}};
  App& app() { return headless.app(); }
  void frame() {
    window.frame([&] {
      app_logic(app());
      update_frame(app());
    });
  }
};

TEST(UpdateFrame, CountsFramesAndKeepsTheLast240FrameTimes) {
  MainWindow w;
  for (int i = 0; i < 241; ++i) w.frame();
  EXPECT_EQ(w.app().frame_count, 241u);
  EXPECT_EQ(w.app().frame_times.size(), kFrameTimesKept);
  for (float ms : w.app().frame_times) EXPECT_GE(ms, 0.0f);
}

TEST(UpdateFrame, TheStatusRowStandsAtTheBottomWithTheVersionAtTheRight) {
  MainWindow w;
  w.frame();
  w.frame();  // the strips take their contents' heights
  const gui::WindowWidgets& widgets = w.window.widgets();
  const gui::WidgetRow* status = row_with_value(widgets, "> Ready");
  const gui::WidgetRow* version = row_with_value(widgets, "v0.2.0 [Preview Build]");
  ASSERT_TRUE(status);
  ASSERT_TRUE(version);
  // Inside the status panel: its margins (6 points) and border above the bottom edge.
  EXPECT_GT(status->rect.min.y, 900.0f - 40.0f);
  EXPECT_LE(status->rect.max.y, 900.0f - 6.0f);
  EXPECT_GE(status->rect.min.x, 12.0f);
  EXPECT_NEAR(version->rect.max.x, 1400.0f - 12.0f, 1.0f);
  EXPECT_LT(status->rect.max.x, version->rect.min.x);
}

TEST(UpdateFrame, WhileBusyTheRowShowsTheBusyTextAndTheFrameAsksForTheNextOne) {
  MainWindow w;
  send_status(w.app().job_sender, "Building mod...");
  w.ctx->clear_repaints();
  w.frame();
  EXPECT_EQ(w.app().busy, "Building mod...");
  EXPECT_TRUE(w.app().task_run);
  EXPECT_EQ(w.ctx->repaint_afters, std::vector<double>{0.1});
  EXPECT_TRUE(row_with_value(w.window.widgets(), "> Building mod..."));
}

TEST(UpdateFrame, ALongStatusIsCutAndTheTimingStaysVisible) {
  MainWindow w;
  const std::string text = "Could not load body: " + std::string(400, 'x');
  w.app().status = {StatusKind::Error, text};
  w.app().last_outcome = TaskOutcome{true, text, {3, 0}};
  w.frame();
  w.frame();
  const gui::WidgetRow* main = row_with_value(w.window.widgets(), "! " + text);
  const gui::WidgetRow* timing = row_with_value(w.window.widgets(), "(Failed after 3s)");
  const gui::WidgetRow* version = row_with_value(w.window.widgets(), "v0.2.0 [Preview Build]");
  ASSERT_TRUE(main && timing && version);
  EXPECT_LT(main->rect.max.x, timing->rect.min.x);
  EXPECT_LT(timing->rect.max.x, version->rect.min.x);
  EXPECT_LT(main->rect.width(), 1400.0f);
}

TEST(UpdateFrame, ThePhantomLibertyWatchRunsOnTheFirstFrame) {
  testkit::LogCapture log("info");
  MainWindow w;
  w.frame();
  w.frame();
  EXPECT_EQ(log.count("Phantom Liberty not installed"), 1u);
  EXPECT_EQ(w.app().phantom_liberty_seen, false);
}

// A tool call as the agent server hands it over.
struct PendingCall {
  OneshotReceiver<mcp::ToolReply> reply;
};
PendingCall send_call(App& app, std::string name) {
  auto [tx, rx] = make_oneshot<mcp::ToolReply>();
  app.tool_sender.send(mcp::ToolRequest{std::move(name), Json::object(), std::move(tx)});
  return {std::move(rx)};
}

TEST(AppLogic, AnswersTheAgentsOnlyWhileTheMainWindowIsMinimised) {
  auto ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless(no_game(ctx));
  App& app = headless.app();
  PendingCall call = send_call(app, "get_state");
  app_logic(app);
  mcp::ToolReply reply;
  EXPECT_EQ(call.reply.try_recv(reply), RecvStatus::Empty);  // update_frame answers it
  ctx->minimized = true;
  app_logic(app);
  ASSERT_EQ(call.reply.try_recv(reply), RecvStatus::Value);
  EXPECT_TRUE(reply.has_value());
}

TEST(AppLogic, WithoutAWindowDoesNothing) {
  testkit::HeadlessApp headless(no_game(nullptr));
  PendingCall call = send_call(headless.app(), "get_state");
  app_logic(headless.app());
  mcp::ToolReply reply;
  EXPECT_EQ(call.reply.try_recv(reply), RecvStatus::Empty);
}

TEST(PanelFrames, FollowTheHighContrastSwitch) {
  const gui::DisplaySwitches saved = gui::display_switches();
  gui::set_display_switches({});
  EXPECT_EQ(title_panel_frame().border, gui::Color::rgb(42, 49, 66));
  gui::set_display_switches({.high_contrast = true});
  EXPECT_EQ(title_panel_frame().border, gui::Color::rgb(106, 120, 144));
  EXPECT_EQ(sliders_panel_frame().border, gui::Color::rgb(106, 120, 144));
  gui::set_display_switches(saved);
  EXPECT_EQ(menu_panel_frame().inner_margin, (gui::Margins{8.0f, 0.0f, 6.0f, 2.0f}));
  EXPECT_EQ(menu_panel_frame().border_width, 0.0f);
  EXPECT_EQ(title_panel_frame().inner_margin, (gui::Margins{12.0f, 12.0f, 6.0f, 6.0f}));
  EXPECT_EQ(sliders_panel_frame().inner_margin, gui::Margins::all(12.0f));
  EXPECT_EQ(central_panel_frame().inner_margin, gui::Margins::all(10.0f));
  EXPECT_EQ(central_panel_frame().fill, gui::Color::rgb(8, 9, 14));
}

}  // namespace tvl::app::frame_test
