// The WolvenKit CLI: locating the executable, running it.
#include "red4/wolvenkit/runner.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "platform/process.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

constexpr size_t kLastLineCount = 8;
// A version text longer than this is not a version.
constexpr size_t kMaxVersionBytes = 39;
// The files a version is read from: our one-line note, and the CLI's .NET dependency
// manifest (a few hundred KB).
constexpr FileSizeLimit kVersionFileLimit{std::uint64_t{16} << 20, "WolvenKit version files"};

std::string tool_path_text(const fs::path& path) { return decode_utf8_lossy(path.native()); }

// A stop at the time limit: the limit in seconds is the value, the message names it.
class TimeoutCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "wolvenkit timeout"; }
  std::string message(int seconds) const override {
    if (seconds % 60 == 0) return fmt::format("WolvenKit did not finish within {} minutes and was stopped", seconds / 60);
    return fmt::format("WolvenKit did not finish within {} second{} and was stopped", seconds, seconds == 1 ? "" : "s");
  }
  std::error_condition default_error_condition(int) const noexcept override {
    return std::make_error_condition(std::errc::timed_out);
  }
};

const std::error_category& timeout_category() {
  static const TimeoutCategory category;
  return category;
}

// [SECTION] Output lines

// The text split at line feeds, a carriage return before each line feed removed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back(text);
      return lines;
    }
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(lf + 1);
  }
}

// An unsigned decimal that fits in 32 bits, with an optional leading plus sign.
bool is_u32_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// "42%", "7% 100%", "+3 %": a trimmed line whose pieces around percent signs are all empty or
// numbers. The CLI prints these by the hundred; they say nothing in a log.
bool is_progress_figure(std::string_view trimmed) {
  if (trimmed.find('%') == std::string_view::npos) return false;
  while (true) {
    const size_t percent = trimmed.find('%');
    const std::string_view piece = trimmed.substr(0, percent);
    if (!piece.empty() && !is_u32_number(trim_white_space(piece))) return false;
    if (percent == std::string_view::npos) return true;
    trimmed.remove_prefix(percent + 1);
  }
}

std::string join_lines(std::span<const std::string_view> lines) {
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

// [SECTION] Running helpers

// The arguments as the "WolvenKit: {}" log line shows them: an argument holding a space
// between double quotes.
std::string args_text(const WolvenKitArgs& args) {
  std::string text;
  for (const std::string& arg : args) {
    if (!text.empty()) text += ' ';
    const std::string shown = decode_utf8_lossy(arg);
    text += shown.find(' ') == std::string::npos ? shown : "\"" + shown + "\"";
  }
  return text;
}

// The environment entries a run adds to the inherited one, in order.
std::vector<platform::EnvVar> run_environment(const WolvenKitCli& cli) {
  std::vector<platform::EnvVar> env;
  if (auto root = private_dotnet_root(cli)) {
    env.push_back({"DOTNET_ROOT", root->native()});
    env.push_back({"DOTNET_MULTILEVEL_LOOKUP", "0"});
  }
  if (cli.material_depot) {
    std::error_code error;
    fs::create_directories(*cli.material_depot, error);
    if (error)
      TVL_WARN(kWolvenKitLogTarget, "could not create the material depot {}: {}", tool_path_text(*cli.material_depot),
               io_error_text(error));
    env.push_back({"MeshExportArgs__MaterialRepo", cli.material_depot->native()});
  }
  return env;
}

Red4Error run_failed(std::error_code error) {
  TVL_ERROR(kWolvenKitLogTarget, "WolvenKit failed: {}", io_error_text(error));
  return Red4Error::io(error);
}

// A version text read from `file`: the whole file as UTF-8 text, or nothing.
std::optional<std::string> read_text(const fs::path& file) {
  auto bytes = read_file_bytes(file, kVersionFileLimit);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> version_text(std::string_view text) {
  if (text.empty() || text.size() > kMaxVersionBytes) return std::nullopt;
  return std::string(text);
}

}  // namespace

// [SECTION] Runner

Red4Result<std::string> WolvenKitCli::run(const WolvenKitArgs& args) const { return run_wolvenkit(*this, args); }

std::error_code wolvenkit_timeout_error(std::chrono::seconds time_limit) {
  return {static_cast<int>(time_limit.count()), timeout_category()};
}

Red4Result<std::string> run_wolvenkit(const WolvenKitCli& cli, const WolvenKitArgs& args) {
  platform::ProcessCommand command{cli.exe, args, run_environment(cli)};
  TVL_INFO(kWolvenKitLogTarget, "WolvenKit: {}", args_text(args));

  const auto started = std::chrono::steady_clock::now();
  // The CLI gets SIGKILL when the thread that started it ends, so that a killed program leaves
  // no CLI running; run_captured waits for it on this same thread, which outlives the run.
  auto run = platform::run_captured(command, cli.time_limit);
  if (!run) {
    if (run.error().stage == platform::RunFailure::Stage::TimedOut)
      return std::unexpected(run_failed(wolvenkit_timeout_error(cli.time_limit)));
    return std::unexpected(run_failed(run.error().error));
  }

  const std::string output = decode_utf8_lossy(run->out) + decode_utf8_lossy(run->err);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const float seconds = static_cast<float>(whole.count()) +
                        static_cast<float>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole).count()) / 1e9f;
  const std::string subcommand = args.empty() ? std::string() : decode_utf8_lossy(args.front());

  if (run->status.success()) {
    TVL_INFO(kWolvenKitLogTarget, "WolvenKit {} finished in {:.1f}s", subcommand, seconds);
    TVL_DEBUG(kWolvenKitLogTarget, "WolvenKit output:\n{}", log_output_lines(output));
    return output;
  }
  const std::string status = platform::exit_status_text(run->status);
  if (subcommand == "import") {
    // The caller judges every mesh by its bytes, and the real CLI ends every folder import with
    // exit code 3, so this is no warning, and its output only a debug line: it would flood the
    // log on every build. The end itself is logged like every other run's.
    TVL_INFO(kWolvenKitLogTarget, "WolvenKit import exited with {} after {:.1f}s; each file is checked", status,
             seconds);
    TVL_DEBUG(kWolvenKitLogTarget, "WolvenKit output:\n{}", log_output_lines(output));
  } else {
    TVL_ERROR(kWolvenKitLogTarget, "WolvenKit {} failed ({}) after {:.1f}s:\n{}", subcommand, status, seconds,
              log_output_lines(output));
  }
  return std::unexpected(Red4Error::tool(subcommand, last_output_lines(output)));
}

