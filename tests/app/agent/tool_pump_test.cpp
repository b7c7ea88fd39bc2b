/*
 * Drives pump_tool_requests with tool calls queued on an App's agent channel, then checks the
 * reply, the log lines, the repaints and whatever job or capture each call leaves behind. The
 * fixture queues a call and hands back the receiving end of its one-shot reply; nothing is
 * answered until the pump runs, so a test queues, pumps and only then reads. A call may be
 * answered or refused within the pass, become a drive job, or wait for a screenshot. The fake host
 * records repaints and captures in place of a real window, and LogCapture is created before the
 * pump runs so that it sees the pump's lines.
 */
#include "app/kit/agent/tool_pump.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/kit/windows/secondary.h"
#include "gui/image.h"
#include "gui/viewport.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/log_capture.h"
#include "tests/app/project/toml_file_support.h"

namespace tvl::app::agent::tool_pump_test {

// An App with its agent request channel and a recording host; calls go in through `call`.
struct PumpFixture {
  // The app holds both ends of the channel, so a test plays the caller while the pump reads the
  // other end of the same app. The host is shared with the app: what a test sets on `host` is what
  // the pump sees.
  PumpFixture() {
    auto [sender, receiver] = make_channel<mcp::ToolRequest>();
    app.agents.tool_sender = sender;
    app.agents.tool_receiver = std::move(receiver);
    app.main_window.ctx = host;
  }

  // Queues a call and returns the receiving end of its reply.
  OneshotReceiver<mcp::ToolReply> call(std::string name, Json arguments = Json::object()) {
    // The sending end moves into the request, which makes the request its holder. Whoever ends up
    // with it must send on it or destroy it; destroying it unsent shows up here as
    // RecvStatus::Closed.
    auto [reply, receiver] = make_oneshot<mcp::ToolReply>();
    EXPECT_TRUE(app.agents.tool_sender.send(mcp::ToolRequest{std::move(name), std::move(arguments), std::move(reply)}));
    // `receiver` is a structured binding, which a return statement does not move by itself, hence
    // the explicit move.
    return std::move(receiver);
  }

