/*
 * Checks how an agent's UI calls become drive jobs and how those jobs move forward with the
 * frames. A call travels through the tool channel, the pump reads it into a job made of steps,
 * input steps are queued for a window ahead of its drawing, and waits, notes and deferred actions
 * run at the end of the frame update. A settle frame follows the last step before the answer goes
 * out. Jobs advance one at a time from the front of the queue. The clock is set by the tests, so
 * gaps and deadlines are exact; the last tests look only at how arguments are read.
 */
#include "app/kit/agent/drive.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/agent/drive_requests.h"
#include "app/kit/agent/tool_pump.h"
#include "app/base/app.h"
#include "app/base/drive_input.h"
#include "app/shell/frame.h"
#include "app/kit/windows/secondary.h"
#include "app/model/agent/user_only_widgets.h"
#include "app/model/build/deploy_flow.h"
#include "core/base/channel.h"
#include "testkit/lib/drive_steps.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/tool_replies.h"
#include "tests/gui/headless.h"
#include "tests/gui/user_only_guard.h"

namespace tvl::app::agent::drive_test {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const gui::ViewportId kMain = gui::kRootViewport;
const gui::ViewportId kSettings = windows::window_viewport(windows::WindowId::Settings);

constexpr auto widget = testkit::widget_row;

// The headless App on a recording host with a clock the test moves, run frame by frame as the
// host runs it: the main window's input handed over before the frame, then the frame update
// (which pumps the calls, shows the open windows and advances the jobs last).
struct Driven {
  Driven() {
    // The lambda reads `seconds` through `this`, so a Driven must stay where it was constructed.
    // Time stands still until a test changes the field, however many frames run.
    app().env.clock = [this] { return seconds; };
  }
  App& app() { return headless.app(); }

  // Only puts the request in the channel. Nothing reads it before the next frame or minimised
  // turn, so several calls made in a row arrive together, in the order sent.
  OneshotReceiver<mcp::ToolReply> call(std::string name, Json arguments = Json::object()) {
    auto [reply, receiver] = make_oneshot<mcp::ToolReply>();
    EXPECT_TRUE(app().agents.tool_sender.send(mcp::ToolRequest{std::move(name), std::move(arguments), std::move(reply)}));
    return std::move(receiver);
  }
  void frame() {
    window.frame([&] {
      deliver_main_window_input(app());
      app_logic(app());
      update_frame(app());
    });
    ++frames;
  }
  // A turn of the host's loop while the main window is minimised: the logic hook alone.
  void minimised_turn() { app_logic(app()); }

  // Declared before `headless`, whose initialiser passes the host on; members are initialised in
  // declaration order, so swapping the two would hand over an empty pointer.
  std::shared_ptr<testkit::FakeHostCtx> host = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(host)};
  gui::testing::HeadlessWindow window{{1400.0f, 900.0f}};
  double seconds = 1000.0;
  int frames = 0;
};

// The answer on `receiver` when there is one.
std::optional<mcp::ToolReply> answer(OneshotReceiver<mcp::ToolReply>& receiver) {
  // try_recv writes into an existing reply, so there has to be one; this empty refusal is a
  // placeholder that is returned only after being overwritten.
  mcp::ToolReply reply = std::unexpected(std::string());
  // Covers both a reply that has not been sent yet and one that was already taken, so a second
  // call after a successful one gives nullopt.
  if (receiver.try_recv(reply) != RecvStatus::Value) return std::nullopt;
  return reply;
}

// Frames until `receiver` is answered (at most `limit`); the answer's text or refusal.
std::string run_until_answered(Driven& d, OneshotReceiver<mcp::ToolReply>& receiver, int limit = 20) {
  // The limit turns a job that never finishes into a plain mismatch against `(no answer)` instead
  // of a hanging test. The `refused: ` prefix keeps a refusal from passing for a normal text.
  for (int i = 0; i < limit; ++i) {
    d.frame();
    if (auto reply = answer(receiver)) return reply->has_value() ? testkit::reply_text(*reply) : "refused: " + reply->error();
  }
  return "(no answer)";
}

// The comparison is on the printed text and Json keeps insertion order, so the keys must be added
// in the order the job's report has them.
std::string done_json(uint32_t frames, const Strings& notes) {
  Json answer = Json::object();
  answer["done"] = true;
  answer["frames"] = frames;
  answer["notes"] = notes;
  return dump_pretty(answer);
}

// A deferred step that only counts its runs.
class CountingAction final : public DriveAction {
 public:
  // The counter belongs to the test and is held by reference, so it must still exist whenever the
  // action runs.
  explicit CountingAction(int& runs) : runs_(runs) {}
  std::expected<std::vector<DriveStep>, std::string> run(App&) override {
    ++runs_;
    // An empty list adds no follow-up steps, so the job shrinks by exactly one step per run.
    return std::vector<DriveStep>{};
  }

 private:
  int& runs_;
};

// The input queued on the host for a window, written as a step of it.
std::string queued_text(const testkit::FakeHostCtx& host, gui::ViewportId viewport) {
  const auto queued = host.queued_input.find(viewport);
  if (queued == host.queued_input.end()) return "(nothing queued)";
  // Everything queued for the window is shown as a single step, however many steps delivered it.
  // The 0 stands for no focus change; a focus that was really delivered appears among the queued
  // events themselves.
  return testkit::describe_step(DriveStep{DriveStep::Input{viewport, queued->second, 0}});
}

DriveStep note_step(std::string text) { return {DriveStep::Note{std::move(text)}}; }

// [SECTION] Answers

