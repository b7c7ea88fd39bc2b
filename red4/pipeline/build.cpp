// The mod build: judge each mesh by its content, lay out, import, check each changed mesh by
// the hash of its bytes, repair cloth bones,
// add files and marker, rebuild morphtargets, pack, and install or save.
#include "red4/pipeline/build.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/config/validate.h"
#include "red4/game/archive.h"
#include "red4/game/depot_path.h"
#include "red4/game/mod_output.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/cloth_bones.h"
#include "red4/pipeline/files.h"
#include "red4/pipeline/mesh.h"
#include "red4/pipeline/mesh_precision.h"
#include "red4/pipeline/morphtarget.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRawFolder = "raw";
constexpr std::string_view kOutFolder = "out";
constexpr std::string_view kMorphtargetWorkFolder = "morphtarget";


// The file a depot path lands on below any folder, as text: two depot paths that write one
// file (a leading '\', a doubled separator, letter case in any script) have the same key.
std::string local_key(std::string_view depot_path) {
  std::string key = depot_to_local_path(fs::path(), depot_path).generic_string();
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

std::uint64_t bytes_hash(std::string_view bytes) { return fnv1a64(bytes); }

std::optional<std::uint64_t> file_hash(const fs::path& file) {
  auto bytes = read_whole_file(file, kGameFileLimit);
  if (!bytes) return std::nullopt;
  return bytes_hash(*bytes);
}

void remove_file_quietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

// Keys of every file the build writes, refusing the second of two that land on one file.
class OutputKeys {
 public:
  OutputKeys() { keys_.insert(local_key(kBuiltMarkerDepotPath)); }
  Red4Result<void> add(std::string_view depot_path) {
    if (keys_.insert(local_key(depot_path)).second) return {};
    return refuse(depot_path);
  }
  // A mesh also owns its glTF in the raw folder: two meshes whose paths differ only in their
  // extension would share one, and the import would write the later one's shape into both.
  Red4Result<void> add_mesh(std::string_view depot_path) {
    if (auto added = add(depot_path); !added) return added;
    std::string glb = depot_to_local_path(fs::path(), depot_path).replace_extension("glb").generic_string();
    if (glb_keys_.insert(std::move(glb)).second) return {};
    return refuse(depot_path);
  }

 private:
  static Red4Result<void> refuse(std::string_view depot_path) {
    return std::unexpected(Red4Error::unsupported(fmt::format("two files in this build write {}", depot_path)));
  }
  std::unordered_set<std::string> keys_;
  std::unordered_set<std::string> glb_keys_;
};

// The mod folder's name: the sanitised mod name, with a '_' appended when that names one of the
// build folder's work folders (compared ASCII case-insensitively, for file systems that fold
// case). A mod called "out" would be packed into its own output folder, one called "raw" would
// pack the glTF files, "fixup" the fixup's copies, and "morphtarget" would be emptied by the
// morphtarget rebuild. Only the packed archive's own name follows it: installs and exports name
// the archive themselves.
std::string mod_folder_name(const std::string& name) {
  for (std::string_view work : {kRawFolder, kOutFolder, kFixupFolder, kMorphtargetWorkFolder})
    if (ascii_iequal(name, work)) return name + "_";
  return name;
}

// One mesh after its files were laid out.
struct PreparedMesh {
  const BuildMesh* mesh;  // never null
  fs::path mesh_file;
  std::uint64_t hash;     // of the copy before the import
  bool carrier_only;      // a body unchanged in content whose morphtarget is still rebuilt
};

// Whether an unchanged body still serves its morphtarget's rebuild: a plain body that only
// carries variant targets, or one whose breast-size variants this build shaped.
bool carries_morphtarget(const BuildMesh& mesh) {
  return mesh.has_morphtarget && (!mesh.must_change || !mesh.variants.empty());
}

// A body whose morphtarget is rebuilt, and whether its unchanged mesh only served the rebuild.
struct MorphtargetEntry {
  const BuildMesh* mesh;  // never null
  fs::path mesh_file;
  bool carrier_only;
};

// Moves every file the packed archive lacks (the CLI skips file types it does not know) from
// `files` to `left_out`, so the build never reports a file it did not pack.
Red4Result<void> check_packed_files(const fs::path& archive, BuildOutput& result) {
  auto index = read_archive_index(archive);
  if (!index) return std::unexpected(index.error());
  std::vector<std::string> packed;
  packed.reserve(result.files.size());
  for (std::string& file : result.files) {
    if (index->contains(fnv1a64(local_key(file)))) {
      packed.push_back(std::move(file));
      continue;
    }
    TVL_WARN(kPipelineLogTarget, "{}: the WolvenKit CLI did not pack this file", file);
    result.left_out.push_back(fmt::format("{}: not packed (the WolvenKit CLI skips this file type)", file));
  }
  result.files = std::move(packed);
  return {};
}

// Saves the packed archive at `path` through "<path stem>.archive.tmp", flushed, and one
// rename; a failure leaves no temporary and names the system's reason for the call that failed.
Red4Result<void> save_archive(const PipelineContext& ctx, const fs::path& archive, const fs::path& path) {
  if (auto refused = refuse_protected_output(ctx.game.dir, path); !refused) return refused;
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(cannot_save_error(path, ec));
  }
  TemporaryFile temporary{fs::path(path).replace_extension("archive.tmp")};
  temporary.exclusive = true;
  temporary.follow_links = false;
  remove_file_quietly(temporary.path);  // never copy through a leftover (or a link of that name)
  auto copied = replace_with_copy(archive, path, temporary);  // removes its temporary on failure
  if (!copied) {
    const std::error_code error(copied.error().os_error, std::system_category());
    return std::unexpected(cannot_save_error(path, error));
  }
  return {};
}

}  // namespace

