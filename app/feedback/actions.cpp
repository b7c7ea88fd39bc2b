// The Send Feedback window's actions, the send checks and the two workers.
#include "app/feedback/actions.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/base/app.h"
#include "app/base/logging.h"
#include "app/base/status.h"
#include "app/kit/windows/file_dialog.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/worker.h"
#include "feedback/context.h"
#include "feedback/report_zip.h"
#include "feedback/send.h"
#include "net/endpoints.h"
#include "net/url.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::app::feedback_window {

namespace {

using feedback::FeedbackForm;
using feedback::kFeedbackAppLogTarget;

// At most one progress message per this interval reaches the user-interface thread.
constexpr std::chrono::milliseconds kProgressInterval{100};

// The dialog descriptions of ADD IMAGES... and SAVE REPORT....
platform::DialogDescription add_images_dialog() {
  return {.title = "Add Images", .filters = {{.name = "Image", .extensions = {"png", "jpg", "jpeg"}}}};
}
platform::DialogDescription save_report_dialog() {
  return {.title = "Save Report",
          .filters = {{.name = "Zip archive", .extensions = {"zip"}}},
          .file_name = fmt::format("Corvane-feedback-{}.zip", feedback::report_file_stamp())};
}

bool send_running_or_waiting(const FeedbackForm& form) {
  return std::holds_alternative<feedback::FeedbackSending>(form.state) || form.send_when_ready;
}

// A spawner that keeps why the thread could not start (start_task only tells whether it did).
WorkerSpawner remembering_refusal(const WorkerSpawner& spawner, std::string& refusal) {
  return [&spawner, &refusal](std::function<void()> body, std::function<void(const std::string&)> on_failure) {
    auto started = spawner ? spawner(std::move(body), std::move(on_failure))
                           : spawn_worker(std::move(body), std::move(on_failure));
    if (!started) refusal = started.error();
    return started;
  };
}

void add_images(App& app) {
  // an agent's queued answer first; without one the user picks in the native dialog
  std::optional<std::vector<std::filesystem::path>> chosen;
  if (std::optional<windows::DialogAnswer> queued = windows::take_dialog_answer("open files")) {
    if (queued->kind == windows::DialogAnswer::Kind::Paths) chosen = std::move(queued->paths);
  } else if (std::vector<std::filesystem::path> picked = windows::native_open_files_dialog(add_images_dialog());
             !picked.empty()) {
    chosen = std::move(picked);
  }
  if (!chosen || !app.feedback.form) return;
  // the loader sets the note to its problems itself
  (void)feedback::load_feedback_images(*app.feedback.form, *chosen);
}

void save_report(App& app) {
  if (!app.feedback.form) return;
  // saved as it stands: a report without a title still goes into the archive
  const feedback::FeedbackReport report = feedback::build_feedback_report(*app.feedback.form);
  const std::optional<std::filesystem::path> path = windows::save_file_dialog(save_report_dialog(), app.env.game_folder());
  if (!path) return;
  if (auto saved = feedback::save_report_zip(report, *path); !saved) {
    if (app.feedback.form) app.feedback.form->note = std::move(saved.error());
    return;
  }
  const std::string shown = path->string();
  TVL_INFO(kFeedbackAppLogTarget, "feedback report saved to {}", shown);
  if (app.feedback.form) {
    app.feedback.form->saved_to = *path;
    app.feedback.form->note.reset();
  }
  app.tasks.status = status_info_owned(fmt::format("Report saved to {}", shown));
}

void new_report(App& app) {
  // a send still running keeps its own report and its share of the old form's cancel flag
  app.feedback.form = feedback::new_feedback_form();
  refresh_app_report_context(app);
  request_feedback_screenshot(app);
}

// A visitor of one lambda per action.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// [SECTION] Actions and the window

bool handle_feedback_action(App& app, const FeedbackAction& action, bool by_agent) {
  using A = FeedbackAction;
  return std::visit(Overloaded{
                        [](const A::None&) { return false; },
                        [&](const A::Send&) {
                          std::optional<std::string> refusal = check_and_send_feedback(app, by_agent);
                          if (refusal && app.feedback.form) app.feedback.form->note = std::move(*refusal);
                          return false;
                        },
                        [&](const A::CancelSend&) {
                          if (app.feedback.form) {
                            if (app.feedback.form->cancel_flag) app.feedback.form->cancel_flag->exchange(true);
                            app.feedback.form->send_when_ready = false;
                          }
                          return false;
                        },
                        [](const A::Close&) { return true; },
                        [&](const A::AddImages&) {
                          add_images(app);
                          return false;
                        },
                        [&](const A::RemoveImage& remove) {
                          if (app.feedback.form && remove.index < app.feedback.form->images.size())
                            app.feedback.form->images.erase(app.feedback.form->images.begin() +
                                                       static_cast<std::ptrdiff_t>(remove.index));
                          return false;
                        },
                        [&](const A::SaveReport&) {
                          save_report(app);
                          return false;
                        },
                        [&](const A::NewReport&) {
                          new_report(app);
                          return false;
                        },
                    },
                    action.kind);
}

void open_feedback_window(App& app) {
  if (!app.feedback.form || std::holds_alternative<feedback::SentReport>(app.feedback.form->state))
    app.feedback.form = feedback::new_feedback_form();
  windows::open(app.windows.feedback);
  // a report being sent, or waiting for its screenshot, is shown as it is
  if (!send_running_or_waiting(*app.feedback.form)) {
    refresh_app_report_context(app);
    request_feedback_screenshot(app);
  }
  if (app.main_window.ctx) app.main_window.ctx->request_repaint();
}

void close_feedback_window(App& app) {
  app.windows.feedback.reset();
  if (app.feedback.form && std::holds_alternative<feedback::SentReport>(app.feedback.form->state)) app.feedback.form.reset();
}

void refresh_app_report_context(App& app) {
  feedback::ReportContextSource source;
  source.gpu = app.env.gl_renderer;
  source.ui_scale = app.settings.ui_scale;
  source.game_found = app.env.game.has_value();
  source.phantom_liberty = app.env.phantom_liberty_seen;
  source.wolvenkit_found = app.env.wolvenkit_cli != nullptr;
  if (app.env.wolvenkit_cli) source.wolvenkit_version = red4::wolvenkit_cli_version(*app.env.wolvenkit_cli);
  if (app.shaping.loaded) {
    source.body_label = app.shaping.loaded->entry.label;
    source.body_is_imported = app.shaping.loaded->entry.imported.has_value();
  }
  source.mcp_token = app.settings.mcp_token;
  source.log_folder = log_dir();
  feedback::refresh_report_context(app.feedback.form ? &*app.feedback.form : nullptr, source);
}

// [SECTION] Sending

std::optional<std::string> check_and_send_feedback(App& app, bool by_agent) {
  const std::string endpoint = net::feedback_endpoint();
  // before anything else: an agent's refused send leaves even the context as it was
  if (by_agent && !net::is_loopback_url(endpoint)) return fmt::format(fmt::runtime(kAgentRemoteRefusal), endpoint);
  refresh_app_report_context(app);
  if (!app.feedback.form) return std::string("the Send Feedback window is not open");
  FeedbackForm& form = *app.feedback.form;
  if (send_running_or_waiting(form)) return std::string("a report is already being sent");
  // measured without a screenshot still being captured; the sender checks the final report again
  if (std::optional<std::string> problem = feedback::validate_feedback(feedback::build_feedback_report(form)))
    return problem;
  form.note.reset();
  if (form.include_screenshot && !form.screenshot && form.screenshot_requested_at) {
    form.send_when_ready = true;
    return std::nullopt;
  }
  start_feedback_send(app);
  return std::nullopt;
}

void start_feedback_send(App& app) { start_feedback_send_with(app, WorkerSpawner{}); }

void start_feedback_send_with(App& app, const WorkerSpawner& spawner) {
  if (!app.feedback.form) return;
  FeedbackForm& form = *app.feedback.form;
  FeedbackSendJob job;
  job.form_serial = form.serial;
  // from here on the send works on this copy; later edits of the form do not reach it
  job.report = feedback::build_feedback_report(form);
  if (!form.cancel_flag) form.cancel_flag = std::make_shared<net::CancelFlag>(false);
  job.cancel = form.cancel_flag;
  // a cancel raised after the last send ended has no effect on this one
  job.cancel->exchange(false);
  form.state = feedback::FeedbackSending{0, feedback::estimated_report_bytes(job.report)};
  job.endpoint = net::feedback_endpoint();
  job.access_key = test_feedback_key(job.endpoint);

  const uint64_t serial = job.form_serial;
  auto held = std::make_shared<const FeedbackSendJob>(std::move(job));
  TaskWork work = [held](const JobSender& jobs) { return feedback_send_worker(*held, jobs); };
  TaskFailure failure = [serial](std::string text) {
    return JobMessage{job::FeedbackSendFinished{
        serial, std::unexpected(feedback::FeedbackSendError{feedback::FeedbackSendError::Invalid{std::move(text)}})}};
  };
  std::string refusal;
  // sending holds no busy state: other tasks may run meanwhile
  if (start_task_with(app, TaskStart{}, std::move(work), std::move(failure), remembering_refusal(spawner, refusal)))
    return;
  // never Sending with no thread behind it; start_task's error status says why as well
  if (app.feedback.form)
    app.feedback.form->state = feedback::FeedbackSendError{
        feedback::FeedbackSendError::Invalid{fmt::format("could not start sending: {}", refusal)}};
}

std::optional<std::string> test_feedback_key(std::string_view endpoint) {
  if (!net::is_loopback_url(endpoint)) return std::nullopt;
  const char* value = std::getenv("TVL_FEEDBACK_KEY");
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  const std::string_view key = trim_white_space(value);
  if (key.empty()) return std::nullopt;
  TVL_WARN(kFeedbackAppLogTarget, "feedback send: using the test key from TVL_FEEDBACK_KEY for {}", endpoint);
  return std::string(key);
}

UploadProgress::UploadProgress(JobSender jobs, uint64_t form_serial, MonotonicClock clock)
    : jobs_(std::move(jobs)), form_serial_(form_serial), clock_(std::move(clock)),
      last_report_(clock_() - std::chrono::seconds(1)) {}

void UploadProgress::report_upload_progress(uint64_t done, uint64_t total) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  const auto elapsed = now > last_report_ ? now - last_report_ : std::chrono::steady_clock::duration::zero();
  if (elapsed < kProgressInterval && done != total) return;
  last_report_ = now;
  (void)jobs_.send(job::FeedbackSendProgress{form_serial_, done, total});
}

