/*
 * Runs real child processes through run_captured and ChildProcess, using a fake command-line
 * program whose @-arguments make it print, sleep, exit, raise a signal or start a child of its
 * own. Tests of captured runs compare the output, the exit status or the stage at which the run
 * failed. Tests that hold a ChildProcess look at its group, descriptors and end. Processes the
 * test has no handle on are followed by pid files: the fake program writes them into the fixture's
 * temporary folder, and the test reads them back before asking whether the pid is gone.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "testkit/fake_cli/fake_cli.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/temp_folder.h"

namespace tvl::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::fake_cli_path;
using testkit::process_gone;
using testkit::read_pid_file;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so a missing helper is reported by its path
    // and not as a puzzling start error.
    ASSERT_TRUE(fs::is_regular_file(fake_cli_path())) << fake_cli_path();
  }

  static ProcessCommand fake(std::vector<std::string> args, std::vector<EnvVar> env = {}) {
    return ProcessCommand{fake_cli_path(), std::move(args), std::move(env)};
  }
  static CapturedOutput run_ok(const ProcessCommand& command) {
    // A failed run is recorded as a non-fatal failure and becomes a default CapturedOutput, so
    // callers can compare fields without checking for a result first.
    auto run = run_captured(command, 60s);
    EXPECT_TRUE(run.has_value()) << (run ? "" : run.error().error.message());
    return run ? *run : CapturedOutput{};
  }

  // Must stay declared before dir_: members are initialised in declaration order, and dir_ takes
  // its path from this one.
  const testkit::TempFolder folder_;
  const fs::path dir_ = folder_.path();
};

TEST_F(ProcessTest, ArgumentsArriveByteForByte) {
  // No shell sees them: spaces, quotes, globs, variables and invalid UTF-8 stay as they are.
  const std::vector<std::string> args = {"@args", "C:\\Program Files\\game dir", "say \"hi\" it's", "", "$HOME",
                                         "*", "a;b|c", "\xff\xfe raw"};
  // The fake program echoes its "@args" word too, so the loop covers the whole list. The empty
  // argument must show up as a bare "arg:" line; dropping it would shorten the output.
  std::string expected;
  for (const std::string& arg : args) expected += "arg:" + arg + "\n";
  EXPECT_EQ(run_ok(fake(args)).out, expected);
}

TEST_F(ProcessTest, StandardInputIsEmpty) { EXPECT_EQ(run_ok(fake({"@stdin"})).out, "stdin:0\n"); }

TEST_F(ProcessTest, EnvironmentAdditionsOverInherited) {
  testkit::EnvOverride env;
  env.set("TVL_PROCESS_TEST_KEPT", "inherited");
  env.set("TVL_PROCESS_TEST_REPLACED", "old");
  // Null leaves the variable unset, so the last expected line does not depend on the environment
  // the tests were started in.
  env.set("TVL_PROCESS_TEST_ABSENT", nullptr);
  const auto output = run_ok(fake({"@env=TVL_PROCESS_TEST_KEPT", "@env=TVL_PROCESS_TEST_REPLACED",
                                   "@env=TVL_PROCESS_TEST_ADDED", "@env=TVL_PROCESS_TEST_ABSENT"},
                                  {{"TVL_PROCESS_TEST_REPLACED", "first"},
                                   {"TVL_PROCESS_TEST_ADDED", "a b=c"},
                                   {"TVL_PROCESS_TEST_REPLACED", "new"}}));
  // REPLACED is inherited as "old" and added twice, and the last addition wins. In "a b=c" only
  // the first equals sign of the entry separates name from value. Lines follow the order of the
  // @env arguments, not that of the additions.
  EXPECT_EQ(output.out,
            "TVL_PROCESS_TEST_KEPT=inherited\nTVL_PROCESS_TEST_REPLACED=new\n"
            "TVL_PROCESS_TEST_ADDED=a b=c\nTVL_PROCESS_TEST_ABSENT unset\n");
}

TEST_F(ProcessTest, ExitStatusesAndTheirTexts) {
  struct Case {
    std::vector<std::string> args;
    // The flag tells a death by signal (true) from a normal exit (false); the number is then the
    // signal or the exit code.
    ExitStatus status;
    std::string text;
  };
  const Case cases[] = {
      {{"@out=ok"}, {false, 0}, "exit code: 0"},
      {{"@exit=3"}, {false, 3}, "exit code: 3"},
      {{"@exit=255"}, {false, 255}, "exit code: 255"},
      {{"@kill=9"}, {true, 9}, "signal: 9 (SIGKILL)"},
      {{"@kill=15"}, {true, 15}, "signal: 15 (SIGTERM)"},
  };
  for (const Case& c : cases) {
    const auto output = run_ok(fake(c.args));
    EXPECT_EQ(output.status, c.status) << c.text;
    EXPECT_EQ(output.status.success(), c.text == "exit code: 0");
    EXPECT_EQ(exit_status_text(output.status), c.text);
  }
  // The value has its top bit set, so as an int it is -1073741819. The text must show the unsigned
  // hexadecimal form, while 255 above stays decimal.
  EXPECT_EQ(exit_status_text({false, static_cast<int>(0xC0000005u)}), "exit code: 0xc0000005");
}

TEST_F(ProcessTest, BothPipesDrainedWhileTheChildWrites) {
  // Far more than a pipe holds, written alternately: one reader alone would stall the child.
  const auto output = run_ok(fake({"@bulk=2097152", "@out=end"}));
  // The 4 extra bytes are "end" and its newline, printed after the 2 MiB of bulk output. The
  // "xend" check below shows that the last bulk byte is followed directly by them, with nothing
  // lost at the seam.
  EXPECT_EQ(output.out.size(), 2097152u + 4u);
  EXPECT_EQ(output.err.size(), 2097152u);
  EXPECT_TRUE(output.out.ends_with("xend\n"));
}

TEST_F(ProcessTest, StartFailures) {
  struct Case {
    ProcessCommand command;
    std::errc error;
  };
  // The length 9 keeps the zero byte inside the string: 3 + 1 + 5. Passed on as a C string it
  // would arrive as "cut", and the name "A=B" would turn into a variable A with the value "B=x".
  // Both must be refused before anything runs.
  const Case cases[] = {
      {{dir_ / "missing", {}, {}}, std::errc::no_such_file_or_directory},
      {{dir_, {}, {}}, std::errc::permission_denied},
      {{fake_cli_path(), {std::string("cut\0short", 9)}, {}}, std::errc::invalid_argument},
      {{fake_cli_path(), {}, {{"A=B", "x"}}}, std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    auto run = run_captured(c.command, 10s);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().stage, RunFailure::Stage::Start);
    EXPECT_EQ(run.error().error, c.error) << run.error().error.message();
  }
}

TEST_F(ProcessTest, TimeLimitKillsTheWholeGroup) {
  auto run = run_captured(fake({"@child=" + (dir_ / "child").string(), "@pid=" + (dir_ / "self").string(),
                                "@out=waiting", "@sleep=60"}),
                          1s);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().stage, RunFailure::Stage::TimedOut);
  EXPECT_EQ(run.error().error, std::errc::timed_out);
  const auto child = read_pid_file(dir_ / "child");
  const auto self = read_pid_file(dir_ / "self");
  // Both pids are dereferenced below, so the test stops here unless both files were written before
  // the 1 s limit struck.
  ASSERT_TRUE(child && self);
  EXPECT_TRUE(process_gone(*self));
  EXPECT_TRUE(process_gone(*child));
}

TEST_F(ProcessTest, LeftoversOfAnEndedProgramAreStopped) {
  // The child sleeps past the time limit holding the output pipes: a run that waited for it
  // would time out.
  auto run = run_captured(fake({"@child=" + (dir_ / "child").string(), "@out=done", "@exit=0"}), 20s);
  ASSERT_TRUE(run.has_value()) << run.error().error.message();
  // Stopping the leftover child must change neither the captured output nor the status of the
  // program that ended by itself.
  EXPECT_EQ(run->out, "done\n");
  EXPECT_TRUE(run->status.success());
  const auto child = read_pid_file(dir_ / "child");
  ASSERT_TRUE(child);
  EXPECT_TRUE(process_gone(*child));
}

TEST_F(ProcessTest, ChildInItsOwnGroupPolledAndKilled) {
  auto child = ChildProcess::spawn(fake({"@sleep=60"}), ChildProcess::Output::Null);
  ASSERT_TRUE(child.has_value());
  // A group id equal to the pid means the child leads its own group, and this must already hold
  // when spawn returns. In the test's group, kill_group would hit the test runner as well.
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  EXPECT_NE(::getpgid(child->pid()), ::getpgrp());
  auto polled = child->poll_exit();
  ASSERT_TRUE(polled.has_value());
  // There are two layers: the outer result says whether polling worked, the inner optional stays
  // empty while the child runs.
  EXPECT_EQ(*polled, std::nullopt);
  child->kill_group();
  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, (ExitStatus{true, SIGKILL}));
  // The kernel hands out an exit status once, and wait has already collected it, so this poll must
  // answer from the remembered status.
  EXPECT_EQ(child->poll_exit().value(), (ExitStatus{true, SIGKILL}));
}

TEST_F(ProcessTest, TheChildHoldsOnlyItsStandardDescriptors) {
  // descriptors another part of the program opened without close-on-exec: a file, a listening
  // socket, a pipe
  const int file = ::open("/dev/null", O_RDONLY);
  const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
  int pipe_ends[2] = {-1, -1};
  ASSERT_GE(file, 0);
  ASSERT_GE(listening, 0);
  ASSERT_EQ(::pipe(pipe_ends), 0);
  for (const ChildProcess::Output output : {ChildProcess::Output::Null, ChildProcess::Output::Inherit}) {
    // The sleep outlasts the 120 s polling limit below, so the child is still there to be
    // inspected when a leak keeps the loop going.
    auto child = ChildProcess::spawn(fake({"@sleep=300"}), output);
    ASSERT_TRUE(child.has_value());
    // what the program holds once it has started (the loader opens and closes its libraries),
    // each descriptor with what it points at, so that a failure shows what leaked
    const fs::path fd_folder = fs::path("/proc") / std::to_string(child->pid()) / "fd";
    // Lists entries such as "0 -> /dev/null". A descriptor that closes between listing and reading
    // shows "?", and a folder that cannot be read gives an empty list, which counts as not yet
    // right.
    const auto held = [&] {
      std::vector<std::string> names;
      std::error_code ec;
      for (fs::directory_iterator it(fd_folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link_ec;
        const fs::path target = fs::read_symlink(it->path(), link_ec);
        names.push_back(it->path().filename().string() + " -> " + (link_ec ? "?" : target.string()));
      }
      std::sort(names.begin(), names.end());
      return names;
    };
    // The space in each prefix keeps "10 -> ..." from passing as descriptor 1.
    const auto only_standard = [](const std::vector<std::string>& names) {
      return names.size() == 3 && names[0].starts_with("0 ") && names[1].starts_with("1 ") && names[2].starts_with("2 ");
    };
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    std::vector<std::string> now = held();
    while (!only_standard(now) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(20ms);
      now = held();
    }
    // Non-fatal, so that the child is still killed and reaped and the other output mode gets its
    // turn.
    EXPECT_TRUE(only_standard(now)) << "output " << static_cast<int>(output) << ", the child holds: "
                                    << fmt::format("{}", fmt::join(now, "; "))
                                    << (child->poll_exit().value_or(std::nullopt) ? " (the child has ended)" : "");
    child->kill_group();
    (void)child->wait();
  }
  for (const int fd : {file, listening, pipe_ends[0], pipe_ends[1]}) ::close(fd);
}

TEST_F(ProcessTest, DroppingARunningChildStopsIt) {
  pid_t pid = 0;
  {
    auto child = ChildProcess::spawn(fake({"@sleep=60"}), ChildProcess::Output::Inherit);
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
    // Ownership passes to the new handle, which is destroyed first at the closing brace; the
    // emptied one follows and must have nothing left to stop.
    ChildProcess moved = std::move(*child);
    EXPECT_EQ(moved.pid(), pid);
  }
  EXPECT_TRUE(process_gone(pid, 0ms));  // reaped by the destructor, not left as a zombie
}

TEST_F(ProcessTest, ChildEndsWithTheThreadThatStartedIt) {
  // The parent-death signal follows the starting thread: a child started on a thread that
  // then ends gets SIGKILL at once instead of sleeping on.
  std::optional<ChildProcess> child;
  // The join makes sure the starting thread has ended before polling begins, while the handle
  // lives on outside it.
  std::thread([&] {
    auto started = ChildProcess::spawn(fake({"@sleep=60"}), ChildProcess::Output::Null);
    if (started) child.emplace(std::move(*started));
  }).join();
  ASSERT_TRUE(child.has_value());
  std::optional<ExitStatus> status;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!status && std::chrono::steady_clock::now() < give_up) {
    // A failed poll counts as still running, so a lasting error ends at the deadline with an empty
    // status and fails the check below.
    status = child->poll_exit().value_or(std::nullopt);
    if (!status) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status, (ExitStatus{true, SIGKILL}));
}

// The process-parent test program of this build tree.
fs::path process_parent_path() { return fake_cli_path().parent_path().parent_path() / "process_parent" / "process-parent"; }

// The process id in `file` once fake-cli has written it, polling for at most 20 s.
std::optional<pid_t> await_pid_file(const fs::path& file) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (true) {
    // Reading comes before the deadline check, so a file that appears during the last sleep is
    // still picked up.
    if (auto pid = read_pid_file(file)) return pid;
    if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

TEST_F(ProcessTest, AKilledParentLeavesNoChildRunning) {
  // A parent killed by SIGKILL takes its child along (the parent-death signal); one stopped by
  // SIGTERM or SIGINT stops the child's whole group first and exits with 128 + the signal.
  // What the child itself started outlives only a SIGKILL of the parent.
  struct Case {
    int signal_number;
    ExitStatus parent_status;
    // Whether the grandchild must be gone too, not only the direct child.
    bool group_stopped;
  };
  const Case cases[] = {
      {SIGKILL, {true, SIGKILL}, false},
      {SIGTERM, {false, 128 + SIGTERM}, true},
      {SIGINT, {false, 128 + SIGINT}, true},
  };
  ASSERT_TRUE(fs::is_regular_file(process_parent_path())) << process_parent_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(sigabbrev_np(c.signal_number));
    // Names carry the signal number, so a later case cannot pick up the pids of an earlier one.
    const fs::path child_file = dir_ / ("child_" + std::to_string(c.signal_number));
    const fs::path grandchild_file = dir_ / ("grandchild_" + std::to_string(c.signal_number));
    auto parent = ChildProcess::spawn({process_parent_path(),
                                       {fake_cli_path().string(), "@child=" + grandchild_file.string(),
                                        "@pid=" + child_file.string(), "@sleep=60"},
                                       {}},
                                      ChildProcess::Output::Null);
    ASSERT_TRUE(parent.has_value());
    const auto child = await_pid_file(child_file);
    const auto grandchild = await_pid_file(grandchild_file);
    // Both files exist only once the whole chain is running, so the signal cannot arrive before
    // there is anything to leave behind.
    ASSERT_TRUE(child && grandchild);

    ::kill(parent->pid(), c.signal_number);  // the parent alone, not its group
    auto status = parent->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.parent_status);
    // Waiting on the parent does not reap these two, since they are not the test's own children;
    // hence the time allowed for them to vanish.
    EXPECT_TRUE(process_gone(*child, 20s));
    if (c.group_stopped) {
      EXPECT_TRUE(process_gone(*grandchild, 20s));
    }
    // Cleanup for whatever survived, such as the grandchild after SIGKILL. Checking first avoids
    // signalling a pid that is already free.
    if (!process_gone(*child, 0s)) ::kill(*child, SIGKILL);
    if (!process_gone(*grandchild, 0s)) ::kill(*grandchild, SIGKILL);
  }
}

}  // namespace
}  // namespace tvl::platform
