// Mod output: the mod name as a safe file stem, where the mod archive goes in the game
// folder, the guards on every save location, and installing the packed archive with its
// ownership marker (and the REDmod info.json).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "red4/error.h"
#include "red4/game/install.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// The stem used when a mod name leaves nothing.
inline constexpr std::string_view kDefaultModName = "tavrel-mod";
// Appended to an archive's full path to name its ownership marker.
inline constexpr std::string_view kOwnershipMarkerSuffix = ".tavrel.json";
// Ends the extension of every temporary a deploy writes into the game's mod folders
// ("<name>.tavrel.tmp-<pid>-<n>"), so the sweeps find ours and never another file.
inline constexpr std::string_view kDeployTemporaryTag = "tavrel.tmp";
// The longest mod name stem, in bytes: its archive, marker and their temporaries stay within
// the 255 bytes a file name may have.
inline constexpr size_t kModStemMaxBytes = 180;
// Packed into every built archive; its hash marks our own builds.
inline constexpr std::string_view kBuiltMarkerDepotPath = "base\\tavrel\\built_with_corvane.bin";

// ASCII letters, digits, '-', '.', '_' kept, every other character one '_'; leading and
// trailing '.' and '_' trimmed; "tavrel-mod" when empty; "{}_" for a Windows device name.
std::string sanitize_mod_name(std::string_view name);

// "the mod name is too long: {} characters after cleaning, at most {}" when the name's stem
// passes kModStemMaxBytes; none otherwise.
std::optional<std::string> mod_name_length_refusal(std::string_view mod_name);

// Deletes the deploy temporaries (kDeployTemporaryTag) that a killed or crashed run left in
// the game's mod folders (archive/pc/mod, and mods with the folders below it); a temporary of a
// process still running is kept, other files are never touched. Never fails; returns the files
// it deleted.
std::vector<std::filesystem::path> remove_stray_deploy_temporaries(const std::filesystem::path& game_dir);

// The mod's archive in the game: archive/pc/mod/<stem>.archive, or for a REDmod
// mods/<stem>/archives/<stem>.archive.
std::filesystem::path mod_archive_path(const GameInstall& install, ModLayout layout, std::string_view mod_name);

// True when the depot path lies in the expansion's tree ("ep1\..." after leading separators).
bool is_ep1_depot_path(std::string_view depot_path);

// Accepts a file to be written when it is no folder and its folder exists (created when
// missing) and takes a probe file. (The build's writability probe; the project's refusal of
// protected targets is app/project/save.h's check_save_target.)
Red4Result<void> check_save_target(const std::filesystem::path& path);

// Refuses a file or folder to be written inside the game folder or the folder of the running
// executable: Unsupported "refusing to write {} inside {}".
Red4Result<void> refuse_protected_output(const std::optional<std::filesystem::path>& game_dir,
                                         const std::filesystem::path& path);

// The path made absolute and resolved as far as it exists; the components that do not exist
// yet are appended and their "." and ".." applied lexically.
std::filesystem::path canonicalize_lenient(const std::filesystem::path& path);

// The ownership marker of an archive: its full path with ".tavrel.json" appended.
std::filesystem::path ownership_marker_path(const std::filesystem::path& archive);

// Installs the packed archive as the mod `mod_name` in `layout`: refuses the game's own
// archive folders and targets this application did not create, writes info.json (REDmod)
// and the marker listing `files` and `config`, then copies the archive to a new temporary
// "<stem>.archive.tavrel.tmp-<pid>-<n>" and renames it over the target; every file goes through a
// temporary of its own name, so nothing already in the folder is written through. Returns
// the target. A failed write leaves no temporary and is the system's own error as Io; a
// failed rename of the archive is Unsupported "could not replace {} ({}); close the game if
// it is running and build again".
Red4Result<std::filesystem::path> install_mod(const GameInstall& install, ModLayout layout, std::string_view mod_name,
                                              const std::filesystem::path& packed_archive,
                                              const std::vector<std::string>& files, std::string_view config);

// The ownership marker text: five lines, "tool", "config" and "files" (JSON strings; bytes
// that are not UTF-8 decoded lossily, so the marker is always valid JSON).
std::string ownership_marker_text(std::string_view config, const std::vector<std::string>& files);

// The REDmod manifest text: four lines with "name" and "version": "1.0.0".
std::string redmod_info_text(std::string_view sanitized_name);

}  // namespace tvl::red4
