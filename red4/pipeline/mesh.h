// Game meshes in the cache: a .mesh taken out of the game once with "unbundle", exported to
// glTF binary once with "export", and both reused by every later task after a cheap check that
// each is whole; the search for a glTF binary the CLI wrote under another name; and the body
// morphtarget a build updates (the game's, cached the same way, or remembered as missing).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "red4/error.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/context.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// One game mesh in the cache. When export_mesh_cached returns it, both files exist, `mesh`
// starts with "CR2W" and `glb` has a whole glTF 2.0 binary header.
struct ExportedMesh {
  std::string depot_path;      // as the caller asked for it
  std::filesystem::path mesh;  // cache/extract at the depot path
  std::filesystem::path glb;   // `mesh` with the extension "glb", beside it
};

// Stage texts of export_mesh_cached, sent through first_run_text.
inline constexpr std::string_view kExtractMeshStage = "Extracting mesh from game archives (WolvenKit unbundle)...";
inline constexpr std::string_view kExportMeshStage = "Exporting mesh to glTF (WolvenKit export)...";

// The cached .mesh and .glb of a game mesh, each made only when missing or damaged (a damaged
// .mesh takes its .glb with it). Sends a stage text before each CLI run and none on a hit.
Red4Result<ExportedMesh> export_mesh_cached(const PipelineContext& ctx, std::string_view depot_path,
                                            const StatusFn& status);

// The first file below `folder` whose name equals `name` ignoring case (full Unicode lower
// case): a folder's files before its subfolders, the subfolder listed last searched first,
// links to folders not entered. Nothing when none matches.
std::optional<std::filesystem::path> find_exported_glb(const std::filesystem::path& folder, std::string_view name);

// Exports `file` into a private folder beside it (the file linked there under its own name)
// and renames the glTF binary to `glb`: the file `beside_name` the CLI should write, else the
// first found by find_exported_glb with `wanted_name`. Returns the export's output text;
// whether `glb` now exists is the caller's to test.
Red4Result<std::string> export_glb_into(const PipelineContext& ctx, const std::filesystem::path& file,
                                        std::string_view beside_name, std::string_view wanted_name,
                                        const std::filesystem::path& glb);

// The glTF binary of an ExportedMesh read into a GlbMesh (the header is not checked again).
Red4Result<GlbMesh> load_exported_mesh(const ExportedMesh& mesh);

// The first 12 bytes of a glTF binary file with the file's size.
struct GlbFileHeader {
  bool magic = false;  // bytes 0 to 3 are "glTF"
  std::uint32_t version = 0;
  std::uint32_t length = 0;  // the total length the header claims
  std::uint64_t size = 0;    // the file's size on disk
};

// The header of a file, or nothing when its size or 12 bytes cannot be read.
std::optional<GlbFileHeader> read_glb_file_header(const std::filesystem::path& path);

// The game's .morphtarget of a body mesh in the cache (unbundled once, no stage text), or
// nothing when the path has none or the game lacks it; a missing one leaves an empty
// <stem>.morphtarget.none marker so that it is not looked for again.
Red4Result<std::optional<std::filesystem::path>> extract_game_morphtarget(const PipelineContext& ctx,
                                                                          std::string_view depot_path);

// What body_morphtarget_file reads of a mesh a build writes.
struct BodyMorphtargetQuery {
  std::filesystem::path source;                        // the .mesh the build starts from
  std::string depot_path;                              // the game path the mesh replaces
  bool has_variants = false;                           // shaped breast-size variants go through the morphtarget
  std::optional<std::filesystem::path> morphtarget;    // the body's own .morphtarget, when it came with one
};

// The morphtarget a build updates for a mesh: its own, else the game's of the game body its
// source names (an imported body lies at the replaced body's path), else of its depot path.
// NotFound "{} has no morphtarget to draw its variants through" when there is none but the
// mesh has variants.
Red4Result<std::optional<std::filesystem::path>> body_morphtarget_file(const PipelineContext& ctx,
                                                                       const BodyMorphtargetQuery& mesh);

}  // namespace tvl::red4
