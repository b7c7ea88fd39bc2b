// The dialog answer slot and the file dialog wrappers.
#include "app/kit/windows/file_dialog.h"

#include <mutex>

#include <fmt/format.h>

#include "core/base/log.h"

namespace tvl::app::windows {

namespace {

std::mutex answer_mutex;
std::optional<DialogAnswer> queued_answer;

std::mutex runner_mutex;
NativeDialogRunner native_runner;

// A path as a quoted string with backslashes, quotes and control characters escaped.
void append_quoted(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else out += c;
    }
  }
  out += '"';
}

std::optional<std::vector<std::filesystem::path>> run_native(platform::DialogKind kind, const DialogDescription& description) {
  NativeDialogRunner runner;
  {
    std::lock_guard lock(runner_mutex);
    runner = native_runner;
  }
  return runner ? runner(kind, description) : platform::show_native_dialog(kind, description);
}

// The single-result dialogs: the queued answer first, else the native dialog.
std::optional<std::filesystem::path> single_result_dialog(std::string_view kind_name, platform::DialogKind kind,
                                                          const DialogDescription& description) {
  std::optional<std::vector<std::filesystem::path>> paths;
  if (std::optional<DialogAnswer> answer = take_dialog_answer(kind_name)) {
    if (answer->kind == DialogAnswer::Kind::Cancel) return std::nullopt;
    paths = std::move(answer->paths);
  } else {
    paths = run_native(kind, description);
  }
  if (!paths || paths->empty()) return std::nullopt;
  return std::move(paths->front());
}

}  // namespace

std::string debug_text(const DialogAnswer& answer) {
  if (answer.kind == DialogAnswer::Kind::Cancel) return "Cancel";
  std::string out = "Paths([";
  for (size_t i = 0; i < answer.paths.size(); ++i) {
    if (i > 0) out += ", ";
    append_quoted(out, answer.paths[i].string());
  }
  out += "])";
  return out;
}

void queue_dialog_answer(DialogAnswer answer) {
  std::lock_guard lock(answer_mutex);
  queued_answer = std::move(answer);
}

void clear_dialog_answer() {
  std::lock_guard lock(answer_mutex);
  queued_answer.reset();
}

std::optional<DialogAnswer> peek_dialog_answer() {
  std::lock_guard lock(answer_mutex);
  return queued_answer;
}

std::optional<DialogAnswer> take_dialog_answer(std::string_view kind) {
  std::optional<DialogAnswer> taken;
  {
    std::lock_guard lock(answer_mutex);
    taken.swap(queued_answer);
  }
  if (taken) TVL_INFO(platform::kFileDialogLogTarget, "{} dialog answered from the MCP queue: {}", kind, debug_text(*taken));
  return taken;
}

std::optional<std::filesystem::path> pick_folder_dialog(const DialogDescription& description) {
  return single_result_dialog("folder", platform::DialogKind::Folder, description);
}

std::optional<std::filesystem::path> open_file_dialog(const DialogDescription& description) {
  return single_result_dialog("open file", platform::DialogKind::OpenFile, description);
}

std::optional<std::filesystem::path> save_file_dialog(const DialogDescription& description) {
  return single_result_dialog("save file", platform::DialogKind::SaveFile, description);
}

std::vector<std::filesystem::path> native_open_files_dialog(const DialogDescription& description) {
  return run_native(platform::DialogKind::OpenFiles, description).value_or(std::vector<std::filesystem::path>{});
}

NativeDialogRunner set_native_dialog_runner(NativeDialogRunner runner) {
  std::lock_guard lock(runner_mutex);
  std::swap(native_runner, runner);
  return runner;
}

}  // namespace tvl::app::windows
