// The status line's records: the status message every subsystem writes (and the log repeats),
// the task run and the outcome it turns into. The timing over the App, the line's texts and
// the status row at the bottom of the main window are app/base/status_row.h's.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::app {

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

// What an operation ends with: the status message it has to show, or none when it has nothing to
// say. The operation returns it; its caller (a panel or an agent tool) shows it or answers with it.
using Outcome = std::optional<StatusMessage>;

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

// "0.4s" below one second, "59s" below a minute (rounded), else "1m 1s"; computed in f32.
std::string format_elapsed(uint64_t seconds, uint32_t nanos);

}  // namespace tvl::app
