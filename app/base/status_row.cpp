// The task timing over the App, the status line's texts and the status row.
//
// [SECTION] Task timing
// [SECTION] Status line
#include "app/base/status_row.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/base/app.h"
#include "app/base/status.h"
#include "core/base/log.h"
#include "gui/activity_indicator.h"
#include "gui/palette.h"
#include "gui/ui.h"

namespace tvl::app {

namespace {

// Space between the status text and the version label, in points.
constexpr float kRowGap = 12.0f;
// The main text keeps at least this width when the timing text is long, in points.
constexpr float kMinMainTextWidth = 40.0f;

}  // namespace

// [SECTION] Task timing

void track_task_status(App& app) { track_task_status_at(app, TaskClock::now()); }

void show_outcome(App& app, Outcome outcome) {
  if (outcome) app.tasks.status = std::move(*outcome);
}

Outcome last_told(Outcome earlier, Outcome later) { return later ? std::move(later) : std::move(earlier); }

void track_task_status_at(App& app, TaskClock::time_point now) {
  if (app.tasks.busy) {
    if (!app.tasks.task_run) app.tasks.task_run = TaskRun{now, app.tasks.status.kind, app.tasks.status.text};
    return;
  }
  if (!app.tasks.task_run) return;
  TaskRun run = std::move(*app.tasks.task_run);
  app.tasks.task_run.reset();
  // A task that left the status as it found it has no outcome of its own.
  if (app.tasks.status.kind == run.status_kind && app.tasks.status.text == run.status_text) return;
  const auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(now - run.started, TaskClock::duration{}));
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(span);
  app.tasks.last_outcome = TaskOutcome{
      .failed = app.tasks.status.kind == StatusKind::Error,
      .message = app.tasks.status.text,
      .elapsed = {static_cast<uint64_t>(whole.count()), static_cast<uint32_t>((span - whole).count())},
  };
}

// [SECTION] Status line

StatusLine status_line_text(const App& app) {
  const gui::Palette p = gui::palette();
  if (app.tasks.busy) return {gui::StyledText{fmt::format("> {}", *app.tasks.busy), std::nullopt, p.cyan}, std::nullopt};
  const bool error = app.tasks.status.kind == StatusKind::Error;
  StatusLine line{gui::StyledText{fmt::format("{} {}", error ? "!" : ">", app.tasks.status.text), std::nullopt,
                                  error ? p.error : p.text},
                  std::nullopt};
  line.timing = task_timing_text(app, app.tasks.status);
  return line;
}

std::optional<gui::StyledText> task_timing_text(const App& app, const StatusMessage& message) {
  const std::optional<TaskOutcome>& outcome = app.tasks.last_outcome;
  if (!outcome || outcome->failed != (message.kind == StatusKind::Error) || outcome->message != message.text)
    return std::nullopt;
  return gui::StyledText{fmt::format("({} {})", outcome->failed ? "Failed after" : "Completed in",
                                     format_elapsed(outcome->elapsed.seconds, outcome->elapsed.nanos)),
                         std::nullopt, gui::palette().text_secondary};
}

void show_status_panel(App& app, const StatusRowBadge& badge) { show_status_row(app, badge); }

void show_status_row(App& app, const StatusRowBadge& badge) {
  const gui::Palette p = gui::palette();
  const gui::StyledText version{std::string(kVersionLabel), std::nullopt, p.text_secondary};
  const float version_width = ImGui::CalcTextSize(version.text.c_str()).x;
  const float row_width = gui::available_width();
  const float row_height =
      std::max(ImGui::GetTextLineHeight(), gui::activity_indicator_size(ImGui::GetTextLineHeight()).y);
  const ImVec2 start = ImGui::GetCursorPos();

  // The version label stands at the right edge, the badge left of it; the status text fills
  // the room left of them.
  const float badge_width = badge.width && badge.draw ? badge.width(app) : 0.0f;
  const float text_room = std::max(row_width - version_width - badge_width - kRowGap, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  if (ImGui::BeginChild("status_text", ImVec2(std::max(text_room, 1.0f), row_height), false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                            ImGuiWindowFlags_NoScrollWithMouse)) {
    show_status_text(app);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();

  const float text_y = start.y + (row_height - ImGui::GetTextLineHeight()) * 0.5f;
  if (badge_width > 0.0f) {
    ImGui::SetCursorPos(ImVec2(start.x + row_width - version_width - badge_width, text_y));
    badge.draw(app);
  }
  ImGui::SetCursorPos(ImVec2(start.x + row_width - version_width, text_y));
  gui::label(version);
}

void show_status_text(App& app) {
  const StatusLine line = status_line_text(app);
  const float row_height = ImGui::GetContentRegionAvail().y;
  const float text_y = std::max((row_height - ImGui::GetTextLineHeight()) * 0.5f, 0.0f);
  if (app.tasks.busy) {
    gui::activity_indicator();
    ImGui::SameLine();
  }
  float timing_width = 0.0f;
  if (line.timing) timing_width = ImGui::CalcTextSize(line.timing->text.c_str()).x + ImGui::GetStyle().ItemSpacing.x;
  const float main_width = std::max(gui::available_width() - timing_width, kMinMainTextWidth);
  ImGui::SetCursorPosY(text_y);
  // a progress text or result keeps its end (the file, the outcome): its middle goes first
  gui::truncated_label(line.main, main_width, gui::Cut::Middle);
  if (line.timing) {
    ImGui::SameLine();
    ImGui::SetCursorPosY(text_y);
    gui::label(*line.timing);
  }
}

}  // namespace tvl::app
