// The WolvenKit stand-in's shared parts: the parsed command line, the console that prints in
// WolvenKit's manner (and ends a run early when the control file says so), and the run
// context every subcommand gets.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/text.h"
#include "testkit/lib/wolvenkit_control.h"

namespace tvl::testkit::standin {

// Exit codes.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1;          // a file failed (lenient profile); an unhandled exception; a
                                               // command line the real CLI's parser refuses
inline constexpr int kExitPartialFailure = 3;  // the real CLI's "some work failed"
inline constexpr int kExitUsage = 160;         // arguments a command refuses; the kinder stand-in's parse errors

// The arguments after the subcommand word: options with their values, flags, and the rest.
struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // canonical short name ("-o", "-gp", "-r", "--uext") to value
  std::vector<std::string> flags;              // "--keep"

  std::optional<std::string> option(std::string_view name) const;
  bool flag(std::string_view name) const;
};

// Parses `args` (after the subcommand); the error is the usage message.
std::optional<std::string> parse_arguments(const std::vector<std::string>& args, Arguments& out);

// Standard output in WolvenKit's manner: "[ 0: <Label padded to 12>] - <message>" lines and
// "\r<n>%" progress ending in a line feed at 100 %. Counts the lines it prints and ends the
// process when the control rule's exit is due.
class Console {
 public:
  explicit Console(WolvenKitRule rule) : rule_(std::move(rule)) {}

  void info(std::string_view message) { line("Information", message); }
  void success(std::string_view message) { line("Success", message); }
  void warning(std::string_view message) { line("Warning", message); }
  void error(std::string_view message) { line("Error", message); }
  // Progress of `done` out of `total` items; prints only when the whole percentage changes.
  void progress(std::size_t done, std::size_t total);
  // `count` bare percentage lines ("5%", "10%", ...), each on a line of its own.
  void percentage_lines(int count);
  // A line on standard error (parse errors and exceptions go there).
  void stderr_line(std::string_view text);
  // Ends the run now when the rule's exit is due before any output line.
  void exit_if_due();
  // Ends the process with `code`, or with the rule's exit code (and message) when it has one.
  [[noreturn]] void finish(int code);

 private:
  void line(std::string_view label, std::string_view message);
  void line_printed();

  WolvenKitRule rule_;
  int lines_ = 0;
  int last_percent_ = -1;
};

// What every subcommand gets.
struct Context {
  const WolvenKitControl& control;
  const WolvenKitRule& rule;
  Console& console;

  bool real() const { return control.profile == WolvenKitProfile::Real; }
  // Whether the real CLI's behaviour of a row (kKinder...) applies to this run.
  bool strict(std::string_view row) const { return control.strict(row); }
  // The code of a run in which some files failed.
  int partial_failure() const { return real() ? kExitPartialFailure : kExitFailed; }
  // Prints a command-line parse error on standard error and returns its exit code: 1 as the real
  // CLI's parser exits, 160 when the row is switched back (kKinderParseError) or lenient.
  int usage(std::string_view message) const;
  // Prints an Error line for arguments the command refuses after parsing (a missing path or
  // option, a wrong file kind) and returns the usage exit code.
  int refuse(std::string_view message) const;
  // Writes `bytes` to `path` (parents created, through a temporary sibling) unless the run
  // writes nothing; a failure is printed as an Error line and returns false.
  bool write(const std::filesystem::path& path, std::string_view bytes) const;
};

// The document of a resource file; the error is the reason alone (callers name the file).
std::expected<Json, std::string> load_resource(const std::filesystem::path& path);

// Every regular file below `folder` (links not followed), sorted by path.
std::vector<std::filesystem::path> list_files(const std::filesystem::path& folder);

// True when `ext` (".mesh", any case) names one of the game's resource kinds (CR2W files).
bool resource_extension(std::string_view ext);

// True when `ext` is a file type the real CLI packs: a resource kind, ".json", ".bin", ".xl".
bool known_extension(std::string_view ext);

// A path as messages show it.
std::string shown(const std::filesystem::path& path);

// The subcommands; each returns the exit code.
int run_unbundle(const Arguments& args, Context& ctx);
int run_export(const Arguments& args, Context& ctx);
int run_import(const Arguments& args, Context& ctx);
int run_convert(const Arguments& args, Context& ctx);
int run_pack(const Arguments& args, Context& ctx);

}  // namespace tvl::testkit::standin
