// Child processes on Linux through a vfork-style clone and execve: a new process group per child,
// the parent-death signal set between the two (posix_spawn cannot set it), output pipes drained by
// reader threads, exit polling with waitid(WNOWAIT) so the group id stays reserved until the
// group has been killed.
#include "platform/process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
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

// `fd` moved to a number above the standard streams (close-on-exec), so that setting up a
// child's 0, 1 and 2 never overwrites a descriptor still to be copied.
std::expected<UniqueFd, std::error_code> above_standard_streams(UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return std::unexpected(errno_code(errno));
  return UniqueFd(moved);
}

// A close-on-exec pipe: read end, write end.
std::expected<std::pair<UniqueFd, UniqueFd>, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
  auto read_end = above_standard_streams(UniqueFd(fds[0]));
  auto write_end = above_standard_streams(UniqueFd(fds[1]));
  if (!read_end) return std::unexpected(read_end.error());
  if (!write_end) return std::unexpected(write_end.error());
  return std::pair{std::move(*read_end), std::move(*write_end)};
}

// [SECTION] Running groups

// The process groups of the children not yet reaped, read by the termination handler: a fixed
// table of lock-free slots (0: free), as a signal handler may neither lock nor allocate. A
// child that finds the table full is left out of it; its parent-death signal still ends it.
constexpr size_t kTrackedGroups = 64;
std::array<std::atomic<pid_t>, kTrackedGroups> g_running_groups{};
static_assert(std::atomic<pid_t>::is_always_lock_free);

void track_group(pid_t group) {
  for (std::atomic<pid_t>& slot : g_running_groups) {
    pid_t free_slot = 0;
    if (slot.compare_exchange_strong(free_slot, group)) return;
  }
}

void untrack_group(pid_t group) {
  for (std::atomic<pid_t>& slot : g_running_groups) {
    pid_t tracked = group;
    if (slot.compare_exchange_strong(tracked, 0)) return;
  }
}

void stop_children_and_exit(int signal_number) {
  for (const std::atomic<pid_t>& slot : g_running_groups)
    if (const pid_t group = slot.load(); group > 0) ::kill(-group, SIGTERM);
  ::_exit(128 + signal_number);
}

// [SECTION] Starting a child

// Everything the child does between fork and exec, prepared before the fork: after it only
// async-signal-safe calls may run, as another thread of the parent may hold a lock (malloc's
// among them) that the child inherits held. The child shares the parent's memory until exec, so
// it writes nothing but its own stack.
struct ChildSetup {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  pid_t parent = 0;          // the parent's process id, read before the fork
  int stdin_fd = -1;         // /dev/null
  int stdout_fd = -1;        // -1: the parent's
  int stderr_fd = -1;        // -1: the parent's
  int report_fd = -1;        // close-on-exec pipe: the errno of a failed start, nothing on exec
  int open_max = 0;          // the descriptor limit, for closing one by one where close_range is missing
};

