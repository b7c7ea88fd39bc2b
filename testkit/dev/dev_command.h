// Subcommand registry of corvane-dev. A command file declares
//   static const DevCommand kCheck({"slider-set", "check"}, "FILE...", "check slider-set files", run_check);
// and main dispatches on the longest matching word path.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tvl::dev {

// Runs a subcommand with the arguments after its words; returns the exit status.
using DevRun = std::function<int(const std::vector<std::string>& args)>;

struct DevCommandInfo {
  std::vector<std::string> words;  // {"slider-set", "check"}
  std::string usage;               // arguments, e.g. "FILE..."
  std::string summary;             // one line for the help text
  DevRun run;
};

// Registers a subcommand at static-initialisation time.
struct DevCommand {
  DevCommand(std::vector<std::string> words, std::string usage, std::string summary, DevRun run);
};

// Every registered subcommand, sorted by words.
std::vector<DevCommandInfo>& dev_commands();

}  // namespace tvl::dev
