// The WolvenKit stand-in's control file and call log, and per-test copies of its folder.
#include "testkit/lib/wolvenkit_control.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/base/text.h"

namespace tvl::testkit {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProfileLenient = "lenient";
constexpr std::string_view kProfileReal = "real";

Json string_list(std::span<const std::string> items) {
  Json list = Json::array();
  for (const std::string& item : items) list.push_back(item);
  return list;
}

// Key first, then what was expected, so `call` with a text value reads "call: not an integer";
// `read_wolvenkit_control` puts the file's path in front of that.
std::string not_a(std::string_view key, std::string_view what) { return fmt::format("{}: not {}", key, what); }

// A missing key gives an empty list, so a control file may leave out lists it doesn't need. One
// item that is not a text fails the whole list; nothing is skipped or converted.
std::expected<std::vector<std::string>, std::string> read_string_list(const Json& object, std::string_view key) {
  std::vector<std::string> items;
  auto it = object.find(key);
  if (it == object.end()) return items;
  if (!it->is_array()) return std::unexpected(not_a(key, "a list of texts"));
  for (const Json& item : *it) {
    if (!item.is_string()) return std::unexpected(not_a(key, "a list of texts"));
    items.push_back(item.get<std::string>());
  }
  return items;
}

// An optional integer key of a rule; `fallback` when missing.
std::expected<int, std::string> read_int(const Json& object, std::string_view key, int fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_number_integer()) return std::unexpected(not_a(key, "an integer"));
  return it->get<int>();
}

// Reads one entry of `rules`. Missing keys are allowed: the four counts become 0 and the other
// fields keep the defaults of `WolvenKitRule`. The first bad value ends the reading with its
// message, so no half-read rule gets out.
std::expected<WolvenKitRule, std::string> read_rule(const Json& object) {
  if (!object.is_object()) return std::unexpected(not_a("rules", "a list of objects"));
  WolvenKitRule rule;
  if (auto it = object.find("command"); it != object.end()) {
    if (!it->is_string()) return std::unexpected(not_a("command", "a text"));
    rule.command = it->get<std::string>();
  }
  if (auto it = object.find("message"); it != object.end()) {
    if (!it->is_string()) return std::unexpected(not_a("message", "a text"));
    rule.message = it->get<std::string>();
  }
  if (auto it = object.find("args_contain"); it != object.end()) {
    if (!it->is_string()) return std::unexpected(not_a("args_contain", "a text"));
    rule.args_contain = it->get<std::string>();
  }
  if (auto it = object.find("hold_while"); it != object.end()) {
    if (!it->is_string()) return std::unexpected(not_a("hold_while", "a text"));
    rule.hold_while = it->get<std::string>();
  }
  if (auto it = object.find("write_nothing"); it != object.end()) {
    if (!it->is_boolean()) return std::unexpected(not_a("write_nothing", "true or false"));
    rule.write_nothing = it->get<bool>();
  }
  // Presence matters here, not just the value: an absent key leaves `exit_code` unset, which
  // `effective_rule` takes as "this rule does not decide the exit", while an explicit 0 does
  // decide it. Negative codes are accepted, unlike the counts below.
  if (object.contains("exit_code")) {
    auto code = read_int(object, "exit_code", 0);
    if (!code) return std::unexpected(code.error());
    rule.exit_code = *code;
  }
  // Each key is paired with a pointer to its field, so the four counts share one range check. A
  // `sleep_ms` of -1 is refused, 0 is accepted.
  for (auto [key, field] : {std::pair{"call", &rule.call}, std::pair{"after_lines", &rule.after_lines},
                            std::pair{"sleep_ms", &rule.sleep_ms}, std::pair{"progress_lines", &rule.progress_lines}}) {
    auto value = read_int(object, key, 0);
    if (!value) return std::unexpected(value.error());
    if (*value < 0) return std::unexpected(not_a(key, "a count (0 or more)"));
    *field = *value;
  }
  return rule;
}