  // Members are built in this order, so the host exists before the app, and the constructor body
  // can hand it over once both are there.
  std::shared_ptr<testkit::FakeHostCtx> host = std::make_shared<testkit::FakeHostCtx>();
  App app;
};

// The answer waiting on `receiver`, failing the test when none is there.
mcp::ToolReply answer(OneshotReceiver<mcp::ToolReply>& receiver) {
  // Starts as an error because EXPECT_EQ does not stop the test: the caller still gets a reply
  // that it can compare.
  mcp::ToolReply reply = std::unexpected(std::string("no answer"));
  EXPECT_EQ(receiver.try_recv(reply), RecvStatus::Value);
  return reply;
}

// A success becomes the text `<answered>`, so an expected refusal that did not come fails as a
// plain string mismatch instead of reading the error of a reply that has none.
std::string error_of(OneshotReceiver<mcp::ToolReply>& receiver) {
  const mcp::ToolReply reply = answer(receiver);
  return reply ? std::string("<answered>") : reply.error();
}

// Succeeding is not enough: the reply must hold exactly one item and that item must be text. The
// size is checked before front(), which needs a non-empty list.
bool answered_with_text(OneshotReceiver<mcp::ToolReply>& receiver) {
  const mcp::ToolReply reply = answer(receiver);
  return reply && reply->size() == 1 && std::holds_alternative<mcp::ToolText>(reply->front());
}

TEST(ToolNeedsDrawing, ScreenshotAndTheUiDrivingTools) {
  // The prefix `ui_` decides, not a list of known tools: the bare prefix and the made-up
  // `ui_anything` count too.
  for (std::string_view name : {"screenshot", "ui_click", "ui_wait", "ui_set_value", "ui_", "ui_anything"})
    EXPECT_TRUE(tool_needs_drawing(name)) << name;
  // Three `ui_` tools are exceptions to the prefix. The rest show that the match is exact:
  // capitals, a trailing space or a letter before the prefix make it a different name.
  for (std::string_view name : {"ui_find", "ui_file_dialog", "ui_embed_windows", "get_state", "app_window", "",
                                "Screenshot", "screenshot ", "UI_click", "xui_click"})
    EXPECT_FALSE(tool_needs_drawing(name)) << name;
}

TEST(PumpToolRequests, AMinimisedWindowRefusesTheDrawingToolsOnly) {
  PumpFixture fixture;
  fixture.host->minimized = true;
  testkit::LogCapture log;
  auto screenshot = fixture.call("screenshot");
  auto click = fixture.call("ui_click", Json::parse(R"({"label": "OK"})"));
  auto wait = fixture.call("ui_wait");
  auto state = fixture.call("get_state");
  // An empty widget list is enough for ui_find to answer for the main window. It is set after some
  // calls are queued but before the pump, which is when it is read.
  fixture.host->window_widgets[gui::kRootViewport] = gui::WindowWidgets{};
  auto find = fixture.call("ui_find");
  auto unknown = fixture.call("ui_find", Json::parse(R"({"window": "Settings"})"));
  auto embed = fixture.call("ui_embed_windows", Json::parse(R"({"embed": false})"));
  // Queued last, so that restoring the window cannot affect the answers to the calls before it.
  auto window = fixture.call("app_window", Json::parse(R"({"action": "restore"})"));
  pump_tool_requests(fixture.app);

  const std::string minimized(kMinimizedRefusal);
  EXPECT_EQ(error_of(screenshot), minimized);
  EXPECT_EQ(error_of(click), minimized);
  EXPECT_EQ(error_of(wait), minimized);
  EXPECT_TRUE(answered_with_text(state));
  // these reach the dispatcher: ui_find answers from the last frame's lists, app_window
  // un-minimises
  EXPECT_TRUE(answered_with_text(find));
  EXPECT_EQ(error_of(unknown), "unknown window `Settings`");
  EXPECT_TRUE(answered_with_text(embed));
  EXPECT_TRUE(answered_with_text(window));
  EXPECT_FALSE(fixture.host->minimized);
  // The refused screenshot never got as far as asking the host for a capture.
  EXPECT_TRUE(fixture.host->screenshots.empty());
  // refusals are not logged beyond the call's own line; dispatcher errors are
  const std::vector<std::string> warnings = [&] {
    // Filters by level alone, so a warning from any log target would show up here. The three
    // refusals above leave none, and the one entry comes from the unknown window.
    std::vector<std::string> out;
    for (const testkit::LogLine& line : log.lines())
      if (line.level == log::Level::Warn) out.push_back(line.message);
    return out;
  }();
  EXPECT_EQ(warnings, (std::vector<std::string>{"MCP tool ui_find failed: unknown window `Settings`"}));
}

// The UI-driving calls never reach the dispatcher: each is queued as a drive job with a repaint
// or refused at once, the refusal logged on the drive's target; ui_find, ui_file_dialog and
// ui_embed_windows are the dispatcher's.
TEST(PumpToolRequests, WithTheWindowShownUiNamesBecomeDriveJobs) {
  PumpFixture fixture;
  testkit::LogCapture log;
  // Without arguments the click lacks its `x`, so it is refused before a job is made.
  auto click = fixture.call("ui_click");
  auto unknown = fixture.call("ui_frobnicate");
  auto wait = fixture.call("ui_wait", Json::parse(R"({"frames": 2})"));
  auto embed = fixture.call("ui_embed_windows");
  pump_tool_requests(fixture.app);
  EXPECT_EQ(error_of(click), "missing number argument `x`");
  EXPECT_EQ(error_of(unknown), "unknown tool `ui_frobnicate`");
  EXPECT_EQ(error_of(embed), "missing boolean argument `embed`");
  mcp::ToolReply reply;
  EXPECT_EQ(wait.try_recv(reply), RecvStatus::Empty) << "answered when the job finishes";
  // An assertion that stops the test, because front() below needs a job to be there.
  ASSERT_EQ(fixture.app.agents.drive_jobs.size(), 1u);
  EXPECT_EQ(fixture.app.agents.drive_jobs.front().steps.size(), 1u);
  EXPECT_EQ(fixture.app.agents.drive_jobs.front().settle_frames, 1);
  // An error from the dispatcher counts as an answer: ui_embed_windows failed and still asks for a
  // repaint, while the two refused drive calls ask for none.
  EXPECT_EQ(fixture.host->repaints, 2);  // the queued job's and the dispatched answer's
  // Keeps the target beside the message, since only the target tells a refusal of the drive from a
  // failure in the dispatcher.
  std::vector<std::pair<std::string, std::string>> warnings;
  for (const testkit::LogLine& line : log.lines())
    if (line.level == log::Level::Warn) warnings.emplace_back(line.target, line.message);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"tavrel::app::drive", "MCP tool ui_click failed: missing number argument `x`"},
      {"tavrel::app::drive", "MCP tool ui_frobnicate failed: unknown tool `ui_frobnicate`"},
      {std::string(kToolLogTarget), "MCP tool ui_embed_windows failed: missing boolean argument `embed`"},
  };
  EXPECT_EQ(warnings, expected);
}

