// Garment scans: the garment meshes of the game's own archives picked by a depot-path
// expression (one cache folder per expression, finished by a marker file), and the garments
// of one mod archive (a folder the caller owns, no reuse). Both extract with "unbundle", drop
// what is no garment, export the rest to glTF binary in one "export" run and list the meshes
// that got a .glb. The folder listings here serve every garment scan.
//
// The CLI exits non-zero from a folder export when a single file of the folder fails (a stray
// file, a mesh without render data) and still writes every other .glb, so a failed export ends
// a scan only when no .glb was written at all; the meshes it left out are logged and can be
// listed with list_left_out_meshes.
//
// [SECTION] Records and folder listings
// [SECTION] Game garment scans
// [SECTION] Garments of a mod archive
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "red4/error.h"
#include "red4/pipeline/context.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// [SECTION] Records and folder listings

// One garment mesh found in a scan folder.
struct GarmentFile {
  std::string depot_path;      // the mesh's path below the listed folder, '\'-joined, lower case
  std::filesystem::path mesh;  // the extracted .mesh
  std::filesystem::path glb;   // `mesh` with the extension "glb", beside it

  bool operator==(const GarmentFile&) const = default;
};

// One file of a folder listing: its depot path (as GarmentFile's) and its full path.
struct DepotFile {
  std::string depot_path;
  std::filesystem::path path;

  bool operator==(const DepotFile&) const = default;
};

// Every regular file below `folder` whose extension (after the last '.', not a leading one)
// equals `extension` ignoring ASCII case, sorted by depot path then path. Links are neither
// followed nor listed; what cannot be read counts as absent.
std::vector<DepotFile> list_files_with_extension(const std::filesystem::path& folder, std::string_view extension);

// list_files_with_extension with "mesh".
std::vector<DepotFile> list_mesh_files(const std::filesystem::path& folder);

// False when the depot path (ASCII lower-cased) holds "characters\common\": the game's shared
// body parts, which mod-archive scans drop.
bool outside_characters_common(std::string_view depot_path);

// Deletes every mesh of list_mesh_files(folder) below characters\common\; the first failed
// deletion ends with Io.
Red4Result<void> drop_shared_body_parts(const std::filesystem::path& folder);

// The meshes of `folder` whose .glb sibling is a regular file, in list_mesh_files order;
// empty for a missing folder.
std::vector<GarmentFile> list_cached_garments(const std::filesystem::path& folder);

// The depot paths of the meshes of `folder` that have no .glb sibling: the ones an export
// left out, in list_mesh_files order.
std::vector<std::string> list_left_out_meshes(const std::filesystem::path& folder);

// Writes `text` as the whole file through a temporary sibling renamed over it; Io on failure.
Red4Result<void> write_text_file(const std::filesystem::path& path, std::string text);

// Stage texts of the garment scans, sent through first_run_text.
inline constexpr std::string_view kExtractGameGarmentsStage =
    "Extracting garments from game archives (WolvenKit unbundle)...";
inline constexpr std::string_view kExportGarmentsStage = "Exporting garments to glTF (WolvenKit export)...";
inline constexpr std::string_view kExtractModGarmentsStage =
    "Extracting garments from the mod archive (WolvenKit unbundle)...";

// Exports every mesh below `folder` in one run (into the folder itself). A failed run ends
// with its error only when no listed mesh got a .glb; otherwise it is logged as the warning
// "{warning_prefix}: {}" and the output kept. Meshes left without a .glb are logged as
// warnings. Returns the run's output text (for "no .glb was produced" messages).
Red4Result<std::string> export_garment_folder(const PipelineContext& ctx, const std::filesystem::path& folder,
                                              std::string_view warning_prefix);

// [SECTION] Game garment scans

// The marker file that finishes a scan folder; it holds the pattern.
inline constexpr std::string_view kGarmentScanMarker = "tavrel-scan.txt";

// The scan folder of a pattern: cache/garments/<FNV-1a 64 of the pattern's bytes as given,
// 16 hex digits>. Patterns differing in any byte (case, blanks) get different folders.
std::filesystem::path garment_scan_folder(const PipelineContext& ctx, std::string_view pattern);

// True when the pattern's scan folder holds its marker as a regular file; starts nothing.
bool game_garment_scan_done(const PipelineContext& ctx, std::string_view pattern);

// Nothing when a user's scan pattern is acceptable, else the first failing message: checked
// with surrounding white space removed, it must not be empty, must start with
// ^base\\characters\\ or ^ep1\\characters\\, end with \.mesh$ and use no '|' outside
// parentheses.
std::optional<std::string> check_garment_pattern(std::string_view pattern);

// The garments of the game's archives matching `pattern` (handed to the CLI as given): the
// finished scan folder read, else (or with `rescan`) the folder rebuilt by unbundle and export
// and marked finished. Unsupported with the check's message for a refused pattern; Tool
// "unbundle" "no meshes matched {}" and "export" "no .glb was produced" for empty results.
Red4Result<std::vector<GarmentFile>> list_game_garments(const PipelineContext& ctx, std::string_view pattern,
                                                        bool rescan, const StatusFn& status);

// [SECTION] Garments of a mod archive

// Empties `out` (which must lie inside the cache: clear_import_folder), unbundles every mesh of
// the mod archive into it, deletes the meshes below characters\common\, exports the rest and
// returns the garments that got a .glb. Tool "unbundle" "{} has no garment meshes" and
// "export" "no .glb was produced" remove `out` again. Archives of any extension case work.
Red4Result<std::vector<GarmentFile>> list_mod_archive_garments(const PipelineContext& ctx,
                                                               const std::filesystem::path& archive,
                                                               const std::filesystem::path& out,
                                                               const StatusFn& status);

}  // namespace tvl::red4
