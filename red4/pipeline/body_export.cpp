// Export Body in game-mesh form: the build's import and morphtarget steps for one body, with
// the results copied out through temporary files.
#include "red4/pipeline/body_export.h"

#include <utility>

#include <fmt/format.h>

#include "red4/game/mod_output.h"
#include "red4/pipeline/files.h"
#include "red4/pipeline/mesh.h"
#include "red4/pipeline/morphtarget.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

// Names inside the work folder, which is removed before each export, so they can be the same every
// time.
constexpr std::string_view kSourceFolder = "source";
constexpr std::string_view kExportRawFolder = "raw";
constexpr std::string_view kExportMorphtargetFolder = "morphtarget";
constexpr std::string_view kRebuiltMorphtarget = "body.morphtarget";


}  // namespace

Red4Result<void> copy_into_place(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  // A bare file name has no parent path, so there is no folder to create.
  if (destination.has_parent_path()) {
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(Red4Error::io(ec));
  }
  TemporaryFile temporary{destination};
  // Appending keeps the extension: body.mesh.tmp and body.morphtarget.tmp stay distinct, where
  // replacing it would give both the same name.
  temporary.path += ".tmp";
  temporary.exclusive = true;
  temporary.follow_links = false;
  fs::remove(temporary.path, ec);  // never copy through a leftover (or a link of that name)
  auto copied = replace_with_copy(source, destination, temporary);  // removes its temporary on failure
  if (!copied) return std::unexpected(Red4Error::io_errno(copied.error().os_error));
  return {};
}

// Destinations are checked first, then all work happens in the cache, and the copies come last. A
// failure in any earlier step therefore leaves the destinations untouched. The paths returned are
// in the order written, the mesh first.
Red4Result<std::vector<fs::path>> export_body_files(const PipelineContext& ctx, const BuildMesh& mesh,
                                                    const fs::path& destination, bool with_morphtarget,
                                                    const StatusFn& status) {
  // replace_extension changes the path it is called on, so it works on a copy: out/body.mesh gives
  // out/body.morphtarget.
  const fs::path morphtarget_destination = fs::path(destination).replace_extension("morphtarget");
  if (auto refused = refuse_protected_output(ctx.game.dir, destination); !refused)
    return std::unexpected(refused.error());
  if (with_morphtarget) {
    if (auto refused = refuse_protected_output(ctx.game.dir, morphtarget_destination); !refused)
      return std::unexpected(refused.error());
    // a destination already ending in .morphtarget would receive the mesh and then lose it
    if (canonicalize_lenient(destination) == canonicalize_lenient(morphtarget_destination))
      return std::unexpected(Red4Error::unsupported(
          fmt::format("the mesh and its morphtarget would both be written to {}; choose a .mesh file name",
                      display_path(destination))));
  }

  const fs::path work = ctx.cache / kExportMeshFolder;
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // existing and is removed. Clearing the folder keeps files of an earlier export out of this one.
  if (fs::exists(fs::symlink_status(work, ec))) {
    fs::remove_all(work, ec);  // a link is removed, never followed
    if (ec) return std::unexpected(Red4Error::io(ec));
  }
  auto staged = stage_mesh_for_import(mesh, work / kSourceFolder, work / kExportRawFolder);
  if (!staged) return std::unexpected(staged.error());

  send_status(status, kWritingMorphedMeshText);
  auto import = run_judged_import(ctx, work / kExportRawFolder, work / kSourceFolder);
  if (!import) return std::unexpected(import.error());
  // The import works on the staged file in place, so its result is read back from the same path.
  auto imported = read_whole_file(staged->mesh_file, kGameFileLimit);
  if (!imported) return std::unexpected(imported.error());
  // An import can report success and still leave the mesh as it was. Bytes equal to the staged
  // original are therefore an error, which carries the tool's output.
  if (*imported == staged->original)
    return std::unexpected(tool_error("import", fmt::format("{} was not modified", mesh.depot_path), import->output));

  // The copies are only listed here, so a failing morphtarget step ends the export before the mesh
  // is placed.
  std::vector<std::pair<fs::path, fs::path>> copies = {{staged->mesh_file, destination}};
  if (with_morphtarget) {
    auto source = body_morphtarget_file(ctx, body_morphtarget_query(mesh));
    if (!source) return std::unexpected(source.error());
    // The lookup has two layers: an error above means it failed, while an empty optional here
    // means the body has no morphtarget. That is an error as well, because the caller asked for
    // one.
    if (!*source) return std::unexpected(Red4Error::not_found(fmt::format("{} has no morphtarget", mesh.depot_path)));
    send_status(status, kUpdatingMorphtargetText);
    const fs::path rebuilt = work / kRebuiltMorphtarget;
    // This reads the staged mesh after the import has changed it, so it has to come after the
    // check above.
    if (auto updated = update_body_morphtarget(ctx.runner, mesh, staged->mesh_file, **source, rebuilt,
                                               work / kExportMorphtargetFolder);
        !updated)
      return std::unexpected(updated.error());
    copies.emplace_back(rebuilt, morphtarget_destination);
  }

  std::vector<fs::path> written;
  for (const auto& [from, to] : copies) {
    // The mesh goes first. If the second copy fails, the error is returned with the mesh already
    // in place.
    if (auto placed = copy_into_place(from, to); !placed) return std::unexpected(placed.error());
    written.push_back(to);
  }
  return written;
}

}  // namespace tvl::red4
