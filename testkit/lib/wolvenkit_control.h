// Steering and observing the WolvenKit stand-in (testkit/wolvenkit) from tests. Beside the
// stand-in executable lie two files:
//   wolvenkit-control.json  read at the start of every run: the exit-code profile, failure
//                           rules per command (exit non-zero after N output lines, write
//                           nothing, sleep, extra percentage lines), the files import and
//                           `convert d` must leave alone and those unbundle leaves out
//   wolvenkit-calls.jsonl   one JSON line appended per run: its arguments and the environment
//                           variables the runner sets, so tests can count runs
// WolvenKitStandin gives each test its own copy of the executable folder, so tests with
// different control files run in parallel.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/lib/temp_folder.h"

namespace tvl::testkit {

// File names of the stand-in's folder.
inline constexpr std::string_view kWolvenKitStandinName = "WolvenKit.CLI";
inline constexpr std::string_view kWolvenKitVersionFile = "tavrel-version.txt";
inline constexpr std::string_view kWolvenKitControlFile = "wolvenkit-control.json";
inline constexpr std::string_view kWolvenKitCallLog = "wolvenkit-calls.jsonl";

// The environment variables a run records.
inline constexpr std::string_view kEnvDotnetRoot = "DOTNET_ROOT";
inline constexpr std::string_view kEnvDotnetMultilevelLookup = "DOTNET_MULTILEVEL_LOOKUP";
inline constexpr std::string_view kEnvMaterialRepo = "MeshExportArgs__MaterialRepo";

// Exit codes and edge behaviour of the stand-in.
enum class WolvenKitProfile {
  // The real CLI's codes and edges, the default: unbundle 0 also when nothing matched, 3 for
  // a missing path (the rest still extracted), 160 for a file argument not ending in exactly
  // ".archive" (the whole run extracts nothing), a missing -o or a folder without a top-level
  // .archive, 1 for an invalid expression; export 3 when any file fails (the others still
  // written), 160 without -gp or an existing -o folder; import 3 always; convert 0 even on
  // failure (leaving an empty or cut-off .json); pack 3 for two files with one hash, skipping
  // extensions it does not know and lower-casing ASCII letters only; a mesh export also
  // writes <stem>.Material.json, and only an exact ".mesh" loses its extension.
  Real,
  // A forgiving CLI for tests that mean it: exit 0 when a command did everything asked of it
  // (also when nothing matched), 1 when a file failed, 160 for a command line it cannot run;
  // any case of ".archive" and ".mesh" accepted, every file packed.
  Lenient,
};

// A failure mode for some runs.
struct WolvenKitRule {
  std::string command;           // subcommand it applies to ("export", ...); empty: every subcommand
  int call = 0;                  // only the n-th run of that subcommand (1-based, from the call log); 0: every run
  std::optional<int> exit_code;  // end the run with this code once `after_lines` output lines are out,
  int after_lines = 0;           // 0: before any work; more lines than the run prints: after all its work
  std::string message;           // printed as an Error line right before that exit (not counted)
  bool write_nothing = false;    // the run reports as usual but writes no file
  int sleep_ms = 0;              // sleep before the work
  int progress_lines = 0;        // bare percentage lines ("5%") printed before the work
  std::string args_contain;      // only runs one of whose arguments holds this text; empty: every run
  // Before the work (after sleep_ms), wait while a file exists at this path: a test holds a run
  // open for as long as its checks take and lets it go by removing the file; at most 10 minutes.
  std::string hold_while;

  bool operator==(const WolvenKitRule&) const = default;
};

// Rows of the real CLI's behaviour the real profile gives by default, each of which a control
// file may switch back to the stand-in's older, kinder form for a test that needs it (the
// names go into WolvenKitControl::kinder):
//   parse_error_160              a command line the parser refuses exits 160 (the real CLI: 1)
//   damaged_archive_fails        unbundle fails a damaged archive with exit 3 (the real CLI prints
//                                "Unable to load mod archive", skips it and exits 0)
//   export_without_material_repo a mesh export writes its .glb without MeshExportArgs__MaterialRepo
//                                (the real CLI writes none and exits 3)
//   stray_export_file_skipped    a folder export passes over a file it cannot export (the real
//                                CLI reports it and exits 3)
//   import_keeps_unchanged       an import of an unchanged glTF leaves the mesh byte-identical
//                                (the real CLI always rewrites it)
inline constexpr std::string_view kKinderParseError = "parse_error_160";
inline constexpr std::string_view kKinderDamagedArchive = "damaged_archive_fails";
inline constexpr std::string_view kKinderMaterialRepo = "export_without_material_repo";
inline constexpr std::string_view kKinderStrayExportFile = "stray_export_file_skipped";
inline constexpr std::string_view kKinderUnchangedImport = "import_keeps_unchanged";

// The whole control file.
struct WolvenKitControl {
  WolvenKitProfile profile = WolvenKitProfile::Real;
  std::vector<WolvenKitRule> rules;
  // Meshes `import` leaves byte-identical (reporting an error for each): a depot path or file
  // name, matched against the end of the mesh's path (case-insensitive, / or \).
  std::vector<std::string> import_unchanged;
  // Files `convert` fails on (reporting an error for each), matched the same way against the
  // path of the file it would write: `convert d` does not rebuild a listed file; `convert s`
  // leaves the first half of a listed JSON (real profile) or nothing (lenient profile), so
  // "x.mi.json" fails serialising x.mi and "x.mi" fails rebuilding it.
  std::vector<std::string> convert_skip;
  // Depot paths (any spelling) `unbundle` leaves out although its filter matches them; the run
  // still counts them in its usual output and exits 0, so a caller sees them missing only on disk.
  std::vector<std::string> unbundle_skip;
  // Rows of the real profile switched back to their kinder form (kKinder...).
  std::vector<std::string> kinder;

