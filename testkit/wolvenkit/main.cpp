// WolvenKit.CLI, the test kit's stand-in for the WolvenKit command-line tool: every command
// form the pipeline runs (unbundle, export, import, convert s|d, pack) over the test kit's
// synthetic resources (testkit/lib/resource_format.h) and RDAR archives, with WolvenKit's
// output manner. Beside the executable it reads wolvenkit-control.json (exit-code profile,
// failure rules) and appends each run to wolvenkit-calls.jsonl
// (testkit/lib/wolvenkit_control.h). `--help` prints the usage and touches neither file.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "testkit/lib/wolvenkit_control.h"
#include "testkit/wolvenkit/standin.h"

namespace {

namespace fs = std::filesystem;
using namespace tvl::testkit;
using namespace tvl::testkit::standin;

// The folder of this executable: where the control file and the call log lie.
fs::path program_folder(const char* argv0) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return self.parent_path();
  return fs::absolute(argv0, ec).parent_path();
}

std::optional<std::string> env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

constexpr const char* kHelp =
    "WolvenKit.CLI: the Corvane test kit's stand-in for the WolvenKit command-line tool\n"
    "\n"
    "Usage:\n"
    "  WolvenKit.CLI [command] [options]\n"
    "\n"
    "Commands:\n"
    "  unbundle <archive or folder>... -o <folder> [-gp <game folder>] [-r <regex>]\n"
    "                     extract the files whose depot path the expression finds\n"
    "  export <file or folder> -o <folder> -gp <game folder> [--uext png]\n"
    "                     export meshes and animations to glTF binaries, textures to PNG\n"
    "  import <folder> -o <folder> [--keep]\n"
    "                     write each glTF binary into the mesh at the same place\n"
    "  convert s <file or folder>\n"
    "                     serialise resources to their JSON (<file>.json)\n"
    "  convert d <file.json or folder>\n"
    "                     rebuild resources from their JSON\n"
    "  pack <folder> -o <folder>\n"
    "                     pack a folder into <folder name>.archive\n"
    "\n"
    "Options: -o|--outpath, -gp|--gamepath, -r|--regex, -u|--uext, --keep, -h|--help\n"
    "\n"
    "Beside the executable: wolvenkit-control.json (read by every run: exit-code profile, failure\n"
    "rules) and wolvenkit-calls.jsonl (every run appended).\n";

// The help request of the real CLI's parser: -h, --help, -? or /? as the only argument.
bool asks_for_help(int argc, char** argv) {
  if (argc != 2) return false;
  const std::string_view arg = argv[1];
  return arg == "-h" || arg == "--help" || arg == "-?" || arg == "/?";
}

// Waits while `path` names an existing file (polled every 20 ms, at most 10 minutes); an empty
// path waits for nothing.
void hold_while_file_exists(const std::string& path) {
  if (path.empty()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  std::error_code ec;
  while (fs::exists(fs::path(path), ec) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

int dispatch(const std::string& command, const Arguments& args, Context& ctx) {
  if (command == "unbundle") return run_unbundle(args, ctx);
  if (command == "export") return run_export(args, ctx);
  if (command == "import") return run_import(args, ctx);
  if (command == "convert" || command == "cr2w") return run_convert(args, ctx);
  if (command == "pack") return run_pack(args, ctx);
  return ctx.usage(fmt::format("Unrecognized command or argument '{}'.", command));
}

int run(int argc, char** argv) {
  if (asks_for_help(argc, argv)) {
    std::fputs(kHelp, stdout);
    return kExitSuccess;
  }
  const fs::path folder = program_folder(argv[0]);
  WolvenKitCall call;
  for (int i = 1; i < argc; ++i) call.args.emplace_back(argv[i]);
  call.dotnet_root = env(kEnvDotnetRoot);
  call.dotnet_multilevel_lookup = env(kEnvDotnetMultilevelLookup);
  call.material_repo = env(kEnvMaterialRepo);
  if (auto logged = append_wolvenkit_call(folder, call); !logged) {
    std::fprintf(stderr, "call log: %s\n", logged.error().c_str());
    return kExitFailed;
  }

  auto control = read_wolvenkit_control(folder);
  if (!control) {
    std::fprintf(stderr, "control file: %s\n", control.error().c_str());
    return kExitFailed;
  }
  const std::string command = call.command();
  // the run's number among the runs of its subcommand matters only to a rule for the n-th run:
  // the call log, which grows by a line each run, is read back only then
  const bool numbered_rule = std::any_of(control->rules.begin(), control->rules.end(),
                                         [](const WolvenKitRule& rule) { return rule.call != 0; });
  int call_number = 0;
  if (numbered_rule) call_number = static_cast<int>(count_wolvenkit_calls(read_wolvenkit_calls(folder), command));
  const WolvenKitRule rule = effective_rule(*control, command, call_number, call.args);

  Console console(rule);
  Context ctx{*control, rule, console};
  if (rule.sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rule.sleep_ms));
  hold_while_file_exists(rule.hold_while);
  console.exit_if_due();
  console.percentage_lines(rule.progress_lines);

  if (command.empty()) console.finish(ctx.usage("Required command was not provided."));
  Arguments args;
  const std::vector<std::string> rest(call.args.begin() + 1, call.args.end());
  if (auto problem = parse_arguments(rest, args)) console.finish(ctx.usage(*problem));
  console.finish(dispatch(command, args, ctx));
}

}  // namespace

int main(int argc, char** argv) {
  // nothing escapes as an exception: an unexpected one is reported the way .NET reports it
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Unhandled exception. %s\n", e.what());
    return kExitFailed;
  }
}