// Closes the descriptors first..last (below open_max); close_range where the kernel has it.
void close_descriptors(unsigned first, unsigned last, int open_max) {
  if (first > last) return;
  if (::close_range(first, last, 0) == 0) return;
  for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(open_max); ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void report_start_failure(int report_fd, int error_number) {
  const char* bytes = reinterpret_cast<const char*>(&error_number);
  for (size_t done = 0; done < sizeof error_number;) {
    const ssize_t n = ::write(report_fd, bytes + done, sizeof error_number - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  ::_exit(127);
}

// The child side of the fork. Every signal is blocked on entry (the parent blocked them
// around the fork), so no handler of the parent runs here.
[[noreturn]] void run_child(const ChildSetup& setup) {
  // default signal dispositions (SIGKILL, SIGSTOP and the C library's own signals refuse)
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::sigaction(signal_number, &default_action, nullptr);

  // own process group (the parent sets it too, whichever runs first)
  if (::setpgid(0, 0) != 0) report_start_failure(setup.report_fd, errno);

  // End with the parent: SIGKILL when the thread that forked ends. A parent that died before
  // this line would never send it, so its death is checked after.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_start_failure(setup.report_fd, errno);
  if (::getppid() != setup.parent) ::_exit(127);

  // standard streams; every source lies above 2, and dup2 clears close-on-exec on the copy
  if (::dup2(setup.stdin_fd, STDIN_FILENO) < 0) report_start_failure(setup.report_fd, errno);
  if (setup.stdout_fd >= 0 && ::dup2(setup.stdout_fd, STDOUT_FILENO) < 0) report_start_failure(setup.report_fd, errno);
  if (setup.stderr_fd >= 0 && ::dup2(setup.stderr_fd, STDERR_FILENO) < 0) report_start_failure(setup.report_fd, errno);

  // Nothing else passes to the program: a descriptor another thread opened without
  // close-on-exec (a library's socket, a file) is closed here. The report pipe stays open
  // until exec closes it.
  const auto report = static_cast<unsigned>(setup.report_fd);
  close_descriptors(3, report - 1, setup.open_max);
  close_descriptors(report + 1, ~0U, setup.open_max);

  // nothing blocked in the program
  sigset_t no_signals;
  sigemptyset(&no_signals);
  ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
  ::execve(setup.program, setup.argv, setup.envp);
  report_start_failure(setup.report_fd, errno);
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the child is a fork: the instrumented frames of run_child would leave
// their poisoned shadow behind on a stack shared with the parent.
pid_t start_child(ChildSetup& setup) {
  const pid_t pid = ::fork();
  if (pid == 0) run_child(setup);
  return pid;
}
#else
// The entry of the cloned child (the clone's function type returns int; run_child never returns).
int child_entry(void* setup) { run_child(*static_cast<const ChildSetup*>(setup)); }

// The child's own stack while it shares the parent's memory: run_child and the C library's
// system call wrappers need well under a page of it.
constexpr size_t kChildStackSize = 64 * 1024;

// Starts the child sharing this process's memory, this thread waiting until it has run exec (as
// vfork does): a fork would copy the page tables of a large parent and make each page the parent
// writes afterwards a copy, more work than a short tool's whole run. The child writes nothing but
// its own stack. Returns the child's id, or -1 with errno set.
pid_t start_child(ChildSetup& setup) {
  void* stack = ::mmap(nullptr, kChildStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  const pid_t pid = ::clone(child_entry, static_cast<char*>(stack) + kChildStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD,
                            &setup);
  const int error = errno;
  ::munmap(stack, kChildStackSize);
  errno = error;
  return pid;
}
#endif

// The errno the child reported through `report`, or 0 once exec closed it.
int read_start_report(const UniqueFd& report) {
  int error_number = 0;
  char* bytes = reinterpret_cast<char*>(&error_number);
  size_t got = 0;
  while (got < sizeof error_number) {
    const ssize_t n = ::read(report.get(), bytes + got, sizeof error_number - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // A child that died before writing it all still did not start.
  if (got == 0) return 0;
  return got == sizeof error_number && error_number != 0 ? error_number : ECHILD;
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
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return std::unexpected(errno_code(errno));
  auto null_device = above_standard_streams(UniqueFd(null_fd));
  if (!null_device) return std::unexpected(null_device.error());
  ChildSetup setup;
  setup.program = command.program.c_str();
  setup.argv = argv.data();
  setup.envp = envp.data();
  setup.parent = ::getpid();
  setup.stdin_fd = null_device->get();
  UniqueFd out_read, out_write, err_read, err_write;
  if (output == Output::Pipe) {
    auto out_pipe = make_pipe();
    if (!out_pipe) return std::unexpected(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe) return std::unexpected(err_pipe.error());
    out_read = std::move(out_pipe->first);
    out_write = std::move(out_pipe->second);
    err_read = std::move(err_pipe->first);
    err_write = std::move(err_pipe->second);
    setup.stdout_fd = out_write.get();
    setup.stderr_fd = err_write.get();
  } else if (output == Output::Null) {
    setup.stdout_fd = null_device->get();
    setup.stderr_fd = null_device->get();
  }
  auto report_pipe = make_pipe();
  if (!report_pipe) return std::unexpected(report_pipe.error());
  auto& [report_read, report_write] = *report_pipe;
  setup.report_fd = report_write.get();
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  setup.open_max = open_max > 0 && open_max < (1L << 20) ? static_cast<int>(open_max) : (1 << 20);

  // Every signal stays blocked across the fork: the child must not run a handler of the
  // parent's, and a termination handler of the parent must already see the child's group.
  sigset_t all_signals, parent_mask;
  sigfillset(&all_signals);
  ::pthread_sigmask(SIG_SETMASK, &all_signals, &parent_mask);
  const pid_t pid = start_child(setup);
  const int fork_error = errno;
  if (pid > 0) {
    // the group exists at once, whichever of parent and child comes first
    ::setpgid(pid, pid);
    track_group(pid);
  }
  ::pthread_sigmask(SIG_SETMASK, &parent_mask, nullptr);
  if (pid < 0) return std::unexpected(errno_code(fork_error));

  // exec closes the report pipe; a failed start writes its errno first
  report_write.reset();
  const int start_error = read_start_report(report_read);
  if (start_error != 0) {
    untrack_group(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(errno_code(start_error));
  }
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
  // Untracked before the reap: the group id stays this child's until waitpid frees it.
  untrack_group(pid_);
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

// [SECTION] Termination signals

std::expected<void, std::error_code> stop_children_on_termination_signals() {
  struct sigaction action {};
  action.sa_handler = stop_children_and_exit;
  sigfillset(&action.sa_mask);
  for (int signal_number : {SIGTERM, SIGINT})
    if (::sigaction(signal_number, &action, nullptr) != 0) return std::unexpected(errno_code(errno));
  return {};
}

}  // namespace tvl::platform
