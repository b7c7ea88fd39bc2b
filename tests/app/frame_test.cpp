/*
 * Checks what one frame of the main window does and in which order: messages and bookkeeping
 * first, then the panels, then the secondary windows, and last the agents' queued actions and the
 * frame time. The tests put work in through the app's own channels and fields, run one or more
 * frames against a recording host, and read back the app's state, the drawn rows and the host's
 * records. Where order matters, a hook that fires when a secondary window is shown looks at the
 * app in the middle of the frame. Some tests call `app_logic` by itself, as it also has to work
 * when nothing is drawn.
 */
#include "app/shell/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/base/app.h"
#include "app/render/rig.h"
#include "app/preview/walk.h"
#include "app/wardrobe/listing.h"
#include "app/model/wardrobe/showcase.h"
#include "app/model/wardrobe/wardrobe.h"
#include "app/kit/windows/secondary.h"
#include "core/base/channel.h"
#include "gui/painter.h"
#include "gui/palette.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/humanoid_mesh.h"
#include "testkit/lib/log_capture.h"
#include "tests/gui/headless.h"

namespace tvl::app::frame_test {

using namespace std::chrono_literals;

// The row showing `text`, or null.
const gui::WidgetRow* row_with_value(const gui::WindowWidgets& widgets, std::string_view text) {
  // Only a row's value is compared, not its label. The pointer refers into the given widgets, so
  // it must not be kept across a later frame.
  for (const gui::WidgetRow& row : widgets.rows)
    if (row.value && *row.value == text) return &row;
  return nullptr;
}

struct MainWindow {
  // Comes before `headless` because that member's initialiser uses it; the tests keep their own
  // handle to read what the host recorded.
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  gui::testing::HeadlessWindow window{{1400.0f, 900.0f}};
  App& app() { return headless.app(); }
  void frame() {
    // Both calls run inside one headless frame, the logic before the drawing. Tests that need just
    // one half call it themselves.
    window.frame([&] {
      app_logic(app());
      update_frame(app());
    });
  }
};

TEST(UpdateFrame, CountsFramesAndKeepsTheLast240FrameTimes) {
  MainWindow w;
  // One frame more than the history holds: the counter goes on to 241, while the list has dropped
  // an entry and stays at its limit.
  for (int i = 0; i < 241; ++i) w.frame();
  EXPECT_EQ(w.app().main_window.frame_count, 241u);
  EXPECT_EQ(w.app().main_window.frame_times.size(), kFrameTimesKept);
  for (float ms : w.app().main_window.frame_times) EXPECT_GE(ms, 0.0f);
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
  // The window is 1400 wide with a side margin of 12, so the version should end at 1388, give or
  // take a point.
  EXPECT_NEAR(version->rect.max.x, 1400.0f - 12.0f, 1.0f);
  EXPECT_LT(status->rect.max.x, version->rect.min.x);
}

TEST(UpdateFrame, WhileBusyTheRowShowsTheBusyTextAndTheFrameAsksForTheNextOne) {
  MainWindow w;
  // The text travels through the job channel, so `busy` is not set until the frame takes the
  // message out.
  send_status(w.app().tasks.job_sender, "Building mod...");
  // Drops repaint requests made before the frame, so the single 0.1 expected below can only come
  // from the frame itself.
  w.ctx->clear_repaints();
  w.frame();
  EXPECT_EQ(w.app().tasks.busy, "Building mod...");
  EXPECT_TRUE(w.app().tasks.task_run);
  EXPECT_EQ(w.ctx->repaint_afters, std::vector<double>{0.1});
  EXPECT_TRUE(row_with_value(w.window.widgets(), "> Building mod..."));
}

TEST(UpdateFrame, ALongStatusIsCutAndTheTimingStaysVisible) {
  MainWindow w;
  // Over 400 letters are too wide for a 1400-point row. The row's value keeps the full text even
  // though its rectangle is cut, so it can still be found by the whole string.
  const std::string text = "Could not load body: " + std::string(400, 'x');
  w.app().tasks.status = {StatusKind::Error, text};
  // The first member marks the task as failed and the duration is 3 seconds, which together give
  // "(Failed after 3s)".
  w.app().tasks.last_outcome = TaskOutcome{true, text, {3, 0}};
  w.frame();
  // The second frame draws with the sizes measured in the first.
  w.frame();
  const gui::WidgetRow* main = row_with_value(w.window.widgets(), "! " + text);
  const gui::WidgetRow* timing = row_with_value(w.window.widgets(), "(Failed after 3s)");
  const gui::WidgetRow* version = row_with_value(w.window.widgets(), "v0.2.0 [Preview Build]");
  ASSERT_TRUE(main && timing && version);
  // The three pieces must stand left to right without overlapping: status, timing, version.
  EXPECT_LT(main->rect.max.x, timing->rect.min.x);
  EXPECT_LT(timing->rect.max.x, version->rect.min.x);
  EXPECT_LT(main->rect.width(), 1400.0f);
}

// Vertices in the outline's colour on the main window's foreground layer in its last frame.
size_t foreground_vertex_count(MainWindow& w) {
  // The foreground list belongs to the current ImGui context, so the window's context is made
  // current for the count and the previous one is put back afterwards. Returning early in between
  // would leave later drawing code on the wrong context.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(w.window.context().imgui());
  size_t count = 0;
  // Null when nothing was rendered, in which case the loop is skipped and the count is 0.
  const ImDrawData* data = ImGui::GetDrawData();
  for (int n = 0; data != nullptr && n < data->CmdListsCount; ++n)
    if (data->CmdLists[n] == ImGui::GetForegroundDrawList())
      for (const ImDrawVert& v : data->CmdLists[n]->VtxBuffer) count += v.col == gui::to_packed(gui::palette().outline);
  ImGui::SetCurrentContext(previous);
  return count;
}

TEST(UpdateFrame, TheMainWindowDrawsItsOutlineAndResizeZonesLikeTheSecondaryWindows) {
  // The window is 1400 x 900, so the first pointer is 2 points from the right edge and the second
  // 3 from the left and 8 from the bottom. The last case repeats the first one's position with the
  // window maximised, so the difference comes from that alone.
  const struct {
    const char* name;
    gui::Vec2 pointer;
    bool maximized;
    std::vector<gui::HitZone> cursors;
  } cases[] = {
      {"the right edge", {1398.0f, 450.0f}, false, {gui::HitZone::ResizeRight}},
      {"the bottom-left corner", {3.0f, 892.0f}, false, {gui::HitZone::ResizeBottomLeft}},
      {"the middle of the window", {700.0f, 450.0f}, false, {}},
      {"maximized: no outline, no zones", {1398.0f, 450.0f}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindow w;
    if (c.maximized) w.ctx->maximized.insert(gui::kRootViewport);
    w.frame();
    w.window.push(gui::PointerMoved{c.pointer});
    w.frame();
    // The frame above takes in the pointer's new position. Cursors recorded so far are dropped, so
    // what is compared is one settled frame with the pointer at rest.
    w.ctx->cursors.clear();
    w.frame();
    EXPECT_EQ(w.ctx->cursors, c.cursors);
    EXPECT_EQ(foreground_vertex_count(w) > 0, !c.maximized);
  }
}

TEST(UpdateFrame, ThePhantomLibertyWatchRunsOnTheFirstFrame) {
  // Set up before the app, so messages from its start are captured as well.
  testkit::LogCapture log("info");
  MainWindow w;
  w.frame();
  w.frame();
  // Two frames but one message: the result is remembered after the first look.
  EXPECT_EQ(log.count("Phantom Liberty not installed"), 1u);
  // The field is an optional. Comparing it with false demands that the check has run and found
  // nothing; an empty optional would fail here.
  EXPECT_EQ(w.app().env.phantom_liberty_seen, false);
}

// A tool call as the agent server hands it over.
struct PendingCall {
  // Move-only, like the sender half that goes along with the request; the test keeps it to see
  // whether and when an answer arrives.
  OneshotReceiver<mcp::ToolReply> reply;
};
PendingCall send_call(App& app, std::string name, Json arguments = Json::object()) {
  auto [tx, rx] = make_oneshot<mcp::ToolReply>();
  // This only queues the request. It is answered when `update_frame`, or `app_logic` while
  // minimised, takes it out of the channel.
  app.agents.tool_sender.send(mcp::ToolRequest{std::move(name), std::move(arguments), std::move(tx)});
  return {std::move(rx)};
}

TEST(AppLogic, AnswersTheAgentsOnlyWhileTheMainWindowIsMinimised) {
  auto ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless(testkit::no_game_options(ctx));
  App& app = headless.app();
  PendingCall call = send_call(app, "get_state");
  app_logic(app);
  mcp::ToolReply reply;
  EXPECT_EQ(call.reply.try_recv(reply), RecvStatus::Empty);  // update_frame answers it
  // A minimised window draws no frames, so `app_logic` has to answer, or an agent would wait until
  // the window is restored.
  ctx->minimized = true;
  app_logic(app);
  ASSERT_EQ(call.reply.try_recv(reply), RecvStatus::Value);
  EXPECT_TRUE(reply.has_value());
}

TEST(AppLogic, GivesUpTheFeedbackScreenshotTheMinimisedMainWindowCannotTake) {
  auto ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless(testkit::no_game_options(ctx));
  App& app = headless.app();
  double seconds = 100.0;
  // The lambda reads `seconds` by reference, so adding 3.5 further down moves the app's time on
  // without any real waiting.
  app.env.clock = [&seconds] { return seconds; };
  app.feedback.form = feedback::new_feedback_form();
  app.feedback.form->screenshot_requested_at = monotonic_now(app);
  ctx->minimized = true;
  // The request was made at 100.0 and is looked at again at 103.5, by which time the capture is
  // given up. The request is cleared and the reason stored in its place, so the form does not wait
  // forever.
  seconds += 3.5;
  app_logic(app);
  EXPECT_FALSE(app.feedback.form->screenshot_requested_at);
  EXPECT_EQ(app.feedback.form->screenshot_error, "the main window did not draw (minimized?)");
}

TEST(AppLogic, WithoutAWindowDoesNothing) {
  // A null host stands for an app without a window. The call stays in the queue, neither answered
  // nor dropped.
  testkit::HeadlessApp headless(testkit::no_game_options(nullptr));
  PendingCall call = send_call(headless.app(), "get_state");
  app_logic(headless.app());
  mcp::ToolReply reply;
  EXPECT_EQ(call.reply.try_recv(reply), RecvStatus::Empty);
}

// What the frame had done when the first secondary window drew: one line per finished step.
std::vector<std::string> steps_done_at_the_windows(App& app, PendingCall& call, size_t frame_times_before) {
  // Each step is recognised by a trace it leaves in the app, and the lines are added in the
  // expected order. The order of the list alone is no proof, as it is fixed here; what it shows is
  // which steps were finished by the time of the call.
  std::vector<std::string> done;
  if (app.main_window.frame_count == 1) done.push_back("frame counted");
  if (app.tasks.busy) done.push_back("job messages");
  if (app.tasks.task_run) done.push_back("task bookkeeping");
  if (app.project.held_action) done.push_back("close guard");
  mcp::ToolReply reply;
  // Receiving takes the reply out of the channel, so this can report the agents' step just once
  // per call.
  if (call.reply.try_recv(reply) == RecvStatus::Value) done.push_back("agent requests");
  if (app.preview.renderer && app.preview.renderer->renderer.queued_garment) done.push_back("showcase");
  // Tests whether the optional is filled, not its value: the check counts as done even when it
  // found no expansion.
  if (app.env.phantom_liberty_seen) done.push_back("Phantom Liberty");
  if (app.main_window.frame_times.size() != frame_times_before) done.push_back("frame time");
  return done;
}

// The garment listing, on the sample game and the stand-in: the listing of the body kind's sources starts on
// the first idle frame that knows the kind, once, before the frame's calls read the state, and a
// finished listing is not started again.
TEST(UpdateFrame, TheGarmentListingStartsOnTheFirstIdleFrameThatKnowsTheBodyKind) {
  auto ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessAppOptions options;
  options.ctx = ctx;
  options.settings.emplace();
  // An update check would start work of its own, and this test counts the runs and watches `busy`.
  options.settings->check_updates_on_start = false;
  options.settings->on_start = "nothing";  // every run of the stand-in is the listing's
  testkit::HeadlessApp headless(std::move(options));
  gui::testing::HeadlessWindow window{{1400.0f, 900.0f}};
  App& app = headless.app();
  // Runs `update_frame` alone, without `app_logic`, so everything seen here comes from the drawing
  // half of the frame.
  const auto frame = [&] { window.frame([&] { update_frame(app); }); };

  frame();
  EXPECT_FALSE(app.tasks.busy) << "no body kind yet";
  app.wardrobe.wardrobe_body_kind = wardrobe::BodyKind::Feminine;  // as a female V body's load sets it
  // Set by hand, with no job behind it, to hold the listing back while the body kind is already
  // known.
  app.tasks.busy = "Building mod...";
  frame();
  EXPECT_TRUE(app.wardrobe.scanned_sources.empty()) << "not while busy";
  EXPECT_EQ(app.env.phantom_liberty_seen, true);
  EXPECT_FALSE(app.wardrobe.listing_running);

  app.tasks.busy.reset();
  // Queued before the frame that starts the listing. Its answer must already name the listing as
  // busy, or an agent could take the app for idle just as the work begins.
  PendingCall call = send_call(app, "get_state");
  frame();
  EXPECT_EQ(app.tasks.busy, "Listing the game's garments...");
  mcp::ToolReply reply;
  ASSERT_EQ(call.reply.try_recv(reply), RecvStatus::Value);
  ASSERT_TRUE(reply.has_value());
  EXPECT_NE(std::get<mcp::ToolText>(reply->front()).text.find("\"busy\": \"Listing the game's garments...\""),
            std::string::npos)
      << "the listing starts before the agents' calls read the state";
  EXPECT_TRUE(app.wardrobe.listing_running);
  EXPECT_EQ(app.wardrobe.scanned_sources,
            (std::vector<std::string>{std::string(wardrobe::GARMENT_SOURCES[0].regex),
                                      std::string(wardrobe::GARMENT_SOURCES[2].regex)}))
      << "the expansion was seen on the first frame";
  ASSERT_TRUE(headless.pump_until_idle());
  // Taken once the listing has finished; two more idle frames must not raise it, or the listing
  // would restart on every frame.
  const size_t runs = headless.wolvenkit()->runs();
  frame();
  frame();
  EXPECT_FALSE(app.tasks.busy);
  EXPECT_EQ(headless.wolvenkit()->runs(), runs);
  EXPECT_TRUE(app.tasks.status.text.starts_with("Found ")) << app.tasks.status.text;
}

// An agent polls get_state until busy is null, then loads the next body. The frame that applies a
// body load's result starts the listing the new body kind calls for before it answers the
// calls, so busy never reads null between the load and its listing.
TEST(UpdateFrame, ABodyLoadsResultAndItsListingShowNoIdleFrameBetween) {
  auto ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessAppOptions options;
  options.ctx = ctx;
  options.settings.emplace();
  options.settings->check_updates_on_start = false;
  options.settings->on_start = "nothing";
  testkit::HeadlessApp headless(std::move(options));
  gui::testing::HeadlessWindow window{{1400.0f, 900.0f}};
  App& app = headless.app();
  const auto frame = [&] { window.frame([&] { update_frame(app); }); };
  frame();
  ASSERT_FALSE(app.tasks.busy);

  // The body is chosen by a tool call as an agent would do it, so the load starts inside a frame
  // and `loading` is set when the frame returns.
  PendingCall load = send_call(app, "select_body", Json{{"body", "0"}});
  frame();
  ASSERT_TRUE(app.body_list.loading);
  std::vector<std::string> busy_seen;
  // polled until the load and its listing are done, however long a loaded machine takes
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  // Each round queues one call and draws one frame, and that frame must answer it. The loop ends
  // at the first null, so an idle frame between the load and its listing would stop it before the
  // listing's text was recorded, and the search below would fail.
  while ((busy_seen.empty() || busy_seen.back() != "null") && std::chrono::steady_clock::now() < deadline) {
    PendingCall poll = send_call(app, "get_state");
    frame();
    mcp::ToolReply reply;
    ASSERT_EQ(poll.reply.try_recv(reply), RecvStatus::Value);
    const Json state = Json::parse(std::get<mcp::ToolText>(reply.value().front()).text);
    const std::string busy = state["busy"].is_null() ? "null" : state["busy"].get<std::string>();
    // Stores changes only, so hundreds of polls with the same text leave one entry.
    if (busy_seen.empty() || busy_seen.back() != busy) busy_seen.push_back(busy);
    // Gives the worker threads a chance to run, as the loop would otherwise spin through frames
    // without a pause.
    if (busy != "null") std::this_thread::yield();
  }
  ASSERT_FALSE(busy_seen.empty());
  EXPECT_EQ(busy_seen.back(), "null");
  EXPECT_NE(std::find(busy_seen.begin(), busy_seen.end(), "Listing the game's garments..."), busy_seen.end())
      << "the load's listing ran";
  EXPECT_EQ(std::count(busy_seen.begin(), busy_seen.end(), "null"), 1) << "busy read null only at the end";
  EXPECT_TRUE(app.shaping.loaded);
  // An agent acts on the null it reads, so the list has to be complete by then and not merely
  // started.
  EXPECT_TRUE(wardrobe::garments_are_listed(app)) << "when busy is null the list is complete";
}

// A deferred step that journals "drive jobs advanced" and notes how many frame times were
// recorded when it ran.
class JournalingAction final : public agent::DriveAction {
 public:
  // Keeps references to the host and to the caller's counter, so both must outlive the job that
  // owns this action.
  JournalingAction(testkit::FakeHostCtx& ctx, size_t& frame_times) : ctx_(ctx), frame_times_(frame_times) {}
  std::expected<std::vector<agent::DriveStep>, std::string> run(App& app) override {
    ctx_.journal.push_back("drive jobs advanced");
    frame_times_ = app.main_window.frame_times.size();
    // An empty list means the action adds no further steps to its job.
    return std::vector<agent::DriveStep>{};
  }

 private:
  testkit::FakeHostCtx& ctx_;
  size_t& frame_times_;
};

agent::DriveJob journaling_drive_job(testkit::FakeHostCtx& ctx, size_t& frame_times) {
  agent::DriveJob job;
  // The job owns the action through the unique pointer. It has a single step, so one advance
  // writes a single journal entry.
  job.steps.push_back({agent::DriveStep::Call{std::make_unique<JournalingAction>(ctx, frame_times)}});
  return job;
}

TEST(UpdateFrame, RunsItsStepsInOrderWithTheSecondaryWindowsAfterThePanels) {
  MainWindow w;
  App& app = w.app();
  // From here to the frame, each part of the frame is given something to do that leaves a visible
  // trace. A step without work would be missing from `done` or from the journal.
  send_status(app.tasks.job_sender, "Building mod...");
  PendingCall call = send_call(app, "get_state");
  windows::open(app.windows.settings);
  windows::open(app.windows.manage_wardrobe);
  windows::open_updates(app.windows);
  // A running check makes the frame ask for a repaint after 0.15 seconds, a different delay from
  // the other requests, so it can be told apart in the journal.
  app.updates.checking = true;
  windows::open(app.windows.feedback);
  app.feedback.form = feedback::new_feedback_form();
  app.feedback.form->send_when_ready = true;  // a send waiting for its screenshot
  app.project.saved_fingerprint = 0;  // a baseline the project no longer matches
  w.ctx->close_request = true;
  // A build's showcase with a garment waiting, and a renderer that only queues.
  app.preview.renderer = std::make_shared<preview::SharedPreviewRenderer>(preview::PreviewRenderer{});
  // Room for one set of buffers, which is sent below. The receiver moves into the showcase, and
  // the frame is expected to pass the garment on to the renderer's queue.
  auto [showcase_sender, showcase_receiver] = make_bounded_channel<preview::PreviewBuffers>(1);
  app.build.showcase = wardrobe::ShowcaseState{std::move(showcase_receiver), std::chrono::steady_clock::now(),
                                         std::make_shared<std::atomic<bool>>(false)};
  ASSERT_TRUE(showcase_sender.try_send(preview::PreviewBuffers{}));
  std::vector<std::string> done;
  // the windows' place in the frame: where Settings, the first of them, is drawn
  w.ctx->on_show = [&](gui::ViewportId id) {
    if (id == windows::window_viewport(windows::WindowId::Settings)) done = steps_done_at_the_windows(app, call, 0);
  };
  // An agent's queued UI action, whose deferred step tells when the frame advanced it.
  size_t frame_times_at_advance = 0;
  // Moved into the app's queue; the counter it writes to is declared above and outlives the frame.
  app.agents.drive_jobs.push_back(journaling_drive_job(*w.ctx, frame_times_at_advance));
  w.frame();
  // "frame time" must be absent from this list: it is recorded after the windows, while every
  // other step has finished before the first of them is drawn.
  EXPECT_EQ(done, (std::vector<std::string>{"frame counted", "job messages", "task bookkeeping",
                                            "close guard", "agent requests", "showcase",
                                            "Phantom Liberty"}));
  EXPECT_EQ(w.ctx->cancel_closes, 1);
  EXPECT_EQ(w.ctx->titles, std::vector<std::string>{"Corvane - (Unsaved)"});
  // The status row (one of the main window's panels) was drawn in the same frame.
  EXPECT_TRUE(row_with_value(w.window.widgets(), "> Building mod..."));
  // The journal covers what the list above cannot: the order of the host calls among each other,
  // including those made after the windows.
  EXPECT_EQ(w.ctx->journal, (std::vector<std::string>{
                                "repaint_after 0.100000",  // the job pump, while busy
                                "cancel_close",            // the close guard: the close waits for the prompt
                                "set_title",               // the window title
                                "repaint_after 0.100000",  // the showcase, while it runs
                                "show_window Settings - Corvane",
                                "show_window Manage Wardrobe - Corvane",
                                "repaint_after 0.150000",  // after Manage Wardrobe, while an update check runs
                                "show_window Check for Updates - Corvane",
                                "show_window Send Feedback - Corvane",
                                "repaint_after 0.100000",  // the feedback tick, while a send waits
                                "drive jobs advanced"}));  // the agents' UI actions, after the windows
  EXPECT_EQ(app.main_window.frame_times.size(), 1u);
  EXPECT_EQ(frame_times_at_advance, 0u) << "the frame time is taken after the advance, so it holds the actions' cost";
}

// A small walking body: the test kit's coarse humanoid, bound to the preview rig.
bodies::LoadedBody walking_body() {
  // Few rows and columns and a single level of detail keep the mesh small, as the test needs a
  // body that can walk and not one that looks right.
  const testkit::HumanoidDetail detail{.columns = 16, .torso_rows = 16, .leg_rows = 16, .foot_rows = 4, .arm_rows = 8, .lods = 1};
  const testkit::HumanoidBody humanoid = testkit::humanoid_body(testkit::feminine_humanoid(), detail);
  std::vector<red4::SkinJoint> joints;
  for (const testkit::HumanoidJoint& joint : humanoid.skeleton) joints.push_back({joint.name, joint.position});
  bodies::LoadedBody body;
  body.entry = {"Walker", "base\\characters\\test\\walker.mesh", std::nullopt};
  body.rig.emplace();
  // Joints are matched to the preview rig first, because the skin weights below are translated
  // with the resulting remap.
  const preview::RigRemap remap = preview::bind_mesh_to_rig(*body.rig, joints, "walker");
  body.skins.emplace();
  // `parts`, `first_lod` and `skins` run in parallel, one entry per mesh part, so all three must
  // be extended together.
  for (const testkit::MeshPart& part : humanoid.parts) {
    body.parts.push_back({part.name, part.positions, part.indices});
    body.first_lod.push_back(true);
    body.skins->push_back(preview::primitive_skin(part.influences, remap));
  }
  return body;
}

// The walk frame runs before the panels and windows, and not while a showcase exists.
TEST(UpdateFrame, TheWalkStepsBeforeThePanelsAndNeverBesideAShowcase) {
  for (const bool showcase : {false, true}) {
    SCOPED_TRACE(showcase ? "with a showcase" : "without a showcase");
    MainWindow w;
    App& app = w.app();
    app.shaping.loaded = walking_body();
    // Hands the walk a failed animation load. Without a showcase the walk is still expected to
    // gain weight and pose the body, so a missing game animation does not stop it.
    preview::apply_walk_animation(app.preview.motion.walk, std::unexpected(std::string("the game folder or the WolvenKit CLI is not set")));
    app.preview.renderer = std::make_shared<preview::SharedPreviewRenderer>(preview::PreviewRenderer{});
    app.main_window.side_tab = SideTab::Physics;
    if (showcase) {
      // Nothing is sent through this channel; the existence of the showcase is enough to hold the
      // walk back.
      auto channel = make_bounded_channel<preview::PreviewBuffers>(1);
      app.build.showcase = wardrobe::ShowcaseState{std::move(channel.second), {}, std::make_shared<std::atomic<bool>>(false)};
    }
    windows::open(app.windows.settings);
    // An optional, so that a Settings window which was never drawn fails the assertion below
    // instead of passing for "did not walk".
    std::optional<bool> walked_before_windows;
    w.ctx->on_show = [&](gui::ViewportId id) {
      // The walk is read while the first window is being shown, which proves the step came earlier
      // in the frame and not just somewhere in it.
      if (id == windows::window_viewport(windows::WindowId::Settings))
        walked_before_windows = app.preview.motion.walk.weight > 0.0f && app.preview.motion.walk.posed != nullptr;
    };
    w.frame();
    ASSERT_TRUE(walked_before_windows.has_value());
    EXPECT_EQ(*walked_before_windows, !showcase);
    // With a showcase, the renderer must not get the walking body queued beside the garment
    // build's picture.
    EXPECT_EQ(app.preview.renderer->renderer.queued_body.has_value(), !showcase);
    EXPECT_EQ(w.ctx->repaints > 0, !showcase) << "a walking frame asks for the next one at once";
  }
}

TEST(HostCommands, TheMainWindowsCloseRequestReachesTheFrameAndCancelKeepsTheWindow) {
  MainWindow w;
  bool seen = false;
  windows::open(w.app().windows.settings);
  // Runs in the middle of the frame, while Settings is being shown, and asks the main window's
  // host whether a close is pending. The request has to be visible there and still possible to
  // cancel.
  w.ctx->on_show = [&](gui::ViewportId id) {
    if (id != windows::window_viewport(windows::WindowId::Settings)) return;
    seen = w.app().main_window.ctx->close_requested();
    if (seen) w.app().main_window.ctx->cancel_close();
  };
  w.frame();
  EXPECT_FALSE(seen);
  EXPECT_EQ(w.ctx->cancel_closes, 0);
  w.ctx->close_request = true;
  w.frame();
  EXPECT_TRUE(seen);
  // One cancel in all, the one from the hook above, and no close: the window stays open.
  EXPECT_EQ(w.ctx->cancel_closes, 1);
  EXPECT_EQ(w.ctx->closes, 0);
}

TEST(HostCommands, TheTitleIsSentOncePerChange) {
  MainWindow w;
  // Five calls with three changes: a repeated title is compared with the stored one and not sent
  // again, while going back to an earlier title counts as a change.
  for (const char* title : {"Corvane", "Corvane", "*Corvane", "*Corvane", "Corvane"}) send_window_title(w.app(), title);
  EXPECT_EQ(w.ctx->titles, (std::vector<std::string>{"Corvane", "*Corvane", "Corvane"}));
  EXPECT_EQ(w.app().main_window.title, "Corvane");
  testkit::HeadlessApp windowless(testkit::no_game_options(nullptr));
  send_window_title(windowless.app(), "Corvane");  // no window: kept, nothing sent
  EXPECT_EQ(windowless.app().main_window.title, "Corvane");
}

TEST(HostCommands, AButtonHeldInASecondaryWindowCountsAsHeld) {
  MainWindow w;
  EXPECT_FALSE(pointer_held(w.app()));
  // Held under the viewport of Settings and not the root one, so a check of the main window alone
  // would miss it. Without a host the answer is simply no.
  const gui::ViewportId settings = windows::window_viewport(windows::WindowId::Settings);
  w.ctx->hold_button(settings, true);
  EXPECT_TRUE(pointer_held(w.app()));
  w.ctx->hold_button(settings, false);
  EXPECT_FALSE(pointer_held(w.app()));
  testkit::HeadlessApp windowless(testkit::no_game_options(nullptr));
  EXPECT_FALSE(pointer_held(windowless.app()));
}

TEST(HostCommands, FocusReachesTheMainWindow) {
  MainWindow w;
  focus_main_window(w.app());
  EXPECT_EQ(w.ctx->focused, std::vector<gui::ViewportId>{gui::kRootViewport});
}

TEST(PanelFrames, FollowTheHighContrastSwitch) {
  // The switches are shared by the whole process, so they are saved here and put back below;
  // otherwise later tests would see high contrast. The checks in between are non-fatal, so a
  // failed one still reaches the restore.
  const gui::DisplaySwitches saved = gui::display_switches();
  gui::set_display_switches({});
  EXPECT_EQ(title_panel_frame().border, gui::Color::rgb(42, 49, 66));
  gui::set_display_switches({.high_contrast = true});
  EXPECT_EQ(title_panel_frame().border, gui::Color::rgb(106, 120, 144));
  EXPECT_EQ(sliders_panel_frame().border, gui::Color::rgb(106, 120, 144));
  gui::set_display_switches(saved);
  // Margins, border width and the central fill are checked after the restore, as they are expected
  // to be the same whatever the saved switches were.
  EXPECT_EQ(menu_panel_frame().inner_margin, (gui::Margins{8.0f, 0.0f, 6.0f, 2.0f}));
  EXPECT_EQ(menu_panel_frame().border_width, 0.0f);
  EXPECT_EQ(title_panel_frame().inner_margin, (gui::Margins{12.0f, 12.0f, 6.0f, 6.0f}));
  EXPECT_EQ(sliders_panel_frame().inner_margin, gui::Margins::all(12.0f));
  EXPECT_EQ(central_panel_frame().inner_margin, gui::Margins::all(10.0f));
  EXPECT_EQ(central_panel_frame().fill, gui::Color::rgb(8, 9, 14));
}

}  // namespace tvl::app::frame_test
