// The body's skin textures: decoding, the game body's skin, the imported body's worker and
// the import from a skin source.
#include "app/bodies/skin.h"

#include <fmt/format.h>

#include <span>
#include <system_error>

#include "app/base/status.h"
#include "app/kit/settings/user_folders.h"
#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/base/png.h"
#include "core/base/text.h"
#include "red4/error.h"
#include "red4/pipeline/skin.h"

namespace tvl::app::bodies {

namespace fs = std::filesystem;

namespace {

// The largest skin file read whole: a PNG that decodes within the pixel limit is far smaller.
constexpr FileSizeLimit kSkinFileLimit{uint64_t{1} << 30, "skin textures"};
// The largest source.txt read: a path.
constexpr FileSizeLimit kSourceNoteLimit{uint64_t{1} << 20, "skin source notes"};

constexpr std::string_view kArchiveMarker = ".archive\\";

std::string lower_extension(const fs::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return ascii_lower(extension);
}

// The skin source as the text source.txt holds: UTF-8, ill-formed bytes replaced.
std::string source_text(const fs::path& source) { return decode_utf8_lossy(source.native()); }

// True when the two paths name the same file component by component.
bool same_path(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

std::string missing_text(const fs::path& path) { return fmt::format("{} does not exist", red4::display_path(path)); }

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error) && !error;
}

// Copies `from` over `to` through a new temporary beside `to`; a pipe or a device as `from` is
// refused unopened ("is not a regular file").
std::expected<void, std::string> copy_over(const fs::path& from, const fs::path& to) {
  auto copied = replace_with_copy(from, to, new_temporary_sibling(to, lower_extension(to) + ".tmp"));
  if (!copied) return std::unexpected(copied.error().text());
  return {};
}

// Empties the skin folder (or makes it), before anything of the source is looked at.
std::expected<void, std::string> renew_skin_folder(const fs::path& skin) {
  std::error_code error;
  fs::remove_all(skin, error);  // removes a link in its place, never what it points to
  if (error) return std::unexpected(fmt::format("could not empty {}: {}", red4::display_path(skin), error.message()));
  fs::create_directories(skin, error);
  if (error) return std::unexpected(fmt::format("could not create {}: {}", red4::display_path(skin), error.message()));
  return {};
}

// The PNG a skin source gives, before it is copied into the skin folder.
std::expected<fs::path, std::string> skin_png_of_source(const red4::PipelineContext& ctx, const fs::path& body_folder,
                                                        const fs::path& mesh, const fs::path& source,
                                                        const red4::StatusFn& status) {
  const fs::path skin = skin_folder(body_folder);
  const SkinSourceForm form = skin_source_form(source);
  if (form.kind == SkinSourceForm::Kind::InArchive) {
    if (!path_exists(form.archive)) return std::unexpected(missing_text(form.archive));
    auto file = red4::unbundle_from_archive(ctx, form.archive, form.depot_path, body_folder / "work");
    if (!file) return std::unexpected(file.error().display());
    if (!*file)
      return std::unexpected(fmt::format("{} is not in {}", form.depot_path, red4::display_path(form.archive)));
    auto png = red4::export_texture_png(ctx, **file);
    if (!png) return std::unexpected(png.error().display());
    return *png;
  }

  if (!path_exists(source)) return std::unexpected(missing_text(source));
  switch (form.kind) {
    case SkinSourceForm::Kind::Archive: {
      auto found = red4::find_skin_texture_at(ctx, mesh, red4::ModSource::archive(source), skin / "skin.png", status);
      if (!found) return std::unexpected(found.error().display());
      if (!*found)
        return std::unexpected(fmt::format("no skin texture for this body in {}", red4::display_path(source)));
      return **found;
    }
    case SkinSourceForm::Kind::Xbm: {
      const fs::path copy = skin / "skin.xbm";
      if (auto copied = copy_over(source, copy); !copied) return std::unexpected(copied.error());
      auto png = red4::export_texture_png(ctx, copy);
      if (!png) return std::unexpected(png.error().display());
      return *png;
    }
    default:
      return std::unexpected(fmt::format("{} is not a .png, .xbm or .archive", red4::display_path(source)));
  }
}

// The outcome of a PNG path found by the worker: the decoded image or the decoder's error.
SkinTextureOutcome decoded_outcome(const fs::path& png) {
  auto image = load_skin_texture(png);
  if (!image) return skin_outcome::Failed{std::move(image.error())};
  return std::move(*image);
}

}  // namespace

