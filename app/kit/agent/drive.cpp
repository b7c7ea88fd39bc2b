// Drive jobs: the waits, the answers, the end-of-frame advance and the minimised flush.
//
// [SECTION] Helpers (wait texts, wait conditions, one step of the advance)
// [SECTION] Waits
// [SECTION] Answers
// [SECTION] Advance
#include "app/kit/agent/drive.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/kit/agent/agent_windows.h"
#include "app/kit/agent/widget_search.h"
#include "app/base/app.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "gui/user_only.h"

namespace tvl::app::agent {

namespace {

// Read once as the process starts, before any job exists.
const DriveInstant kProgramStart = DriveClock::now();

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// [SECTION] Helpers

// Between double quotes, with the quote, the backslash and control characters escaped.
std::string quoted_text(std::string_view text) { return quote_escaped(text, QuoteStyle::Json); }

// The status line as the Status wait reads it: an error written "error: {}".
std::string status_line_text(const StatusMessage& status) {
  return status.kind == StatusKind::Error ? fmt::format("error: {}", status.text) : status.text;
}

bool status_holds(const App& app, std::string_view text) {
  if (text.empty()) return true;
  const std::string wanted = to_lower(text);
  if (to_lower(status_line_text(app.tasks.status)).find(wanted) != std::string::npos) return true;
  return app.tasks.busy && to_lower(*app.tasks.busy).find(wanted) != std::string::npos;
}

bool widget_holds(const App& app, const DriveWait::Widget& wait) {
  const auto widgets = window_widgets(app, wait.viewport);
  // a window that is closed or has not drawn shows nothing
  if (!widgets) return wait.gone;
  const bool found = !match_widgets((*widgets)->rows, wait.label, wait.role, false).empty();
  return found != wait.gone;
}

bool visible_holds(const App& app, const DriveWait::Visible& wait) {
  const auto widgets = window_widgets(app, wait.viewport);
  if (!widgets) return false;
  return std::ranges::any_of((*widgets)->rows,
                             [&](const gui::WidgetRow& row) { return row.id == wait.id && gui::is_visible(row); });
}

void repaint(App& app) {
  if (app.main_window.ctx) app.main_window.ctx->request_repaint();
}

void repaint_after(App& app, double seconds) {
  if (app.main_window.ctx) app.main_window.ctx->request_repaint_after(seconds);
}

bool holds_input_or_call(const DriveJob& job) {
  return std::ranges::any_of(job.steps, [](const DriveStep& step) {
    return std::holds_alternative<DriveStep::Input>(step.kind) || std::holds_alternative<DriveStep::Call>(step.kind);
  });
}

// What became of the front job's step.
enum class StepEnd {
  Next,     // the job goes on with its next step in this frame
  Stop,     // the job waits for a later frame
  Dropped,  // the job was answered with an error; the next job may start
};

StepEnd run_step(App& app, DriveJob& job, DriveStep step, DriveInstant now) {
  return std::visit(
      Overloaded{
          [&](DriveStep::Input& input) {
            if (is_window_open(app, input.viewport)) {
              // taken by the window itself just before its next frame
              job.steps.push_front(std::move(step));
              repaint(app);
              return StepEnd::Stop;
            }
            finish_drive_job(job, std::unexpected(fmt::format("the {} window closed before its input could be sent",
                                                              window_short_name(input.viewport))));
            return StepEnd::Dropped;
          },
          [&](DriveStep::Call& call) {
            auto steps = call.action->run(app);
            if (!steps) {
              finish_drive_job(job, std::unexpected(std::move(steps.error())));
              return StepEnd::Dropped;
            }
            job.steps.insert(job.steps.begin(), std::make_move_iterator(steps->begin()),
                             std::make_move_iterator(steps->end()));
            return StepEnd::Next;
          },
          [&](DriveStep::Note& note) {
            job.notes.push_back(std::move(note.text));
            return StepEnd::Next;
          },
          [&](DriveStep::Wait& wait) {
            const bool click_gap = std::holds_alternative<DriveWait::ClickGap>(wait.wait.kind);
            if (drive_wait_holds(app, wait.wait, now)) {
              if (!click_gap) job.notes.push_back(fmt::format("{} satisfied", drive_wait_text(wait.wait)));
              return StepEnd::Next;
            }
            if (now >= wait.deadline) {
              finish_drive_job(job, std::unexpected(fmt::format("timed out waiting for {}", drive_wait_text(wait.wait))));
              return StepEnd::Dropped;
            }
            if (auto* frames = std::get_if<DriveWait::Frames>(&wait.wait.kind); frames && frames->count > 0)
              --frames->count;
            job.steps.push_front(std::move(step));
            repaint_after(app, click_gap ? kClickGapRepaintSeconds : kWaitRepaintSeconds);
            return StepEnd::Stop;
          },
      },
      step.kind);
}

}  // namespace

// [SECTION] Waits

DriveInstant program_start() { return kProgramStart; }

std::string drive_wait_text(const DriveWait& wait) {
  return std::visit(
      Overloaded{
          [](const DriveWait::Idle&) { return std::string("Idle"); },
          [](const DriveWait::Widget& w) {
            const std::string role = w.role ? fmt::format("Some({})", quoted_text(*w.role)) : std::string("None");
            return fmt::format("Widget {{ viewport: {}, label: {}, role: {}, gone: {} }}", window_short_name(w.viewport),
                               quoted_text(w.label), role, w.gone);
          },
          [](const DriveWait::Status& s) { return fmt::format("Status({})", quoted_text(s.text)); },
          [](const DriveWait::Frames& f) { return fmt::format("Frames({})", f.count); },
          [](const DriveWait::Visible& v) {
            return fmt::format("Visible {{ viewport: {}, id: {} }}", window_short_name(v.viewport), v.id);
          },
          [](const DriveWait::Time& t) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.at - kProgramStart);
            return fmt::format("Time({})", ms.count());
          },
          [](const DriveWait::ClickGap&) { return std::string("ClickGap"); },
      },
      wait.kind);
}

