// The Unique V rig framework: another installed mod that gives V a body rig of its own by
// replacing V's player entities and player deformation rigs (archive form) or patching the rigs
// (ArchiveXL form). Finding it among the installed mods, the deploy warnings about it, and what
// a physics build needs to build on top of its player entities.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "red4/game/archive.h"
#include "red4/game/install.h"
#include "red4/game/installed_mods.h"

namespace tvl::red4 {

// The framework's player deformation rigs.
inline constexpr std::string_view kUniqueVFemaleRig =
    "base\\characters\\base_entities\\woman_base\\deformations_rigs\\female_plr_deformations.rig";
inline constexpr std::string_view kUniqueVMaleRig =
    "base\\characters\\base_entities\\man_base\\deformations_rigs\\male_plr_deformations.rig";

// The player entities the framework may replace, in this order.
inline constexpr std::array<std::string_view, 16> FRAMEWORK_PLAYER_ENTITIES = {
    "base\\characters\\entities\\player\\player_wa_tpp.ent",
    "base\\characters\\entities\\player\\player_wa_tpp_reflexion.ent",
    "base\\characters\\entities\\player\\player_wa_tpp_cutscene.ent",
    "base\\characters\\entities\\player\\player_wa_tpp_cutscene_no_impostor.ent",
    "base\\characters\\entities\\player\\player_wa_lifepaths.ent",
    "base\\characters\\entities\\player\\player_ma_tpp.ent",
    "base\\characters\\entities\\player\\player_ma_tpp_reflexion.ent",
    "base\\characters\\entities\\player\\player_ma_tpp_cutscene.ent",
    "base\\characters\\entities\\player\\player_ma_tpp_cutscene_no_impostor.ent",
    "base\\characters\\entities\\player\\player_ma_lifepaths.ent",
    "base\\characters\\entities\\player\\photo_mode\\player_wa_photomode.ent",
    "base\\characters\\entities\\player\\photo_mode\\player_ma_photomode.ent",
    "ep1\\characters\\entities\\player\\player_wa_tpp_ep1.ent",
    "ep1\\characters\\entities\\player\\player_ma_tpp_ep1.ent",
    "ep1\\characters\\entities\\player\\photo_mode\\player_wa_photomode_ep1.ent",
    "ep1\\characters\\entities\\player\\photo_mode\\player_ma_photomode_ep1.ent",
};

// The framework's archive: at least one of `female` and `male` holds, `entities` is never empty.
struct UniqueVArchive {
  std::string mod;                    // the archive's name as list_installed_archives gives it
  std::filesystem::path archive;      // the .archive file
  std::vector<std::string> entities;  // the FRAMEWORK_PLAYER_ENTITIES it holds, in table order
  ArchiveIndex index;                 // its whole index
  bool female = false;                // it holds the female player deformation rig
  bool male = false;                  // it holds the male player deformation rig
};

// The result of a search: no archive found is `legacy` absent.
struct UniqueVFramework {
  std::optional<UniqueVArchive> legacy;
  std::vector<std::filesystem::path> archivexl;  // its .xl files, in list_archivexl_files order
};

// What a physics build gets: the framework's archive and a copy of its index.
struct UniqueVSource {
  std::filesystem::path archive;
  ArchiveIndex index;
};

// The installed archives (own builds left out) and .xl files of the game, scanned. Never fails.
UniqueVFramework find_unique_v_framework(const GameInstall& game);

// The first archive in load order holding a player deformation rig and at least one player
// entity (later archives are not read; an unreadable index is logged "skipping {}: {}" and
// passed over), and every .xl file that belongs to the framework.
UniqueVFramework scan_for_unique_v_framework(const std::vector<InstalledArchive>& archives,
                                             const std::vector<std::filesystem::path>& xl_files);

// Whether the index holds the FNV-1a 64 hash of the normalised depot path.
bool archive_holds(const ArchiveIndex& index, std::string_view depot_path);

// An .xl file of the framework: named "NUT_unique_V_AXL.xl" in any ASCII case, or UTF-8 text
// containing "_plr_deformations.rig" and "patch" in any ASCII case. Unreadable: no.
bool is_unique_v_xl(const std::filesystem::path& path);

// The deploy warning about the framework, when there is one: physics without the framework's
// rig on, or a mod archive that the game loads after the framework's.
std::vector<std::string> unique_v_warnings(const UniqueVFramework& framework, bool has_physics, bool unique_v_rig,
                                           const std::optional<std::filesystem::path>& mod_archive);

// The archive path and a copy of the index.
UniqueVSource unique_v_archive_for_build(const UniqueVArchive& legacy);

}  // namespace tvl::red4
