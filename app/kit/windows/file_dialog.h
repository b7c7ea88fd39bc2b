// File dialogs and the answer an agent queues for them. Every place that lets the user pick
// a file or folder first takes the queued answer (one process-wide slot); only when none
// waits does the native dialog open, so an agent driving the program never meets a modal
// dialog it cannot press. The caller treats a queued path exactly as one the user picked:
// nothing checks that it exists or matches the filters.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native_dialogs.h"

namespace tvl::app::windows {

// The answer for the next dialog.
struct DialogAnswer {
  enum class Kind : uint8_t {
    Paths,   // the dialog returns `paths` as if the user had picked them
    Cancel,  // the dialog returns as if the user had cancelled it
  };
  Kind kind = Kind::Cancel;
  std::vector<std::filesystem::path> paths;  // Paths only, in the order given

  static DialogAnswer cancel() { return {Kind::Cancel, {}}; }
  static DialogAnswer with_paths(std::vector<std::filesystem::path> paths) { return {Kind::Paths, std::move(paths)}; }
  friend bool operator==(const DialogAnswer&, const DialogAnswer&) = default;
};

// "Cancel", or "Paths" and the list in parentheses, each path quoted with its backslashes
// (and quotes) escaped: Paths(["C:\\a", "/data/u/b"]).
std::string debug_text(const DialogAnswer& answer);

// The answer slot. Queuing replaces an answer queued earlier.
void queue_dialog_answer(DialogAnswer answer);
void clear_dialog_answer();
// A copy of the queued answer; the slot keeps it.
std::optional<DialogAnswer> peek_dialog_answer();
// Moves the queued answer out of the slot and logs it under the dialog's `kind` ("folder",
// "open file", "save file", "open files"): "{} dialog answered from the MCP queue: {}".
std::optional<DialogAnswer> take_dialog_answer(std::string_view kind);

// What a caller wants the native dialog to show (title, filters, start folder, file name).
using DialogDescription = platform::DialogDescription;
using FileFilter = platform::FileFilter;

// The single-result dialogs: the queued answer's first path (none for Cancel or an empty
// list, without a dialog), else the native dialog's pick, none when cancelled.
std::optional<std::filesystem::path> pick_folder_dialog(const DialogDescription& description);
std::optional<std::filesystem::path> open_file_dialog(const DialogDescription& description);
// A save dialog whose description names no folder starts in `save_start_folder` for its kind
// of file, kept out of `game_folder`; the folder of what it returns is remembered for the kind.
std::optional<std::filesystem::path> save_file_dialog(const DialogDescription& description,
                                                      const std::optional<std::filesystem::path>& game_folder = {});

// The kind of file a dialog saves: its first filter's first extension, lower-case ("" without
// filters).
std::string dialog_file_kind(const DialogDescription& description);
// Where a save dialog for files of `kind` starts: the last folder a file of that kind was
// saved to in this run, else the user's documents folder, else the home folder; a folder
// inside `game_folder` is never one (the program is often started from the game's folder).
// Empty when none of them is there.
std::filesystem::path save_start_folder(std::string_view kind, const std::optional<std::filesystem::path>& game_folder);
// Remembers the folder of `file` as the last one for files of `kind`; forgets them all with
// `forget_saved_folders` (tests).
void remember_saved_folder(std::string_view kind, const std::filesystem::path& file);
void forget_saved_folders();

// The native dialog for one or more files, for callers of the "open files" kind, which take
// the queued answer themselves first; empty when cancelled.
std::vector<std::filesystem::path> native_open_files_dialog(const DialogDescription& description);

// What shows a native dialog: the picked paths, or none when cancelled.
using NativeDialogRunner = std::function<std::optional<std::vector<std::filesystem::path>>(
    platform::DialogKind kind, const DialogDescription& description)>;
// Replaces the native dialog (tests install a recording one; an empty runner restores the
// platform's); returns the one replaced.
NativeDialogRunner set_native_dialog_runner(NativeDialogRunner runner);

}  // namespace tvl::app::windows
