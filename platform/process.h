// Child processes on Linux: started from an argument vector (never through a shell) into a
// process group of their own, standard input from /dev/null, optional output pipes and
// additions to the inherited environment; polled or waited for, and stopped as a whole group
// so that nothing they started outlives them. A child also ends when its parent does: it gets
// SIGKILL when the thread that started it ends (by a crash or SIGKILL too), and a program that
// calls stop_children_on_termination_signals sends SIGTERM to the running children's groups
// before it exits on SIGTERM or SIGINT.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tvl::platform {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  // The descriptor, or -1.
  int get() const { return fd_; }
  // Gives up ownership and returns the descriptor.
  int release();
  // Closes the descriptor (if any).
  void reset();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// One environment entry added to the inherited environment; it replaces an inherited entry
// of the same name.
struct EnvVar {
  std::string name;
  std::string value;
};

// What to start.
struct ProcessCommand {
  std::filesystem::path program;  // run as given: no PATH search, a relative path is relative to the working folder
  std::vector<std::string> args;  // the arguments after the program name, passed byte for byte
  std::vector<EnvVar> env;        // additions to the inherited environment, later ones win
};

// How a process ended.
struct ExitStatus {
  bool signaled = false;  // ended by a signal instead of exiting
  int code = 0;           // the exit code, or the signal number when `signaled`

  bool success() const { return !signaled && code == 0; }
  bool operator==(const ExitStatus&) const = default;
};

// "exit code: 2"; a code with the top bit set as "exit code: 0xc0000005"; "signal: 9 (SIGKILL)".
std::string exit_status_text(ExitStatus status);

// A started child and the leader of its own process group. Destroying a child that is still
// running stops its group; an ended child is reaped, so no zombie is left behind. The child
// gets SIGKILL when the thread that started it ends: start it on a thread that waits for it
// (as run_captured does), never on one that ends before the child should.
class ChildProcess {
 public:
  // Where the child's standard output and standard error go.
  enum class Output {
    Inherit,  // the parent's
    Pipe,     // one new pipe each, read through take_stdout / take_stderr
    Null,     // /dev/null
  };

  // Starts `command` with standard input from /dev/null. The error is the reason the start
  // failed (the program is missing or not executable, an argument holds a NUL byte, ...).
  // Until it is reaped, the child's group is among those stop_children_on_termination_signals
  // stops.
  static std::expected<ChildProcess, std::error_code> spawn(const ProcessCommand& command, Output output);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // The child's process id, which is also its process group id.
  pid_t pid() const { return pid_; }
  // The read end of the standard output pipe (Output::Pipe), handed over once.
  UniqueFd take_stdout() { return std::move(stdout_); }
  // The read end of the standard error pipe (Output::Pipe), handed over once.
  UniqueFd take_stderr() { return std::move(stderr_); }

  // The exit status when the child has ended, nullopt while it runs; never blocks. The
  // child stays unreaped until destruction, so its group id cannot be reused meanwhile.
  std::expected<std::optional<ExitStatus>, std::error_code> poll_exit();
  // Blocks until the child has ended.
  std::expected<ExitStatus, std::error_code> wait();
  // Sends SIGKILL to every process of the child's group (errors are ignored: the group may
  // be empty but for the ended leader).
  void kill_group();

 private:
  ChildProcess(pid_t pid, UniqueFd out, UniqueFd err) : pid_(pid), stdout_(std::move(out)), stderr_(std::move(err)) {}
  void reap();

  pid_t pid_ = -1;
  std::optional<ExitStatus> exit_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// The result of a run whose output was collected.
struct CapturedOutput {
  ExitStatus status;
  std::string out;  // standard output, raw bytes
  std::string err;  // standard error, raw bytes
};

// Why a captured run has no exit status.
struct RunFailure {
  enum class Stage {
    Start,     // the process or one of its reader threads could not be started
    Wait,      // asking for the exit status failed
    TimedOut,  // the time limit passed; the process group was killed
  };
  Stage stage;
  std::error_code error;  // std::errc::timed_out for TimedOut
};

// Runs `command` with standard input from /dev/null and both outputs drained by two reader
// threads, so that neither pipe fills up while the other is read. The run owns the process
// group: once the program has ended, whatever it left running in its group is killed so the
// pipes close. After `time_limit` the group is killed and the run fails with TimedOut.
std::expected<CapturedOutput, RunFailure> run_captured(const ProcessCommand& command,
                                                       std::chrono::milliseconds time_limit);

// Makes SIGTERM and SIGINT end this process with exit status 128 + the signal number, after
// sending SIGTERM to the process group of every child that has not been reaped yet. For
// command-line programs, called once at start; the error is sigaction's.
std::expected<void, std::error_code> stop_children_on_termination_signals();

}  // namespace tvl::platform
