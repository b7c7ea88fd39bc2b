/*
 * Checks how news from background work reaches the App. Workers send JobMessage values through
 * copies of app.tasks.job_sender; pump_job_messages takes them off the channel and updates
 * app.tasks. start_task sets the busy state, runs a worker and sends the value it returns as the
 * task's last message. Some tests pump and look at app.tasks, others read the channel directly
 * with next_message and so see messages before they are applied. start_task_with takes the thread
 * spawner as an argument, which lets a test force a failed start.
 */
#include "app/base/jobs.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "app/base/app.h"
#include "app/shell/job_pump.h"
#include "app/base/status_row.h"
#include "app/base/tasks.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/log_capture.h"

namespace tvl::app::jobs_test {

using namespace std::chrono_literals;

// Waits for the next message on the App's channel.
std::optional<JobMessage> next_message(App& app, std::chrono::milliseconds limit = 10s) {
  // Returns as soon as a message arrives, so the limit costs time only when none comes. Every
  // outcome but Value becomes nullopt, which is why callers assert the result before they
  // dereference it.
  JobMessage message;
  if (app.tasks.job_receiver.recv_for(message, limit) != RecvStatus::Value) return std::nullopt;
  return message;
}

// std::get throws std::bad_variant_access if the message holds another alternative, which fails
// the test.
std::string status_text(const JobMessage& message) { return std::get<job::Status>(message).text; }

TEST(PumpJobMessages, AppliesEveryWaitingMessageInArrivalOrder) {
  App app;
  auto ctx = std::make_shared<testkit::FakeHostCtx>();
  app.main_window.ctx = ctx;
  send_status(app.tasks.job_sender, "Extracting mesh from game archives (WolvenKit unbundle)...");
  // A copied sender feeds the same channel, so both texts queue up in the order they were sent.
  JobSender worker = app.tasks.job_sender;
  send_status(worker, "Exporting mesh to glTF (WolvenKit export)...");
  pump_job_messages(app);
  // busy keeps one text only, so seeing the second one proves that it was applied last.
  EXPECT_EQ(app.tasks.busy, "Exporting mesh to glTF (WolvenKit export)...");
  JobMessage left;
  // Empty shows that a single pump took both messages, not one per call.
  EXPECT_EQ(app.tasks.job_receiver.try_recv(left), RecvStatus::Empty);
}

TEST(PumpJobMessages, AStatusWhileIdleMakesTheAppBusyAndStartsTheRun) {
  App app;
  app.tasks.status = {StatusKind::Info, "Ready"};
  send_status(app.tasks.job_sender, "Importing garments...");
  pump_job_messages(app);
  // Runs after the pump because the pump sets busy. The new run records the status text that stood
  // when it began, here "Ready".
  track_task_status(app);
  EXPECT_EQ(app.tasks.busy, "Importing garments...");
  ASSERT_TRUE(app.tasks.task_run);
  EXPECT_EQ(app.tasks.task_run->status_text, "Ready");
}

TEST(PumpJobMessages, AsksForTheNextFrameWithin100MsOnlyWhileBusy) {
  App app;
  auto ctx = std::make_shared<testkit::FakeHostCtx>();
  app.main_window.ctx = ctx;
  pump_job_messages(app);
  EXPECT_TRUE(ctx->repaint_afters.empty());
  send_status(app.tasks.job_sender, "Building mod...");
  pump_job_messages(app);
  // The delay is in seconds: 0.1 is the 100 ms of the test's name.
  EXPECT_EQ(ctx->repaint_afters, std::vector<double>{0.1});
  pump_job_messages(app);  // still busy
  EXPECT_EQ(ctx->repaint_afters.size(), 2u);
  app.tasks.busy.reset();
  // Drops the two requests recorded above, so the checks below see only what the idle pump asks
  // for.
  ctx->clear_repaints();
  pump_job_messages(app);
  EXPECT_TRUE(ctx->repaint_afters.empty());
  EXPECT_EQ(ctx->repaints, 0);
}

TEST(PumpJobMessages, RunsWithoutAHost) {
  // ctx stays unset here, so the pump has to apply messages with no host to ask for a repaint.
  App app;
  send_status(app.tasks.job_sender, "Loading...");
  pump_job_messages(app);
  EXPECT_EQ(app.tasks.busy, "Loading...");
}

TEST(StatusSender, SendsEachTextAsAStatusMessage) {
  App app;
  red4::StatusFn status = status_sender(app.tasks.job_sender);
  status("Finding the skin texture...");
  // The function must also work from a thread other than the one that made it. Joining before the
  // reads fixes the order of the two messages.
  std::thread([&] { status("Exporting the skin texture..."); }).join();
  auto first = next_message(app);
  auto second = next_message(app);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(status_text(*first), "Finding the skin texture...");
  EXPECT_EQ(status_text(*second), "Exporting the skin texture...");
}

// A result message of the tests' own: the Status variant stands in for the result variants
// the later tasks bring.
JobMessage result(std::string text) { return job::Status{std::move(text)}; }

TEST(StartTask, SetsBusyAndTheFlagAndSendsTheWorkersResult) {
  App app;
  bool running = false;
  const bool started = start_task(
      app, {.busy_text = "Exporting body...", .running_flag = &running},
      [](const JobSender& jobs) {
        send_status(jobs, "Writing files...");
        return result("exported");
      },
      [](std::string error) { return result(error); });
  ASSERT_TRUE(started);
  // Nothing has been pumped, so this text was set by start_task itself. The worker's "Writing
  // files..." is still only a message in the channel and cannot have replaced it.
  EXPECT_EQ(app.tasks.busy, "Exporting body...");
  // The worker may have finished by now; the flag must be set either way.
  EXPECT_TRUE(running);
  auto progress = next_message(app);
  auto done = next_message(app);
  ASSERT_TRUE(progress && done);
  EXPECT_EQ(status_text(*progress), "Writing files...");
  EXPECT_EQ(status_text(*done), "exported");
}

TEST(StartTask, ATaskWithoutBusyTextLeavesBusyAlone) {
  App app;
  app.tasks.busy = "Building mod...";
  bool loading_head = false;
  ASSERT_TRUE(start_task(app, {std::nullopt, &loading_head}, [](const JobSender&) { return result("head"); },
                         [](std::string error) { return result(error); }));
  // With nullopt as busy text the other task's text has to survive, while the flag is still set.
  EXPECT_EQ(app.tasks.busy, "Building mod...");
  EXPECT_TRUE(loading_head);
  ASSERT_TRUE(next_message(app));
}

TEST(StartTask, TheResultWakesTheLoopAlsoWithoutBusyText) {
  // a task without busy text gets no repaint ticks, so its result must wake the loop
  App app;
  auto ctx = std::make_shared<testkit::FakeHostCtx>();
  app.main_window.ctx = ctx;
  ASSERT_TRUE(start_task(app, {}, [](const JobSender&) { return result("walk"); },
                         [](std::string error) { return result(error); }));
  ASSERT_TRUE(next_message(app));
  // The result can be read before the worker's thread has woken the host, so the count is polled.
  // The 10 s bound ends the loop if no wake comes.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ctx->wake_count() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ctx->wake_count(), 1);
}

TEST(StartTask, AThrowingWorkerSendsItsOwnResultWithTheInternalError) {
  testkit::LogCapture log("error");
  App app;
  ASSERT_TRUE(start_task(
      app, {.busy_text = "Listing the game's garments..."},
      [](const JobSender&) -> JobMessage { throw std::runtime_error("index out of range"); },
      [](std::string error) { return result("failed: " + error); }));
  auto message = next_message(app);
  ASSERT_TRUE(message);
  // "failed: " comes from this test's error callback, "internal error: " from start_task. The
  // callback's return value is sent in place of the worker's result.
  EXPECT_EQ(status_text(*message), "failed: internal error: index out of range");
  // Exactly one result: nothing else follows.
  JobMessage extra;
  // Waits instead of using try_recv, since a second result could arrive a little later.
  EXPECT_EQ(app.tasks.job_receiver.recv_for(extra, 200ms), RecvStatus::TimedOut);
  const auto messages = log.messages("tavrel::logging");
  ASSERT_FALSE(messages.empty());
  // The log has the bare exception text after "panic: ". The line break belongs to the expected
  // prefix because more lines follow in the same record.
  EXPECT_TRUE(messages.front().starts_with("panic: index out of range\n"));
}

TEST(StartTask, AThreadThatCannotStartClearsBusyAndTheFlagAndSetsAnErrorStatus) {
  testkit::LogCapture log("info");
  App app;
  app.tasks.status = {StatusKind::Info, "Ready"};
  bool listing = false;
  bool ran = false;
  // Reports failure without calling either function it is given, so neither the worker nor a panic
  // handler runs.
  const WorkerSpawner no_threads = [](std::function<void()>, std::function<void(const std::string&)>)
      -> std::expected<void, std::string> { return std::unexpected(std::string("could not start a worker thread: Resource temporarily unavailable")); };
  const bool started = start_task_with(
      app, {.busy_text = "Listing the game's garments...", .running_flag = &listing},
      [&ran](const JobSender&) {
        ran = true;
        return result("listed");
      },
      [](std::string error) { return result(error); }, no_threads);
  EXPECT_FALSE(started);
  EXPECT_FALSE(ran);
  // A failed start must leave no trace of a running task: with busy or the flag still set, the App
  // would seem to wait for a result that never comes.
  EXPECT_FALSE(app.tasks.busy);
  EXPECT_FALSE(listing);
  const std::string text = "internal error: could not start a worker thread: Resource temporarily unavailable";
  // The error goes straight into the status and once into the log. The error callback sends
  // nothing, as the empty channel below shows.
  EXPECT_EQ(app.tasks.status, (StatusMessage{StatusKind::Error, text}));
  EXPECT_EQ(log.count(text), 1u);
  JobMessage none;
  EXPECT_EQ(app.tasks.job_receiver.try_recv(none), RecvStatus::Empty);
}

// Clearing busy on failure is right only for a task that brought its own busy text. This one has
// none, so the text belongs to another task and stays, while its own flag is cleared.
TEST(StartTask, AThreadThatCannotStartLeavesAnotherTasksBusyText) {
  App app;
  app.tasks.busy = "Building mod...";
  const WorkerSpawner no_threads = [](std::function<void()>, std::function<void(const std::string&)>)
      -> std::expected<void, std::string> { return std::unexpected(std::string("no threads")); };
  bool walk_loading = false;
  EXPECT_FALSE(start_task_with(app, {std::nullopt, &walk_loading}, [](const JobSender&) { return result("walk"); },
                               [](std::string error) { return result(error); }, no_threads));
  EXPECT_EQ(app.tasks.busy, "Building mod...");
  EXPECT_FALSE(walk_loading);
  EXPECT_EQ(app.tasks.status.text, "internal error: no threads");
}

}  // namespace tvl::app::jobs_test
