// Mods in the way of the body mod about to be deployed: installed archives that hold a game
// file the build writes, ArchiveXL files that register player body types, and the archives the
// shaped body needs, each judged and named (Vortex deployments, REDmod names, file stems). The
// search only reads: it never moves, writes or runs anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "red4/game/archive.h"
#include "red4/game/install.h"

namespace tvl::red4 {

// What the body mod needs done with an installed mod.
enum class ModVerdict {
  InTheWay,         // not needed, and it holds a file the build writes or registers a player body type
  UsedAsInstalled,  // needed, and it can stay as it is
  KeepButRename,    // needed, holds a file the build writes and loads first: the body mod must load before it
};

// One installed file in the way of, or needed by, the body mod.
struct ConflictingMod {
  std::filesystem::path path;          // the .archive or .xl file as found below the game folder
  std::string name;                    // the mod's name as shown
  std::optional<std::string> vortex;   // the Vortex mod id that deployed it (the manifest's `source`)
  std::vector<std::string> reasons;    // why it is listed, in the order they were found
  ModVerdict verdict = ModVerdict::InTheWay;

  bool operator==(const ConflictingMod&) const = default;
};

// One game file the build writes, as the search looks for it.
struct ShapedFile {
  std::string label;  // the GAME_BODIES label, else the depot path as given
  uint64_t hash = 0;  // depot_path_hash of the depot path

  bool operator==(const ShapedFile&) const = default;
};

// Deployed file (its full path as text, '/' turned into '\', full Unicode lower case) to the
// Vortex mod id that deployed it; a later insert of the same key replaces the id.
using VortexDeployments = std::map<std::string, std::string>;

// What find_conflicting_mods hands back.
struct ConflictSearch {
  std::vector<ConflictingMod> conflicts;          // in candidate order (paths sorted)
  std::vector<std::filesystem::path> manifests;   // every Vortex manifest found, sorted, readable or not
};

// The reason a needed mod gets when nothing else lists it.
inline constexpr std::string_view kProvidesReason = "provides files the shaped body needs";
// The reason added to a needed mod that replaces a shaped file and loads before the body mod.
inline constexpr std::string_view kKeepButRenameReason =
    "also provides files the shaped body needs: keep it, and give the mod a name                  that loads "
    "before it (a plain archive whose name sorts first in ASCII order)";
static_assert(kKeepButRenameReason.size() == 169);

// The reason added after the others of an earlier build of this program that another name
// installed: it replaces the same bodies, so the two mods would fight over them.
inline constexpr std::string_view kEarlierOwnBuildReason =
    "an earlier Corvane mod under another name: move it aside, or cancel and deploy under its name";

// The search: Vortex manifests, candidates below archive/pc/mod and mods (the archive this
// deploy replaces left out; earlier own builds under other names are judged like any mod),
// each judged against the shaped depot paths (the game files the build writes), the providers
// the body dependency check found and the archive this deploy installs. Never fails: what
// cannot be read is passed over, "{} is not JSON" and "skipping {}: {}" are logged.
ConflictSearch find_conflicting_mods(const GameInstall& game, const std::vector<std::string>& shaped_paths,
                                     const std::vector<std::filesystem::path>& providers,
                                     const std::filesystem::path& own_archive);

// The Vortex deployment manifests ("vortex.deployment*.json", any case) in the game folder and
// the folders down to three levels below it, never in archive/pc/content; sorted by path.
std::vector<std::filesystem::path> find_vortex_manifests(const std::filesystem::path& game_dir);

// The deployments the manifests list, read in the order given (later ones win). A Windows
// drive `targetPath` ("Z:\...", as Vortex writes it under Wine) or none: the manifest's folder.
VortexDeployments read_vortex_deployments(const std::vector<std::filesystem::path>& manifests);

// One manifest's deployments from its bytes, added to `deployments`; `manifest` is where it was
// read (its folder is the target when the manifest names none).
void read_vortex_deployment(std::string_view bytes, const std::filesystem::path& manifest,
                            VortexDeployments& deployments);

// The key a deployed file has in VortexDeployments.
std::string vortex_deployment_key(const std::filesystem::path& path);

// One ShapedFile per shaped depot path, in order.
std::vector<ShapedFile> conflicting_body_paths(const std::vector<std::string>& shaped_paths);

// The labels of the shaped files the index holds, in shaped-file order.
std::vector<std::string> replaced_body_labels(const std::vector<ShapedFile>& shaped, const ArchiveIndex& index);

// Appends the .archive and .xl files (ASCII case ignored) below `folder`, entering folders
// while `depth` (the folder's level below the search's start) is below 4, never through links.
void collect_mod_files(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& files);

// Removes, keeping the order of the rest, `own_archive` (compared lexically normalised) when its
// ownership marker is a regular file: the build this deploy replaces. Earlier builds of this
// program under other names stay candidates.
void drop_own_mods(std::vector<std::filesystem::path>& files, const std::filesystem::path& own_archive);

// The player body types an ArchiveXL text registers (`player:` then `bodyTypes:` as a value, a
// bracketed list or dash items), without duplicates, in order of first appearance.
std::vector<std::string> read_xl_body_types(std::string_view text);

// Appends one raw body-type item, trimmed and unquoted, unless empty or already listed.
void add_body_type(std::vector<std::string>& body_types, std::string_view item);

// The name a file's mod is shown by: the Vortex mod's name when a manifest lists it, a REDmod's
// info.json name (trimmed) or folder name below the game's mods folder, else the file stem.
// Sets `vortex` to the Vortex id when there is one.
std::string conflict_mod_name(const std::filesystem::path& game_dir, const std::filesystem::path& path,
                              const VortexDeployments& deployments, std::optional<std::string>& vortex);

// [SECTION] Filters

// Rows whose verdict is UsedAsInstalled, in row order.
std::vector<const ConflictingMod*> mods_used_as_installed(std::span<const ConflictingMod> rows);
// Rows in the way without a Vortex id (InTheWay and KeepButRename): what Move Aside moves.
std::vector<const ConflictingMod*> mods_installed_by_hand(std::span<const ConflictingMod> rows);
// Rows in the way with a Vortex id.
std::vector<const ConflictingMod*> mods_managed_by_vortex(std::span<const ConflictingMod> rows);
// True when every row is UsedAsInstalled (also for none).
bool nothing_in_the_way(std::span<const ConflictingMod> rows);

// "InTheWay", "UsedAsInstalled", "KeepButRename".
std::string_view mod_verdict_name(ModVerdict verdict);

// The path below `base` when `path` starts with all of base's components and has more.
std::optional<std::filesystem::path> relative_below(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace tvl::red4
