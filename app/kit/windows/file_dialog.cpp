// The dialog answer slot and the file dialog wrappers.
#include "app/kit/windows/file_dialog.h"

#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "platform/user_dirs.h"

namespace tvl::app::windows {

namespace {

// Answers requests for files and folders from one queued answer or, when none waits, from a native
// dialog. The single-result dialogs share one path that empties the slot first; saving adds the
// choice of a start folder before it and remembers the chosen folder after it. The queued answer,
// the dialog runner and the remembered folders are shared by the whole process, each under its own
// mutex, and none of these is held while a dialog runs.
std::mutex answer_mutex;
// Empty means that no answer waits, which is not the same as a waiting Cancel.
std::optional<DialogAnswer> queued_answer;

std::mutex runner_mutex;
// While this is empty, the platform's own dialog is shown.
NativeDialogRunner native_runner;

// The last folder saved to, per kind of file, for this run.
std::mutex saved_folders_mutex;
std::map<std::string, std::filesystem::path> saved_folders;

// True when `folder` is `outer` or lies below it, both resolved as far as they exist.
bool lies_within(const std::filesystem::path& folder, const std::filesystem::path& outer) {
  std::error_code error;
  // Resolving both sides first makes a link that leads into `outer` count as inside it.
  const std::filesystem::path inner = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, error), error);
  const std::filesystem::path base = std::filesystem::weakly_canonical(std::filesystem::absolute(outer, error), error);
  auto i = inner.begin();
  // Compared part by part, because a text prefix would wrongly put "/g/game2" inside "/g/game".
  for (auto b = base.begin(); b != base.end(); ++b, ++i) {
    if (b->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *b) return false;
  }
  return true;
}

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
    // The runner is copied under the lock and called outside it, so a long modal dialog does not
    // block set_native_dialog_runner, and a runner may call that itself.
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
    // A queued Cancel ends the request here and does not fall through to the native dialog. The
    // answer is used up either way.
    if (answer->kind == DialogAnswer::Kind::Cancel) return std::nullopt;
    paths = std::move(answer->paths);
  } else {
    paths = run_native(kind, description);
  }
  if (!paths || paths->empty()) return std::nullopt;
  // Only the first path counts; further paths in a queued answer are dropped.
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
    // Reading and emptying the slot under one lock means two dialogs cannot both get the same
    // answer. Logging waits until the lock is released.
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

std::optional<std::filesystem::path> save_file_dialog(const DialogDescription& description,
                                                      const std::optional<std::filesystem::path>& game_folder) {
  const std::string kind = dialog_file_kind(description);
  DialogDescription shown = description;
  // A folder named by the caller is kept as it is, even inside the game folder; only the suggested
  // one is filtered.
  if (shown.folder.empty()) shown.folder = save_start_folder(kind, game_folder);
  std::optional<std::filesystem::path> chosen = single_result_dialog("save file", platform::DialogKind::SaveFile, shown);
  // A path from a queued answer is remembered just like a picked one, while a cancel leaves the
  // earlier folder in place.
  if (chosen) remember_saved_folder(kind, *chosen);
  return chosen;
}

std::string dialog_file_kind(const DialogDescription& description) {
  if (description.filters.empty() || description.filters.front().extensions.empty()) return {};
  // Lower case lets "PNG" and "png" share one remembered folder.
  return to_lower(description.filters.front().extensions.front());
}

std::filesystem::path save_start_folder(std::string_view kind, const std::optional<std::filesystem::path>& game_folder) {
  std::error_code error;
  auto usable = [&](const std::filesystem::path& folder) {
    // The error overload returns false on failure, so a folder deleted since the last save is
    // passed over and the next candidate is tried.
    return !folder.empty() && std::filesystem::is_directory(folder, error) &&
           !(game_folder && lies_within(folder, *game_folder));
  };
  {
    std::lock_guard lock(saved_folders_mutex);
    // A remembered folder that fails the test is not erased, so it can serve again once it is
    // back.
    if (auto it = saved_folders.find(std::string(kind)); it != saved_folders.end() && usable(it->second))
      return it->second;
  }
  if (auto documents = platform::documents_dir(); documents && usable(*documents)) return *documents;
  if (auto home = platform::home_dir(); home && usable(*home)) return *home;
  return {};
}

void remember_saved_folder(std::string_view kind, const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  // A bare file name has no folder part; returning here keeps the folder remembered earlier.
  if (folder.empty()) return;
  std::lock_guard lock(saved_folders_mutex);
  saved_folders[std::string(kind)] = folder;
}

void forget_saved_folders() {
  std::lock_guard lock(saved_folders_mutex);
  saved_folders.clear();
}

std::vector<std::filesystem::path> native_open_files_dialog(const DialogDescription& description) {
  // This does not look at the answer slot, and a cancelled dialog and an empty pick both give an
  // empty list.
  return run_native(platform::DialogKind::OpenFiles, description).value_or(std::vector<std::filesystem::path>{});
}

NativeDialogRunner set_native_dialog_runner(NativeDialogRunner runner) {
  std::lock_guard lock(runner_mutex);
  // After the swap `runner` holds the previous one, which the caller can install again later.
  std::swap(native_runner, runner);
  return runner;
}

}  // namespace tvl::app::windows
