// Native file dialogs through zenity or kdialog: their command lines, their answers, and the
// run that waits for the user.
#include "platform/native_dialogs.h"

#include <chrono>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/base/log.h"
#include "platform/search_path.h"

namespace tvl::platform {

namespace {

// zenity and kdialog end with status 1 when the user cancels.
constexpr int kCancelledExitCode = 1;

std::string_view program_name(DialogProgram program) {
  return program == DialogProgram::Zenity ? "zenity" : "kdialog";
}

// "*.a *.b" for the extensions of `filter`, then its whole file names.
std::string patterns(const FileFilter& filter) {
  std::string out;
  for (const std::string& extension : filter.extensions) {
    if (!out.empty()) out += ' ';
    out += "*.";
    out += extension;
  }
  for (const std::string& name : filter.names) {
    if (!out.empty()) out += ' ';
    out += name;
  }
  return out;
}

bool filters_nothing(const FileFilter& filter) { return filter.extensions.empty() && filter.names.empty(); }

// Where the dialog starts: the folder with the proposed name in it, the folder alone (with a
// final slash, so zenity opens it instead of proposing its name), or the name alone.
std::string start_location(const DialogDescription& d) {
  if (d.folder.empty()) return d.file_name;
  if (d.file_name.empty()) {
    std::string folder = d.folder.string();
    if (!folder.ends_with('/')) folder += '/';
    return folder;
  }
  return (d.folder / d.file_name).string();
}

std::vector<std::string> zenity_arguments(DialogKind kind, const DialogDescription& d) {
  std::vector<std::string> args{"--file-selection"};
  if (!d.title.empty()) args.push_back("--title=" + d.title);
  switch (kind) {
    case DialogKind::Folder: args.push_back("--directory"); break;
    case DialogKind::OpenFile: break;
    case DialogKind::OpenFiles:
      args.push_back("--multiple");
      args.push_back("--separator=\n");
      break;
    case DialogKind::SaveFile:
      args.push_back("--save");
      args.push_back("--confirm-overwrite");
      break;
  }
  if (kind != DialogKind::Folder)
    for (const FileFilter& filter : d.filters)
      if (!filters_nothing(filter)) args.push_back(fmt::format("--file-filter={} | {}", filter.name, patterns(filter)));
  if (const std::string start = start_location(d); !start.empty()) args.push_back("--filename=" + start);
  return args;
}

std::vector<std::string> kdialog_arguments(DialogKind kind, const DialogDescription& d) {
  std::vector<std::string> args;
  if (!d.title.empty()) args.push_back("--title=" + d.title);
  // kdialog's dialog options take the start folder as their value: "." is the working folder.
  const std::string location = start_location(d);
  const std::string start = location.empty() ? std::string(".") : location;
  // KDE's filter form: "*.a *.b|Name", one filter a line.
  std::string filter_text;
  for (const FileFilter& filter : d.filters) {
    if (filters_nothing(filter)) continue;
    if (!filter_text.empty()) filter_text += '\n';
    filter_text += patterns(filter) + "|" + filter.name;
  }
  switch (kind) {
    case DialogKind::Folder:
      args.insert(args.end(), {"--getexistingdirectory", start});
      return args;
    case DialogKind::OpenFile:
    case DialogKind::OpenFiles: args.insert(args.end(), {"--getopenfilename", start}); break;
    case DialogKind::SaveFile: args.insert(args.end(), {"--getsavefilename", start}); break;
  }
  if (!filter_text.empty()) args.push_back(filter_text);
  if (kind == DialogKind::OpenFiles) args.insert(args.end(), {"--multiple", "--separate-output"});
  return args;
}

// The last line of a program's error output, for the log.
std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (const size_t at = text.rfind('\n'); at != std::string_view::npos) text.remove_prefix(at + 1);
  return std::string(text);
}

}  // namespace

std::vector<std::string> dialog_arguments(DialogProgram program, DialogKind kind, const DialogDescription& description) {
  return program == DialogProgram::Zenity ? zenity_arguments(kind, description) : kdialog_arguments(kind, description);
}

std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> parse_dialog_output(
    DialogKind kind, const CapturedOutput& output) {
  if (!output.status.signaled && output.status.code == kCancelledExitCode) return std::nullopt;
  if (!output.status.success()) {
    std::string error = exit_status_text(output.status);
    if (const std::string detail = last_line(output.err); !detail.empty()) error += ": " + detail;
    return std::unexpected(std::move(error));
  }
  std::string_view text = output.out;
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::filesystem::path> paths;
  if (kind != DialogKind::OpenFiles) {
    if (!text.empty()) paths.emplace_back(std::string(text));
    return paths;
  }
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!line.empty()) paths.emplace_back(std::string(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return paths;
}

std::optional<FoundDialogProgram> find_dialog_program(std::string_view search_path) {
  for (const DialogProgram program : {DialogProgram::Zenity, DialogProgram::Kdialog})
    if (auto path = find_on_search_path(program_name(program), search_path))
      return FoundDialogProgram{program, std::move(*path)};
  return std::nullopt;
}

std::optional<std::vector<std::filesystem::path>> show_native_dialog(DialogKind kind,
                                                                     const DialogDescription& description) {
  const char* search_path = std::getenv("PATH");
  const std::optional<FoundDialogProgram> found = find_dialog_program(search_path != nullptr ? search_path : "");
  if (!found) {
    TVL_WARN(kFileDialogLogTarget, "could not show a file dialog with zenity or kdialog: neither is installed");
    return std::nullopt;
  }
  const std::string_view name = program_name(found->program);
  // The user takes as long as they like: the longest limit the runner knows, about a year.
  auto run = run_captured({.program = found->path, .args = dialog_arguments(found->program, kind, description), .env = {}},
                          std::chrono::milliseconds::max());
  if (!run) {
    const std::string reason = run.error().stage == RunFailure::Stage::Start
                                   ? fmt::format("{} did not start: {}", name, run.error().error.message())
                                   : fmt::format("{} did not answer: {}", name, run.error().error.message());
    TVL_WARN(kFileDialogLogTarget, "could not show a file dialog with zenity or kdialog: {}", reason);
    return std::nullopt;
  }
  auto paths = parse_dialog_output(kind, *run);
  if (!paths) {
    TVL_WARN(kFileDialogLogTarget, "could not show a file dialog with zenity or kdialog: {} failed: {}", name,
             paths.error());
    return std::nullopt;
  }
  return std::move(*paths);
}

}  // namespace tvl::platform