TEST(FinishDriveJob, AnswersOnceInTheReportOrTheSoFarForm) {
  auto [reply, receiver] = make_oneshot<mcp::ToolReply>();
  DriveJob job;
  job.reply = std::move(reply);
  job.frames = 3;
  job.notes = {"Idle satisfied", "typed"};
  // An empty expected means success, which takes the report form; an error takes the refusal form,
  // with any notes appended as `so far`.
  finish_drive_job(job, {});
  // Finishing moves the reply out of the job. That empty optional is what makes the second call
  // below do nothing.
  EXPECT_FALSE(job.reply.has_value());
  finish_drive_job(job, std::unexpected(std::string("too late")));  // the reply was taken: silent
  const auto first = answer(receiver);
  ASSERT_TRUE(first);
  EXPECT_EQ(testkit::reply_text(*first), "{\n  \"done\": true,\n  \"frames\": 3,\n  \"notes\": [\n    \"Idle satisfied\",\n"
                                         "    \"typed\"\n  ]\n}");
  EXPECT_FALSE(answer(receiver)) << "never answered twice";

  struct Case {
    Strings notes;
    std::string expected;
  };
  // Without notes the error stands alone; with notes `a` and `b` they follow in brackets, joined
  // by a semicolon.
  for (const Case& c : {Case{{}, "boom"}, Case{{"a", "b"}, "boom (so far: a; b)"}}) {
    auto [tx, rx] = make_oneshot<mcp::ToolReply>();
    DriveJob failed;
    failed.reply = std::move(tx);
    failed.notes = c.notes;
    finish_drive_job(failed, std::unexpected(std::string("boom")));
    const auto got = answer(rx);
    ASSERT_TRUE(got);
    EXPECT_EQ(testkit::refusal_text(*got), c.expected);
  }
  // a caller that stopped waiting is not an error
  auto [gone, gone_rx] = make_oneshot<mcp::ToolReply>();
  { auto dropped = std::move(gone_rx); }
  DriveJob orphan;
  orphan.reply = std::move(gone);
  // Sending to a dropped receiver must neither crash nor leave the reply behind in the job.
  finish_drive_job(orphan, {});
  EXPECT_FALSE(orphan.reply.has_value());
}

// [SECTION] Waits

TEST(DriveWaitText, EachKindInItsForm) {
  struct Case {
    DriveWait wait;
    std::string text;
  };
  const Case cases[] = {
      {{DriveWait::Idle{}}, "Idle"},
      {{DriveWait::ClickGap{}}, "ClickGap"},
      {{DriveWait::Frames{2}}, "Frames(2)"},
      {{DriveWait::Status{"say \"hi\"\\\n"}}, R"(Status("say \"hi\"\\\n"))"},
      {{DriveWait::Time{program_start() + 1500ms}}, "Time(1500)"},
      {{DriveWait::Widget{kSettings, "OK", std::nullopt, false}},
       R"(Widget { viewport: settings, label: "OK", role: None, gone: false })"},
      {{DriveWait::Widget{kMain, "Boots", std::string("listitem"), true}},
       R"(Widget { viewport: main, label: "Boots", role: Some("listitem"), gone: true })"},
      {{DriveWait::Visible{kMain, 18446744073709551615u}}, "Visible { viewport: main, id: 18446744073709551615 }"},
  };
  for (const Case& c : cases) EXPECT_EQ(drive_wait_text(c.wait), c.text);
}

TEST(DriveWaitHolds, EachCondition) {
  auto host = std::make_shared<testkit::FakeHostCtx>();
  App app;
  app.main_window.ctx = host;
  const DriveInstant now = DriveInstant{} + 1000s;
  // Every condition is judged at the same fixed instant, so the offsets given below are exact
  // distances from it.
  auto holds = [&](decltype(DriveWait::kind) kind) { return drive_wait_holds(app, DriveWait{std::move(kind)}, now); };

  EXPECT_TRUE(holds(DriveWait::Idle{}));
  app.tasks.busy = "Building mod...";
  EXPECT_FALSE(holds(DriveWait::Idle{}));

  // the status line, then the busy text, case ignored; an error reads "error: {}"
  app.tasks.status = {StatusKind::Error, "Could not save"};
  // The wanted text is searched for in the line as it reads with its prefix: `ERROR: could` is
  // found in `error: Could not save`. The next check finds its text in the busy string instead,
  // and an empty text is found in anything.
  EXPECT_TRUE(holds(DriveWait::Status{"ERROR: could"}));
  EXPECT_TRUE(holds(DriveWait::Status{"building MOD"}));
  EXPECT_TRUE(holds(DriveWait::Status{""}));
  EXPECT_FALSE(holds(DriveWait::Status{"saved"}));

  // The number is the count of frames still to pass, so 0 holds at once.
  EXPECT_TRUE(holds(DriveWait::Frames{0}));
  EXPECT_FALSE(holds(DriveWait::Frames{1}));
  // The instant itself already counts as reached; one millisecond before it does not.
  EXPECT_TRUE(holds(DriveWait::Time{now}));
  EXPECT_FALSE(holds(DriveWait::Time{now + 1ms}));

  // the gap counts from the last delivered release: 350 ms
  EXPECT_TRUE(holds(DriveWait::ClickGap{}));
  app.agents.last_pointer_release = now - 349ms;
  EXPECT_FALSE(holds(DriveWait::ClickGap{}));
  app.agents.last_pointer_release = now - 350ms;
  EXPECT_TRUE(holds(DriveWait::ClickGap{}));

  // a closed window shows nothing: only a wait for disappearance holds
  EXPECT_TRUE(holds(DriveWait::Widget{kSettings, "OK", std::nullopt, true}));
  EXPECT_FALSE(holds(DriveWait::Widget{kSettings, "OK", std::nullopt, false}));
  EXPECT_FALSE(holds(DriveWait::Visible{kSettings, 7}));
  // From here the window is open, and its widgets come from the rows given to the fake host. The
  // second row has equal corners, hence no area.
  windows::open(app.windows.settings);
  host->window_widgets[kSettings].rows = {widget(7, "button", "OK", {{10, 10}, {60, 30}}),
                                          widget(8, "button", "Cancel", {{70, 10}, {70, 10}})};
  // Labels are matched with case ignored, so `ok` finds `OK`; a role, when given, must match as
  // well.
  EXPECT_TRUE(holds(DriveWait::Widget{kSettings, "ok", std::nullopt, false}));
  EXPECT_TRUE(holds(DriveWait::Widget{kSettings, "OK", std::string("button"), false}));
  EXPECT_FALSE(holds(DriveWait::Widget{kSettings, "OK", std::string("checkbox"), false}));
  EXPECT_FALSE(holds(DriveWait::Widget{kSettings, "OK", std::nullopt, true}));
  EXPECT_TRUE(holds(DriveWait::Visible{kSettings, 7}));
  EXPECT_FALSE(holds(DriveWait::Visible{kSettings, 8})) << "a widget of no size is not visible";
  // An id with no row at all is treated like one that cannot be seen.
  EXPECT_FALSE(holds(DriveWait::Visible{kSettings, 9}));
}