// The path text listed entries are compared with: '/' turned into '\', lower case.
std::string comparable_path(std::string_view text) {
  std::string out = to_lower(text);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// Null, as `wolvenkit_call_line` writes for an unset variable, comes back as nullopt, and so does
// a missing key. An empty text stays an empty text, so "set but empty" and "unset" remain apart.
std::optional<std::string> optional_text(const Json& env, std::string_view key) {
  auto it = env.find(key);
  if (it == env.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Writes what `parse_wolvenkit_control` reads; a new field has to be added on both sides. Keys
// left out here (an unset exit code, empty `args_contain`, `hold_while` and `kinder`) are ones the
// parser accepts as missing.
std::string wolvenkit_control_text(const WolvenKitControl& control) {
  Json rules = Json::array();
  for (const WolvenKitRule& rule : control.rules) {
    Json item{{"command", rule.command}, {"call", rule.call}};
    if (rule.exit_code) item["exit_code"] = *rule.exit_code;
    item["after_lines"] = rule.after_lines;
    item["message"] = rule.message;
    item["write_nothing"] = rule.write_nothing;
    item["sleep_ms"] = rule.sleep_ms;
    item["progress_lines"] = rule.progress_lines;
    if (!rule.args_contain.empty()) item["args_contain"] = rule.args_contain;
    if (!rule.hold_while.empty()) item["hold_while"] = rule.hold_while;
    rules.push_back(std::move(item));
  }
  Json text{{"profile", control.profile == WolvenKitProfile::Real ? kProfileReal : kProfileLenient},
            {"rules", std::move(rules)},
            {"import_unchanged", string_list(control.import_unchanged)},
            {"convert_skip", string_list(control.convert_skip)},
            {"unbundle_skip", string_list(control.unbundle_skip)}};
  if (!control.kinder.empty()) text["kinder"] = string_list(control.kinder);
  return dump_pretty(text) + "\n";
}

std::expected<WolvenKitControl, std::string> parse_wolvenkit_control(std::string_view text) {
  Json document;
  // Malformed JSON is reported by exception; catching it here keeps to the function's promise of
  // returning errors as texts.
  try {
    document = Json::parse(text);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!document.is_object()) return std::unexpected(std::string("the control file is not a JSON object"));
  WolvenKitControl control;
  if (auto it = document.find("profile"); it != document.end()) {
    // A profile that is not a text becomes an empty string, which matches neither name and so ends
    // in the same error as an unknown name.
    const std::string profile = it->is_string() ? it->get<std::string>() : std::string();
    if (profile == kProfileReal) {
      control.profile = WolvenKitProfile::Real;
    } else if (profile == kProfileLenient) {
      control.profile = WolvenKitProfile::Lenient;
    } else {
      return std::unexpected(not_a("profile", "\"lenient\" or \"real\""));
    }
  }
  if (auto it = document.find("rules"); it != document.end()) {
    if (!it->is_array()) return std::unexpected(not_a("rules", "a list of objects"));
    for (const Json& item : *it) {
      auto rule = read_rule(item);
      if (!rule) return std::unexpected(rule.error());
      control.rules.push_back(std::move(*rule));
    }
  }
  auto unchanged = read_string_list(document, "import_unchanged");
  if (!unchanged) return std::unexpected(unchanged.error());
  control.import_unchanged = std::move(*unchanged);
  auto skipped = read_string_list(document, "convert_skip");
  if (!skipped) return std::unexpected(skipped.error());
  control.convert_skip = std::move(*skipped);
  auto left_out = read_string_list(document, "unbundle_skip");
  if (!left_out) return std::unexpected(left_out.error());
  control.unbundle_skip = std::move(*left_out);
  auto kinder = read_string_list(document, "kinder");
  if (!kinder) return std::unexpected(kinder.error());
  // `strict` compares rows by their text, so a misspelt row would relax nothing and go unnoticed.
  // Refusing unknown names brings the mistake out when the file is read. A new row constant must
  // be added to this check too.
  for (const std::string& row : *kinder)
    if (row != kKinderParseError && row != kKinderDamagedArchive && row != kKinderMaterialRepo &&
        row != kKinderStrayExportFile && row != kKinderUnchangedImport)
      return std::unexpected(fmt::format("`kinder` holds `{}`, which names no row of the real CLI", row));
  control.kinder = std::move(*kinder);
  return control;
}

// Under the lenient profile the answer is false for every row, whatever `kinder` holds. Under the
// real profile a row is strict unless `kinder` lists it.
bool WolvenKitControl::strict(std::string_view row) const {
  return profile == WolvenKitProfile::Real && std::find(kinder.begin(), kinder.end(), row) == kinder.end();
}

std::expected<void, std::string> write_wolvenkit_control(const fs::path& dir, const WolvenKitControl& control) {
  return write_file_atomically(dir / kWolvenKitControlFile, wolvenkit_control_text(control), "tmp");
}

std::expected<WolvenKitControl, std::string> read_wolvenkit_control(const fs::path& dir) {
  const fs::path file = dir / kWolvenKitControlFile;
  std::error_code ec;
  // A folder without a control file is a normal case and gives the default control.
  if (!fs::exists(file, ec)) return WolvenKitControl{};
  auto text = read_file_bytes(file);
  if (!text) return std::unexpected(fmt::format("{}: {}", file.string(), text.error()));
  auto control = parse_wolvenkit_control(*text);
  if (!control) return std::unexpected(fmt::format("{}: {}", file.string(), control.error()));
  return control;
}

// Merges the rules that fit this call, in file order. Given {sleep_ms 100, progress_lines 2} for
// every call and {call 2, exit_code 3, sleep_ms 50, progress_lines 1}, call 1 sleeps 100 ms with 2
// progress lines and no exit code; call 2 gets exit code 3, 100 ms and 3 lines.
WolvenKitRule effective_rule(const WolvenKitControl& control, std::string_view command, int call,
                             std::span<const std::string> args) {
  WolvenKitRule merged;
  merged.command = command;
  merged.call = call;
  for (const WolvenKitRule& rule : control.rules) {
    // An empty command, a call of 0 and an empty `args_contain` each match everything. A set
    // `args_contain` needs to be found inside one single argument; text spanning two arguments
    // does not match.
    if (!rule.command.empty() && rule.command != command) continue;
    if (rule.call != 0 && rule.call != call) continue;
    if (!rule.args_contain.empty() &&
        std::none_of(args.begin(), args.end(), [&](const std::string& arg) { return arg.find(rule.args_contain) != std::string::npos; }))
      continue;
    // The first matching rule with an exit code wins, and its `after_lines` and `message` come
    // with it so the three stay together. The message of a rule without an exit code is not
    // carried over.
    if (rule.exit_code && !merged.exit_code) {
      merged.exit_code = rule.exit_code;
      merged.after_lines = rule.after_lines;
      merged.message = rule.message;
    }
    // The remaining effects combine: any rule can suppress writing, the longest sleep counts, the
    // first non-empty `hold_while` stays and progress lines add up.
    merged.write_nothing = merged.write_nothing || rule.write_nothing;
    merged.sleep_ms = std::max(merged.sleep_ms, rule.sleep_ms);
    if (merged.hold_while.empty()) merged.hold_while = rule.hold_while;
    merged.progress_lines += rule.progress_lines;
  }
  return merged;
}

// An entry matches the whole path or its trailing components, ignoring case and slash direction.
// "base/a.mesh" matches "/tmp/x/base/a.mesh" but not "/tmp/xbase/a.mesh".
bool listed_file(std::span<const std::string> entries, const fs::path& file) {
  const std::string path = comparable_path(decode_utf8_lossy(file.native()));
  for (const std::string& entry : entries) {
    std::string wanted = comparable_path(entry);
    while (wanted.starts_with('\\')) wanted.erase(0, 1);
    // An entry of nothing but slashes is empty by now; as a suffix it would fit any path ending in
    // a separator.
    if (wanted.empty()) continue;
    if (path == wanted) return true;
    // The character just before the suffix has to be a separator, so a match begins at a component
    // boundary. The size test comes first because it keeps that index from going below zero.
    if (path.size() > wanted.size() && path.ends_with(wanted) && path[path.size() - wanted.size() - 1] == '\\') return true;
  }
  return false;
}

std::string wolvenkit_call_line(const WolvenKitCall& call) {
  Json args = Json::array();
  // Arguments are raw bytes on Linux, while JSON text must be valid UTF-8, hence the lossy
  // decoding.
  for (const std::string& arg : call.args) args.push_back(decode_utf8_lossy(arg));
  auto text_or_null = [](const std::optional<std::string>& value) {
    return value ? Json(decode_utf8_lossy(*value)) : Json(nullptr);
  };
  Json env{{kEnvDotnetRoot, text_or_null(call.dotnet_root)},
           {kEnvDotnetMultilevelLookup, text_or_null(call.dotnet_multilevel_lookup)},
           {kEnvMaterialRepo, text_or_null(call.material_repo)}};
  // The compact form keeps the record on one line, which `read_wolvenkit_calls` relies on when it
  // splits the log by newlines.
  return dump_compact(Json{{"args", std::move(args)}, {"env", std::move(env)}});
}

std::expected<void, std::string> append_wolvenkit_call(const fs::path& dir, const WolvenKitCall& call) {
  const std::string line = wolvenkit_call_line(call) + "\n";
  const fs::path file = dir / kWolvenKitCallLog;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", file.string(), os_error_text(errno)));
  // one write of the whole line: O_APPEND keeps concurrent runs' lines apart
  const ssize_t written = ::write(fd, line.data(), line.size());
  // Saved before `close`, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(line.size()))
    return std::unexpected(fmt::format("{}: {}", file.string(), written < 0 ? os_error_text(error) : "short write"));
  return {};
}

std::vector<WolvenKitCall> read_wolvenkit_calls(const fs::path& dir) {
  std::vector<WolvenKitCall> calls;
  std::ifstream in(dir / kWolvenKitCallLog, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions turned off, a bad line parses to a discarded value that is not an object, so
    // it is skipped and later lines are still read. A missing log gives an empty list.
    const Json entry = Json::parse(line, nullptr, false);
    if (!entry.is_object() || !entry.contains("args") || !entry["args"].is_array()) continue;
    WolvenKitCall call;
    for (const Json& arg : entry["args"])
      if (arg.is_string()) call.args.push_back(arg.get<std::string>());
    if (auto env = entry.find("env"); env != entry.end() && env->is_object()) {
      call.dotnet_root = optional_text(*env, kEnvDotnetRoot);
      call.dotnet_multilevel_lookup = optional_text(*env, kEnvDotnetMultilevelLookup);
      call.material_repo = optional_text(*env, kEnvMaterialRepo);
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

// An empty command counts all calls.
std::size_t count_wolvenkit_calls(std::span<const WolvenKitCall> calls, std::string_view command) {
  return static_cast<std::size_t>(
      std::count_if(calls.begin(), calls.end(), [&](const WolvenKitCall& call) { return command.empty() || call.command() == command; }));
}

// The environment variable comes first, then the build folder compiled in, if there is one, then
// the current directory.
fs::path built_wolvenkit_standin() {
  const char* build_dir = std::getenv("CORVANE_BUILD_DIR");
#ifdef CORVANE_BUILD_DIR
  if (!build_dir) build_dir = CORVANE_BUILD_DIR;
#endif
  return fs::path(build_dir ? build_dir : ".") / "testkit" / "wolvenkit" / kWolvenKitStandinName;
}

// The version file is placed beside the program under its own name, from the same build folder.
// Failure to find the built program throws before the folder is created.
WolvenKitStandin::WolvenKitStandin() {
  const fs::path built = built_wolvenkit_standin();
  std::error_code ec;
  if (!fs::is_regular_file(built, ec)) throw std::runtime_error("the WolvenKit stand-in is not built: " + built.string());
  fs::create_directories(dir());
  // a hard link is instant and keeps /proc/self/exe inside this folder; a copy where linking fails
  for (std::string_view name : {kWolvenKitStandinName, kWolvenKitVersionFile}) {
    const fs::path from = built.parent_path() / name, to = dir() / name;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  }
}


// Replaces the earlier control as a whole; rules from a previous call are not kept.
void WolvenKitStandin::control(const WolvenKitControl& control) const {
  if (auto written = write_wolvenkit_control(dir(), control); !written) throw std::runtime_error(written.error());
}

std::size_t WolvenKitStandin::runs(std::string_view command) const {
  const auto all = calls();
  return count_wolvenkit_calls(all, command);
}

}  // namespace tvl::testkit
