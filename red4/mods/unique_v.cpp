/*
 * Reads archive indexes and small text files to find a rig framework among the installed mods,
 * then turns the result into deploy warnings. The search has two independent halves: archives are
 * matched by the path hashes in their index, .xl files by name or text. The matched archive's
 * index is kept in the result, so the warnings and the build source work from that record without
 * another disk read. The warnings look at the archive half alone; .xl matches are just reported.
 */
#include "red4/mods/unique_v.h"

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "red4/game/depot_path.h"

namespace tvl::red4 {

namespace {

constexpr std::string_view kUniqueVLogTarget = "tvl_red4::unique_v";
// 16 << 20 is 16,777,216 bytes; a file that read_file_bytes refuses counts as no match.
constexpr FileSizeLimit kUniqueVArchiveXlLimit{std::uint64_t{16} << 20, "ArchiveXL files"};
// Must stay lower case, because it is compared with a lowered file name.
constexpr std::string_view kFrameworkXlName = "nut_unique_v_axl.xl";

constexpr std::string_view kRigOffWarning =
    "Physics replaces V's player files that the Unique V rig framework also replaces; turn on Use Unique V body rig";
// The first placeholder takes the framework's file name, the second the mod's; swapping them would
// reverse the advice.
constexpr std::string_view kLoadOrderWarning =
    "{} loads before {}, so the framework's player files would win and V would have no physics; give the mod a "
    "name that sorts before it in ASCII order (a digit first, for example) and deploy as a plain archive";

std::string plain_file_name(const std::filesystem::path& path) { return path.filename().string(); }

}  // namespace

UniqueVFramework find_unique_v_framework(const GameInstall& game) {
  const std::vector<InstalledArchive> archives = list_installed_archives(game.dir);
  const std::vector<std::filesystem::path> xl_files = list_archivexl_files(game.dir);
  return scan_for_unique_v_framework(archives, xl_files);
}

UniqueVFramework scan_for_unique_v_framework(const std::vector<InstalledArchive>& archives,
                                             const std::vector<std::filesystem::path>& xl_files) {
  UniqueVFramework found;
  for (const InstalledArchive& installed : archives) {
    auto index = read_archive_index(installed.path);
    if (!index) {
      TVL_WARN(kUniqueVLogTarget, "skipping {}: {}", display_path(installed.path), index.error().display());
      continue;
    }
    const bool female = archive_holds(*index, kUniqueVFemaleRig);
    const bool male = archive_holds(*index, kUniqueVMaleRig);
    // Two lookups rule out unrelated archives before the sixteen entity lookups.
    if (!female && !male) continue;
    std::vector<std::string> entities;
    for (std::string_view entity : FRAMEWORK_PLAYER_ENTITIES) {
      if (archive_holds(*index, entity)) entities.emplace_back(entity);
    }
    if (entities.empty()) continue;
    // The index is moved away here, so every archive_holds call on it has to come before this
    // line.
    found.legacy = UniqueVArchive{installed.name, installed.path, std::move(entities), std::move(*index), female, male};
    break;
  }
  for (const std::filesystem::path& xl : xl_files) {
    if (is_unique_v_xl(xl)) found.archivexl.push_back(xl);
  }
  return found;
}

bool archive_holds(const ArchiveIndex& index, std::string_view depot_path) {
  return index.contains(depot_path_hash(depot_path));
}

bool is_unique_v_xl(const std::filesystem::path& path) {
  // The name is tested before the file is opened, so a file with this name matches even when it
  // cannot be read.
  if (ascii_lower(path.filename().string()) == kFrameworkXlName) return true;
  auto bytes = read_file_bytes(path, kUniqueVArchiveXlLimit);
  if (!bytes || !is_valid_utf8(*bytes)) return false;
  const std::string text = ascii_lower(*bytes);
  return text.find("_plr_deformations.rig") != std::string::npos && text.find("patch") != std::string::npos;
}

std::vector<std::string> unique_v_warnings(const UniqueVFramework& framework, bool has_physics, bool unique_v_rig,
                                           const std::optional<std::filesystem::path>& mod_archive) {
  // At most one warning results: a rig that is off is reported first and hides the load order
  // question, which also needs a mod archive to compare.
  if (!has_physics || !framework.legacy) return {};
  const UniqueVArchive& legacy = *framework.legacy;
  if (!unique_v_rig) return {fmt::format("{} ({})", kRigOffWarning, legacy.mod)};
  if (!mod_archive || archive_loads_before(*mod_archive, legacy.archive)) return {};
  return {fmt::format(fmt::runtime(kLoadOrderWarning), plain_file_name(legacy.archive), plain_file_name(*mod_archive))};
}

UniqueVSource unique_v_archive_for_build(const UniqueVArchive& legacy) { return {legacy.archive, legacy.index}; }

}  // namespace tvl::red4
