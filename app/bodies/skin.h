// The body's skin texture, as the body loader finds it: decoding a skin PNG into the renderer's
// SkinImage, the game body's skin found during its load, and for imported bodies the worker
// that finds or imports the skin and the import from the body's skin source (a PNG, a file
// inside a mod archive, a whole mod archive, or a game texture .xbm).
//
// Files of an imported body's folder: skin/skin.png with skin/source.txt (the skin source it
// was made from, UTF-8, no line end), skin/skin.xbm (a copy of an .xbm source), and work/ (the
// depot tree unbundled from a mod archive, kept between imports).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/bodies/imports.h"
#include "app/base/jobs.h"
#include "app/render/renderer.h"
#include "red4/game/install.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/mesh.h"
#include "red4/shared_types.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::app::bodies {

// Log target of the skin texture lines.
inline constexpr std::string_view kSkinLogTarget = "tavrel::app::skin";

// The most RGBA8 bytes one decoded skin texture may take (512 MiB).
inline constexpr uint64_t kSkinDecodeLimit = 536'870'912;

// Reads `file` whole and decodes it as PNG whatever its name, into RGBA8 rows top to bottom.
// The error is the file system's or the decoder's text.
std::expected<preview::SkinImage, std::string> load_skin_texture(const std::filesystem::path& file);

// The game body's skin while its load runs: the cached or found <stem>.diffuse.png, decoded.
// Failures are logged ("skin texture {}: {:#}", "skin texture for {}: {:#}") and give none.
std::optional<preview::SkinImage> game_body_skin(const red4::PipelineContext& ctx, const red4::ExportedMesh& mesh,
                                                 const red4::StatusFn& status);

// A skin source's form, told apart in this order.
struct SkinSourceForm {
  enum class Kind {
    Png,        // extension "png": decoded in place, never imported
    InArchive,  // holds ".archive\": `archive` up to and including ".archive", `depot_path` after the "\"
    Archive,    // extension "archive": the texture found from the body mesh's materials
    Xbm,        // extension "xbm": a game texture file
    Other,      // refused by the import
  };
  Kind kind = Kind::Other;
  std::filesystem::path archive;  // InArchive
  std::string depot_path;         // InArchive, as written
};

// The form of `source` (extensions and the marker compared in ASCII without case; the first
// ".archive\" counts).
SkinSourceForm skin_source_form(const std::filesystem::path& source);

// True when `source` has the extension "png" in any ASCII case.
bool is_png_skin_source(const std::filesystem::path& source);

// The folder "skin" of an imported body's folder, and the files in it.
std::filesystem::path skin_folder(const std::filesystem::path& body_folder);

// True when skin/skin.png exists and skin/source.txt holds exactly the skin source's text
// (byte for byte: no trimming, letter case counting; unreadable or non-UTF-8 text is false).
bool find_skin_texture_file(const std::filesystem::path& body_folder, const std::filesystem::path& source);

// Imports the skin of an imported body from its skin source: empties skin/, then takes the
// texture by the source's form into skin/skin.png and writes skin/source.txt. Returns the
// path of skin/skin.png. Errors: "{} does not exist", "{} is not in {}", "no skin texture for
// this body in {}", "{} is not a .png, .xbm or .archive", the pipeline's and the file system's.
std::expected<std::filesystem::path, std::string> import_skin_texture(const red4::PipelineContext& ctx,
                                                                      const std::filesystem::path& body_folder,
                                                                      const std::filesystem::path& mesh,
                                                                      const std::filesystem::path& source,
                                                                      const red4::StatusFn& status);

// What the skin worker of an imported body is given (copies).
struct SkinTextureRequest {
  red4::GameInstall game;
  std::shared_ptr<const red4::WolvenKitRunner> runner;
  std::filesystem::path folder;                 // the imported body's folder: the result's key
  std::filesystem::path mesh;                   // the body mesh in it
  std::optional<std::filesystem::path> source;  // the mod archive or loose .mesh it was imported from
  std::optional<std::filesystem::path> skin;    // its skin source
};

// The worker: the import with a skin source; else the lookup from the body's own source when
// it still exists and names a mod, else from the game; the PNG decoded. Progress texts go to
// `status`. Returns the one result message.
job::SkinTextureLoaded skin_texture_worker(const SkinTextureRequest& request, const red4::StatusFn& status);

}  // namespace tvl::app::bodies
