// corvane-dev: developer CLI over Corvane's libraries, used by benchmarks and end-to-end scripts.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testkit/dev/dev_command.h"
#include "testkit/dev/pipeline_setup.h"
#include "testkit/dev/terminal_text.h"

namespace tvl::dev {

// Holds the command registry and runs the command that the arguments name. Each DevCommand object
// adds its entry during static initialisation, and main then only reads the list, either to print
// the help or to find a match. The list is a static inside the function so that it exists by the
// first registration, whichever source file is initialised first.
std::vector<DevCommandInfo>& dev_commands() {
  static std::vector<DevCommandInfo> commands;
  return commands;
}

DevCommand::DevCommand(std::vector<std::string> words, std::string usage, std::string summary, DevRun run) {
  dev_commands().push_back({std::move(words), std::move(usage), std::move(summary), std::move(run)});
}

namespace {

void print_help() {
  std::printf("usage: corvane-dev COMMAND [ARGS...]\n\ncommands:\n");
  // Sorts a copy, so the registry itself keeps its registration order.
  auto commands = dev_commands();
  std::sort(commands.begin(), commands.end(), [](const auto& a, const auto& b) { return a.words < b.words; });
  for (const auto& c : commands) {
    std::string words;
    for (const auto& w : c.words) words += (words.empty() ? "" : " ") + w;
    std::printf("  %s %s\n      %s\n", words.c_str(), c.usage.c_str(), c.summary.c_str());
  }
  std::printf("\n%s", kGameDirNote);
}

}  // namespace

}  // namespace tvl::dev

int main(int argc, char** argv) {
  using namespace tvl::dev;
  // Stopped by SIGTERM or SIGINT, a command first stops the WolvenKit CLI run it waits for.
  if (auto handled = tvl::platform::stop_children_on_termination_signals(); !handled) {
    std::fprintf(stderr, "corvane-dev: %s\n", handled.error().message().c_str());
    return 1;
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    print_help();
    return args.empty() ? 2 : 0;
  }
  const DevCommandInfo* best = nullptr;
  for (const auto& c : dev_commands()) {
    // The length test must come first, as std::equal would otherwise read past the end of args.
    // The lone argument `glb` therefore does not match the entry `glb info`.
    if (c.words.size() > args.size() || !std::equal(c.words.begin(), c.words.end(), args.begin())) continue;
    if (!best || c.words.size() > best->words.size()) best = &c;
  }
  if (!best) {
    std::fprintf(stderr, "corvane-dev: unknown command `%s` (see corvane-dev --help)\n", terminal_text(args[0]).c_str());
    return 2;
  }
  // Drops the matched words: `glb info a.glb` matches two, so the command receives only `a.glb`.
  return best->run(std::vector<std::string>(args.begin() + static_cast<long>(best->words.size()), args.end()));
}