  // Whether the real CLI's behaviour of a row applies: the real profile, the row not switched back.
  bool strict(std::string_view row) const;

  bool operator==(const WolvenKitControl&) const = default;
};

// The control file's JSON text.
std::string wolvenkit_control_text(const WolvenKitControl& control);
// Parses a control file's text; the error says which key is wrong.
std::expected<WolvenKitControl, std::string> parse_wolvenkit_control(std::string_view text);
// Writes `dir`/wolvenkit-control.json.
std::expected<void, std::string> write_wolvenkit_control(const std::filesystem::path& dir, const WolvenKitControl& control);
// Reads `dir`/wolvenkit-control.json; a missing file is the default control.
std::expected<WolvenKitControl, std::string> read_wolvenkit_control(const std::filesystem::path& dir);

// The merged effect of every rule that applies to run number `call` of `command`: the first
// exit rule (with its lines and message), write_nothing when any says so, the longest
// sleep, all progress lines. A rule with `args_contain` applies only when one of `args` holds it.
WolvenKitRule effective_rule(const WolvenKitControl& control, std::string_view command, int call,
                             std::span<const std::string> args = {});

// True when a listed entry names `file`: the entry, lower-cased with '/' turned into '\',
// equals the end of the file's path after a separator (or the whole path).
bool listed_file(std::span<const std::string> entries, const std::filesystem::path& file);

// One run of the stand-in as the call log holds it.
struct WolvenKitCall {
  std::vector<std::string> args;                       // after the program name; invalid UTF-8 replaced
  std::optional<std::string> dotnet_root;              // DOTNET_ROOT
  std::optional<std::string> dotnet_multilevel_lookup; // DOTNET_MULTILEVEL_LOOKUP
  std::optional<std::string> material_repo;            // MeshExportArgs__MaterialRepo

  // The subcommand word (the first argument), or empty.
  std::string command() const { return args.empty() ? std::string() : args.front(); }
  bool operator==(const WolvenKitCall&) const = default;
};

// The call-log line of a run (compact JSON, no line feed).
std::string wolvenkit_call_line(const WolvenKitCall& call);
// Appends a run to `dir`/wolvenkit-calls.jsonl with one write, so parallel runs do not mix lines.
std::expected<void, std::string> append_wolvenkit_call(const std::filesystem::path& dir, const WolvenKitCall& call);
// Every run logged in `dir`, oldest first; a missing log is empty, a damaged line is skipped.
std::vector<WolvenKitCall> read_wolvenkit_calls(const std::filesystem::path& dir);
// How many of `calls` ran `command` (every run when `command` is empty).
std::size_t count_wolvenkit_calls(std::span<const WolvenKitCall> calls, std::string_view command = {});

// The stand-in built in this tree: CORVANE_BUILD_DIR/testkit/wolvenkit/WolvenKit.CLI.
std::filesystem::path built_wolvenkit_standin();

// A private copy of the stand-in for one test: <scratch>/wolvenkit/WolvenKit.CLI with its
// version file, its own control file and call log. The scratch folder is removed with it.
class WolvenKitStandin {
 public:
  // Copies (or hard-links) the built stand-in into a fresh scratch folder; throws
  // std::runtime_error when the built program is missing.
  WolvenKitStandin();
  WolvenKitStandin(const WolvenKitStandin&) = delete;
  WolvenKitStandin& operator=(const WolvenKitStandin&) = delete;

  // The scratch folder (tests may put a dotnet/host/fxr tree here).
  const std::filesystem::path& root() const { return root_; }
  // The folder holding the executable: root()/wolvenkit.
  std::filesystem::path dir() const { return root_ / "wolvenkit"; }
  // The executable, for WolvenKitCli.
  std::filesystem::path exe() const { return dir() / kWolvenKitStandinName; }
  // A material folder for WolvenKitCli, as the application hands its data folder's "depot":
  // root()/depot. The real CLI exports no mesh without one.
  std::filesystem::path material_depot() const { return root_ / "depot"; }
  // Writes the control file; throws std::runtime_error when that fails.
  void control(const WolvenKitControl& control) const;
  // The runs so far.
  std::vector<WolvenKitCall> calls() const { return read_wolvenkit_calls(dir()); }
  // How many runs ran `command` (all runs when empty).
  std::size_t runs(std::string_view command = {}) const;

 private:
  TempFolder folder_{"corvane-wolvenkit"};
  std::filesystem::path root_ = folder_.path();
};

}  // namespace tvl::testkit
