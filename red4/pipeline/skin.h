// Skin texture lookup: a body mesh's diffuse texture found by reading its materials as
// WolvenKit JSON (the first chunk's material of the first appearance, through at most four
// .mi files along baseMaterial) down to an .xbm, each file taken from the body's mod when it
// holds it, else from the game, and exported to PNG. The answer is cached beside the mesh:
// <stem>.diffuse.png with a <stem>.diffuse.from note naming the texture's origin, or an empty
// <stem>.diffuse.none when there is none. Both are written whole (temporary and rename), the
// note before the PNG, since the PNG's presence alone means "done".
//
// Each lookup with a mod source works in its own folder, texture_work/<16 hex digits of the
// output path's FNV-1a 64>, so lookups of different bodies running at once never see each
// other's files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "red4/game/archive.h"
#include "red4/error.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/mesh.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// Where an imported body's other files can be taken from.
struct ModSource {
  enum class Kind {
    Archive,  // a mod .archive: files are unbundled from it when its index lists them
    Folder,   // a folder holding loose files at their depot paths
  };
  Kind kind = Kind::Archive;
  std::filesystem::path path;

  static ModSource archive(std::filesystem::path path) { return {Kind::Archive, std::move(path)}; }
  static ModSource folder(std::filesystem::path path) { return {Kind::Folder, std::move(path)}; }
  bool operator==(const ModSource&) const = default;
};

// What one step of the material walk finds.
struct MaterialLookup {
  enum class Kind {
    Nothing,   // no texture can be found from here
    Texture,   // `depot_path` is the diffuse .xbm
    Material,  // `depot_path` is a .mi to read next
  };
  Kind kind = Kind::Nothing;
  std::string depot_path;  // as written in the document

  static MaterialLookup texture(std::string path) { return {Kind::Texture, std::move(path)}; }
  static MaterialLookup material(std::string path) { return {Kind::Material, std::move(path)}; }
  bool operator==(const MaterialLookup&) const = default;
};

// One file fetched for the lookup.
struct SkinFile {
  std::filesystem::path local;  // the file on disk
  // Its origin: the depot path for a game file, "{archive}\{depot path}" for a file unbundled
  // from a mod archive, the file's full path for a file of a mod folder.
  std::string note;
};

// What fetch_skin_file works with during one lookup.
struct SkinLookup {
  const PipelineContext& ctx;
  std::optional<ModSource> source;
  ArchiveIndex index;           // of an Archive source; empty otherwise
  std::filesystem::path work;   // this lookup's texture_work folder
  std::filesystem::path extract;
};

// Stage texts of the lookup (sent as they are, without the first-run remark).
inline constexpr std::string_view kFindSkinStage = "Finding the skin texture...";
inline constexpr std::string_view kExportSkinStage = "Exporting the skin texture...";

// The most .mi files one lookup reads; a chain still pointing at a material after them ends
// like one that finds nothing.
inline constexpr int kSkinMaterialFilesMax = 4;

// The skin PNG `out` of a body mesh: the cached answer (the PNG, or nothing when the .none
// marker exists) without a text or a run, else the lookup. Nothing when the mesh reaches no
// texture (the marker then written). CLI, index and JSON errors write no marker.
Red4Result<std::optional<std::filesystem::path>> find_skin_texture(const PipelineContext& ctx,
                                                                   const std::filesystem::path& mesh,
                                                                   const std::optional<ModSource>& source,
                                                                   const std::filesystem::path& out,
                                                                   const StatusFn& status);

// find_skin_texture of a game body in the cache: no mod source, out <stem>.diffuse.png.
Red4Result<std::optional<std::filesystem::path>> find_body_skin_texture(const PipelineContext& ctx,
                                                                        const ExportedMesh& mesh,
                                                                        const StatusFn& status);

// find_skin_texture unchanged (the preview's entry for an imported body).
Red4Result<std::optional<std::filesystem::path>> find_skin_texture_at(const PipelineContext& ctx,
                                                                      const std::filesystem::path& mesh,
                                                                      const std::optional<ModSource>& source,
                                                                      const std::filesystem::path& out,
                                                                      const StatusFn& status);

// The note file of a body mesh's skin: the mesh path with the extension "diffuse.from".
std::filesystem::path skin_source_note_path(const std::filesystem::path& mesh);

// The folder a lookup with a mod source works in: cache/texture_work/<hash of `out`>.
std::filesystem::path texture_work_folder(const PipelineContext& ctx, const std::filesystem::path& out);

// Where an imported body's source file takes its other files from: the file itself for an
// archive (any extension but "mesh"), the folder holding the depot tree for a .mesh of a known
// game body, nothing otherwise (no extension, an unknown mesh, a tree cut short).
std::optional<ModSource> body_root_of_mesh_file(const std::filesystem::path& file);

// A file of the lookup: from the mod source when it holds it, else from the game (unbundled
// into extract once). Nothing when neither has it.
Red4Result<std::optional<SkinFile>> fetch_skin_file(const SkinLookup& lookup, std::string_view depot_path);

// The first step from a mesh's WolvenKit JSON: the material of the first chunk of the first
// appearance, by its entry, to a local instance's texture or an external .mi.
MaterialLookup mesh_material_lookup(const Json& document);

// The texture of one material instance (the first .xbm in Albedo, BaseColor, DiffuseTexture,
// Diffuse of each "values" element in order), else its baseMaterial .mi, else nothing.
MaterialLookup material_texture_lookup(const Json& instance);

// The depot path of a reference ("DepotPath" then "$value", neither empty nor "0"), or nothing.
std::optional<std::string> depot_path_value(const Json& value);

// Writes the origin note (UTF-8, no line end) through a temporary and rename; Io on failure.
Red4Result<void> write_skin_note(const std::filesystem::path& note, std::string_view text);

}  // namespace tvl::red4
