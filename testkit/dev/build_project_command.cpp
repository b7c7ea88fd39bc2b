// corvane-dev build-project: a whole mod build without a window. An App made by create_app
// opens the project, loads its body and lists its garments through the job pump, as frames
// would, then start_build runs and the pump goes on until the build's result arrives. Progress
// texts go to standard error as they arrive, with warnings and errors from the log; the
// summary text goes to standard output. With --timings the time of each stage (from one
// progress text to the next) and of each WolvenKit CLI run follows the summary.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/build/start_build.h"
#include "app/shell/frame.h"
#include "app/shell/job_pump.h"
#include "app/base/jobs.h"
#include "app/project/open.h"
#include "app/shell/startup.h"
#include "app/base/status_row.h"
#include "app/wardrobe/listing.h"
#include "core/base/channel.h"
#include "core/base/log.h"
#include "red4/build/summary.h"
#include "red4/game/install.h"
#include "red4/wolvenkit/runner.h"
#include "testkit/dev/dev_command.h"
#include "testkit/dev/pipeline_setup.h"
#include "testkit/dev/terminal_text.h"

namespace tvl::dev {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kCommand = "build-project";
constexpr const char* kBuildProjectUsage =
    "usage: corvane-dev build-project [GAME_DIR] PROJECT (--install archive|redmod | --export FILE.archive) "
    "[--timings]\n";
// The arguments before the options in the full form, GAME_DIR included.
constexpr std::size_t kBuildProjectLeading = 2;
// How long the body, its garments and the build may take together.
constexpr auto kTimeLimit = std::chrono::minutes(30);
// How long the pump waits for the next message before it looks at the App again.
constexpr auto kPumpWait = std::chrono::milliseconds(20);

int build_project_usage(std::string_view message) {
  fmt::print(stderr, "corvane-dev {}: {}\n{}", kCommand, message, kBuildProjectUsage);
  return 2;
}

// One WolvenKit CLI run as the runner's log lines tell it.
struct CliRun {
  std::string args;
  Clock::time_point started;
  std::optional<Clock::time_point> ended;
};

// The log while the command runs: warnings and errors to standard error, and the WolvenKit
// runs timed from their start line to their closing line on the same thread.
class CommandLog final : public log::Backend {
 public:
  void write(const log::Record& record) override {
    const auto now = Clock::now();
    if (record.level <= log::Level::Warn) {
      fmt::print(stderr, "{}: {}\n", log::level_name(record.level), terminal_text(record.message));
      return;
    }
    if (record.target != red4::kWolvenKitLogTarget) return;
    std::lock_guard lock(mutex_);
    const std::thread::id thread = std::this_thread::get_id();
    if (record.message.starts_with(kStartPrefix)) {
      open_[thread] = runs_.size();
      runs_.push_back({std::string(record.message.substr(kStartPrefix.size())), now, std::nullopt});
    } else if (record.message.starts_with("WolvenKit ") && ends_a_run(record.message)) {
      if (const auto found = open_.find(thread); found != open_.end()) {
        runs_[found->second].ended = now;
        open_.erase(found);
      }
    }
  }

  std::vector<CliRun> runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  static constexpr std::string_view kStartPrefix = "WolvenKit: ";
  // The runner's closing lines: a success, an import judged file by file, a failure.
  static bool ends_a_run(std::string_view message) {
    for (const std::string_view end : {" finished in ", " exited with ", " failed ("})
      if (message.find(end) != std::string_view::npos) return true;
    return false;
  }
  mutable std::mutex mutex_;
  std::vector<CliRun> runs_;
  std::map<std::thread::id, std::size_t> open_;  // the run each thread waits for
};

// A progress text and when it arrived.
struct StageText {
  std::string text;
  Clock::time_point arrived;
};

// The App's job pump with a look at every message first: the command's pump keeps the channel
// the workers send on and hands each message on to the App's own receiver.
class WatchedPump {
 public:
  explicit WatchedPump(app::App& app) : app_(app) {
    auto [sender, receiver] = make_channel<app::JobMessage>();
    incoming_ = std::exchange(app.tasks.job_receiver, std::move(receiver));
    relay_ = std::move(sender);
  }

  // One frame's worth: every waiting message printed when it is a progress text, kept when it
  // is a build's result, then applied as the frame applies it.
  void frame() {
    app::JobMessage message;
    RecvStatus status = incoming_.recv_for(message, kPumpWait);
    while (status == RecvStatus::Value) {
      if (const auto* text = std::get_if<app::job::Status>(&message)) {
        fmt::print(stderr, "{}\n", terminal_text(text->text));
        texts_.push_back({text->text, Clock::now()});
      } else if (const auto* built = std::get_if<app::job::ModBuilt>(&message)) {
        result_ = built->result;
        finished_ = Clock::now();
      }
      relay_.send(std::move(message));
      status = incoming_.try_recv(message);
    }
    app::pump_job_messages(app_);
    // the steps of a frame that the body and its garments need
    app::wardrobe::auto_list_garments(app_);
    app::track_task_status(app_);
    app::watch_phantom_liberty(app_);
  }

  // Frames until nothing is busy or listing; false when the time limit passed first.
  bool until_idle(Clock::time_point deadline) {
    do {
      frame();
      if (!app_.tasks.busy && !app_.wardrobe.listing_running && !app_.body_list.loading) return true;
    } while (Clock::now() < deadline);
    return false;
  }

  const std::vector<StageText>& texts() const { return texts_; }
  const std::optional<std::expected<red4::BuildSummary, red4::BuildError>>& result() const { return result_; }
  Clock::time_point finished() const { return finished_; }

