// Report context: system information, the OS version text probed once per run, the redaction
// inputs and the redacted log tail.
#include "feedback/context.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/text.h"

namespace tvl::feedback {

namespace {

// Kept only from these many bytes after trimming (names, the PC name; secrets).
constexpr size_t kShortestName = 2;
// Each secret is replaced wherever it occurs in the log, so a very short one would blank out
// ordinary text.
constexpr size_t kShortestSecret = 6;

constexpr std::array<std::string_view, 2> kOsReleaseFiles = {"/etc/os-release", "/usr/lib/os-release"};
// An os-release file is a few hundred bytes of KEY=value lines.
constexpr FileSizeLimit kOsReleaseLimit{1 << 20, "os-release files"};

// Copies the value, because the pointer from getenv may stop being valid once the environment is
// changed.
std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The order of the names is their priority. A variable that is set but empty still counts as set
// and ends the search.
std::optional<std::string> first_set(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (auto value = environment_text(name)) return value;
  return std::nullopt;
}

// Counts bytes, not characters: with a minimum of 2, a lone "é" (two bytes in UTF-8) passes, while
// " a " trims to one byte and fails.
bool long_enough(std::string_view text, size_t bytes) { return trim_white_space(text).size() >= bytes; }

// The value of KEY in an os-release text: the rest of the line after "KEY=", without the
// surrounding quotes and with the shell escapes \" \\ \$ \` undone.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_white_space(text.substr(start, end - start));
    // Advanced before the checks below, so that their continue moves on to the next line. After a
    // last line without a line feed, this passes the end and stops the loop.
    start = end + 1;
    // The byte after the key must be '=', or a longer key would match: for VERSION, the line
    // VERSION_ID=12 has '_' at index 7 and is skipped. The size check comes first to keep that
    // index in range.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string_view value = line.substr(key.size() + 1);
    // Needs two bytes, so that a value of one lone quote is not taken as both the opening and the
    // closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      const char quote = value.front();
      value = value.substr(1, value.size() - 2);
      // Single quotes keep backslashes literal, as in a shell, so this returns before the
      // unescaping.
      if (quote == '\'') return std::string(value);
    }
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
      // Drops the backslash and takes the next byte as it is, so a\\b becomes a\b. A backslash at
      // the very end has nothing to escape and stays.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out.push_back(value[i]);
    }
    return out;
  }
  return std::nullopt;
}

std::string probe_os_version() {
  std::string os_release;
  // The first file that can be read wins, and the two are never merged. If neither can be read,
  // os_release stays empty and os_version_text falls back to its default name.
  for (std::string_view file : kOsReleaseFiles) {
    if (auto bytes = read_file_bytes(std::filesystem::path(file), kOsReleaseLimit)) {
      os_release = decode_utf8_lossy(*bytes);
      break;
    }
  }
  struct utsname names {};
  const std::string kernel = ::uname(&names) == 0 ? decode_utf8_lossy(names.release) : std::string();
  return os_version_text(os_release, kernel);
}

}  // namespace

Json system_info_json(const ReportContextSource& source) {
  Json system = Json::object();
  system["arch"] = "x86_64";
  system["gpu"] = source.gpu ? Json(*source.gpu) : Json(nullptr);
  system["ui_scale"] = json_f32(source.ui_scale);
  system["game_found"] = source.game_found;
  system["phantom_liberty"] = source.phantom_liberty ? Json(*source.phantom_liberty) : Json(nullptr);
  system["wolvenkit_found"] = source.wolvenkit_found;
  // The version counts only while a CLI is found; a version left in the source without one is
  // reported as null.
  system["wolvenkit_version"] =
      source.wolvenkit_found && source.wolvenkit_version ? Json(*source.wolvenkit_version) : Json(nullptr);
  // an imported body's label may name the user's files; it is not sent
  if (!source.body_label) system["body"] = nullptr;
  else if (source.body_is_imported) system["body"] = "an imported body";
  else system["body"] = *source.body_label;
  return system;
}