// [SECTION] Locating the CLI

Red4Result<WolvenKitCli> probe_wolvenkit_cli(const fs::path& path) {
  std::error_code error;
  fs::path candidate = path;
  if (fs::is_directory(path, error)) {
    const auto found = std::ranges::find_if(kWolvenKitCliNames, [&](std::string_view name) {
      std::error_code ignored;
      return fs::is_regular_file(path / name, ignored);
    });
    if (found == kWolvenKitCliNames.end())
      return std::unexpected(Red4Error::not_found(fmt::format("no WolvenKit CLI executable in {}", tool_path_text(path))));
    candidate = path / *found;
  }
  if (!fs::is_regular_file(candidate, error))
    return std::unexpected(Red4Error::not_found(fmt::format("WolvenKit CLI not found at {}", tool_path_text(candidate))));
  const std::string name = tool_path_text(candidate.filename());
  if (std::ranges::any_of(kWolvenKitCliNames, [&](std::string_view accepted) { return ascii_iequal(name, accepted); }))
    return WolvenKitCli(candidate);
  return std::unexpected(Red4Error::not_found(fmt::format(
      "{} is not the WolvenKit CLI: pick WolvenKit.CLI.exe (the WolvenKit app, WolvenKit.exe, cannot build mods)",
      tool_path_text(candidate))));
}

WolvenKitSearchPlaces wolvenkit_search_places() {
  WolvenKitSearchPlaces places;
  if (const char* env_cli = std::getenv("WOLVENKIT_CLI")) places.env_cli = fs::path(env_cli);
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error && program.has_parent_path()) places.program_dir = program.parent_path();
  if (const char* path_var = std::getenv("PATH")) places.path_var = path_var;
  return places;
}

std::optional<WolvenKitCli> find_wolvenkit_cli() { return find_wolvenkit_cli_in(wolvenkit_search_places()); }

std::optional<WolvenKitCli> find_wolvenkit_cli_in(const WolvenKitSearchPlaces& places) {
  if (places.env_cli)
    if (auto cli = probe_wolvenkit_cli(*places.env_cli)) return std::move(*cli);
  if (places.program_dir)
    if (auto cli = probe_wolvenkit_cli(*places.program_dir / "wolvenkit")) return std::move(*cli);
  for (std::string_view rest = places.path_var; !rest.empty();) {
    const size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // An empty entry would mean the working folder; a CLI is never picked up from there.
    if (!entry.empty())
      if (auto cli = probe_wolvenkit_cli(fs::path(entry))) return std::move(*cli);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<fs::path> private_dotnet_root(const WolvenKitCli& cli) {
  const fs::path folder = cli.exe.parent_path();
  if (!ascii_iequal(folder.filename().native(), "wolvenkit")) return std::nullopt;
  const fs::path dotnet = folder.parent_path() / "dotnet";
  std::error_code error;
  if (fs::is_directory(dotnet / "host" / "fxr", error)) return dotnet;
  return std::nullopt;
}

std::optional<std::string> wolvenkit_cli_version(const WolvenKitCli& cli) {
  if (!cli.exe.has_filename()) return std::nullopt;
  const fs::path folder = cli.exe.parent_path();
  if (auto text = read_text(folder / "tavrel-version.txt"))
    if (auto version = version_text(trim_white_space(*text))) return version;

  const auto deps = read_text(folder / "WolvenKit.CLI.deps.json");
  if (!deps) return std::nullopt;
  constexpr std::string_view kMarker = "\"WolvenKit.CLI/";
  const size_t marker = deps->find(kMarker);
  if (marker == std::string::npos) return std::nullopt;
  const std::string_view rest = std::string_view(*deps).substr(marker + kMarker.size());
  return version_text(rest.substr(0, rest.find('"')));
}

// [SECTION] Output text

std::string log_output_lines(std::string_view output) {
  std::vector<std::string_view> kept;
  for (std::string_view line : split_lines(output)) {
    const std::string_view trimmed = trim_white_space(line);
    if (!trimmed.empty() && !is_progress_figure(trimmed)) kept.push_back(line);
  }
  return join_lines(kept);
}

std::string last_output_lines(std::string_view output) {
  std::vector<std::string_view> kept;
  for (std::string_view line : split_lines(output))
    if (!trim_white_space(line).empty()) kept.push_back(line);
  const size_t first = kept.size() > kLastLineCount ? kept.size() - kLastLineCount : 0;
  return join_lines(std::span(kept).subspan(first));
}

}  // namespace tvl::red4