 private:
  app::App& app_;
  app::JobReceiver incoming_;
  app::JobSender relay_;
  std::vector<StageText> texts_;
  std::optional<std::expected<red4::BuildSummary, red4::BuildError>> result_;
  Clock::time_point finished_{};
};

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The stages from the build's start (each until the next text) and each CLI run.
void print_timings(const std::vector<StageText>& texts, std::size_t first_build_text, Clock::time_point started,
                   Clock::time_point finished, const std::vector<CliRun>& runs, Clock::time_point opened) {
  fmt::print("timings:\n");
  fmt::print("  load {:.3f}s (project, body and garment listing)\n", seconds_between(opened, started));
  for (std::size_t i = first_build_text; i < texts.size(); ++i) {
    const Clock::time_point end = i + 1 < texts.size() ? texts[i + 1].arrived : finished;
    fmt::print("  stage {:.3f}s {}\n", seconds_between(texts[i].arrived, end), terminal_text(texts[i].text));
  }
  double cli_total = 0.0;
  for (const CliRun& run : runs) {
    if (!run.ended) {
      fmt::print("  cli (no end) {}\n", terminal_text(run.args));
      continue;
    }
    const double taken = seconds_between(run.started, *run.ended);
    cli_total += taken;
    fmt::print("  cli {:.3f}s {}\n", taken, terminal_text(run.args));
  }
  fmt::print("  build {:.3f}s, {} CLI runs {:.3f}s in all\n", seconds_between(started, finished), runs.size(), cli_total);
}

// Without a window nothing shows the build's garment showcase: its thread is not started.
std::expected<void, std::string> no_showcase_thread(std::function<void()>, std::function<void(const std::string&)>) {
  return {};
}

int run_build_project(const std::vector<std::string>& all_args) {
  const auto [game_dir, args] = split_game_dir(all_args, kBuildProjectLeading);
  if (args.empty() || args[0].starts_with("--")) return build_project_usage("a project file is needed");
  const fs::path project = args[0];
  std::optional<app::build::BuildDestination> destination;
  bool timings = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--timings") {
      timings = true;
      continue;
    }
    if (option != "--install" && option != "--export") return build_project_usage(fmt::format("unknown option `{}`", terminal_text(option)));
    if (i + 1 >= args.size()) return build_project_usage(fmt::format("`{}` needs a value", terminal_text(option)));
    const std::string& value = args[++i];
    if (option == "--export") {
      if (auto refused = export_refusal(value, {project})) return build_project_usage(*refused);
      destination = app::build::BuildDestination{app::build::BuildDestination::Export{value}};
    } else if (auto layout = red4::parse_mod_layout(value)) {
      destination = app::build::BuildDestination{app::build::BuildDestination::Install{*layout}};
    } else {
      return build_project_usage(fmt::format("unknown layout `{}`", terminal_text(value)));
    }
  }
  if (!destination) return build_project_usage("--install or --export is needed");

  // the game given on the command line wins over the settings' and the detected one; the
  // App's own detection finds it too, so nothing is done with another game before it is set
  std::optional<red4::GameInstall> game;
  if (game_dir) {
    auto opened = red4::open_game_install(*game_dir);
    if (!opened) return fail(opened.error());
    game = std::move(*opened);
    ::setenv("CP2077_GAME_DIR", game_dir->c_str(), 1);
  }
  auto log = std::make_shared<CommandLog>();
  auto filter = log::parse_filter(fmt::format("warn,{}=debug", red4::kWolvenKitLogTarget));
  if (!filter) return build_project_usage(filter.error());
  log::install(log, std::move(*filter));
  struct Uninstall {
    ~Uninstall() { log::install(nullptr, log::Filter{}); }
  } uninstall;

  const Clock::time_point opened = Clock::now();
  const Clock::time_point deadline = opened + kTimeLimit;
  std::unique_ptr<app::App> app = app::create_app({.args = {"corvane-dev"}});
  if (game) app->env.game = std::move(*game);
  WatchedPump pump(*app);
  // the start body a setting may load, then the body list as the first frame makes it
  if (!pump.until_idle(deadline)) return build_project_usage("the start body did not load in time");

  // the project and its body
  app::project::open_project_from(*app, project);
  if (!pump.until_idle(deadline)) return build_project_usage("the project's body did not load in time");
  if (app->project.path != project || !app->shaping.loaded) {
    fmt::print(stderr, "{}\n", terminal_text(app->tasks.status.text));
    return 1;
  }

  // the build
  const Clock::time_point started = Clock::now();
  const std::size_t first_build_text = pump.texts().size();
  app::build::BuildStartSeams seams;
  seams.showcase = no_showcase_thread;
  if (auto refused = app::build::start_build_with(*app, std::move(*destination), seams)) {
    fmt::print(stderr, "{}\n", terminal_text(*refused));
    return 1;
  }
  while (!pump.result() && Clock::now() < deadline) pump.frame();
  if (!pump.result()) return build_project_usage("the build did not finish in time");
  pump.until_idle(deadline);

  const auto& result = *pump.result();
  if (!result) {
    fmt::print(stderr, "Mod failed: {}\n", terminal_text(result.error().chain_text()));
    return 1;
  }
  fmt::print("{}\n", terminal_text(red4::describe_build_summary(*result).text));
  if (timings) print_timings(pump.texts(), first_build_text, started, pump.finished(), log->runs(), opened);
  return 0;
}

const DevCommand kBuildProject({"build-project"},
                               "[GAME_DIR] PROJECT (--install archive|redmod | --export FILE.archive) [--timings]",
                               "build the mod of a project file as the application does, without a window: open it,\n"
                               "      load its body, start the build and print its summary (--timings: the time of each\n"
                               "      stage and each WolvenKit CLI run)",
                               run_build_project);

}  // namespace
}  // namespace tvl::dev
