// The loaded mods' garment cache: the garment meshes of every mod archive the game loads,
// extracted together (batched unbundles, the archives in reverse load order), exported once,
// and each attributed to the first archive in load order whose index holds its depot path. The
// cache folder is named by a stamp of the archive list (paths, sizes, modification times), so
// the expensive step runs again only when a mod was installed, removed, reordered or changed;
// its state file tavrel-mods.txt, written whole after the last step, finishes it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "red4/game/archive.h"
#include "red4/error.h"
#include "red4/game/installed_mods.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/garments.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// The garments one loaded mod archive provides.
struct ModGarments {
  std::string name;                  // the InstalledArchive name
  std::filesystem::path archive;     // the archive's path
  std::vector<GarmentFile> garments; // in depot-path order

  bool operator==(const ModGarments&) const = default;
};

// The unbundle filter of the scan: every .mesh except the game's vehicles, weapons,
// environment, worlds and effects folders and anything below characters\common\.
inline constexpr std::string_view kLoadedModGarmentFilter =
    "^(?!(base|ep1)\\\\(vehicles|weapons|environment|worlds|fx)\\\\)(?!.*characters\\\\common\\\\).*\\.mesh$";

// The most bytes of archive arguments one unbundle run takes: each archive counts its path's
// bytes plus 3 (a separator and quotes on the command line). Inclusive.
inline constexpr std::size_t kLoadedModBatchBudget = 20000;

// Names inside a cache folder.
inline constexpr std::string_view kLoadedModFilesFolder = "files";
inline constexpr std::string_view kLoadedModStateFile = "tavrel-mods.txt";

// Stage texts (the unbundle one is sent as it is, the export one through first_run_text).
inline constexpr std::string_view kCheckLoadedModsStage = "Checking {} loaded mod archives for garments (WolvenKit unbundle)...";
inline constexpr std::string_view kExportLoadedModsStage = "Exporting loaded mods' garments to glTF (WolvenKit export)...";

// The garments of the installed mod archives in load order (own builds left out), without the
// archives whose path text equals one of `skip` exactly.
Red4Result<std::vector<ModGarments>> list_loaded_mod_garments(const PipelineContext& ctx,
                                                              std::span<const std::filesystem::path> skip,
                                                              const StatusFn& status);

// The garments of `archives` (load order): the finished cache folder of their stamp read, else
// every earlier cache removed and this one built. One record per archive providing a garment,
// ordered by each record's first garment. Empty without a CLI run for an empty list.
Red4Result<std::vector<ModGarments>> scan_loaded_mod_garments(const PipelineContext& ctx,
                                                              std::span<const InstalledArchive> archives,
                                                              const StatusFn& status);

// The stamp text: "{path}|{size}|{seconds since 1970, 0 before}\n" per archive, in order. Io
// when an archive's information cannot be read.
Red4Result<std::string> loaded_mod_stamp(std::span<const InstalledArchive> archives);

// The cache folder of a stamp text: cache/mod_garments/<FNV-1a 64 of its bytes, 16 hex digits>.
std::filesystem::path loaded_mod_cache_folder(const PipelineContext& ctx, std::string_view stamp);

// The archive arguments cut into runs in the given order: a run takes arguments while their
// counts (bytes + 3) stay within the budget; an argument alone over it runs alone.
std::vector<std::vector<std::filesystem::path>> loaded_mod_batches(std::span<const std::filesystem::path> archives,
                                                                   std::size_t budget = kLoadedModBatchBudget);

// One "unbundle" run of a batch into `files`. A success sets `some_succeeded`; a failure is
// logged as the warning "unpacking loaded mods: {}" and kept in `last_error`.
void unbundle_loaded_mod_batch(const PipelineContext& ctx, std::span<const std::filesystem::path> batch,
                               const std::filesystem::path& files, bool& some_succeeded,
                               std::optional<Red4Error>& last_error);

// The index of each archive, in order; an unreadable one gets an empty index, silently.
std::vector<ArchiveIndex> read_archive_indexes(std::span<const InstalledArchive> archives);

}  // namespace tvl::red4
