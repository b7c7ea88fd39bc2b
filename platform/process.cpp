// Child processes on Linux through posix_spawn: a new process group per child, output pipes
// drained by reader threads, exit polling with waitid(WNOWAIT) so the group id stays reserved
// until the group has been killed.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <future>
#include <thread>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace tvl::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Output polling starts fast so short runs return at once, then settles at the interval a
// long run is watched with.
constexpr std::chrono::milliseconds kFirstPollInterval{1};
constexpr std::chrono::milliseconds kPollInterval{100};
// Longer limits are treated as this one, so deadlines never overflow the clock.
constexpr std::chrono::milliseconds kLongestTimeLimit = std::chrono::hours(24 * 365);
constexpr size_t kReadChunk = 64 * 1024;
// How long output may still arrive after the program ended, however close to its limit. Only a
// process that left the group on purpose can hold a pipe open that long.
constexpr std::chrono::seconds kReaderGrace{2};

std::error_code errno_code(int error_number) { return {error_number, std::system_category()}; }

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The inherited environment with the additions applied, as NAME=value entries.
std::vector<std::string> child_environment(const std::vector<EnvVar>& additions) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  for (const EnvVar& var : additions) {
    const std::string prefix = var.name + "=";
    std::erase_if(entries, [&](const std::string& e) { return e.starts_with(prefix); });
    entries.push_back(prefix + var.value);
  }
  return entries;
}