Red4Result<StagedMesh> stage_mesh_for_import(const BuildMesh& mesh, const fs::path& mesh_root, const fs::path& raw_root) {
  // the glTF goes through the reader first: what it refuses (a NaN or infinite position, a
  // damaged file) would otherwise reach the import, and through it the game
  auto glb = read_glb_source(mesh.glb);
  if (!glb) return std::unexpected(glb.error());
  if (auto read = read_glb_mesh(*glb); !read) {
    if (read.error().kind() != Red4Error::Kind::Format) return std::unexpected(read.error());
    return std::unexpected(Red4Error::format(fmt::format("{}: {}", mesh.depot_path, read.error().text())));
  }

  StagedMesh staged{depot_to_local_path(mesh_root, mesh.depot_path),
                    depot_to_local_path(raw_root, mesh.depot_path).replace_extension("glb"), {}};
  if (auto made = create_folders(staged.mesh_file.parent_path()); !made) return std::unexpected(made.error());
  if (auto made = create_folders(staged.glb_file.parent_path()); !made) return std::unexpected(made.error());
  auto original = read_whole_file(mesh.source, kGameFileLimit);
  if (!original) return std::unexpected(original.error());
  if (auto written = write_file_replacing(staged.mesh_file, *original); !written) return std::unexpected(written.error());
  staged.original = std::move(*original);
  const std::string_view glb_bytes(reinterpret_cast<const char*>(glb->data()), glb->size());
  if (auto written = write_file_replacing(staged.glb_file, glb_bytes); !written) return std::unexpected(written.error());
  return staged;
}

Red4Result<ImportRun> run_judged_import(const PipelineContext& ctx, const fs::path& raw_root, const fs::path& mesh_root) {
  auto output = ctx.runner.run(import_args(raw_root, mesh_root));
  if (output) return ImportRun{std::move(*output), false};
  if (output.error().kind() != Red4Error::Kind::Tool) return std::unexpected(output.error());
  return ImportRun{output.error().text(), true};
}

std::string built_marker_text() {
  return fmt::format("Built with Corvane {}. The game does not read this file.\n", CORVANE_VERSION);
}

std::optional<fs::path> find_packed_archive(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> archives;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (ascii_iequal(it->path().extension().string(), ".archive")) archives.push_back(it->path());
  }
  if (archives.empty()) return std::nullopt;
  return *std::min_element(archives.begin(), archives.end());
}