std::expected<preview::SkinImage, std::string> load_skin_texture(const fs::path& file) {
  auto bytes = read_file_bytes(file, kSkinFileLimit);
  if (!bytes) {
    if (bytes.error().reason == FileReadError::Reason::System)
      return std::unexpected(fmt::format("{}: {}", red4::display_path(file), bytes.error().text));
    return std::unexpected(std::move(bytes.error().text));
  }
  auto image = decode_png(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()), kSkinDecodeLimit);
  if (!image) return std::unexpected(std::move(image.error()));
  return preview::SkinImage{static_cast<uint32_t>(image->width), static_cast<uint32_t>(image->height),
                            std::move(image->rgba)};
}

std::optional<preview::SkinImage> game_body_skin(const red4::PipelineContext& ctx, const red4::ExportedMesh& mesh,
                                                 const red4::StatusFn& status) {
  auto found = red4::find_body_skin_texture(ctx, mesh, status);
  if (!found) {
    TVL_WARN(kAppLogTarget, "skin texture for {}: {}", mesh.depot_path, found.error().display());
    return std::nullopt;
  }
  if (!*found) return std::nullopt;
  auto skin = load_skin_texture(**found);
  if (!skin) {
    TVL_WARN(kAppLogTarget, "skin texture {}: {}", red4::display_path(**found), skin.error());
    return std::nullopt;
  }
  return std::move(*skin);
}

SkinSourceForm skin_source_form(const fs::path& source) {
  const std::string extension = lower_extension(source);
  if (extension == "png") return {SkinSourceForm::Kind::Png, {}, {}};
  const std::string& text = source.native();
  const size_t marker = ascii_lower(text).find(kArchiveMarker);
  if (marker != std::string::npos) {
    const size_t archive_end = marker + kArchiveMarker.size() - 1;  // up to and including ".archive"
    return {SkinSourceForm::Kind::InArchive, fs::path(text.substr(0, archive_end)), text.substr(archive_end + 1)};
  }
  if (extension == "archive") return {SkinSourceForm::Kind::Archive, {}, {}};
  if (extension == "xbm") return {SkinSourceForm::Kind::Xbm, {}, {}};
  return {};
}

bool is_png_skin_source(const fs::path& source) { return lower_extension(source) == "png"; }

fs::path skin_folder(const fs::path& body_folder) { return body_folder / "skin"; }

bool find_skin_texture_file(const fs::path& body_folder, const fs::path& source) {
  const fs::path skin = skin_folder(body_folder);
  std::error_code error;
  if (!fs::is_regular_file(skin / "skin.png", error)) return false;
  auto note = read_file_bytes(skin / "source.txt", kSourceNoteLimit);
  if (!note || !is_valid_utf8(*note)) return false;
  return *note == source_text(source);
}

std::expected<fs::path, std::string> import_skin_texture(const red4::PipelineContext& ctx, const fs::path& body_folder,
                                                         const fs::path& mesh, const fs::path& source,
                                                         const red4::StatusFn& status) {
  const fs::path skin = skin_folder(body_folder);
  if (auto renewed = renew_skin_folder(skin); !renewed) return std::unexpected(renewed.error());

  auto png = skin_png_of_source(ctx, body_folder, mesh, source, status);
  if (!png) return std::unexpected(png.error());
  const fs::path target = skin / "skin.png";
  if (!same_path(*png, target))
    if (auto copied = copy_over(*png, target); !copied) return std::unexpected(copied.error());
  if (auto written = write_file_atomically(skin / "source.txt", source_text(source), "txt.tmp"); !written)
    return std::unexpected(written.error());
  return target;
}

job::SkinTextureLoaded skin_texture_worker(const SkinTextureRequest& request, const red4::StatusFn& status) {
  const red4::PipelineContext ctx{settings::data_folder(), *request.runner, request.game};
  job::SkinTextureLoaded result{request.folder, skin_outcome::NoTexture{}};

  if (request.skin) {
    auto imported = import_skin_texture(ctx, request.folder, request.mesh, *request.skin, status);
    result.outcome = imported ? decoded_outcome(*imported) : skin_outcome::Failed{std::move(imported.error())};
    return result;
  }

  // the body's own source while it is still there (its metadata can be read)
  std::optional<red4::ModSource> mod;
  std::error_code error;
  if (request.source && fs::exists(*request.source, error) && !error) mod = red4::body_root_of_mesh_file(*request.source);
  fs::path diffuse = request.mesh;
  diffuse.replace_extension("diffuse.png");
  fs::path glb = request.mesh;
  glb.replace_extension("glb");
  // the depot path is only the label of the game body's lookup; the files name the mesh
  auto found = mod ? red4::find_skin_texture_at(ctx, request.mesh, mod, diffuse, status)
                   : red4::find_body_skin_texture(ctx, red4::ExportedMesh{{}, request.mesh, glb}, status);
  if (!found) {
    result.outcome = skin_outcome::Failed{found.error().display()};
  } else if (*found) {
    result.outcome = decoded_outcome(**found);
  }
  return result;
}

}  // namespace tvl::app::bodies