// Null-terminated pointer array over `strings` (which must outlive it).
std::vector<char*> c_array(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes() { posix_spawnattr_init(&attr); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

std::expected<std::pair<UniqueFd, UniqueFd>, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads `fd` to its end on a detached thread. A read error ends the read keeping what was
// read; a thread that fails otherwise delivers nothing.
std::expected<std::future<std::string>, std::error_code> start_reader(UniqueFd fd) {
  try {
    std::promise<std::string> promise;
    std::future<std::string> bytes = promise.get_future();
    std::thread([fd = std::move(fd), promise = std::move(promise)]() mutable {
      std::string read_so_far;
      try {
        std::string chunk(kReadChunk, '\0');
        while (true) {
          const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
          if (n > 0) {
            read_so_far.append(chunk.data(), static_cast<size_t>(n));
          } else if (n < 0 && errno == EINTR) {
            continue;
          } else {
            break;
          }
        }
      } catch (...) {
        read_so_far.clear();
      }
      promise.set_value(std::move(read_so_far));
    }).detach();
    return bytes;
  } catch (const std::system_error& e) {
    return std::unexpected(e.code());
  } catch (...) {
    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
}

}  // namespace

// [SECTION] UniqueFd

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// [SECTION] Exit status

std::string exit_status_text(ExitStatus status) {
  if (status.signaled) {
    const char* name = ::sigabbrev_np(status.code);
    return name ? fmt::format("signal: {} (SIG{})", status.code, name) : fmt::format("signal: {}", status.code);
  }
  if (status.code < 0) return fmt::format("exit code: 0x{:08x}", static_cast<uint32_t>(status.code));
  return fmt::format("exit code: {}", status.code);
}

// [SECTION] ChildProcess

std::expected<ChildProcess, std::error_code> ChildProcess::spawn(const ProcessCommand& command, Output output) {
  // A NUL byte would silently cut an argument short: refuse instead of passing something else.
  if (holds_nul(command.program.native()) ||
      std::ranges::any_of(command.args, holds_nul) ||
      std::ranges::any_of(command.env, [](const EnvVar& v) {
        return v.name.empty() || v.name.find('=') != std::string::npos || holds_nul(v.name) || holds_nul(v.value);
      }))
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));

  std::vector<std::string> argv_strings;
  argv_strings.reserve(command.args.size() + 1);
  argv_strings.push_back(command.program.native());
  argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv = c_array(argv_strings);
  std::vector<std::string> env_strings = child_environment(command.env);
  std::vector<char*> envp = c_array(env_strings);

  // standard streams
  SpawnActions actions;
  UniqueFd out_read, out_write, err_read, err_write;
  posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output == Output::Pipe) {
    auto out_pipe = make_pipe();
    if (!out_pipe) return std::unexpected(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe) return std::unexpected(err_pipe.error());
    out_read = std::move(out_pipe->first);
    out_write = std::move(out_pipe->second);
    err_read = std::move(err_pipe->first);
    err_write = std::move(err_pipe->second);
    // dup2 clears close-on-exec on the copies, so only the child's 1 and 2 stay open.
    posix_spawn_file_actions_adddup2(&actions.actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions.actions, err_write.get(), STDERR_FILENO);
  } else if (output == Output::Null) {
    posix_spawn_file_actions_addopen(&actions.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }

  // own process group, default signal dispositions, nothing blocked
  SpawnAttributes attributes;
  sigset_t no_signals, all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  posix_spawnattr_setflags(&attributes.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes.attr, 0);
  posix_spawnattr_setsigmask(&attributes.attr, &no_signals);
  posix_spawnattr_setsigdefault(&attributes.attr, &all_signals);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, command.program.c_str(), &actions.actions, &attributes.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(errno_code(rc));
  return ChildProcess(pid, std::move(out_read), std::move(err_read));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exit_(other.exit_),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    reap();
    pid_ = std::exchange(other.pid_, -1);
    exit_ = other.exit_;
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { reap(); }

void ChildProcess::reap() {
  if (pid_ <= 0) return;
  if (!exit_) {
    auto polled = poll_exit();
    if (!polled || !*polled) kill_group();
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::expected<std::optional<ExitStatus>, std::error_code> ChildProcess::poll_exit() {
  if (exit_) return exit_;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(errno_code(errno));
  }
  if (info.si_pid == 0) return std::nullopt;
  exit_ = ExitStatus{info.si_code != CLD_EXITED, info.si_status};
  return exit_;
}

std::expected<ExitStatus, std::error_code> ChildProcess::wait() {
  if (exit_) return *exit_;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(errno_code(errno));
  }
  exit_ = ExitStatus{info.si_code != CLD_EXITED, info.si_status};
  return *exit_;
}

void ChildProcess::kill_group() {
  // The leader is not reaped before destruction, so its id still names this group.
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

// [SECTION] Captured runs

std::expected<CapturedOutput, RunFailure> run_captured(const ProcessCommand& command,
                                                       std::chrono::milliseconds time_limit) {
  auto child = ChildProcess::spawn(command, ChildProcess::Output::Pipe);
  if (!child) return std::unexpected(RunFailure{RunFailure::Stage::Start, child.error()});

  // Both pipes must have a reader before anything waits, or a full pipe stalls the child.
  // Without one the child is stopped; a reader already started ends when the pipes close.
  auto out = start_reader(child->take_stdout());
  if (!out) {
    child->kill_group();
    return std::unexpected(RunFailure{RunFailure::Stage::Start, out.error()});
  }
  auto err = start_reader(child->take_stderr());
  if (!err) {
    child->kill_group();
    return std::unexpected(RunFailure{RunFailure::Stage::Start, err.error()});
  }

  const Clock::time_point deadline = Clock::now() + std::clamp(time_limit, std::chrono::milliseconds(0), kLongestTimeLimit);
  const auto timed_out = [&] {
    child->kill_group();
    (void)child->wait();
    return std::unexpected(RunFailure{RunFailure::Stage::TimedOut, std::make_error_code(std::errc::timed_out)});
  };

  // wait for the exit, polling
  std::chrono::milliseconds interval = kFirstPollInterval;
  ExitStatus status;
  while (true) {
    auto polled = child->poll_exit();
    if (!polled) {
      child->kill_group();
      return std::unexpected(RunFailure{RunFailure::Stage::Wait, polled.error()});
    }
    if (*polled) {
      status = **polled;
      break;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return timed_out();
    std::this_thread::sleep_for(std::min<Clock::duration>(interval, deadline - now));
    interval = std::min(interval * 2, kPollInterval);
  }

  // Whatever the program left running in its group would hold the pipes open. With the group
  // gone the pipes close at once; a program that ended right at the limit still gets its output.
  child->kill_group();
  const Clock::time_point readers_due = std::max(deadline, Clock::now() + kReaderGrace);
  if (out->wait_until(readers_due) != std::future_status::ready ||
      err->wait_until(readers_due) != std::future_status::ready)
    return timed_out();
  return CapturedOutput{status, out->get(), err->get()};
}

}  // namespace tvl::platform
