// The agents' input steps handed to the windows before their frames.
#include "app/base/drive_input.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <variant>

#include "app/model/agent/drive.h"
#include "app/base/app.h"

namespace tvl::app {

std::optional<WindowInputStep> take_window_input_step(App& app, gui::ViewportId viewport) {
  if (app.agents.drive_jobs.empty()) return std::nullopt;
  agent::DriveJob& job = app.agents.drive_jobs.front();
  if (job.steps.empty()) return std::nullopt;
  auto* input = std::get_if<agent::DriveStep::Input>(&job.steps.front().kind);
  if (input == nullptr || input->viewport != viewport) return std::nullopt;
  WindowInputStep step{std::move(input->events), input->focus};
  job.steps.pop_front();
  // the click gap of the next click counts from here
  if (std::ranges::any_of(step.events, gui::is_pointer_release)) app.agents.last_pointer_release = monotonic_now(app);
  // the job's following steps run at the end of the frame that reads this input
  if (app.main_window.ctx) app.main_window.ctx->request_repaint();
  return step;
}

std::vector<gui::InputEvent> window_input_events(WindowInputStep step) {
  if (step.focus == 0) return std::move(step.events);
  std::vector<gui::InputEvent> events;
  events.reserve(step.events.size() + 1);
  events.emplace_back(gui::AccessRequest{.widget = step.focus, .action = gui::AccessAction::Focus});
  std::ranges::move(step.events, std::back_inserter(events));
  return events;
}

bool deliver_window_input(App& app, gui::ViewportId viewport) {
  std::optional<WindowInputStep> step = take_window_input_step(app, viewport);
  if (!step) return false;
  // without a host nothing draws: the step is spent as a window would have spent it
  if (app.main_window.ctx) app.main_window.ctx->queue_input(viewport, window_input_events(std::move(*step)));
  return true;
}

bool deliver_main_window_input(App& app) {
  if (deliver_window_input(app, gui::kRootViewport)) return true;
  if (!app.main_window.ctx || !app.main_window.ctx->embed_windows() || app.agents.drive_jobs.empty()) return false;
  const agent::DriveJob& job = app.agents.drive_jobs.front();
  if (job.steps.empty()) return false;
  const auto* input = std::get_if<agent::DriveStep::Input>(&job.steps.front().kind);
  if (input == nullptr) return false;
  return deliver_window_input(app, input->viewport);
}

bool deliver_secondary_window_input(App& app, gui::ViewportId viewport) {
  if (app.main_window.ctx && app.main_window.ctx->embed_windows()) return false;
  return deliver_window_input(app, viewport);
}

}  // namespace tvl::app
