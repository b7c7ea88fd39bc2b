// Cached extraction and export of game meshes, and the body morphtarget lookup.
#include "red4/pipeline/mesh.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/path_checks.h"
#include "core/base/text.h"
#include "red4/game/body_scan.h"
#include "red4/game/depot_path.h"
#include "red4/glb/container.h"
#include "red4/pipeline/files.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kResourceMagic = "CR2W";
constexpr std::string_view kGlbMagicText = "glTF";
constexpr std::uint32_t kWrittenGlbVersion = 2;

// Reads exactly `out.size()` bytes from the start of an open file.
bool read_exactly(int fd, std::span<char> out) {
  // A single read may return fewer bytes than asked for, so the loop continues from `done` until
  // the span is full.
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    // An interrupted call moved no bytes and is repeated; a return of 0 is the end of the file, so
    // a file shorter than the span gives false.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::uint32_t read_le32(const char* bytes) {
  std::uint32_t value = 0;
  // Goes from the highest byte down, so 02 00 00 00 gives 2. Without the cast to unsigned char, a
  // byte of 0x80 or more could be sign-extended and set all the bits above it.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// A cached .mesh is reused when its first four bytes are the resource magic.
bool mesh_file_is_whole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<char, 4> magic{};
  const bool read = read_exactly(fd, magic);
  ::close(fd);
  return read && std::string_view(magic.data(), magic.size()) == kResourceMagic;
}

// A cached .glb is reused when its header is a glTF 2.0 header claiming the file's size.
bool mesh_glb_is_whole(const fs::path& path) {
  const auto header = read_glb_file_header(path);
  // Comparing the claimed length with the size on disk catches a file that was cut off: a header
  // claiming 5000 bytes on a 3000-byte file fails.
  return header && header->magic && header->version == kWrittenGlbVersion && header->length == header->size;
}

// The glb name the CLI gives a mesh's depot path: its file name without ".mesh", plus ".glb".
std::string exported_glb_name(std::string_view depot_path) {
  std::string name = normalize_depot_path(depot_path);
  // Keeps what follows the last backslash, so base\body\t0.mesh ends as t0.glb; a name with
  // another extension keeps it and gets ".glb" added.
  if (const size_t slash = name.rfind('\\'); slash != std::string::npos) name.erase(0, slash + 1);
  constexpr std::string_view kMeshFileExtension = ".mesh";
  if (name.ends_with(kMeshFileExtension)) name.resize(name.size() - kMeshFileExtension.size());
  return fmt::format("{}.{}", name, "glb");
}


}  // namespace

std::optional<GlbFileHeader> read_glb_file_header(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 12> bytes{};
  const bool read = read_exactly(fd, bytes);
  ::close(fd);
  // A file shorter than 12 bytes has no header to give. Wrong magic is no failure here: the header
  // is returned with `magic` false and the caller judges it.
  if (!read) return std::nullopt;
  GlbFileHeader header;
  header.magic = std::string_view(bytes.data(), 4) == kGlbMagicText;
  header.version = read_le32(bytes.data() + 4);
  header.length = read_le32(bytes.data() + 8);
  header.size = static_cast<std::uint64_t>(info.st_size);
  return header;
}

Red4Result<ExportedMesh> export_mesh_cached(const PipelineContext& ctx, std::string_view depot_path,
                                            const StatusFn& status) {
  ExportedMesh exported;
  exported.depot_path = std::string(depot_path);
  exported.mesh = depot_to_local_path(extract_folder(ctx), depot_path);
  exported.glb = fs::path(exported.mesh).replace_extension("glb");
  std::error_code ec;

  // check the cached pair; a damaged .mesh takes its .glb with it
  if (is_file(exported.mesh) && !mesh_file_is_whole(exported.mesh)) {
    TVL_WARN(kPipelineLogTarget, "cached {} is damaged; extracting again", display_path(exported.mesh));
    // A damaged .mesh that cannot be deleted ends the call, since the existence tests below would
    // otherwise take it for a good one.
    fs::remove(exported.mesh, ec);
    if (ec) return std::unexpected(Red4Error::io(ec));
    // Failure to delete the .glb is tolerated: with the .mesh gone, the early return below is not
    // taken and the export runs again anyway.
    std::error_code ignored;
    fs::remove(exported.glb, ignored);
  }
  // Tested apart from the .mesh, so when only the .glb is damaged the extraction is skipped and
  // just the export is repeated.
  if (is_file(exported.glb) && !mesh_glb_is_whole(exported.glb)) {
    TVL_WARN(kPipelineLogTarget, "cached {} is damaged; exporting again", display_path(exported.glb));
    fs::remove(exported.glb, ec);
    if (ec) return std::unexpected(Red4Error::io(ec));
  }
  // Whatever still exists has passed its check above, so existence alone decides from here on.
  if (is_file(exported.mesh) && is_file(exported.glb)) return exported;

  // extract
  if (!is_file(exported.mesh)) {
    send_status(status, first_run_text(kExtractMeshStage));
    auto output = unbundle_game_file(ctx, depot_path);
    if (!output) return std::unexpected(output.error());
    // A run that reports success may still have written nothing, so the file itself is the proof;
    // the CLI's output goes into the error.
    if (!is_file(exported.mesh))
      return std::unexpected(tool_error("unbundle", fmt::format("{} was not extracted", depot_path), *output));
  }

  // export
  send_status(status, first_run_text(kExportMeshStage));
  // Two names are passed on: this one follows the cached file and is tried exactly, the one made
  // from the depot path serves the search that ignores case.
  const std::string beside_name = fs::path(exported.glb.filename()).string();
  auto output = export_glb_into(ctx, exported.mesh, beside_name, exported_glb_name(depot_path), exported.glb);
  if (!output) return std::unexpected(output.error());
  // export_glb_into also succeeds when no glTF binary turned up, so the result has to be looked
  // for here.
  if (is_file(exported.glb)) return exported;
  return std::unexpected(tool_error("export", "no .glb was produced", *output));
}

