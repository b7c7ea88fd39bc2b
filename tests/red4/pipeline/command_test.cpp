// corvane-dev extract, export-glb and walk over the sample game, with the WolvenKit stand-in
// found through WOLVENKIT_CLI as the application finds it; the game folder given or looked up;
// and a corvane-dev killed while the stand-in runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "red4/shared_types.h"
#include "testkit/fake_cli/fake_cli.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

// Each file's cases sit in a namespace of their own: the folder compiles as one unit.
namespace tvl::red4::pipeline_test::command_cases {
namespace {

using ::testing::HasSubstr;
using testkit::sample_game_test::shared_game;
using testkit::sample_game_test::shared_game_dir;

using namespace std::chrono_literals;

fs::path dev_program() { return fs::path(CORVANE_BUILD_DIR) / "testkit/dev/corvane-dev"; }

class PipelineCommandTest : public PipelineTest {
 protected:
  platform::CapturedOutput run_dev(std::vector<std::string> args) const {
    std::vector<std::string> full = {args.front(), shared_game_dir().string(), ctx.cache.string()};
    full.insert(full.end(), args.begin() + 1, args.end());
    return run_dev_as_given(full);
  }

  // corvane-dev with `args` as they are, the stand-in as its CLI and `env` on top.
  platform::CapturedOutput run_dev_as_given(std::vector<std::string> args, std::vector<platform::EnvVar> env = {}) const {
    platform::ProcessCommand command{dev_program(), std::move(args), {{"WOLVENKIT_CLI", standin.exe().string()}}};
    command.env.insert(command.env.end(), env.begin(), env.end());
    auto run = platform::run_captured(command, std::chrono::minutes(2));
    EXPECT_TRUE(run.has_value());
    return run ? *run : platform::CapturedOutput{};
  }
};

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string text;
    std::getline(stat, text);
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so read after the last ')'
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(text.substr(paren + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == parent) children.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

// Waits (at most 30 s) for the one child of `parent`.
std::optional<pid_t> await_child(pid_t parent) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < give_up) {
    const std::vector<pid_t> children = children_of(parent);
    if (children.size() == 1) return children.front();
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST_F(PipelineCommandTest, AKilledCommandLeavesNoCliRunning) {
  // Every stand-in run sleeps a minute: killed meanwhile, corvane-dev must take it along, by
  // the parent-death signal after SIGKILL, by stopping its group after SIGTERM or SIGINT.
  slow_runs(60000);
  struct Case {
    int signal_number;
    platform::ExitStatus status;
  };
  const Case cases[] = {
      {SIGKILL, {true, SIGKILL}},
      {SIGTERM, {false, 128 + SIGTERM}},
      {SIGINT, {false, 128 + SIGINT}},
  };
  const std::string body(GAME_BODIES[0].depot_path);
  for (const Case& c : cases) {
    SCOPED_TRACE(sigabbrev_np(c.signal_number));
    const std::size_t runs_before = standin.runs();
    const fs::path cache = tree.root() / ("cache_" + std::to_string(c.signal_number));
    auto dev = platform::ChildProcess::spawn(
        {dev_program(), {"extract", shared_game_dir().string(), cache.string(), body},
         {{"WOLVENKIT_CLI", standin.exe().string()}}},
        platform::ChildProcess::Output::Null);
    ASSERT_TRUE(dev.has_value());
    const std::optional<pid_t> cli_pid = await_child(dev->pid());
    ASSERT_TRUE(cli_pid.has_value());
    const auto logged = std::chrono::steady_clock::now() + 30s;
    while (standin.runs() == runs_before && std::chrono::steady_clock::now() < logged) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(standin.runs(), runs_before + 1);  // the stand-in is in its sleep

    ::kill(dev->pid(), c.signal_number);
    auto status = dev->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.status);
    EXPECT_TRUE(testkit::process_gone(*cli_pid, 20s));
    if (!testkit::process_gone(*cli_pid, 0s)) ::kill(*cli_pid, SIGKILL);
  }
}

TEST_F(PipelineCommandTest, GameFolderGivenOrLookedUp) {
  const std::string body(GAME_BODIES[0].depot_path);
  const std::string game = shared_game_dir().string(), cache = ctx.cache.string();
  const fs::path empty_home = tree.folder("home");
  // CP2077_GAME_DIR at the game; or naming nothing, with a HOME whose Steam and Heroic folders are empty
  const std::vector<platform::EnvVar> env_game = {{"CP2077_GAME_DIR", game}, {"HOME", empty_home.string()}};
  const std::vector<platform::EnvVar> no_game = {{"CP2077_GAME_DIR", (tree.root() / "nothing").string()},
                                                 {"HOME", empty_home.string()}};
  const std::string glb_line = "glb: " + fs::path(extracted(body)).replace_extension("glb").string() + "\n";
  struct Case {
    std::string row;
    std::vector<std::string> args;
    std::vector<platform::EnvVar> env;
    int status;
    std::string out_part;
    std::string err;
  };
  const Case cases[] = {
      {"given, the environment naming nothing", {"export-glb", game, cache, body}, no_game, 0, glb_line, ""},
      {"left out, from CP2077_GAME_DIR", {"export-glb", cache, body}, env_game, 0, glb_line, ""},
      {"left out of a command with many depot paths", {"extract", cache, body, body}, env_game, 0,
       extracted(body).string() + "\n" + extracted(body).string() + "\n", ""},
      {"given to a command with many depot paths", {"extract", game, cache, body}, no_game, 0,
       extracted(body).string() + "\n", ""},
      {"left out with no game to be found", {"export-glb", cache, body}, no_game, 1, "",
       "no game folder found (give GAME_DIR or set CP2077_GAME_DIR)\n"},
      {"given but no game", {"export-glb", cache, cache, body}, env_game, 1, "",
       "not found: " + cache + " is not a Cyberpunk 2077 install\n"},
      {"too few arguments", {"export-glb", body}, env_game, 2, "",
       "usage: corvane-dev export-glb [GAME_DIR] CACHE_DIR DEPOT_PATH\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const auto run = run_dev_as_given(c.args, c.env);
    EXPECT_EQ(run.status.code, c.status) << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.out_part));
    if (c.status != 0) {
      EXPECT_EQ(run.err, c.err);
    }
  }
}

TEST_F(PipelineCommandTest, ExtractExportAndWalkOverAGameFolder) {
  const std::string body(GAME_BODIES[0].depot_path);
  const auto extracted_body = run_dev({"extract", body});
  EXPECT_EQ(extracted_body.status.code, 0) << extracted_body.err;
  EXPECT_EQ(extracted_body.out, extracted(body).string() + "\n");

  const auto exported = run_dev({"export-glb", body});
  EXPECT_EQ(exported.status.code, 0) << exported.err;
  EXPECT_THAT(exported.out, HasSubstr("glb: " + fs::path(extracted(body)).replace_extension("glb").string() + "\n"));
  EXPECT_THAT(exported.out, HasSubstr(" primitives, "));
  EXPECT_EQ(exported.err, "Exporting mesh to glTF (WolvenKit export)... This may take a while on the first run.\n");

  const auto walked = run_dev({"walk", body});
  EXPECT_EQ(walked.status.code, 0) << walked.err;
  EXPECT_THAT(walked.out, HasSubstr("walk_0 from wa_corpo_unarmed_locomotion_relaxed.anims\n"));
  EXPECT_EQ(standin.runs(), 4u);

  const auto no_walk = run_dev({"walk", "x\\y.mesh"});
  EXPECT_EQ(no_walk.status.code, 1);
  EXPECT_EQ(no_walk.err, "not found: the game has no walk for x\\y.mesh\n");
}

}  // namespace
}  // namespace tvl::red4::pipeline_test::command_cases