TEST(PumpToolRequests, HandlesEveryWaitingCallInArrivalOrderAndLogsEach) {
  PumpFixture fixture;
  testkit::LogCapture log;
  // a data folder without a log, so that get_log fails
  testkit::TempFolder data;
  // Declared after `data`, so it is destroyed before the folder that the variable points to.
  testkit::EnvOverride env;
  env.set("XDG_DATA_HOME", data.path().c_str());
  auto first = fixture.call("get_state");
  // The unknown name sits between two known ones to show that a failure does not end the pass.
  auto second = fixture.call("Get_state", Json::parse(R"({"a": [1, "b"]})"));
  auto third = fixture.call("get_log", Json::parse(R"({"lines": 5})"));
  pump_tool_requests(fixture.app);

  EXPECT_TRUE(answered_with_text(first));
  EXPECT_EQ(error_of(second), "unknown tool `Get_state`");
  EXPECT_EQ(error_of(third), "could not read the log: No such file or directory (os error 2)");
  std::vector<std::pair<log::Level, std::string>> calls;
  for (const testkit::LogLine& line : log.lines())
    if (line.target == kToolLogTarget) calls.emplace_back(line.level, line.message);
  // A call's failure follows its own line directly, before the next call's line, so the order here
  // proves that the calls are handled one after the other.
  const std::vector<std::pair<log::Level, std::string>> expected = {
      {log::Level::Debug, "MCP tool get_state {}"},
      {log::Level::Info, R"(MCP tool Get_state {"a":[1,"b"]})"},
      {log::Level::Warn, "MCP tool Get_state failed: unknown tool `Get_state`"},
      {log::Level::Debug, R"(MCP tool get_log {"lines":5})"},
      {log::Level::Warn, "MCP tool get_log failed: could not read the log: No such file or directory (os error 2)"},
  };
  EXPECT_EQ(calls, expected);
  // one repaint per dispatched answer, so the tool's effect is drawn at once
  EXPECT_EQ(fixture.host->repaints, 3);
  // a second pass finds nothing
  pump_tool_requests(fixture.app);
  // The count stays at 3 because the first pass took the calls out of the channel.
  EXPECT_EQ(fixture.host->repaints, 3);
}

// Megabyte arguments logged whole rotated the log away within minutes: the log carries the
// first bytes and the whole size, for the call and for its failure.
TEST(PumpToolRequests, LongArgumentsAreLoggedCut) {
  PumpFixture fixture;
  testkit::LogCapture log;
  const std::string body(3'000'000, 'b');
  // select_body repeats the body name in its error, so one call gives both an oversized argument
  // line and an oversized failure line.
  auto reply = fixture.call("select_body", Json{{"body", body}});
  pump_tool_requests(fixture.app);
  EXPECT_EQ(error_of(reply), "no body matches `" + body + "`; see list_bodies") << "the answer is whole";
  // The compact JSON adds 11 bytes around the body, so the logged size is 3000011 bytes, while the
  // text before the ellipsis stops at 1024.
  const std::string arguments = dump_compact(Json{{"body", body}});
  const std::string failure = "no body matches `" + body + "`; see list_bodies";
  const std::vector<std::string> messages = log.messages(kToolLogTarget);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], fmt::format("MCP tool select_body {}\u2026 ({} bytes)", arguments.substr(0, 1024), arguments.size()));
  EXPECT_EQ(messages[1],
            fmt::format("MCP tool select_body failed: {}\u2026 ({} bytes)", failure.substr(0, 1024), failure.size()));
}

