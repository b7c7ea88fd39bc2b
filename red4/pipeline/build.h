// Building the mod archive: the morphed meshes of a build judged by their content, the changed
// ones imported over copies of the game meshes they replace and each checked by its hash,
// garments with cloth bones repaired, the finished files and the marker file added, the body
// morphtargets rebuilt, the tree packed into one .archive and installed into the game or saved
// where the user chose.
//
// Work folders below the cache, <name> being the sanitised mod name:
//   build/<name>              deleted at the start of the next build of the same name
//   build/<name>/<name>       the mod folder: every file at its depot path (depot_to_local_path);
//                             named <name>_ when <name> is the name of one of the folders below
//   build/<name>/raw          the morphed glTF binaries at their depot paths, extension glb
//   build/<name>/out          where pack writes the archive
//   build/<name>/fixup        the cloth-bone fixup
//   build/<name>/morphtarget  the morphtarget rebuild
//
// [SECTION] Records
// [SECTION] Building
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "red4/error.h"
#include "red4/pipeline/build_mesh.h"
#include "red4/pipeline/context.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// [SECTION] Records

// A finished game file added to the archive as it is.
struct ExtraFile {
  std::string depot_path;
  std::vector<std::uint8_t> bytes;
};

// Where the packed archive goes.
struct ArchiveTarget {
  struct Install {  // into the linked game folder through install_mod
    ModLayout layout;
  };
  struct Export {  // saved at `path`; nothing in the game folder changes
    std::filesystem::path path;
  };
  std::variant<Install, Export> where;
};

// Everything one build hands build_mod.
struct BuildRequest {
  std::vector<BuildMesh> meshes;        // in the driver's order, kept in every later list
  std::vector<ExtraFile> extra_files;   // physics and cloth files among them
  ArchiveTarget target;
  std::string mod_name;                 // as typed; sanitised only for the work folder
  std::string config;                   // stored as "config" in the ownership marker
};

// What a build wrote.
struct BuildOutput {
  std::filesystem::path archive;       // the installed archive, or the export path
  std::vector<std::string> files;      // changed meshes, extra files, rebuilt morphtargets (no marker)
  std::vector<std::string> left_out;   // depot paths not in the archive, or "{depot path}: {error}"
  std::vector<std::string> unchanged;  // notes of meshes left out as the game's own (unchanged_mesh_note)
};

// [SECTION] Building

// Progress texts of the build (the counted ones are formats).
inline constexpr std::string_view kImportingMeshesText = "Importing {} morphed mesh(es) (WolvenKit import)...";
inline constexpr std::string_view kCheckingClothText = "Checking {} meshes with cloth bones (WolvenKit convert)...";
inline constexpr std::string_view kUpdatingMorphtargetText = "Updating the body morphtarget (WolvenKit convert)...";
inline constexpr std::string_view kPackingText = "Packing archive (WolvenKit pack)...";
inline constexpr std::string_view kInstallingText = "Installing into the game's mod folder...";
inline constexpr std::string_view kSavingText = "Saving the archive...";

// Builds the mod archive of `request` and installs or saves it; sends one text per stage.
// A mesh whose content is the mesh it replaces (judge_mesh_content: unchanged, or changed below
// the game mesh's precision) is not imported, packed or required to change: its note goes to
// `unchanged`, unless it is a body that carries its morphtarget's rebuild (a plain body with
// variant targets), which is imported for the rebuild and never packed. Nothing left to pack is
// Unsupported "nothing to build: no mesh differs from the game's".
// Before anything runs, an extra file whose depot path config::is_relative_depot_path refuses
// is Unsupported "extra file `{}` is not a depot path (no `..`, drive letters or empty parts)".
Red4Result<BuildOutput> build_mod(const PipelineContext& ctx, const BuildRequest& request, const StatusFn& status);

// The text of the marker file packed into every archive at kBuiltMarkerDepotPath.
std::string built_marker_text();

// The archive pack wrote into `folder`: the first entry whose extension is "archive" (ASCII
// case ignored) in path order; nothing when there is none or the folder cannot be listed.
std::optional<std::filesystem::path> find_packed_archive(const std::filesystem::path& folder);

// Unsupported "cannot save {}: {}" (the export path as displayed, the I/O error's text).
Red4Error cannot_save_error(const std::filesystem::path& path, std::error_code error);

// The two files of a mesh laid out for "import": the copy of its source at its depot path
// below the mesh root, and its glTF binary at the same path below the raw root with the
// extension glb.
struct StagedMesh {
  std::filesystem::path mesh_file;
  std::filesystem::path glb_file;
  std::string original;  // the bytes of the mesh copy before the import
};

// Reads the glTF through read_glb_mesh first (a file it refuses is Format "{depot path}:
// {reason}", nothing laid out), then creates both parent folders, copies `source` (read once:
// its bytes come back in `original`) and writes the glTF; every other failure is Io.
Red4Result<StagedMesh> stage_mesh_for_import(const BuildMesh& mesh, const std::filesystem::path& mesh_root,
                                             const std::filesystem::path& raw_root);

// The output of an "import" run whose every mesh the caller judges by its content: a Tool
// error (the real CLI exits non-zero after every folder import) gives its message as the
// output and sets `exited_with_error`; any other error is returned.
struct ImportRun {
  std::string output;
  bool exited_with_error = false;
};
Red4Result<ImportRun> run_judged_import(const PipelineContext& ctx, const std::filesystem::path& raw_root,
                                        const std::filesystem::path& mesh_root);

}  // namespace tvl::red4
