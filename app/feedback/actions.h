// The logic behind the Send Feedback window: the one action a frame of the window asks for and
// its handler (send checks and start, cancel, images, saving the report as a ZIP, a fresh
// report), opening and closing the window, and the main window's screenshot for the report.
// The workers (the upload, the screenshot's encoding) talk back only through job messages;
// app/feedback/results.h applies them.
//
// [SECTION] Actions and the window
// [SECTION] Sending
// [SECTION] The screenshot
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/base/jobs.h"
#include "app/base/tasks.h"
#include "feedback/report.h"
#include "gui/image.h"
#include "net/http.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::feedback_window {

// [SECTION] Actions and the window

// The action a frame of the window asks for; buttons only record it, handle_feedback_action
// carries it out after the frame.
struct FeedbackAction {
  struct None {};
  struct Send {};        // SEND, TRY AGAIN
  struct CancelSend {};  // CANCEL while sending or waiting for the screenshot
  struct Close {};       // CANCEL while editing, CLOSE
  struct AddImages {};   // ADD IMAGES...
  struct RemoveImage {   // REMOVE of one attached image
    size_t index = 0;
  };
  struct SaveReport {};  // SAVE REPORT...
  struct NewReport {};   // SEND ANOTHER

  std::variant<None, Send, CancelSend, Close, AddImages, RemoveImage, SaveReport, NewReport> kind;
};

// The refusal of an agent's send while the endpoint is not on this machine.
inline constexpr std::string_view kAgentRemoteRefusal =
    "agents may only send feedback to a local test server; the endpoint is {} (set TVL_FEEDBACK_URL to a "
    "127.0.0.1 address)";
// What the give-up on a capture that never came leaves in the form's screenshot_error.
inline constexpr std::string_view kNoDrawText = "the main window did not draw (minimized?)";
// How long a capture may stay unanswered; only a longer wait is given up.
inline constexpr std::chrono::seconds kScreenshotGiveUp{3};

// Carries the action out; true only for Close (the window closes). `by_agent` matters only to
// the send checks.
bool handle_feedback_action(App& app, const FeedbackAction& action, bool by_agent);

// Opens the window: a fresh form when there is none or it was sent; then, unless a send runs
// or waits, the report context refreshed and a new screenshot asked for.
void open_feedback_window(App& app);
// Closes the window; a sent form is dropped, any other stays for the next opening.
void close_feedback_window(App& app);

// Gathers the report context (system information, OS version, redacted log tail) into the
// App's form from the App's state; the gathering happens without a form too.
void refresh_app_report_context(App& app);

// [SECTION] Sending

// The send checks and the start of the send: the refusal text, or none when the send started
// or will start when the screenshot arrives.
std::optional<std::string> check_and_send_feedback(App& app, bool by_agent);
// Starts the upload of the form's report now, without checks. When the worker cannot start,
// the form becomes Failed with "could not start sending: {}" (start_task's status says why).
void start_feedback_send(App& app);
// The same with the worker started by `spawner` (tests put in one that cannot start).
void start_feedback_send_with(App& app, const WorkerSpawner& spawner);

// The access key a send to `endpoint` presents: the test key of TVL_FEEDBACK_KEY (trimmed, not
// blank) when the endpoint is a loopback URL, logged as a warning that names the endpoint; none
// (the build's key) otherwise. Read on the user-interface thread.
std::optional<std::string> test_feedback_key(std::string_view endpoint);

// What the send thread owns.
struct FeedbackSendJob {
  uint64_t form_serial = 0;               // the form that started the send
  std::string endpoint;
  std::optional<std::string> access_key;  // none: the build's key
  feedback::FeedbackReport report;
  std::shared_ptr<net::CancelFlag> cancel;
};

// Reads the monotonic clock; the steady clock's in the program.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The upload's progress callback: thins the sender's calls to at most one FeedbackSendProgress
// per 100 ms, plus every call that reaches the total. Called on the send thread.
class UploadProgress {
 public:
  // The last report counts as one second before now, so the first call reports.
  UploadProgress(JobSender jobs, uint64_t form_serial, MonotonicClock clock = std::chrono::steady_clock::now);
  // Sends FeedbackSendProgress{done, total} when at least 100 ms passed since the last one or
  // done equals total; a closed channel is ignored.
  void report_upload_progress(uint64_t done, uint64_t total);

 private:
  JobSender jobs_;
  uint64_t form_serial_;
  MonotonicClock clock_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_report_;
};

// The send thread's body: sends the report with its progress on `jobs`; returns the
// FeedbackSendFinished message with the outcome.
JobMessage feedback_send_worker(const FeedbackSendJob& job, const JobSender& jobs);

// [SECTION] The screenshot

// Asks the main window for a screenshot for the form; the picture's arrival starts the
// encoding worker. Without a window host the request stays unanswered (and is given up).
void request_feedback_screenshot(App& app);
// The same with the encoding worker started by `spawner`.
void request_feedback_screenshot_with(App& app, WorkerSpawner spawner);
// Starts the encoding worker for a captured picture of the main window (an empty picture, of a
// frame that was not drawn, is left to the give-up). When the worker cannot start, the capture
// ends as failed with "could not encode the screenshot: {}" and a waiting send goes without it.
void start_screenshot_encoding(App& app, gui::Image image, const WorkerSpawner& spawner);
// The encoding thread's body: returns the FeedbackScreenshotTaken message.
JobMessage feedback_screenshot_worker(const gui::Image& image);

}  // namespace tvl::app::feedback_window