TEST(LoggedToolText, WholeUpToTheLimitThenCutOutsideAUtf8Sequence) {
  EXPECT_EQ(logged_tool_text(""), "");
  EXPECT_EQ(logged_tool_text(std::string(1024, 'a')), std::string(1024, 'a'));
  // One byte over the limit is enough to cut. The size in brackets is that of the whole text, not
  // of the part left out.
  EXPECT_EQ(logged_tool_text(std::string(1025, 'a')), std::string(1024, 'a') + "\u2026 (1025 bytes)");
  // a two-byte letter across the cut goes whole to the part left out
  const std::string letters = std::string(1023, 'a') + "\xc3\xb6" + "zz";
  // The letter fills bytes 1024 and 1025, so a cut at 1024 would leave half of it. The text stops
  // at 1023 instead, and the size still counts all 1023 + 2 + 2 = 1027 bytes.
  EXPECT_EQ(logged_tool_text(letters), std::string(1023, 'a') + "\u2026 (1027 bytes)");
}

TEST(PumpToolRequests, ACallerThatGaveUpCostsNothing) {
  PumpFixture fixture;
  { auto gone = fixture.call("get_state"); }
  // The first request is still in the channel although its receiver died with the block above.
  // Replying to nobody must not keep this second call from its answer.
  auto next = fixture.call("get_state");
  pump_tool_requests(fixture.app);
  EXPECT_TRUE(answered_with_text(next));
}

TEST(Screenshot, WindowNamesOtherThanTheMainWindowAreRefused) {
  struct Case {
    Json window;
    std::string refusal;
  };
  // The first eight are windows that exist but are closed, and their refusal says how to open
  // them. The others are not window names at all: the match respects case and spaces, and an empty
  // string does not fall back to the main window.
  const Case cases[] = {
      {"settings", "the settings window is not open; use show_window"},
      {"bodies", "the bodies window is not open; use show_window"},
      {"wardrobe", "the wardrobe window is not open; use show_window"},
      {"import", "the import window is not open; use show_window"},
      {"edit", "the edit window is not open; use show_window"},
      {"updates", "the updates window is not open; use show_window"},
      {"export_body", "the export_body window is not open; use show_window"},
      {"feedback", "the feedback window is not open; use show_window"},
      {"root", "unknown window `root`"},
      {"manage_bodies", "unknown window `manage_bodies`"},
      {"Settings", "unknown window `Settings`"},
      {"main ", "unknown window `main `"},
      {"", "unknown window ``"},
  };
  PumpFixture fixture;
  testkit::LogCapture log;
  for (const Case& c : cases) {
    Json arguments = Json::object();
    arguments["window"] = c.window;
    auto reply = fixture.call("screenshot", arguments);
    // Pumps once per case, so each refusal is read before the next call is queued.
    pump_tool_requests(fixture.app);
    EXPECT_EQ(error_of(reply), c.refusal);
  }
  EXPECT_TRUE(fixture.host->screenshots.empty());
  for (const testkit::LogLine& line : log.lines()) EXPECT_NE(line.level, log::Level::Warn) << line.message;
}

TEST(Screenshot, OfTheMainWindowIsAnsweredWithItsPngAfterTheFrame) {
  // Only a string picks a window. A missing, numeric or null `window`, or arguments that are not
  // even an object, all mean the main window.
  for (const char* arguments : {"{}", R"({"window": "main"})", R"({"window": 3})", R"({"window": null})", "[]"}) {
    // A new fixture each time, so that the counts of captures and repaints start from zero.
    PumpFixture fixture;
    auto reply = fixture.call("screenshot", Json::parse(arguments));
    pump_tool_requests(fixture.app);
    ASSERT_EQ(fixture.host->screenshots.size(), 1u) << arguments;
    EXPECT_EQ(fixture.host->screenshots.front().id, gui::kRootViewport);
    EXPECT_EQ(fixture.host->repaints, 1);
    mcp::ToolReply pending;
    EXPECT_EQ(reply.try_recv(pending), RecvStatus::Empty) << "answered before the frame";

    // Two pixels of four bytes each: the 8 values match 2 x 1 x 4.
    gui::Image image{2, 1, {10, 20, 30, 255, 200, 0, 0, 255}};
    // Delivering runs the callback that the pump left with the host, and that callback encodes the
    // image and sends the reply.
    ASSERT_TRUE(fixture.host->deliver_screenshot(gui::kRootViewport, image));
    const mcp::ToolReply answered = answer(reply);
    ASSERT_TRUE(answered.has_value()) << answered.error();
    ASSERT_EQ(answered->size(), 1u);
    const auto* png = std::get_if<mcp::ToolImage>(&answered->front());
    ASSERT_NE(png, nullptr);
    const auto decoded = gui::decode_png(png->png);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->width, 2);
    EXPECT_EQ(decoded->height, 1);
    // PNG loses nothing, so the pixels must come back byte for byte.
    EXPECT_EQ(decoded->rgba, image.rgba);
  }
}

