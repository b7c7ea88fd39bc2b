// Importing a body from another body mod: the body mesh (and its .morphtarget when the mod has
// one) stored in an import folder of the cache at the depot path of the game body it replaces,
// and exported to glTF binary, so the rest of the program reads it like a game body. A body
// inside a mod archive comes out through the cache's import_work folder first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/atomic_file.h"
#include "red4/error.h"
#include "red4/pipeline/context.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// The files of one imported body.
struct ImportedBodyFiles {
  std::string depot_path;      // the replaced game body's depot path, as the caller gave it
  std::filesystem::path mesh;  // the import folder at that depot path
  std::filesystem::path glb;   // `mesh` with the extension "glb"
  std::optional<std::filesystem::path> morphtarget;  // `mesh` with "morphtarget", when one came with the body

  bool operator==(const ImportedBodyFiles&) const = default;
};

// The largest body mesh an import copies: the game's bodies are a few MB, the largest mod
// bodies with every morph tens of MB. Beyond it the file is no body (a sparse or runaway
// file) and the copy would only fill the cache.
inline constexpr FileSizeLimit kBodyMeshLimit{std::uint64_t{256} << 20, "body meshes"};
// The same for the .morphtarget that comes with a body.
inline constexpr FileSizeLimit kBodyMorphtargetLimit{std::uint64_t{256} << 20, "body morphtargets"};

// Stage texts of the import, sent through first_run_text.
inline constexpr std::string_view kExtractImportedBodyStage =
    "Extracting the body from the mod archive (WolvenKit unbundle)...";
inline constexpr std::string_view kExportImportedBodyStage = "Exporting the imported body to glTF (WolvenKit export)...";

// Unbundles the body at `source_depot_path` (with the .morphtarget beside it, in one run) from
// the mod archive into import_work, then stores and exports it as export_imported_body does.
// Tool "unbundle" "{} was not extracted from {}" when the archive does not hold the body.
Red4Result<ImportedBodyFiles> import_body_from_archive(const PipelineContext& ctx, const std::filesystem::path& archive,
                                                       std::string_view source_depot_path,
                                                       std::string_view replaced_depot_path,
                                                       const std::filesystem::path& folder, const StatusFn& status);

// Empties the import folder (refused outside the cache, as clear_import_folder), copies the
// loose body mesh (and the .morphtarget beside it, when there is one) to the replaced depot
// path inside it and exports it. A source that is not a regular file or is past its limit
// (kBodyMeshLimit, kBodyMorphtargetLimit) is refused unread, as Unsupported with the reader's
// text. Tool "export" "no .glb was produced" when no .glb lands beside the copy. The source
// file stays as it is.
Red4Result<ImportedBodyFiles> export_imported_body(const PipelineContext& ctx, const std::filesystem::path& source_mesh,
                                                   std::string_view replaced_depot_path,
                                                   const std::filesystem::path& folder, const StatusFn& status);

}  // namespace tvl::red4
