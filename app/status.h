// The status line: the status message every subsystem writes (and the log repeats), the
// task timing that turns the end of a busy task into its outcome, the line's texts and the
// status row at the bottom of the main window.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gui/controls.h"

namespace tvl::app {

struct App;

// Log target of the application state and its status messages.
inline constexpr std::string_view kAppLogTarget = "tavrel::app";

// The version label of the status row.
inline constexpr std::string_view kVersionLabel = "v0.2.0 [Preview Build]";

enum class StatusKind : uint8_t { Info, Error };

// The status line's message; setting a new one replaces the old one whole.
struct StatusMessage {
  StatusKind kind = StatusKind::Info;
  std::string text;

  bool operator==(const StatusMessage&) const = default;
};

// An info message holding `text`; logs it at info level (target tavrel::app).
StatusMessage status_info_owned(std::string&& text);
// The same with a copy of `text`.
StatusMessage status_info(std::string_view text);
// An error message holding a copy of `text`; logs it at error level (target tavrel::app).
StatusMessage status_error(std::string_view text);

using TaskClock = std::chrono::steady_clock;

// The busy task as the frame last saw it: when it was first seen and the status then.
struct TaskRun {
  TaskClock::time_point started;
  StatusKind status_kind = StatusKind::Info;
  std::string status_text;
};

// How long a task took: whole seconds and nanoseconds.
struct Elapsed {
  uint64_t seconds = 0;
  uint32_t nanos = 0;

  bool operator==(const Elapsed&) const = default;
};

// The last finished task: whether it ended with an error status, that status's text and
// how long it ran.
struct TaskOutcome {
  bool failed = false;
  std::string message;
  Elapsed elapsed;

  bool operator==(const TaskOutcome&) const = default;
};

// Once per frame right after the job pump: starts the TaskRun when `busy` appeared, and when
// `busy` ended turns the run into `last_outcome` (unless the status is still the one the run
// started with).
void track_task_status(App& app);
// The same at a given instant (tests).
void track_task_status_at(App& app, TaskClock::time_point now);

// "0.4s" below one second, "59s" below a minute (rounded), else "1m 1s"; computed in f32.
std::string format_elapsed(uint64_t seconds, uint32_t nanos);

// What the status line shows: the main text and, for the message that ended the last task,
// its timing text.
struct StatusLine {
  gui::StyledText main;
  std::optional<gui::StyledText> timing;
};

// "> busy text" in cyan while busy; else "! error" in the error colour or "> info" in the
// text colour, with "(Completed in 3s)" / "(Failed after 3s)" in the secondary colour while
// the status is the message the last task ended with.
StatusLine status_line_text(const App& app);

// The status panel's content: the status row laid out from the right edge.
void show_status_panel(App& app);
// The row: the version label at the right edge, then (left of it) the status text filling
// the rest of the row from the left.
void show_status_row(App& app);
// The left part of the row: the activity indicator while busy, the main text cut to the
// room the timing text leaves (at least 40 points), then the timing text.
void show_status_text(App& app);

}  // namespace tvl::app