TEST(Screenshot, AnEmptyCaptureIsAnsweredWithTheEncodersError) {
  PumpFixture fixture;
  auto reply = fixture.call("screenshot");
  pump_tool_requests(fixture.app);
  // The delivery itself succeeds; the failure comes later, from encoding, and must still reach the
  // caller as an answer.
  ASSERT_TRUE(fixture.host->deliver_screenshot(gui::kRootViewport, gui::Image{}));
  EXPECT_EQ(error_of(reply), "screenshot has an unexpected size");
}

TEST(Screenshot, ACallbackDroppedUndeliveredClosesTheCall) {
  PumpFixture fixture;
  auto reply = fixture.call("screenshot");
  pump_tool_requests(fixture.app);
  // The waiting callback owns the sending end of the reply. Destroying it unused is what tells the
  // caller that no answer will come.
  fixture.host->screenshots.clear();
  mcp::ToolReply unused;
  EXPECT_EQ(reply.try_recv(unused), RecvStatus::Closed);
}

TEST(Screenshot, OfAnOpenSecondaryWindowWaitsForItsFrameInArrivalOrder) {
  PumpFixture fixture;
  // The windows must be open before the pump runs, since that is when a closed one is refused.
  windows::open(fixture.app.windows.settings);
  windows::open(fixture.app.windows.manage_wardrobe);
  auto first = fixture.call("screenshot", Json::parse(R"({"window": "settings"})"));
  auto second = fixture.call("screenshot", Json::parse(R"({"window": "wardrobe"})"));
  auto closed = fixture.call("screenshot", Json::parse(R"({"window": "bodies"})"));
  pump_tool_requests(fixture.app);
  EXPECT_EQ(error_of(closed), "the bodies window is not open; use show_window");
  // The refused call takes no place in the queue: only the captures of the two open windows wait.
  ASSERT_EQ(fixture.app.agents.pending_screenshots.size(), 2u);
  EXPECT_EQ(fixture.app.agents.pending_screenshots[0].viewport, windows::window_viewport(windows::WindowId::Settings));
  EXPECT_EQ(fixture.app.agents.pending_screenshots[1].viewport, windows::window_viewport(windows::WindowId::ManageWardrobe));
  EXPECT_TRUE(fixture.host->screenshots.empty());  // the window's own frame asks the host
  EXPECT_GE(fixture.host->repaints, 2);
  mcp::ToolReply reply;
  EXPECT_EQ(first.try_recv(reply), RecvStatus::Empty);
  // Plays the part of the window's frame by answering the front entry. An error will do, as the
  // point is that the front entry belongs to the first call.
  fixture.app.agents.pending_screenshots.front().reply.send(std::unexpected(std::string("captured")));
  EXPECT_EQ(error_of(first), "captured");
}

TEST(Screenshot, WithoutAWindowThereIsNothingToCapture) {
  PumpFixture fixture;
  // Drops only the app's pointer. Tools that need no window, such as get_state, must still be
  // answered without a host to ask for a repaint.
  fixture.app.main_window.ctx.reset();
  auto screenshot = fixture.call("screenshot");
  auto state = fixture.call("get_state");
  pump_tool_requests(fixture.app);
  EXPECT_EQ(error_of(screenshot), "there is no window to capture");
  EXPECT_TRUE(answered_with_text(state));
}

}  // namespace tvl::app::agent::tool_pump_test
