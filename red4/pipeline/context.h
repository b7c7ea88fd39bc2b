// The asset pipeline's ground floor: what every step that runs the WolvenKit CLI receives
// (PipelineContext), the layout of the cache folder, the error of a failed CLI step, and the
// small steps all others stand on: unbundling from the game or from one archive, extracting
// one game file, exporting to glTF binary or PNG, clearing an import folder. Every step runs
// on its caller's worker thread and blocks while the CLI runs.
//
// The cache is shared by workers without a lock; see pipeline_files.h for how each file
// reaches it whole.
//
// [SECTION] Context and cache layout
// [SECTION] Errors and progress texts
// [SECTION] Steps
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "red4/error.h"
#include "red4/game/install.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::red4 {

// [SECTION] Context and cache layout

// What every pipeline step receives; the caller builds it once per task, steps only read it.
struct PipelineContext {
  std::filesystem::path cache;    // the per-user cache folder; every work folder is a child of it
  const WolvenKitRunner& runner;  // runs the CLI
  const GameInstall& game;        // -gp of every run; its own archive folders feed every extraction
};

// Folders below the cache, created on demand. `extract` holds files taken from the game at
// their depot paths, with what is derived from them beside each (<stem>.glb, <file>.json,
// <stem>.diffuse.png/.from/.none, <stem>.morphtarget.none); it is never emptied here.
inline constexpr std::string_view kExtractFolder = "extract";
inline constexpr std::string_view kTextureWorkFolder = "texture_work";  // skin textures of an imported body's mod
inline constexpr std::string_view kImportWorkFolder = "import_work";    // a body unbundled from a mod archive
inline constexpr std::string_view kGarmentsFolder = "garments";
inline constexpr std::string_view kGarmentEntsFolder = "garment_ents";
inline constexpr std::string_view kModGarmentsFolder = "mod_garments";
inline constexpr std::string_view kModFilesFolder = "mod_files";         // files extracted from mod archives
inline constexpr std::string_view kBuildFolder = "build";
inline constexpr std::string_view kExportMeshFolder = "export_mesh";

// The cache's `extract` folder.
std::filesystem::path extract_folder(const PipelineContext& ctx);

// [SECTION] Errors and progress texts

// The Tool error of a failed CLI step: the reason, then a line feed and the output's last 8
// non-blank lines when it has any.
Red4Error tool_error(std::string_view command, std::string_view reason, std::string_view output);

// A stage text of a step the cache could not serve: "{} This may take a while on the first run.".
std::string first_run_text(std::string_view stage);

// [SECTION] Steps

// Runs "unbundle" over the game's own archive folders (content, then ep1) into `out`; every file
// whose depot path `filter` matches lands below `out` at its depot path. A folder without a
// top-level file named exactly *.archive is left out (the real CLI refuses the whole run over
// it), and every top-level file the CLI passes over for the letter case of its extension is
// logged as a warning "left out: {} (the extension is not lower-case .archive)". Returns the
// output text; NotFound "no vanilla archive folders in the game install" when no folder is left.
Red4Result<std::string> unbundle_from_game(const PipelineContext& ctx, std::string_view filter,
                                           const std::filesystem::path& out);

// Unbundles the one game file `depot_path` from the game into `extract`: the CLI writes into a
// private staging folder and the file is renamed to its place. Returns the output text; whether
// the file arrived is the caller's to test.
Red4Result<std::string> unbundle_game_file(const PipelineContext& ctx, std::string_view depot_path);

// The local file of `depot_path` below `out`, unbundled from `archive` unless it is there
// already; nothing (no error) when the archive does not hold it.
Red4Result<std::optional<std::filesystem::path>> unbundle_from_archive(const PipelineContext& ctx,
                                                                       const std::filesystem::path& archive,
                                                                       std::string_view depot_path,
                                                                       const std::filesystem::path& out);

// `archive` under a name the CLI's unbundle accepts: the real CLI ends a whole run (exit 160,
// nothing extracted) when one file argument does not end in exactly ".archive". Returns
// `archive` itself when it does, else a link in `folder` (created when missing) named
// "<stem>.archive" ("<stem>-<n>.archive" when taken), or a copy where no link can be made.
// Every caller that hands a mod archive to unbundle goes through it.
Red4Result<std::filesystem::path> cli_archive_path(const std::filesystem::path& archive,
                                                   const std::filesystem::path& folder);

// The local file of a game file in `extract`, unbundled from the game unless it is there; Tool
// "unbundle" "{} was not found" when the game does not hold it.
Red4Result<std::filesystem::path> extract_game_file(const PipelineContext& ctx, std::string_view depot_path);

// Runs "export" on a file (into its folder) or a folder (into itself); returns the output
// text. The CLI writes <stem>.glb beside a .mesh and <name>.glb beside an .anims file.
Red4Result<std::string> export_to_glb(const PipelineContext& ctx, const std::filesystem::path& file_or_folder);

// A folder export as it ended: the real CLI exits 3 when any single file of the folder fails
// (a stray file, a mesh without render data) and still writes every other file.
struct FolderExport {
  std::string output;                // the output text; the failure's quoted lines when it failed
  std::optional<Red4Error> failure;  // the runner's Tool error of a non-zero exit
};

// Runs "export" on a folder (into itself) like export_to_glb, but a non-zero exit is no error:
// it is kept in `failure`, and the caller goes on with the .glb files that were written (and
// fails only when none was). Errors are those of a run that did not end by itself (Io).
Red4Result<FolderExport> export_folder_to_glb(const PipelineContext& ctx, const std::filesystem::path& folder);

// Exports a texture as PNG and returns <stem>.png beside it; Tool "export" "{} gave no .png".
Red4Result<std::filesystem::path> export_texture_png(const PipelineContext& ctx, const std::filesystem::path& texture);

// Deletes `folder` with everything in it when it lies strictly inside `cache` (compared by
// components, no "..", no link between; lies_inside_owner); a missing folder is no error. Refusals are Unsupported "import folder
// {} is not inside the cache {}" and touch nothing.
Red4Result<void> clear_import_folder(const std::filesystem::path& folder, const std::filesystem::path& cache);

}  // namespace tvl::red4