JobMessage feedback_send_worker(const FeedbackSendJob& job, const JobSender& jobs) {
  UploadProgress progress(jobs, job.form_serial);
  const net::TransferProgress callback = [&progress](uint64_t done, std::optional<uint64_t> total) {
    progress.report_upload_progress(done, total.value_or(done));
  };
  feedback::FeedbackSendResult result =
      job.access_key ? feedback::send_feedback_report(job.endpoint, *job.access_key, job.report, callback, *job.cancel)
                     : feedback::send_feedback_report(job.endpoint, job.report, callback, *job.cancel);
  return job::FeedbackSendFinished{job.form_serial, std::move(result)};
}

// [SECTION] The screenshot

void request_feedback_screenshot(App& app) { request_feedback_screenshot_with(app, WorkerSpawner{}); }

void request_feedback_screenshot_with(App& app, WorkerSpawner spawner) {
  if (!app.feedback.form) return;
  // an earlier screenshot stays until a new one arrives
  app.feedback.form->screenshot_requested_at = monotonic_now(app);
  app.feedback.form->screenshot_error.reset();
  if (!app.main_window.ctx) return;
  // The host answers screenshots only inside its loop, which runs while the App lives.
  App* owner = &app;
  app.main_window.ctx->request_screenshot(gui::kRootViewport, [owner, spawner = std::move(spawner)](gui::Image image) {
    start_screenshot_encoding(*owner, std::move(image), spawner);
  });
  // a frame is drawn (and captured) even when the program is idle
  app.main_window.ctx->request_repaint();
}

void start_screenshot_encoding(App& app, gui::Image image, const WorkerSpawner& spawner) {
  if (image.width <= 0 || image.height <= 0) return;
  // The host's picture of the main window is opaque, so it goes to the encoder as it is.
  auto held = std::make_shared<const gui::Image>(std::move(image));
  TaskWork work = [held](const JobSender&) { return feedback_screenshot_worker(*held); };
  TaskFailure failure = [](std::string text) {
    return JobMessage{job::FeedbackScreenshotTaken{std::unexpected(std::move(text))}};
  };
  std::string refusal;
  if (start_task_with(app, TaskStart{}, std::move(work), std::move(failure), remembering_refusal(spawner, refusal)))
    return;
  if (!app.feedback.form) return;
  FeedbackForm& form = *app.feedback.form;
  form.screenshot_requested_at.reset();
  form.screenshot_error = fmt::format("could not encode the screenshot: {}", refusal);
  if (form.send_when_ready) {
    form.send_when_ready = false;
    start_feedback_send(app);
  }
}

JobMessage feedback_screenshot_worker(const gui::Image& image) {
  return job::FeedbackScreenshotTaken{feedback::encode_feedback_screenshot(
      static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height), image.rgba)};
}

}  // namespace tvl::app::feedback_window