// [SECTION] The advance, frame by frame

TEST(AdvanceDriveJobs, AJobWithoutStepsAnswersAfterTheNextFrame) {
  // Empty text gives a job with no steps. Frame 1 reads the call and finds nothing left to do,
  // frame 2 is the settle frame, and the answer reports both.
  Driven d;
  auto typed = d.call("ui_type", Json{{"text", ""}});
  d.frame();
  EXPECT_FALSE(answer(typed)) << "its settle frame is still to come";
  EXPECT_EQ(d.app().agents.drive_jobs.size(), 1u);
  d.frame();
  const auto reply = answer(typed);
  ASSERT_TRUE(reply);
  EXPECT_EQ(testkit::reply_text(*reply), done_json(2, {}));
  EXPECT_TRUE(d.app().agents.drive_jobs.empty());
}

// Frame 1 passes the click gap and stops at the first input. Frames 2, 3 and 4 deliver the move,
// the press and the release, and frame 5 lets the interface settle before the answer.
TEST(AdvanceDriveJobs, AMainWindowClickAnswersAtTheEndOfTheFifthFrame) {
  Driven d;
  auto click = d.call("ui_click", Json{{"x", 100}, {"y", 40.5}});
  EXPECT_EQ(run_until_answered(d, click), done_json(5, {})) << "the click gap holds at once and adds no note";
  EXPECT_EQ(d.frames, 5);
  // the move, press and release went to the main window, one per frame, after its real input
  EXPECT_EQ(queued_text(*d.host, kMain), "move 100,40.5, press left 100,40.5, release left 100,40.5");
  // The clock has not moved since the start, so the release carries the current instant and the
  // next click begins with no gap behind it.
  EXPECT_EQ(d.app().agents.last_pointer_release, monotonic_now(d.app()));

  // the next click waits out the gap (350 ms): its frames ask again within 20 ms
  auto again = d.call("ui_click", Json{{"x", 1}, {"y", 2}});
  d.host->clear_repaints();
  d.frame();
  EXPECT_EQ(d.host->repaint_afters, std::vector<double>{kClickGapRepaintSeconds});
  d.frame();
  // The four steps are the gap, the move, the press and the release. No input may go out before
  // the gap holds, even though frames keep passing.
  EXPECT_EQ(d.app().agents.drive_jobs.front().steps.size(), 4u) << "still at the gap";
  // Two frames were spent at the gap, and the usual five follow once it holds, which gives the 7
  // in the report.
  d.seconds += 0.35;
  EXPECT_EQ(run_until_answered(d, again), done_json(7, {}));
}

// Some buttons are for the user alone. A click that reaches one while an agent's job is under way
// must leave the prompt as it is and fail that job with the button's own refusal; the same click
// with no job under way goes through.
TEST(AdvanceDriveJobs, InputThatAButtonReservedForTheUserRefusedFailsTheJobWithItsRefusal) {
  Driven d;
  const gui::testing::UserOnlyGuard reset_after(kUserOnlyWidgets, false);
  red4::DeployCheckReport report;
  report.conflicts.push_back({.path = "/nowhere/archive/pc/mod/alt_body.archive", .name = "Alt Body",
                              .vortex = std::nullopt, .reasons = {"replaces the body"},
                              .verdict = red4::ModVerdict::InTheWay});
  d.app().build.deploy.stage = build::ConflictPrompt{
      .request = red4::ArchiveTarget{red4::ArchiveTarget::Install{red4::ModLayout::Archive}}, .report = report};
  // The prompt has to be drawn before its buttons can be found by label.
  for (int i = 0; i < 4; ++i) d.frame();
  const std::pair<const char*, std::string_view> cases[] = {{"MOVE ASIDE", kMoveAsideRefusal},
                                                             {"DEPLOY ANYWAY", kDeployAnywayRefusal}};
  for (const auto& [label, refusal] : cases) {
    const gui::WidgetRow* button = d.window.find(label, "button");
    ASSERT_TRUE(button) << label;
    // a job of the agent's is under way when the button takes the click
    auto typed = d.call("ui_type", Json{{"text", ""}});
    d.window.push(gui::AccessRequest{.widget = button->id, .action = gui::AccessAction::Click});
    EXPECT_EQ(run_until_answered(d, typed), "refused: " + std::string(refusal)) << label;
    EXPECT_TRUE(d.app().build.deploy.conflict_prompt()) << label;
    // Together with the prompt still standing, this shows that the refused click started no
    // deployment work.
    EXPECT_FALSE(d.app().tasks.busy) << label;
  }
  // with no job of an agent's under way the click is the user's: the prompt answers it
  d.window.push(gui::AccessRequest{.widget = d.window.find("DEPLOY ANYWAY", "button")->id,
                                   .action = gui::AccessAction::Click});
  for (int i = 0; i < 3; ++i) d.frame();
  EXPECT_FALSE(d.app().build.deploy.conflict_prompt());
  // The user's click must not leave a refusal behind that a later job could pick up as its own.
  EXPECT_EQ(gui::take_user_only_refusal(), std::nullopt);
}

