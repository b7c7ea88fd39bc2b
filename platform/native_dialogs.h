// Native file and folder dialogs on Linux: `zenity`, or `kdialog` when zenity is missing, run
// as a child process from an argument vector. The calling thread waits until the user closes
// the dialog, as a modal dialog holds its caller. A dialog that cannot be shown counts as
// cancelled, with a warn line under `tavrel::file_dialog`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace tvl::platform {

// Log target of the file dialogs.
inline constexpr std::string_view kFileDialogLogTarget = "tavrel::file_dialog";

// A file-type filter of a dialog: its name, its extensions without the dot ("glb"), each
// shown as "*.glb", and whole file names ("WolvenKit.CLI"), each shown as it is.
struct FileFilter {
  std::string name{};
  std::vector<std::string> extensions{};
  std::vector<std::string> names{};
};

// What a caller wants a dialog to show; every part may be empty.
struct DialogDescription {
  std::string title{};
  std::vector<FileFilter> filters{};
  std::filesystem::path folder{};  // the folder it starts in
  std::string file_name{};         // the proposed file name (save dialogs)
};

// What the dialog picks.
enum class DialogKind : uint8_t {
  Folder,     // one existing folder
  OpenFile,   // one existing file
  OpenFiles,  // one or more existing files
  SaveFile,   // a file name to save under (overwriting is confirmed in the dialog)
};

// The dialog programs, in the order they are tried.
enum class DialogProgram : uint8_t { Zenity, Kdialog };

// The arguments after the program name that show `description` as a dialog of `kind`.
std::vector<std::string> dialog_arguments(DialogProgram program, DialogKind kind, const DialogDescription& description);

// The paths a dialog program answered: none when the user cancelled (exit status 1), else
// its output without the final line feed, one path a line (several only for `OpenFiles`).
// Any other exit status is an error text.
std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> parse_dialog_output(
    DialogKind kind, const CapturedOutput& output);

// A dialog program found on the search path.
struct FoundDialogProgram {
  DialogProgram program;
  std::filesystem::path path;
};

// The first executable `zenity`, else `kdialog`, in the folders of `search_path` (the form
// of PATH: folders separated by colons, an empty entry being the working folder).
std::optional<FoundDialogProgram> find_dialog_program(std::string_view search_path);

// Shows the dialog with the program found on PATH and waits for it; returns the picked paths,
// or none when the user cancelled or no dialog could be shown (logged at warn level).
std::optional<std::vector<std::filesystem::path>> show_native_dialog(DialogKind kind,
                                                                     const DialogDescription& description);

}  // namespace tvl::platform
