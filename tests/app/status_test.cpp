/*
 * Checks how status text is formatted, logged, timed across frames and turned into the line on
 * screen. Tracking works on what each frame finds in app.tasks: a frame that sees a busy text
 * opens a run and notes the current status, and a later frame without one closes it. The closing
 * frame stores an outcome if the status changed in between. The status line then shows a duration
 * when the stored outcome matches the current message, so the line tests place both directly in an
 * App.
 */
#include "app/base/status.h"

#include <gtest/gtest.h>

#include "app/base/app.h"
#include "app/base/status_row.h"
#include "gui/palette.h"
#include "testkit/lib/log_capture.h"

namespace tvl::app::status_test {

using namespace std::chrono_literals;

struct ElapsedCase {
  uint64_t seconds;
  uint32_t nanos;
  const char* text;
};

TEST(FormatElapsed, EdgeList) {
  // The unit is chosen before rounding. Below one second the text keeps one decimal, so 0.96 s
  // rounds to "1.0s". Below a minute it rounds to whole seconds, so 59.6 s gives "60s" and not "1m
  // 0s". There is no hour unit: 3600 s reads "60m 0s".
  const ElapsedCase cases[] = {
      {0, 40'000'000, "0.0s"},  {0, 430'000'000, "0.4s"}, {0, 960'000'000, "1.0s"}, {1, 400'000'000, "1s"},
      {3, 200'000'000, "3s"},   {59, 400'000'000, "59s"}, {59, 600'000'000, "60s"}, {60, 0, "1m 0s"},
      {61, 0, "1m 1s"},         {3600, 0, "60m 0s"},      {0, 0, "0.0s"},
  };
  for (const ElapsedCase& c : cases) EXPECT_EQ(format_elapsed(c.seconds, c.nanos), c.text) << c.seconds << "s " << c.nanos;
}

TEST(StatusBuilders, LogEachTextAtItsLevel) {
  // The capture has to exist before the builders run, since each one logs at the moment it is
  // called.
  testkit::LogCapture log("trace");
  const StatusMessage info = status_info("Ready");
  const StatusMessage owned = status_info_owned(std::string("Imported 3 garments"));
  const StatusMessage error = status_error("Could not load body: gone");
  EXPECT_EQ(info, (StatusMessage{StatusKind::Info, "Ready"}));
  EXPECT_EQ(owned, (StatusMessage{StatusKind::Info, "Imported 3 garments"}));
  EXPECT_EQ(error, (StatusMessage{StatusKind::Error, "Could not load body: gone"}));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  // A local variable named log does not hide the namespace here, because lookup of a name before
  // :: ignores variables.
  EXPECT_EQ(lines[0].level, log::Level::Info);
  EXPECT_EQ(lines[0].target, "tavrel::app");
  EXPECT_EQ(lines[0].message, "Ready");
  EXPECT_EQ(lines[1].level, log::Level::Info);
  EXPECT_EQ(lines[2].level, log::Level::Error);
  EXPECT_EQ(lines[2].message, "Could not load body: gone");
}

TEST(StatusBuilders, WarnFilterKeepsOnlyErrorsButEveryBuilderReturns) {
  for (const char* filter : {"warn", "error", "off"}) {
    // A new capture per filter starts with no messages, so nothing carries over from the previous
    // round.
    testkit::LogCapture log(filter);
    EXPECT_EQ(status_info("Ready").text, "Ready");
    EXPECT_EQ(status_info_owned(std::string("Found 2 garments")).text, "Found 2 garments");
    EXPECT_EQ(status_error("Scan failed: x").kind, StatusKind::Error);
    // The error is the one message that passes both "warn" and "error", so those two filters share
    // an expected list; "off" drops it as well.
    EXPECT_EQ(log.messages(), std::string(filter) == "off" ? std::vector<std::string>{}
                                                         : std::vector<std::string>{"Scan failed: x"})
        << filter;
  }
}

// The App as a task sees it, one frame at a time.
struct TaskFrames {
  App app;
  TaskClock::time_point now = TaskClock::time_point{} + 1000s;
  // Time moves before the tracking call, so the advance counts towards a run that ends in this
  // very frame. Passing the time in, rather than reading a real clock, lets the tests compare
  // elapsed values exactly.
  void frame(std::chrono::nanoseconds advance = 0ns) {
    now += advance;
    track_task_status_at(app, now);
  }
};

TEST(TrackTaskStatus, ATaskThatChangesTheStatusRecordsItsOutcome) {
  TaskFrames f;
  f.app.tasks.status = {StatusKind::Info, "Ready"};
  f.app.tasks.busy = "Loading Player body (feminine)...";
  f.frame();
  ASSERT_TRUE(f.app.tasks.task_run);
  // The status text at the start is kept in the run, as the baseline that tells later whether the
  // task reported anything.
  EXPECT_EQ(f.app.tasks.task_run->status_text, "Ready");
  f.app.tasks.busy = "Extracting mesh from game archives (WolvenKit unbundle)...";
  f.frame(1s);  // a new busy text does not restart the run
  f.app.tasks.busy.reset();
  f.app.tasks.status = {StatusKind::Info, "Loaded Player body (feminine)"};
  f.frame(2'250'000'000ns);
  EXPECT_FALSE(f.app.tasks.task_run);
  ASSERT_TRUE(f.app.tasks.last_outcome);
  // The run began at the zero-advance frame, so elapsed is 1 s + 2.25 s = 3.25 s, held as 3 whole
  // seconds and 250,000,000 ns. A restart at the second busy text would have given 2.25 s.
  EXPECT_EQ(*f.app.tasks.last_outcome, (TaskOutcome{false, "Loaded Player body (feminine)", {3, 250'000'000}}));
}

TEST(TrackTaskStatus, AFailedTaskIsMarkedFailed) {
  TaskFrames f;
  f.app.tasks.busy = "Building mod...";
  f.frame();
  f.app.tasks.busy.reset();
  // The failed flag comes from the kind of the final status, not from anything the task passes to
  // the tracker.
  f.app.tasks.status = {StatusKind::Error, "Build failed: pack"};
  f.frame(3200ms);
  ASSERT_TRUE(f.app.tasks.last_outcome);
  EXPECT_TRUE(f.app.tasks.last_outcome->failed);
  EXPECT_EQ(f.app.tasks.last_outcome->elapsed, (Elapsed{3, 200'000'000}));
}

TEST(TrackTaskStatus, ATaskThatLeavesTheStatusAsItWasKeepsTheOlderOutcome) {
  TaskFrames f;
  const TaskOutcome older{false, "Imported 2 garments", {1, 0}};
  f.app.tasks.last_outcome = older;
  f.app.tasks.status = {StatusKind::Info, "Ready"};
  f.app.tasks.busy = "Listing the game's garments...";
  f.frame();
  f.app.tasks.busy.reset();
  // The status still reads "Ready", as it did when the run opened, so the run closes without an
  // outcome and its five seconds are dropped.
  f.frame(5s);
  EXPECT_FALSE(f.app.tasks.task_run);
  EXPECT_EQ(f.app.tasks.last_outcome, older);
}

TEST(TrackTaskStatus, AResultBeforeTheNextFrameGetsNoRunAndNoOutcome) {
  TaskFrames f;
  f.app.tasks.busy = "Exporting body...";
  f.app.tasks.busy.reset();  // the pump of the very next frame already cleared it
  f.app.tasks.status = {StatusKind::Info, "Exported 3 files"};
  // This first frame finds no busy text, so there is no run to close. A changed status alone does
  // not create an outcome.
  f.frame();
  EXPECT_FALSE(f.app.tasks.task_run);
  EXPECT_FALSE(f.app.tasks.last_outcome);
}

TEST(TrackTaskStatus, IdleFramesChangeNothing) {
  TaskFrames f;
  f.frame(1s);
  f.frame(1s);
  EXPECT_FALSE(f.app.tasks.task_run);
  EXPECT_FALSE(f.app.tasks.last_outcome);
}

TEST(StatusLineText, BusyShowsOnlyTheBusyTextInCyan) {
  App app;
  app.tasks.status = {StatusKind::Info, "Done"};
  // This outcome matches the status and would show a timing if the app were idle, so the test
  // proves that the busy text hides both.
  app.tasks.last_outcome = TaskOutcome{false, "Done", {1, 0}};
  app.tasks.busy = "Building mod...";
  const StatusLine line = status_line_text(app);
  EXPECT_EQ(line.main.text, "> Building mod...");
  EXPECT_EQ(line.main.color, gui::palette().cyan);
  EXPECT_FALSE(line.timing);
}

TEST(StatusLineText, TimingShowsOnlyWithTheMessageThatEndedTheTask) {
  App app;
  app.tasks.status = {StatusKind::Error, "Build failed: pack"};
  // Both the failed flag and the text have to agree with the current status for the timing to
  // appear. The 3.2 s prints as "3s" through the whole-second rounding.
  app.tasks.last_outcome = TaskOutcome{true, "Build failed: pack", {3, 200'000'000}};
  StatusLine line = status_line_text(app);
  EXPECT_EQ(line.main.text, "! Build failed: pack");
  EXPECT_EQ(line.main.color, gui::palette().error);
  ASSERT_TRUE(line.timing);
  EXPECT_EQ(line.timing->text, "(Failed after 3s)");
  EXPECT_EQ(line.timing->color, gui::palette().text_secondary);

  app.tasks.status = {StatusKind::Error, "another message"};
  EXPECT_FALSE(status_line_text(app).timing);
  // Same text, other kind: the outcome does not match.
  app.tasks.status = {StatusKind::Info, "Build failed: pack"};
  line = status_line_text(app);
  EXPECT_EQ(line.main.text, "> Build failed: pack");
  EXPECT_FALSE(line.timing);

  app.tasks.status = {StatusKind::Info, "Built corvane-mod"};
  app.tasks.last_outcome = TaskOutcome{false, "Built corvane-mod", {0, 430'000'000}};
  ASSERT_TRUE(status_line_text(app).timing);
  EXPECT_EQ(status_line_text(app).timing->text, "(Completed in 0.4s)");
}

TEST(StatusLineText, ErrorTurnsOrangeWhenColourBlind) {
  // The switches live outside the App, so they are put back at the end; otherwise later tests in
  // this process would see the colour-blind palette. EXPECT_EQ lets the test run on after a
  // mismatch, so the restore is still reached.
  const gui::DisplaySwitches saved = gui::display_switches();
  gui::set_display_switches({.colorblind = true});
  App app;
  app.tasks.status = {StatusKind::Error, "x"};
  EXPECT_EQ(status_line_text(app).main.color, gui::Color::rgb(255, 159, 28));
  gui::set_display_switches(saved);
}

}  // namespace tvl::app::status_test