TEST(AdvanceDriveJobs, AWaitForIdleWhileNothingRunsGivesOneSatisfiedNote) {
  Driven d;
  auto wait = d.call("ui_wait", Json{{"busy_null", true}});
  // The wait holds on the frame that reads the call, which gives the note; the second frame is the
  // settle frame.
  EXPECT_EQ(run_until_answered(d, wait), done_json(2, {"Idle satisfied"}));
}

// The first job counts 3, 2, 1 down over three frames, holds at 0 on the fourth and answers on the
// fifth. Its note says `Frames(0)` because the wait is described after the countdown, not as it
// was requested.
TEST(AdvanceDriveJobs, AJobBehindAnotherCountsNoFrames) {
  Driven d;
  auto first = d.call("ui_wait", Json{{"frames", 3}});
  auto second = d.call("ui_type", Json{{"text", ""}});
  EXPECT_EQ(run_until_answered(d, first), done_json(5, {"Frames(0) satisfied"}));
  EXPECT_EQ(d.frames, 5) << "three frames passed, then the wait held, then the settle frame";
  // After a success the following job waits for the next frame, so its two frames are the sixth
  // and the seventh. A failed job hands over differently, within the same frame.
  EXPECT_EQ(run_until_answered(d, second), done_json(2, {})) << "the next job starts on a frame of its own";
  EXPECT_EQ(d.frames, 7);
}

// One advance runs at most 64 steps, so a long job cannot hold up a frame. The 35 pairs make 70
// steps: the first advance takes 64 of them, 32 notes and 32 calls, and leaves 6 for the second.
TEST(AdvanceDriveJobs, SixtyFourStepsAFrame) {
  Driven d;
  auto [reply, receiver] = make_oneshot<mcp::ToolReply>();
  DriveJob job;
  job.reply = std::move(reply);
  int calls = 0;
  for (int i = 0; i < 35; ++i) {
    job.steps.push_back(note_step(std::to_string(i)));
    job.steps.push_back({DriveStep::Call{std::make_unique<CountingAction>(calls)}});
  }
  d.app().agents.drive_jobs.push_back(std::move(job));
  // Called directly instead of through a frame, so that each call is exactly one advance and
  // nothing else touches the queue.
  advance_drive_jobs(d.app());
  EXPECT_EQ(d.app().agents.drive_jobs.front().notes.size() + static_cast<size_t>(calls), 64u);
  EXPECT_EQ(d.app().agents.drive_jobs.front().steps.size(), 6u);
  advance_drive_jobs(d.app());
  EXPECT_EQ(d.app().agents.drive_jobs.front().notes.size(), 35u);
  EXPECT_EQ(calls, 35);
  // Running out of steps is not yet the end: the answer must wait until the settle frame has
  // passed, even if the last steps ran in this advance.
  EXPECT_FALSE(answer(receiver)) << "then its settle frame";
  advance_drive_jobs(d.app());
  advance_drive_jobs(d.app());
  ASSERT_TRUE(answer(receiver));
  EXPECT_TRUE(d.app().agents.drive_jobs.empty());
}

// A window that disappears can no longer take its input, so the job has to fail rather than wait
// for it. The failure must not cost the queue a frame, which is why the second job is expected to
// run at once.
TEST(AdvanceDriveJobs, AWindowClosedBeforeItsClickFailsTheJobAndTheNextStartsInTheSameFrame) {
  Driven d;
  windows::open(d.app().windows.settings);
  // The widget spans (10, 10) to (60, 30), so its centre is (35, 20), the point named in the
  // click's note.
  d.host->window_widgets[kSettings].rows = {widget(7, "button", "OK", {{10, 10}, {60, 30}})};
  auto click = d.call("ui_click_label", Json{{"label", "OK"}, {"window", "settings"}});
  auto wait = d.call("ui_wait", Json{{"busy_null", true}});
  d.frame();  // the gap holds; the click waits for the window's next frame
  ASSERT_EQ(d.app().agents.drive_jobs.size(), 2u);
  d.app().windows.settings.reset();
  d.frame();
  const auto failed = answer(click);
  ASSERT_TRUE(failed);
  EXPECT_EQ(testkit::refusal_text(*failed),
            "the settings window closed before its input could be sent (so far: clicked button `OK` at (35, 20))");
  ASSERT_EQ(d.app().agents.drive_jobs.size(), 1u);
  EXPECT_EQ(d.app().agents.drive_jobs.front().notes, Strings{"Idle satisfied"}) << "the next job ran in that frame";
  // The wait reports one frame, not the two it reports when run alone: the frame in which it took
  // over from the failed job is not counted as its own.
  EXPECT_EQ(run_until_answered(d, wait), done_json(1, {"Idle satisfied"}));
}

