// The per-user folders of the platform, all under the word "tavrel":
//   roaming configuration  $XDG_CONFIG_HOME/tavrel   (default ~/.config/tavrel)
//   local application data $XDG_DATA_HOME/tavrel     (default ~/.local/share/tavrel)
//   fall-back              <temp>/tavrel-<uid>       (mode 0700, refused when another user owns it)
// Nothing here creates a folder except ensure_private_dir.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tvl::platform {

// The roaming configuration folder, or nullopt when neither XDG_CONFIG_HOME nor HOME is usable.
std::optional<std::filesystem::path> roaming_config_dir();

// The local application data folder (holds "cache" and "data"), or nullopt as above.
std::optional<std::filesystem::path> local_app_data_dir();

// The per-user folder in the system's temporary folder: $TMPDIR (or /tmp) + "tavrel-<uid>".
std::filesystem::path user_temp_dir();

// The user's documents folder: XDG_DOCUMENTS_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config/user-dirs.dirs, "$HOME/" expanded) when it names an existing folder other than
// the home folder itself, else ~/Documents when it exists; nullopt otherwise.
std::optional<std::filesystem::path> documents_dir();

// The home folder ($HOME when absolute), or nullopt.
std::optional<std::filesystem::path> home_dir();

// Creates `dir` (and parents) with mode 0700 when missing; refuses a folder owned by
// another user or a path that is not a folder. The error names the folder and the reason.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace tvl::platform