std::optional<fs::path> find_exported_glb(const fs::path& folder, std::string_view name) {
  const std::string wanted = to_lower(name);
  return find_below(folder, [&](const fs::directory_entry& entry, fs::file_status) {
    // Both names are lowered the same way; lossy decoding lets a file name that is not valid UTF-8
    // take part in the comparison.
    return to_lower(decode_utf8_lossy(entry.path().filename().native())) == wanted;
  });
}

Red4Result<std::string> export_glb_into(const PipelineContext& ctx, const fs::path& file, std::string_view beside_name,
                                        std::string_view wanted_name, const fs::path& glb) {
  // A bare file name has an empty parent path, so "." stands in for it. The CLI writes into the
  // staging folder, so a failed export leaves an existing `glb` as it was.
  auto staging = StagingFolder::create(file.has_parent_path() ? file.parent_path() : fs::path("."));
  if (!staging) return std::unexpected(staging.error());
  auto staged = stage_file(file, staging->path(), file.filename());
  if (!staged) return std::unexpected(staged.error());
  auto output = export_to_glb(ctx, *staged);
  if (!output) return output;

  // beside the file as the CLI names it, else under another case or in a subfolder
  std::optional<fs::path> produced = staging->path() / beside_name;
  // The search runs only when the exact name is absent. If it finds nothing either, `produced` is
  // empty, no move happens and the output is still returned for the caller's error text.
  if (!is_file(*produced)) produced = find_exported_glb(staging->path(), wanted_name);
  if (produced)
    if (auto moved = move_file_replacing(*produced, glb); !moved) return std::unexpected(moved.error());
  return output;
}

Red4Result<GlbMesh> load_exported_mesh(const ExportedMesh& mesh) {
  return read_glb_mesh_file(mesh.glb);
}

Red4Result<std::optional<fs::path>> extract_game_morphtarget(const PipelineContext& ctx, std::string_view depot_path) {
  const std::optional<std::string> morphtarget = morphtarget_path_for(depot_path);
  if (!morphtarget) return std::nullopt;
  const fs::path local = depot_to_local_path(extract_folder(ctx), *morphtarget);
  // Gives x.morphtarget.none beside x.morphtarget.
  const fs::path marker = fs::path(local).replace_extension("morphtarget.none");
  // The file is tested before the marker, so a morphtarget that is present wins over a marker left
  // from an earlier miss.
  if (is_file(local)) return local;
  if (is_file(marker)) return std::nullopt;

  // A failed run returns before the marker is written; only a run that succeeded without yielding
  // the file is remembered as a miss.
  if (auto output = unbundle_game_file(ctx, *morphtarget); !output) return std::unexpected(output.error());
  if (is_file(local)) {
    TVL_INFO(kPipelineLogTarget, "{} found; body builds will update it", *morphtarget);
    return local;
  }
  // The depot folder may not exist yet when nothing was extracted into it, and the marker needs
  // it.
  if (auto made = create_folders(marker.parent_path()); !made) return std::unexpected(made.error());
  if (auto written = write_file_replacing(marker, ""); !written) return std::unexpected(written.error());
  return std::nullopt;
}

Red4Result<std::optional<fs::path>> body_morphtarget_file(const PipelineContext& ctx, const BodyMorphtargetQuery& mesh) {
  // The body's own morphtarget is returned as given, without a look at the disk or a CLI run.
  if (mesh.morphtarget) return *mesh.morphtarget;
  const std::optional<std::string_view> game_body = known_base_body_path(mesh.source);
  auto found = extract_game_morphtarget(ctx, game_body ? *game_body : std::string_view(mesh.depot_path));
  if (!found) return found;
  // Finding none is an error only for a mesh with variants; otherwise the empty result goes back
  // and the caller carries on without a morphtarget.
  if (!*found && mesh.has_variants)
    return std::unexpected(
        Red4Error::not_found(fmt::format("{} has no morphtarget to draw its variants through", mesh.depot_path)));
  return found;
}

}  // namespace tvl::red4