// The idle and label waits hold on the first frame and leave their notes; the status wait never
// does. The refusal names the wait that ran out and lists what had been satisfied before it.
TEST(AdvanceDriveJobs, ATimeoutAfterTwoNotesAnswersWithTheNotesSoFar) {
  Driven d;
  windows::open(d.app().windows.settings);
  d.host->window_widgets[kSettings].rows = {widget(7, "button", "OK", {{10, 10}, {60, 30}})};
  auto wait = d.call("ui_wait", Json{{"window", "settings"}, {"busy_null", true}, {"label", "OK"},
                                     {"status_contains", "Saved"}, {"timeout_ms", 1000}});
  d.host->clear_repaints();
  d.frame();
  d.frame();
  EXPECT_FALSE(answer(wait));
  // A pending wait asks for another repaint on each frame. Without that, an idle window would stop
  // drawing and the wait would not be looked at again.
  EXPECT_EQ(d.host->repaint_afters, (std::vector<double>{kWaitRepaintSeconds, kWaitRepaintSeconds}));
  // The deadline was set when the call was read, at 1000 s plus 1000 ms. The clock now stands
  // exactly on it and stays there, so reaching the deadline is enough to time out.
  d.seconds += 1.0;
  EXPECT_EQ(run_until_answered(d, wait),
            "refused: timed out waiting for Status(\"Saved\") (so far: Idle satisfied; Widget { viewport: settings, "
            "label: \"OK\", role: None, gone: false } satisfied)");
}

// The condition is checked before the deadline. A wait that comes up late, for example behind a
// slow job, still succeeds if what it waits for is already true.
TEST(AdvanceDriveJobs, AHeldConditionIsSatisfiedPastItsDeadline) {
  Driven d;
  DriveJob job;
  auto [reply, receiver] = make_oneshot<mcp::ToolReply>();
  job.reply = std::move(reply);
  job.steps.push_back({DriveStep::Wait{{DriveWait::Idle{}}, monotonic_now(d.app()) - 1s}});
  d.app().agents.drive_jobs.push_back(std::move(job));
  advance_drive_jobs(d.app());
  EXPECT_EQ(d.app().agents.drive_jobs.front().notes, Strings{"Idle satisfied"});
}

TEST(DeliverWindowInput, TheFirstStepOnlyForItsWindowWithTheFocusFirst) {
  Driven d;
  App& app = d.app();
  DriveJob job;
  // The two steps are for different windows, which shows that a step is never taken out of turn:
  // the main window gets nothing until the settings window has had its text.
  job.steps.push_back({DriveStep::Input{kSettings, {gui::TextEvent{"a"}}, 9}});
  job.steps.push_back({DriveStep::Input{kMain, {gui::PointerButtonEvent{{1, 2}, gui::PointerButton::Left, false, {}}}, 0}});
  app.agents.drive_jobs.push_back(std::move(job));

  EXPECT_FALSE(take_window_input_step(app, kMain)) << "only the first step is looked at";
  d.host->clear_repaints();
  ASSERT_TRUE(deliver_window_input(app, kSettings));
  // The step's focus target 9 is queued ahead of its events, because text goes to whichever widget
  // has the focus when it arrives.
  EXPECT_EQ(queued_text(*d.host, kSettings), "[settings] focus #9, text a");
  EXPECT_EQ(d.host->repaints, 1);
  // Text is not a pointer release, so it must not start the click gap.
  EXPECT_FALSE(app.agents.last_pointer_release);

  // The clock moves before the release so that the recorded instant can be told apart from the
  // time at which the test began.
  d.seconds = 2000.0;
  ASSERT_TRUE(deliver_window_input(app, kMain));
  EXPECT_EQ(app.agents.last_pointer_release, monotonic_now(app)) << "a release notes its instant";
  EXPECT_TRUE(app.agents.drive_jobs.front().steps.empty());
  // The job is still in the queue with no steps left; delivery must cope with that and report that
  // nothing was sent.
  EXPECT_FALSE(deliver_window_input(app, kMain));
}

// A secondary window's step is queued before the window is shown, so the host feeds it to the
// frame drawn right after.
TEST(DeliverWindowInput, ASecondaryWindowsStepIsQueuedJustBeforeItIsShown) {
  Driven d;
  windows::open(d.app().windows.settings);
  d.host->window_widgets[kSettings].rows = {widget(7, "button", "OK", {{10, 10}, {60, 30}})};
  auto click = d.call("ui_click_label", Json{{"label", "OK"}, {"window", "settings"}});
  d.frame();
  // Drops what the first frame recorded, so the search below can find only entries of the frame
  // that delivers the click.
  d.host->journal.clear();
  d.frame();
  const std::string queued = fmt::format("queue_input {}", kSettings);
  const auto at = std::ranges::find(d.host->journal, queued);
  ASSERT_NE(at, d.host->journal.end());
  ASSERT_NE(at + 1, d.host->journal.end());
  EXPECT_EQ(*(at + 1), "show_window Settings - Corvane");
  EXPECT_EQ(queued_text(*d.host, kSettings), "[settings] click #7");
  // A click on a widget of a secondary window is one step aimed at its id, not a move, press and
  // release. That makes three frames: the gap, the click, and the settle frame.
  EXPECT_EQ(run_until_answered(d, click),
            done_json(3, {"clicked button `OK` at (35, 20)", "ui_click_label `OK`"}));
}

