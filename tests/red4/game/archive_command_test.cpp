// corvane-dev archive list, run as the scripts run it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "red4/game/depot_path.h"
#include "testkit/lib/game_tree.h"

// POSIX leaves this declaration to the program; run_dev passes it on so that the child gets the
// test's own environment.
extern char** environ;

namespace tvl::red4 {
namespace {

namespace fs = std::filesystem;

// Runs corvane-dev with `args`; returns its exit status and what it wrote to stdout and stderr.
std::pair<int, std::string> run_dev(const testkit::GameTree& tree, std::vector<std::string> args) {
  const fs::path exe = fs::path(CORVANE_BUILD_DIR) / "testkit" / "dev" / "corvane-dev";
  const fs::path out = tree.root() / "dev-output.txt";
  // Must come before the pointers below are taken: the insert moves the strings, which would leave
  // earlier data() pointers dangling.
  args.insert(args.begin(), exe.string());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The actions run in the order they were added, so stderr becomes a copy of the descriptor just
  // opened. Both streams then share one file offset and neither overwrites the other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, "could not start " + exe.string()};
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and gives -1, which no real status (0 to 255) can
  // equal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file_bytes(out).value_or("")};
}

TEST(ArchiveCommand, ListsEntryCountAndHashes) {
  testkit::GameTree tree(false);
  const fs::path archive = tree.archive("x.archive", {"base\\tavrel\\built_with_corvane.bin", "base\\a.mesh"});
  const auto [status, output] = run_dev(tree, {"archive", "list", archive.string()});
  EXPECT_EQ(status, 0);
  const uint64_t other = depot_path_hash("base\\a.mesh");
  // The expected list is in ascending hash order, and the constant is the hash of the
  // built_with_corvane.bin path, so the comparison decides which of the two lines comes first.
  const std::string hashes = other < 0x31f4448ea34c1883ull ? fmt::format("{:016x}\n31f4448ea34c1883\n", other)
                                                           : fmt::format("31f4448ea34c1883\n{:016x}\n", other);
  EXPECT_EQ(output, "2 entries\n" + hashes);

  const fs::path bad = tree.write("bad.archive", "short");
  const auto [bad_status, bad_output] = run_dev(tree, {"archive", "list", bad.string()});
  EXPECT_EQ(bad_status, 1);
  EXPECT_EQ(bad_output, "bad format: " + bad.string() + " is too short\n");
}

}  // namespace
}  // namespace tvl::red4
