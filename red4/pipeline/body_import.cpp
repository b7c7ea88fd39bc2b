// Importing a body from a mod archive or a loose mesh file.
#include "red4/pipeline/body_import.h"

#include <fmt/format.h>

#include "core/base/path_checks.h"
#include "red4/game/depot_path.h"
#include "red4/pipeline/files.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

// Removes a folder with all in it when the value goes.
struct RemovedAtEnd {
  // A reference, not a copy: the path it names must outlive this value, so declare the guard after
  // that path in the same scope.
  const fs::path& folder;
  ~RemovedAtEnd() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);  // links inside are removed, never followed
  }
};

// The unbundle filter of the body and, when it has one, its morphtarget: both in one run.
std::string body_filter(std::string_view source_depot_path) {
  // The second path is empty for a source with no morphtarget name, and the filter then matches
  // the one file alone.
  const std::optional<std::string> morphtarget = morphtarget_path_for(source_depot_path);
  if (!morphtarget) return depot_path_regex(source_depot_path);
  // The group makes both anchors hold for both paths; in "^a|b$" the first path would also match
  // as a prefix and the second as a suffix.
  return fmt::format("^(?:{}|{})$", escaped_depot_path(source_depot_path), escaped_depot_path(*morphtarget));
}

}  // namespace

Red4Result<ImportedBodyFiles> import_body_from_archive(const PipelineContext& ctx, const fs::path& archive,
                                                       std::string_view source_depot_path,
                                                       std::string_view replaced_depot_path, const fs::path& folder,
                                                       const StatusFn& status) {
  const fs::path work = ctx.cache / kImportWorkFolder;
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present and is removed.
  if (fs::exists(fs::symlink_status(work, ec))) {
    fs::remove_all(work, ec);
    if (ec) return std::unexpected(Red4Error::io(ec));
  }
  if (auto made = create_folders(work); !made) return std::unexpected(made.error());
  const RemovedAtEnd work_removed{work};  // a failed unbundle leaves nothing in the cache either

  send_status(status, first_run_text(kExtractImportedBodyStage));
  // Declared outside the block because the error below quotes it after the staging folder has gone
  // out of scope.
  std::string output;
  {
    // an archive the CLI would refuse by its name goes through a link in a private folder
    auto links = StagingFolder::create(ctx.cache);
    if (!links) return std::unexpected(links.error());
    auto source = cli_archive_path(archive, links->path());
    if (!source) return std::unexpected(source.error());
    auto run = ctx.runner.run(unbundle_archive_args(*source, work, body_filter(source_depot_path)));
    if (!run) return std::unexpected(run.error());
    output = std::move(*run);
  }

  const fs::path local = depot_to_local_path(work, source_depot_path);
  // A run can succeed without matching anything, so the mesh is looked for on disk. A missing
  // morphtarget is no error here: the export step takes it only if it lies beside the mesh.
  if (!is_file(local))
    return std::unexpected(tool_error(
        "unbundle", fmt::format("{} was not extracted from {}", source_depot_path, display_path(archive)), output));
  // The call finishes before `work_removed` is destroyed, so the extracted files still exist while
  // they are copied.
  return export_imported_body(ctx, local, replaced_depot_path, folder, status);
}

Red4Result<ImportedBodyFiles> export_imported_body(const PipelineContext& ctx, const fs::path& source_mesh,
                                                   std::string_view replaced_depot_path, const fs::path& folder,
                                                   const StatusFn& status) {
  // Clearing comes first, so a .glb found at the end can only be from this run. The source must
  // therefore lie outside `folder`.
  if (auto cleared = clear_import_folder(folder, ctx.cache); !cleared) return std::unexpected(cleared.error());

  ImportedBodyFiles files;
  files.depot_path = std::string(replaced_depot_path);
  files.mesh = depot_to_local_path(folder, replaced_depot_path);
  files.glb = fs::path(files.mesh).replace_extension("glb");
  if (auto made = create_folders(files.mesh.parent_path()); !made) return std::unexpected(made.error());
  if (auto copied = copy_file_replacing(source_mesh, files.mesh, kBodyMeshLimit); !copied)
    return std::unexpected(copied.error());
  // Looked up under the source's own name but stored under the replaced body's: a.mesh replacing
  // b.mesh brings a.morphtarget in as b.morphtarget.
  const fs::path source_morphtarget = fs::path(source_mesh).replace_extension("morphtarget");
  if (is_file(source_morphtarget)) {
    const fs::path morphtarget = fs::path(files.mesh).replace_extension("morphtarget");
    if (auto copied = copy_file_replacing(source_morphtarget, morphtarget, kBodyMorphtargetLimit); !copied)
      return std::unexpected(copied.error());
    files.morphtarget = morphtarget;
  }

  send_status(status, first_run_text(kExportImportedBodyStage));
  auto output = export_to_glb(ctx, files.mesh);
  if (!output) return std::unexpected(output.error());
  // Success also needs the file itself, since a run without an error may still have written none.
  if (is_file(files.glb)) return files;
  return std::unexpected(tool_error("export", "no .glb was produced", *output));
}

}  // namespace tvl::red4