// While embedded, a secondary window is drawn inside the main window's frame: its step goes
// over before that frame, not before the window's show (too late for the frame that draws it).
TEST(DeliverWindowInput, WhileEmbeddedASecondaryWindowsStepGoesOverBeforeTheMainFrame) {
  Driven d;
  windows::open(d.app().windows.settings);
  d.host->embedded = true;
  DriveJob job;
  job.steps.push_back({DriveStep::Input{kSettings, {gui::TextEvent{"a"}}, 0}});
  d.app().agents.drive_jobs.push_back(std::move(job));
  // Refusing here leaves the step at the front of the queue, where the main window's delivery
  // finds it.
  EXPECT_FALSE(deliver_secondary_window_input(d.app(), kSettings));
  ASSERT_TRUE(deliver_main_window_input(d.app()));
  EXPECT_EQ(queued_text(*d.host, kSettings), "[settings] text a");
  EXPECT_FALSE(deliver_main_window_input(d.app()));
  // Once the window is on its own again the roles are reversed: the main window must leave the
  // step alone, and the window's own delivery takes it.
  d.host->embedded = false;
  d.app().agents.drive_jobs.front().steps.push_back({DriveStep::Input{kSettings, {gui::TextEvent{"b"}}, 0}});
  EXPECT_FALSE(deliver_main_window_input(d.app())) << "a window of its own takes its step itself";
  EXPECT_TRUE(deliver_secondary_window_input(d.app(), kSettings));
}

// [SECTION] While minimised

TEST(FlushDriveJobsMinimized, WaitsSucceedInputAndDeferredActionsGetTheMinimisedText) {
  Driven d;
  auto wait = d.call("ui_wait", Json{{"busy_null", true}, {"status_contains", "Saved"}});
  auto click = d.call("ui_click", Json{{"x", 5}, {"y", 5}});
  // This frame reads both calls. The wait gets its idle note and stops at the status text; the
  // click stays behind it, not yet started.
  d.frame();
  // a job whose click follows a deferred action (a scroll, a combo box's opening)
  auto [reply, deferred] = make_oneshot<mcp::ToolReply>();
  int runs = 0;
  DriveJob job;
  job.reply = std::move(reply);
  job.steps.push_back({DriveStep::Call{std::make_unique<CountingAction>(runs)}});
  d.app().agents.drive_jobs.push_back(std::move(job));

  d.host->minimized = true;
  // Sent but not yet read, so it is not among the jobs when the flush runs.
  auto late = d.call("ui_wait", Json{{"frames", 1}});
  d.minimised_turn();
  const auto waited = answer(wait);
  ASSERT_TRUE(waited);
  EXPECT_EQ(testkit::reply_text(*waited), done_json(1, {"Idle satisfied"})) << "its remaining wait is not looked at";
  for (auto* receiver : {&click, &deferred}) {
    const auto refused = answer(*receiver);
    ASSERT_TRUE(refused);
    EXPECT_EQ(testkit::refusal_text(*refused), kMinimizedDriveRefusal);
  }
  // The deferred action must be dropped without being run.
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(d.app().agents.drive_jobs.empty());
  // the pump ran after the flush and refused what arrived meanwhile
  const auto refused = answer(late);
  ASSERT_TRUE(refused);
  // This is a different text from the one given to jobs that were already queued: the call was
  // turned away on arrival.
  EXPECT_EQ(testkit::refusal_text(*refused), kMinimizedRefusal);
}

TEST(DriveJobs, TheSnapshotCountsTheQueuedCalls) {
  Driven d;
  auto first = d.call("ui_wait", Json{{"frames", 5}});
  auto second = d.call("ui_wait", Json{{"frames", 5}});
  // Sent last, so both waits are already jobs by the time the snapshot is taken. Their five frames
  // keep them in the queue through this one.
  auto state = d.call("get_state");
  d.frame();
  const auto reply = answer(state);
  ASSERT_TRUE(reply);
  EXPECT_EQ(Json::parse(testkit::reply_text(*reply))["mcp"]["ui_tools_running"], 2);
  EXPECT_EQ(d.app().agents.drive_jobs.size(), 2u);
}

// [SECTION] Reading the calls

// Reads a call on a plain App with a recording host and a still clock.
struct Reader {
  Reader() {
    app.main_window.ctx = host;
    app.env.clock = [] { return 500.0; };
  }
  std::expected<DriveJob, std::string> read(std::string_view name, const Json& arguments) {
    // The receiver is dropped on return. These jobs are only inspected, never advanced or
    // answered, so nobody needs to listen.
    auto [reply, receiver] = make_oneshot<mcp::ToolReply>();
    return read_drive_request(app, name, arguments, reply);
  }
  std::string refusal(std::string_view name, const Json& arguments) {
    const auto job = read(name, arguments);
    // A call that was wrongly accepted shows up as `(queued)`, which matches no expected refusal.
    return job ? "(queued)" : job.error();
  }
  Strings steps(std::string_view name, const Json& arguments) {
    const auto job = read(name, arguments);
    if (!job) return {"refused: " + job.error()};
    return testkit::describe_steps(job->steps);
  }
  std::shared_ptr<testkit::FakeHostCtx> host = std::make_shared<testkit::FakeHostCtx>();
  App app;
};

