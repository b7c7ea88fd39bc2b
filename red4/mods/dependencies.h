// Which installed mods an imported body needs: the archives that hold the files it references
// (followed through WolvenKit), the ArchiveXL files that belong to those archives, and the
// referenced files that neither a mod nor the game holds.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "red4/error.h"
#include "red4/game/install.h"
#include "red4/mods/references.h"
#include "red4/shared_types.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::red4 {

// What the shaped body needs of other mods.
struct BodyDependencies {
  std::vector<ProvidedReference> from_mods;      // sorted by path, equal paths in finding order
  std::vector<std::filesystem::path> providers;  // provider archives in load order, then their .xl files
  std::vector<MissingReference> missing;         // sorted by path, then referenced_by
};

// Follows the references of `body_files` through the installed mods (own builds left out) in
// `work_dir`, which it empties first; paths the built mod writes (`own_paths`, any form) are
// neither looked for nor reported. References no mod holds are checked against the game's
// archives, read only when some remain. No body files: an empty result, nothing touched.
Red4Result<BodyDependencies> check_body_dependencies(const WolvenKitRunner& runner,
                                                     const std::filesystem::path& work_dir, const GameInstall& game,
                                                     const std::vector<std::filesystem::path>& body_files,
                                                     const std::unordered_set<std::string>& own_paths,
                                                     const StatusFn& status);

// The warning about referenced files nothing provides (up to four named), or nothing when
// `missing` is empty.
std::optional<std::string> missing_references_summary(const BodyDependencies& dependencies);

// The backslash depot paths an ArchiveXL file names: '#' comments cut, tokens split at white
// space and " ' , - : [ ], an extension of 1 to 12 bytes; normalised, first occurrences only.
std::vector<std::string> collect_depot_references(std::string_view text);

}  // namespace tvl::red4