Red4Error cannot_save_error(const fs::path& path, std::error_code error) {
  return Red4Error::unsupported(fmt::format("cannot save {}: {}", display_path(path), io_error_text(error)));
}

Red4Result<BuildOutput> build_mod(const PipelineContext& ctx, const BuildRequest& request, const StatusFn& status) {
  if (request.meshes.empty() && request.extra_files.empty())
    return std::unexpected(Red4Error::unsupported("nothing to build"));
  const auto* exported = std::get_if<ArchiveTarget::Export>(&request.target.where);
  if (exported)
    if (auto refused = refuse_protected_output(ctx.game.dir, exported->path); !refused)
      return std::unexpected(refused.error());

  // one output per game file, keyed on the file each path lands on
  OutputKeys keys;
  for (const BuildMesh& mesh : request.meshes)
    if (auto added = keys.add_mesh(mesh.depot_path); !added) return std::unexpected(added.error());
  for (const ExtraFile& extra : request.extra_files)
    if (auto added = keys.add(extra.depot_path); !added) return std::unexpected(added.error());
  // an extra file lands where its depot path says, under the slider sets' rule for depot paths
  for (const ExtraFile& extra : request.extra_files)
    if (!config::is_relative_depot_path(extra.depot_path))
      return std::unexpected(Red4Error::unsupported(
          fmt::format("extra file `{}` is not a depot path (no `..`, drive letters or empty parts)",
                      decode_utf8_lossy(extra.depot_path))));

  // a fresh build folder
  const std::string name = sanitize_mod_name(request.mod_name);
  const fs::path build = ctx.cache / kBuildFolder / name;
  const fs::path mod_folder = build / mod_folder_name(name), raw = build / kRawFolder, out = build / kOutFolder;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(build, ec))) {
    fs::remove_all(build, ec);  // a link is removed, never followed
    if (ec) return std::unexpected(Red4Error::io(ec));
  }
  if (auto made = create_folders(out); !made) return std::unexpected(made.error());

  // judge every mesh by its content against the mesh it replaces: the CLI rewrites every mesh
  // it imports, so only the content tells what the build changed; lay out the others and keep
  // the hash of each copy
  BuildOutput result;
  std::vector<PreparedMesh> prepared;
  prepared.reserve(request.meshes.size());
  for (const BuildMesh& mesh : request.meshes) {
    const MeshContentChange change = judge_mesh_content(mesh);
    const bool carrier_only = change != MeshContentChange::Changed && carries_morphtarget(mesh);
    if (change != MeshContentChange::Changed && !carrier_only) {
      std::string note = unchanged_mesh_note(change, mesh.depot_path).value_or(mesh.depot_path);
      TVL_INFO(kPipelineLogTarget, "{}", note);
      result.unchanged.push_back(std::move(note));
      continue;
    }
    auto staged = stage_mesh_for_import(mesh, mod_folder, raw);
    if (!staged) return std::unexpected(staged.error());
    prepared.push_back({&mesh, std::move(staged->mesh_file), bytes_hash(staged->original), carrier_only});
  }
  if (prepared.empty() && request.extra_files.empty())
    return std::unexpected(Red4Error::unsupported("nothing to build: no mesh differs from the game's"));

  ImportRun import;
  if (!prepared.empty()) {
    send_status(status, fmt::format(fmt::runtime(kImportingMeshesText), prepared.size()));
    auto run = run_judged_import(ctx, raw, mod_folder);
    if (!run) return std::unexpected(run.error());
    import = std::move(*run);
  }

  // check that the import wrote each changed mesh
  std::vector<MorphtargetEntry> morphtargets;
  std::vector<ClothFixupEntry> fixups;
  for (const PreparedMesh& entry : prepared) {
    const BuildMesh& mesh = *entry.mesh;
    if (entry.carrier_only) {
      morphtargets.push_back({&mesh, entry.mesh_file, true});
      continue;
    }
    const std::optional<std::uint64_t> hash = file_hash(entry.mesh_file);
    if (hash && *hash != entry.hash) {
      result.files.push_back(mesh.depot_path);
      if (mesh.has_morphtarget)
        morphtargets.push_back({&mesh, entry.mesh_file, false});
      else if (mesh.cloth_bones != 0)
        fixups.push_back({&mesh, entry.mesh_file});
      continue;
    }
    if (mesh.must_change)
      return std::unexpected(tool_error("import", fmt::format("{} was not modified", mesh.depot_path), import.output));
    if (hash && mesh.has_morphtarget) {
      // a plain body that only carries the variant targets: its morphtarget is still rebuilt
      morphtargets.push_back({&mesh, entry.mesh_file, true});
      continue;
    }
    remove_file_quietly(entry.mesh_file);
    result.left_out.push_back(mesh.depot_path);
  }
  if (!prepared.empty() && result.files.empty())
    return std::unexpected(tool_error("import", "no meshes were imported", import.output));

  if (!fixups.empty()) {
    send_status(status, fmt::format(fmt::runtime(kCheckingClothText), fixups.size()));
    if (auto fixed = run_cloth_bone_fixup(ctx.runner, fixups, build, result.files, result.left_out); !fixed)
      return std::unexpected(fixed.error());
  }

  for (const ExtraFile& extra : request.extra_files) {
    const fs::path file = depot_to_local_path(mod_folder, extra.depot_path);
    if (auto made = create_folders(file.parent_path()); !made) return std::unexpected(made.error());
    const std::string_view bytes(reinterpret_cast<const char*>(extra.bytes.data()), extra.bytes.size());
    if (auto written = write_file_replacing(file, bytes); !written) return std::unexpected(written.error());
    result.files.push_back(extra.depot_path);
  }

  const fs::path marker = depot_to_local_path(mod_folder, kBuiltMarkerDepotPath);
  if (auto made = create_folders(marker.parent_path()); !made) return std::unexpected(made.error());
  if (auto written = write_file_replacing(marker, built_marker_text()); !written) return std::unexpected(written.error());

  for (const MorphtargetEntry& entry : morphtargets) {
    const BuildMesh& mesh = *entry.mesh;
    auto source = body_morphtarget_file(ctx, body_morphtarget_query(mesh));
    if (!source) return std::unexpected(source.error());
    if (*source) {
      send_status(status, kUpdatingMorphtargetText);
      const std::optional<std::string> morphtarget_path = morphtarget_path_for(mesh.depot_path);
      if (!morphtarget_path)
        return std::unexpected(Red4Error::unsupported(
            fmt::format("{} has a morphtarget but is not a .mesh path", mesh.depot_path)));
      if (auto added = keys.add(*morphtarget_path); !added) return std::unexpected(added.error());
      if (auto updated = update_body_morphtarget(ctx.runner, mesh, entry.mesh_file, **source,
                                                 depot_to_local_path(mod_folder, *morphtarget_path),
                                                 build / kMorphtargetWorkFolder);
          !updated)
        return std::unexpected(updated.error());
      result.files.push_back(*morphtarget_path);
    }
    // the carrier's mesh is the game's own: it served the rebuild and is not packed
    if (entry.carrier_only) remove_file_quietly(entry.mesh_file);
  }

  send_status(status, kPackingText);
  auto packed = ctx.runner.run(pack_args(mod_folder, out));
  if (!packed) return std::unexpected(packed.error());
  const std::optional<fs::path> archive = find_packed_archive(out);
  if (!archive) return std::unexpected(tool_error("pack", "no .archive was produced", *packed));
  if (auto checked = check_packed_files(*archive, result); !checked) return std::unexpected(checked.error());

  if (const auto* install = std::get_if<ArchiveTarget::Install>(&request.target.where)) {
    send_status(status, kInstallingText);
    auto installed = install_mod(ctx.game, install->layout, request.mod_name, *archive, result.files, request.config);
    if (!installed) return std::unexpected(installed.error());
    result.archive = std::move(*installed);
  } else {
    send_status(status, kSavingText);
    if (auto saved = save_archive(ctx, *archive, exported->path); !saved) return std::unexpected(saved.error());
    result.archive = exported->path;
  }
  return result;
}

}  // namespace tvl::red4