TEST(ReadDriveRequest, Refusals) {
  Reader r;
  windows::open(r.app.windows.settings);
  r.host->window_widgets[kSettings].rows = {widget(7, "button", "OK", {{10, 10}, {60, 30}})};
  struct Case {
    std::string name;
    Json arguments;
    std::string refusal;
  };
  // A drag, like a hover, needs real pointer events, which a separate window cannot receive. The
  // refusal therefore names the tools that do work there.
  const std::string pointer_only =
      "ui_drag needs real pointer input, which only reaches the main window; in the settings window use "
      "ui_click_label and ui_set_value, or ui_embed_windows first";
  // The rows pin the exact wording. Numbers in string form are not converted, a timeout alone is
  // not a condition, and window names are matched with case: `bodies` is known but closed, while
  // `Settings` is unknown.
  const Case cases[] = {
      {"ui_drag", Json::parse(R"({"window": "settings", "from": [0, 0], "to": [5, 5]})"), pointer_only},
      {"ui_hover", Json::parse(R"({"window": "settings", "x": 1, "y": 1})"),
       "ui_hover needs real pointer input, which only reaches the main window; in the settings window use "
       "ui_click_label and ui_set_value, or ui_embed_windows first"},
      {"ui_click", Json::parse(R"({"y": 1})"), "missing number argument `x`"},
      {"ui_click", Json::parse(R"({"x": "1", "y": 1})"), "missing number argument `x`"},
      {"ui_click", Json::parse(R"({"window": "settings", "x": 300, "y": 7.5})"), "no widget at (300, 7.5)"},
      {"ui_drag", Json::parse(R"({"to": [5, 5]})"), "missing `from`: [x, y]"},
      {"ui_drag", Json::parse(R"({"from": [1], "to": [5, 5]})"), "`from` takes [x, y]"},
      {"ui_drag", Json::parse(R"({"from": ["a", 2], "to": [5, 5]})"), "x must be a number"},
      {"ui_drag", Json::parse(R"({"from": [1, 2], "to": [5, null]})"), "y must be a number"},
      {"ui_wait", Json::parse(R"({"timeout_ms": 100})"),
       "pass busy_null, label (with gone for its disappearance), status_contains or frames"},
      {"ui_wait", Json::parse(R"({"window": "bodies", "busy_null": true})"),
       "the bodies window is not open; use show_window"},
      {"ui_wait", Json::parse(R"({"window": "Settings", "busy_null": true})"), "unknown window `Settings`"},
      {"ui_set_value", Json::parse(R"({"label": "OK"})"), "missing `value`"},
      {"ui_set_value", Json::parse(R"({"label": "OK", "value": 1, "method": "fling"})"),
       "unknown method `fling`: type, drag or action"},
      {"ui_key", Json::parse(R"({"key": 5})"), "missing string argument `key`"},
      {"ui_type", Json::parse(R"({})"), "missing string argument `text`"},
      {"ui_click_label", Json::parse(R"({})"), "pass a label, a role, or both"},
      {"ui_frobnicate", Json::parse(R"({})"), "unknown tool `ui_frobnicate`"},
      {"ui_", Json::parse(R"({})"), "unknown tool `ui_`"},
  };
  for (const Case& c : cases) EXPECT_EQ(r.refusal(c.name, c.arguments), c.refusal) << c.name << " " << c.arguments.dump();

  // the common arguments come first: a bad button refuses every tool, whatever it reads
  for (const std::string_view name : {"ui_click", "ui_drag", "ui_scroll", "ui_hover", "ui_type", "ui_key",
                                      "ui_click_label", "ui_set_value", "ui_wait", "ui_frobnicate"})
    EXPECT_EQ(r.refusal(name, Json{{"button", "fourth"}}), "unknown button `fourth`") << name;
  EXPECT_EQ(r.refusal("ui_wait", Json{{"modifiers", 3}, {"busy_null", true}}), "modifiers must be an array of names");

  // after embedding, the same drag is queued and its input goes to the main window
  r.host->embedded = true;
  // Two frames split the way from 0 to 4 into moves to 2 and 4. The steps carry no `[settings]`
  // prefix, which shows that they are addressed to the main window.
  EXPECT_EQ(r.steps("ui_drag", Json::parse(R"({"window": "settings", "from": [0, 0], "to": [4, 0], "frames": 2})")),
            (Strings{"wait ClickGap", "move 0,0", "press left 0,0", "move 2,0", "move 4,0", "release left 4,0"}));
}

// Click counts are held between 1 and 3, so 7 becomes three press and release pairs, and 0 or -2
// becomes one. A wait's conditions are queued in a fixed order: idle, widget, status, frames, then
// the pause.
TEST(ReadDriveRequest, TheJobsStepsPerTool) {
  Reader r;
  struct Case {
    std::string name;
    Json arguments;
    Strings steps;
  };
  const Case cases[] = {
      {"ui_click", Json::parse(R"({"x": 3, "y": 4, "count": 7})"),
       {"wait ClickGap", "move 3,4", "press left 3,4", "release left 3,4", "press left 3,4", "release left 3,4",
        "press left 3,4", "release left 3,4"}},
      {"ui_click", Json::parse(R"({"x": 3, "y": 4, "count": 0, "button": "right"})"),
       {"wait ClickGap", "move 3,4", "press right 3,4", "release right 3,4"}},
      {"ui_click", Json::parse(R"({"x": 3, "y": 4, "count": -2})"),
       {"wait ClickGap", "move 3,4", "press left 3,4", "release left 3,4"}},
      {"ui_hover", Json::parse(R"({"x": 3, "y": 4})"), {"move 3,4"}},
      {"ui_scroll", Json::parse(R"({"x": 3, "y": 4, "dy": -40})"), {"move 3,4", "wheel 0,-40"}},
      {"ui_type", Json::parse(R"({"text": "ab"})"), {"text ab"}},
      {"ui_key", Json::parse(R"({"key": "Enter", "count": 2})"), {"down Enter", "up Enter", "down Enter", "up Enter"}},
      {"ui_wait", Json::parse(R"({"busy_null": true, "label": "OK", "role": "button", "gone": true,
                                  "status_contains": "Saved", "frames": 2, "ms": 10})"),
       {"wait Idle", "wait Widget `OK` role button gone", "wait Status `Saved`", "wait Frames 2", "wait Time"}},
  };
  for (const Case& c : cases) EXPECT_EQ(r.steps(c.name, c.arguments), c.steps) << c.name << " " << c.arguments.dump();

  const auto job = r.read("ui_type", Json{{"text", "x"}});
  ASSERT_TRUE(job);
  // Reading moves the caller's reply into the job, which from then on is responsible for
  // answering.
  EXPECT_TRUE(job->reply.has_value());
  EXPECT_TRUE(job->notes.empty());
  EXPECT_EQ(job->frames, 0u);
  EXPECT_EQ(job->settle_frames, 1);
}

