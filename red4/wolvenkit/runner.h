// The bridge to the WolvenKit CLI, the .NET program that does every conversion of game
// formats: locating the executable (and the private .NET runtime that may sit beside it), and
// running it with its output collected. Its command lines are in commands.h.
//
// [SECTION] Runner
// [SECTION] Locating the CLI
// [SECTION] Output text
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "red4/error.h"
#include "red4/wolvenkit/commands.h"

namespace tvl::red4 {

// Log target of every CLI run.
inline constexpr std::string_view kWolvenKitLogTarget = "tvl_red4::wolvenkit";

// How long one run may take before its whole process group is stopped.
inline constexpr std::chrono::seconds kWolvenKitTimeLimit{30 * 60};

// [SECTION] Runner

// Runs the CLI. Steps take this interface so that tests and other callers can plug in their own.
class WolvenKitRunner {
 public:
  virtual ~WolvenKitRunner() = default;
  // Runs the CLI with `args` (subcommand first) and blocks until it ends; the output text on
  // exit code 0, else Tool (subcommand, last output lines) or Io (start failure, time limit).
  virtual Red4Result<std::string> run(const WolvenKitArgs& args) const = 0;

 protected:
  WolvenKitRunner() = default;
  WolvenKitRunner(const WolvenKitRunner&) = default;
  WolvenKitRunner& operator=(const WolvenKitRunner&) = default;
};

// The located CLI, the one real runner. Holds no state a run changes, so one value serves
// runs on many workers at once.
class WolvenKitCli final : public WolvenKitRunner {
 public:
  explicit WolvenKitCli(std::filesystem::path exe, std::optional<std::filesystem::path> material_depot = std::nullopt)
      : exe(std::move(exe)), material_depot(std::move(material_depot)) {}

  Red4Result<std::string> run(const WolvenKitArgs& args) const override;

  std::filesystem::path exe;                            // as the probe accepted it: not made absolute
  std::optional<std::filesystem::path> material_depot;  // handed to the CLI as its material folder
  std::chrono::seconds time_limit = kWolvenKitTimeLimit;
};

// Runs `cli` with `args`: standard input from /dev/null, the private .NET runtime and the
// material folder in the environment, output drained by two threads, stopped after the time
// limit. Logs under "tvl_red4::wolvenkit".
Red4Result<std::string> run_wolvenkit(const WolvenKitCli& cli, const WolvenKitArgs& args);

// The I/O error of a run stopped at its time limit ("WolvenKit did not finish within 30
// minutes and was stopped"); it compares equal to std::errc::timed_out.
std::error_code wolvenkit_timeout_error(std::chrono::seconds time_limit);

// [SECTION] Locating the CLI

// File names accepted as the CLI, in the order a folder is searched.
inline constexpr std::array<std::string_view, 3> kWolvenKitCliNames = {"WolvenKit.CLI.exe", "WolvenKit.CLI",
                                                                        "cp77tools.exe"};

// Accepts `path` as the CLI: the executable itself (name compared ignoring ASCII case) or a
// folder holding one under an accepted name. Refusals are NotFound with the reason.
Red4Result<WolvenKitCli> probe_wolvenkit_cli(const std::filesystem::path& path);

// Where find_wolvenkit_cli looks, in order.
struct WolvenKitSearchPlaces {
  std::optional<std::filesystem::path> env_cli;      // WOLVENKIT_CLI, when set
  std::optional<std::filesystem::path> program_dir;  // the running executable's folder, when known
  std::string path_var;                              // PATH
};

// The search places of this process.
WolvenKitSearchPlaces wolvenkit_search_places();

// The first CLI the probe accepts: WOLVENKIT_CLI, then "wolvenkit" beside the program, then
// each PATH entry; refusals are dropped silently.
std::optional<WolvenKitCli> find_wolvenkit_cli();
std::optional<WolvenKitCli> find_wolvenkit_cli_in(const WolvenKitSearchPlaces& places);

// X/dotnet for a CLI at X/wolvenkit/<exe> (folder name in any ASCII case) when X/dotnet/host/fxr
// exists; otherwise nothing, and the CLI runs on the system's .NET.
std::optional<std::filesystem::path> private_dotnet_root(const WolvenKitCli& cli);

// The CLI's version for reports: tavrel-version.txt beside it, else the WolvenKit.CLI entry of
// WolvenKit.CLI.deps.json; 1 to 39 bytes, or nothing.
std::optional<std::string> wolvenkit_cli_version(const WolvenKitCli& cli);

// [SECTION] Output text

// The output's non-blank lines without bare progress figures ("42%", "7% 100%"), joined by
// line feeds: what the debug log shows.
std::string log_output_lines(std::string_view output);

// The output's last 8 non-blank lines joined by line feeds: what a failed step quotes.
std::string last_output_lines(std::string_view output);

}  // namespace tvl::red4
