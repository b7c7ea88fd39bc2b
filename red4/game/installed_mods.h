// The mod archives the game loads, in listing order with a display name each (plain
// archives of archive/pc/mod, then REDmods under mods), the ArchiveXL files, which of two
// archives the game loads first, and recognising this application's own builds.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::red4 {

// One installed mod archive.
struct InstalledArchive {
  std::string name;            // plain: the file stem; REDmod: info.json "name", else the folder name
  std::filesystem::path path;  // the game folder joined with the path found below it
};

// The trimmed "name" string of the info.json in a folder (a REDmod's manifest), when it is
// valid UTF-8 without a byte-order mark, parses, and its `name` is a string not blank.
std::optional<std::string> redmod_display_name(const std::filesystem::path& mod_folder);

// The same over the bytes of an info.json.
std::optional<std::string> redmod_display_name_text(std::string_view bytes);

// No limit on the folder levels collect_files enters.
inline constexpr int kNoLevelLimit = -1;

// The files below `start` whose extension (the text after the last '.' of the name, none when
// that is its first character) is one of `extensions`, ASCII case ignored. Each real folder is
// walked where the listing meets it; links are never entered but are taken as files; folders
// and entries that cannot be read are passed over. Folders are entered only from folders fewer
// than `levels` below the start (kNoLevelLimit: always). Listing order, unsorted.
std::vector<std::filesystem::path> collect_files(const std::filesystem::path& start,
                                                 std::span<const std::string_view> extensions, int levels);

// Plain archives (sorted by lower-cased file name, subfolders walked), then each REDmod's
// archives folder by folder, without this application's own builds. Never fails.
std::vector<InstalledArchive> list_installed_archives(const std::filesystem::path& game_dir);

// The .xl files below archive/pc/mod and mods (folders down to 4 levels), sorted by path.
std::vector<std::filesystem::path> list_archivexl_files(const std::filesystem::path& game_dir);

// Whether the game loads archive `a` before archive `b`: plain archives first, each kind in
// byte order of its key (file name, or the REDmod folder name).
bool archive_loads_before(const std::filesystem::path& a, const std::filesystem::path& b);

// True when the archive has its ownership marker beside it, or its index holds the hash of
// base\tavrel\built_with_corvane.bin.
bool is_own_build(const std::filesystem::path& archive);

// Removes the application's own builds from the list, keeping the order of the rest.
void drop_own_mod_archives(std::vector<InstalledArchive>& archives);

}  // namespace tvl::red4