TEST(ReadDriveRequest, WaitDeadlines) {
  Reader r;
  const DriveInstant now = monotonic_now(r.app);
  auto deadlines = [&](const Json& arguments) {
    std::vector<std::chrono::milliseconds> out;
    const auto job = r.read("ui_wait", arguments);
    // A refused call gives an empty list, which equals none of the expected ones.
    if (!job) return out;
    for (const DriveStep& step : job->steps)
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::get<DriveStep::Wait>(step.kind).deadline - now));
    return out;
  };
  using ms = std::chrono::milliseconds;
  // The timeout is 30 seconds when none is given or the value is not an integer, and a request for
  // 120 seconds is cut to 55.
  EXPECT_EQ(deadlines(Json{{"busy_null", true}}), std::vector<ms>{30000ms});
  EXPECT_EQ(deadlines(Json{{"busy_null", true}, {"timeout_ms", 120000}}), std::vector<ms>{55000ms});
  EXPECT_EQ(deadlines(Json{{"busy_null", true}, {"timeout_ms", 2.5}}), std::vector<ms>{30000ms}) << "not an integer";
  // the shared deadline for every wait; a pause keeps its own when that is later
  EXPECT_EQ(deadlines(Json{{"busy_null", true}, {"frames", 1}, {"ms", 4000}, {"timeout_ms", 1000}}),
            (std::vector<ms>{1000ms, 1000ms, 4000ms}));
  // A pause shorter than the timeout takes the shared deadline, so its entry is the larger of the
  // two: 1000 for 100 against 1000, but 4000 for 4000 against 1000 above.
  EXPECT_EQ(deadlines(Json{{"ms", 100}, {"timeout_ms", 1000}}), std::vector<ms>{1000ms});
  // the click gap's deadline
  const auto click = r.read("ui_click", Json{{"x", 1}, {"y", 1}});
  ASSERT_TRUE(click);
  EXPECT_EQ(std::get<DriveStep::Wait>(click->steps.front().kind).deadline - now, kClickGapDeadline);
}

TEST(ReadDriveRequest, ReadersOfTheirOwn) {
  const Json arguments = Json::parse(R"({"n": 3, "f": 2.5, "neg": -1, "big": 18446744073709551615, "t": "x",
                                         "c7": 7, "c0": 0, "cf": 1.0, "p": [1.5, -2]})");
  EXPECT_EQ(optional_count_argument(arguments, "n"), 3u);
  // The largest unsigned 64-bit value would not fit a signed integer, so the reader has to keep it
  // unsigned all the way.
  EXPECT_EQ(optional_count_argument(arguments, "big"), 18446744073709551615u);
  // A count must be a non-negative JSON integer. `cf` is 1.0, a whole number in value but a float
  // in kind, and is passed over like a missing key.
  for (const std::string_view key : {"f", "neg", "t", "cf", "missing"})
    EXPECT_EQ(optional_count_argument(arguments, key), std::nullopt) << key;
  EXPECT_EQ(optional_number_argument(arguments, "f"), 2.5f);
  // A value that is not a number reads as 0 instead of refusing the call.
  EXPECT_EQ(optional_number_argument(arguments, "t"), 0.0f);
  EXPECT_EQ(read_point_argument(arguments, "p"), (gui::Vec2{1.5f, -2.0f}));
  EXPECT_EQ(read_text_argument(arguments, "t"), "x");
  EXPECT_EQ(click_count_argument(Json{{"count", 7}}), 3u);
  EXPECT_EQ(click_count_argument(Json{{"count", 0}}), 1u);
  EXPECT_EQ(click_count_argument(Json{{"count", 2}}), 2u);
  // The float 2.0 is not accepted as a count, so the default of one click applies, not two.
  EXPECT_EQ(click_count_argument(Json{{"count", 2.0}}), 1u);
  EXPECT_TRUE(require_main_pointer_window("ui_scroll", kMain).has_value());
  // Leaving the method out is allowed; a method that is given must match one of the three names
  // exactly, including case.
  EXPECT_TRUE(unknown_set_value_method(std::nullopt).has_value());
  for (const char* method : {"type", "drag", "action"})
    EXPECT_TRUE(unknown_set_value_method(std::string(method)).has_value()) << method;
  EXPECT_EQ(unknown_set_value_method(std::string("Type")).error(), "unknown method `Type`: type, drag or action");
}

}  // namespace tvl::app::agent::drive_test
