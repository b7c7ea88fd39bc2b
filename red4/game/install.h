// The game install: whether a folder holds the game, the Phantom Liberty expansion, the
// game's own archive folders, and the search for an install at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "red4/error.h"

namespace tvl::red4 {

// An accepted game folder; every job that touches the game gets a copy.
struct GameInstall {
  std::filesystem::path dir;     // exactly as given to open_game_install (not resolved)
  bool phantom_liberty = false;  // the expansion was found when the install was opened
};

// The file that proves a game folder, relative to it.
inline constexpr std::string_view kGameExecutable = "bin/x64/Cyberpunk2077.exe";

// Accepts `dir` when bin/x64/Cyberpunk2077.exe below it is a regular file (links followed);
// else NotFound "{} is not a Cyberpunk 2077 install".
Red4Result<GameInstall> open_game_install(const std::filesystem::path& dir);

// True when archive/pc/ep1 below `dir` lists an entry named "ep1_*.archive" in any case.
bool has_phantom_liberty(const std::filesystem::path& dir);

// The game's own archive folders that exist: archive/pc/content, then archive/pc/ep1 when
// the install has the expansion. May be empty.
std::vector<std::filesystem::path> vanilla_archive_dirs(const GameInstall& install);

// The folders detect_game_dir tries, in order: CP2077_GAME_DIR, then the Steam libraries
// (~/.local/share/Steam, ~/.steam/steam and the libraries their libraryfolders.vdf lists)
// joined with steamapps/common/Cyberpunk 2077, then Heroic's ~/Games/Heroic/Cyberpunk 2077.
// (The fixed Windows folders on a Windows build.) The stored setting is the caller's.
std::vector<std::filesystem::path> game_dir_candidates();

// The first candidate that open_game_install accepts, or nothing; refusals are dropped.
std::optional<GameInstall> detect_game_dir();

// The library folders a Steam libraryfolders.vdf lists, in file order: every "path" value of
// a library block, and the bare numbered entries of the older form. Unreadable text ends
// the list where it stops making sense.
std::vector<std::string> steam_library_folders(std::string_view vdf_text);

}  // namespace tvl::red4