RedactionEnvironment read_redaction_environment() {
  RedactionEnvironment environment;
  environment.user_name = first_set({"USERNAME", "USER", "LOGNAME"});
  if (auto profile = first_set({"USERPROFILE", "HOME"})) environment.profile_path = std::filesystem::path(*profile);
  environment.pc_name = environment_text("COMPUTERNAME");
  if (!environment.pc_name) {
    // Zero-filled and passed one byte short, so the name stays terminated even when gethostname
    // cuts it off.
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) == 0) environment.pc_name = std::string(host.data());
  }
  return environment;
}

RedactionInputs redaction_inputs_from(std::vector<std::string> secrets, const RedactionEnvironment& environment) {
  RedactionInputs inputs;
  // The log is decoded to valid UTF-8 before redaction, so a name with invalid bytes could not
  // match in it.
  if (environment.user_name && is_valid_utf8(*environment.user_name)) inputs.user_names.push_back(*environment.user_name);
  if (environment.profile_path)
    if (auto last = last_path_component(*environment.profile_path)) inputs.user_names.push_back(std::move(*last));
  std::erase_if(inputs.user_names, [](const std::string& name) { return !long_enough(name, kShortestName); });
  // unique drops only neighbours, which is enough here because there are at most two names.
  // Sorting by bytes puts capitals first, so of "ann" and "Ann" the kept one is "Ann".
  std::sort(inputs.user_names.begin(), inputs.user_names.end());
  inputs.user_names.erase(std::unique(inputs.user_names.begin(), inputs.user_names.end(), ascii_iequal),
                          inputs.user_names.end());
  if (environment.pc_name && is_valid_utf8(*environment.pc_name) && long_enough(*environment.pc_name, kShortestName))
    inputs.pc_name = environment.pc_name;
  std::erase_if(secrets, [](const std::string& secret) { return !long_enough(secret, kShortestSecret); });
  inputs.secrets = std::move(secrets);
  return inputs;
}

RedactionInputs gather_redaction_inputs(std::vector<std::string> secrets) {
  return redaction_inputs_from(std::move(secrets), read_redaction_environment());
}

std::vector<std::string> report_secrets(const std::optional<std::string>& mcp_token) {
  std::vector<std::string> secrets;
  if (mcp_token) secrets.push_back(*mcp_token);
  if (!feedback_access_token().empty()) secrets.emplace_back(feedback_access_token());
  return secrets;
}

std::string os_version_text(std::string_view os_release, std::string_view kernel_release) {
  std::string text;
  // An empty PRETTY_NAME is treated like a missing one. Without it, NAME=Debian, VERSION=12 and
  // kernel 6.1 give "Debian 12 (kernel 6.1)".
  if (auto pretty = os_release_value(os_release, "PRETTY_NAME"); pretty && !pretty->empty()) {
    text = std::move(*pretty);
  } else {
    text = os_release_value(os_release, "NAME").value_or("");
    if (text.empty()) text = "Linux";  // the default os-release(5) gives
    if (auto version = os_release_value(os_release, "VERSION"); version && !version->empty()) text += " " + *version;
  }
  const std::string_view kernel = trim_white_space(kernel_release);
  if (!kernel.empty()) text += fmt::format(" (kernel {})", kernel);
  return text;
}

std::optional<std::string> query_windows_version() {
  static std::once_flag probed;
  static std::optional<std::string> version;
  // Concurrent first callers wait here until the probe is done. After that version is never
  // written again, so it can be read without a lock.
  std::call_once(probed, [] { version = probe_os_version(); });
  return version;
}

void refresh_report_context(FeedbackForm* form, const ReportContextSource& source) {
  std::optional<std::string> windows = query_windows_version();
  Json system = system_info_json(source);
  const RedactionInputs inputs = gather_redaction_inputs(report_secrets(source.mcp_token));
  std::optional<std::string> log = collect_log_tail(source.log_folder, inputs);
  // Checked only after gathering, so a call without a form still probes the OS version for later
  // calls. The form is not touched until everything has been gathered.
  if (form == nullptr) return;
  form->system = std::move(system);
  form->windows = std::move(windows);
  form->log = log ? std::make_shared<const std::string>(std::move(*log)) : nullptr;
}

}  // namespace tvl::feedback