bool drive_wait_holds(const App& app, const DriveWait& wait, DriveInstant now) {
  return std::visit(Overloaded{
                        [&](const DriveWait::Idle&) { return !app.tasks.busy.has_value(); },
                        [&](const DriveWait::Widget& w) { return widget_holds(app, w); },
                        [&](const DriveWait::Status& s) { return status_holds(app, s.text); },
                        [&](const DriveWait::Frames& f) { return f.count == 0; },
                        [&](const DriveWait::Visible& v) { return visible_holds(app, v); },
                        [&](const DriveWait::Time& t) { return now >= t.at; },
                        [&](const DriveWait::ClickGap&) {
                          return !app.agents.last_pointer_release || now - *app.agents.last_pointer_release >= kClickGap;
                        },
                    },
                    wait.kind);
}

// [SECTION] Answers

void finish_drive_job(DriveJob& job, const std::expected<void, std::string>& outcome) {
  if (!job.reply) return;
  OneshotSender<mcp::ToolReply> reply = std::move(*job.reply);
  job.reply.reset();
  if (outcome) {
    Json answer = Json::object();
    answer["done"] = true;
    answer["frames"] = job.frames;
    answer["notes"] = job.notes;
    reply.send(std::vector<mcp::ToolContent>{mcp::ToolText{dump_pretty(answer)}});
    return;
  }
  if (job.notes.empty()) {
    reply.send(std::unexpected(outcome.error()));
    return;
  }
  reply.send(std::unexpected(fmt::format("{} (so far: {})", outcome.error(), fmt::join(job.notes, "; "))));
}

// [SECTION] Advance

void advance_drive_jobs(App& app) {
  // a widget reserved for the user refused this frame's input: the job that gave it fails
  if (std::optional<std::string> refused = gui::take_user_only_refusal(); refused && !app.agents.drive_jobs.empty()) {
    DriveJob job = std::move(app.agents.drive_jobs.front());
    app.agents.drive_jobs.pop_front();
    finish_drive_job(job, std::unexpected(std::move(*refused)));
    repaint(app);
    return;
  }
  if (app.agents.drive_jobs.empty()) return;
  const DriveInstant now = monotonic_now(app);
  ++app.agents.drive_jobs.front().frames;
  uint32_t budget = kDriveStepBudget;
  while (!app.agents.drive_jobs.empty()) {
    DriveJob job = std::move(app.agents.drive_jobs.front());
    app.agents.drive_jobs.pop_front();
    // the same job goes on with its next step until it waits, fails or ends
    for (;;) {
      if (budget == 0) {
        app.agents.drive_jobs.push_front(std::move(job));
        repaint(app);
        return;
      }
      if (job.steps.empty()) {
        if (job.settle_frames > 0) {
          // one more frame shows the effect of the last input before the answer
          --job.settle_frames;
          app.agents.drive_jobs.push_front(std::move(job));
        } else {
          // one finished job per frame: the next starts on a frame of its own
          finish_drive_job(job, {});
        }
        repaint(app);
        return;
      }
      --budget;
      DriveStep step = std::move(job.steps.front());
      job.steps.pop_front();
      const StepEnd end = run_step(app, job, std::move(step), now);
      if (end == StepEnd::Next) continue;
      if (end == StepEnd::Stop) {
        app.agents.drive_jobs.push_front(std::move(job));
        return;
      }
      break;  // dropped: the next job starts in this frame
    }
  }
}

void flush_drive_jobs_minimized(App& app) {
  std::deque<DriveJob> jobs = std::move(app.agents.drive_jobs);
  app.agents.drive_jobs.clear();
  for (DriveJob& job : jobs) {
    // input cannot reach a window that draws nothing, and a deferred action is the click or
    // the setting that follows: answering those as done would claim what never happened
    if (holds_input_or_call(job)) finish_drive_job(job, std::unexpected(std::string(kMinimizedDriveRefusal)));
    else finish_drive_job(job, {});
  }
}

}  // namespace tvl::app::agent
