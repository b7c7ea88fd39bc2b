// Garment scans of the game's archives and of one mod archive, and the folder listings they
// share.
#include "red4/pipeline/garments.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/path_checks.h"
#include "core/base/text.h"
#include "red4/game/depot_path.h"
#include "red4/pipeline/files.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

// Every mesh of one archive, at its depot path.
constexpr std::string_view kAllMeshesFilter = "\\.mesh$";

// The starts and the end a user's scan pattern must have (regular-expression text: the
// backslashes are doubled).
constexpr std::string_view kBaseStart = "^base\\\\characters\\\\";
constexpr std::string_view kEp1Start = "^ep1\\\\characters\\\\";
constexpr std::string_view kMeshEnd = "\\.mesh$";

// The text after the last '.' of a file name; none for a name whose only dot leads it, or "..".
std::optional<std::string_view> extension_of(std::string_view name) {
  // The last dot decides: "a.mesh.json" gives "json", "name." gives an empty extension rather than
  // none, and ".mesh" gives none. ".." needs its own test because its last dot stands at index 1.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  return name.substr(dot + 1);
}

// The relative path's components as text (ill-formed bytes as U+FFFD), '\'-joined, lower case.
std::string depot_path_of(const fs::path& relative) {
  std::string joined;
  // Joining components instead of replacing separators gives the same text on every platform:
  // base/characters/A.mesh becomes base\characters\a.mesh.
  for (const std::string& component : path_component_strings(relative)) {
    if (!joined.empty()) joined += '\\';
    joined += component;
  }
  return to_lower(joined);
}

// Only the last extension is swapped, so a.b.mesh maps to a.b.glb. list_cached_garments and
// list_left_out_meshes both test this path, which makes them split one mesh list into two parts
// without overlap.
fs::path glb_beside(const fs::path& mesh) { return fs::path(mesh).replace_extension("glb"); }


// Removes a folder with everything in it when it exists; links inside are removed, not followed.
Red4Result<void> remove_folder(const fs::path& folder) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link in the folder's place still counts
  // as existing and is removed.
  if (!fs::exists(fs::symlink_status(folder, ec))) return {};
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected(Red4Error::io(ec));
  return {};
}

}  // namespace

// [SECTION] Records and folder listings

std::vector<DepotFile> list_files_with_extension(const fs::path& folder, std::string_view extension) {
  std::vector<DepotFile> found;
  // missing or unreadable folders count as empty; links and special files are not listed
  find_below(folder, [&](const fs::directory_entry& entry, fs::file_status status) {
    if (!fs::is_regular_file(status)) return false;
    const std::string name = decode_utf8_lossy(entry.path().filename().native());
    const auto ext = extension_of(name);
    if (ext && ascii_iequal(*ext, extension))
      found.push_back({depot_path_of(entry.path().lexically_relative(folder)), entry.path()});
    // find_below stops at the first true, so the visitor answers false even for a match to keep
    // the walk going through the whole tree.
    return false;
  });
  // Directory order is unspecified. Lower-casing can give A.mesh and a.mesh the same depot path on
  // a case-sensitive file system, so the full path breaks the tie and keeps the order repeatable.
  std::sort(found.begin(), found.end(), [](const DepotFile& a, const DepotFile& b) {
    if (a.depot_path != b.depot_path) return a.depot_path < b.depot_path;
    return a.path < b.path;
  });
  return found;
}

std::vector<DepotFile> list_mesh_files(const fs::path& folder) { return list_files_with_extension(folder, "mesh"); }

bool outside_characters_common(std::string_view depot_path) {
  return ascii_lower(depot_path).find("characters\\common\\") == std::string::npos;
}

std::vector<GarmentFile> list_cached_garments(const fs::path& folder) {
  std::vector<GarmentFile> garments;
  for (DepotFile& mesh : list_mesh_files(folder)) {
    // The .glb path is built before mesh.path is moved from in the next line.
    fs::path glb = glb_beside(mesh.path);
    if (is_file(glb)) garments.push_back({std::move(mesh.depot_path), std::move(mesh.path), std::move(glb)});
  }
  return garments;
}

std::vector<std::string> list_left_out_meshes(const fs::path& folder) {
  std::vector<std::string> left_out;
  for (DepotFile& mesh : list_mesh_files(folder))
    if (!is_file(glb_beside(mesh.path))) left_out.push_back(std::move(mesh.depot_path));
  return left_out;
}

Red4Result<void> drop_shared_body_parts(const fs::path& folder) {
  for (const DepotFile& mesh : list_mesh_files(folder)) {
    if (outside_characters_common(mesh.depot_path)) continue;
    std::error_code ec;
    fs::remove(mesh.path, ec);
    if (ec) return std::unexpected(Red4Error::io(ec));
  }
  return {};
}

Red4Result<void> write_text_file(const fs::path& path, std::string text) { return write_file_replacing(path, text); }

Red4Result<std::string> export_garment_folder(const PipelineContext& ctx, const fs::path& folder,
                                              std::string_view warning_prefix) {
  auto run = export_folder_to_glb(ctx, folder);
  if (!run) return std::unexpected(std::move(run.error()));
  // What counts as exported is read from the disk, not from the run's result, so a .glb of an
  // earlier run would pass for a new one. Both callers here therefore start from an emptied
  // folder.
  const std::vector<std::string> left_out = list_left_out_meshes(folder);
  // With 40 meshes and 3 lacking a .glb the failure is only a warning; with all 40 lacking one it
  // is returned. A folder without meshes compares 0 with 0 and returns the failure too.
  if (run->failure) {
    // the CLI fails a whole folder run for one bad file but writes every other .glb
    if (left_out.size() == list_mesh_files(folder).size()) return std::unexpected(std::move(*run->failure));
    TVL_WARN(kPipelineLogTarget, "{}: {}", warning_prefix, run->failure->display());
  }
  for (const std::string& mesh : left_out) TVL_WARN(kPipelineLogTarget, "{}: no .glb was exported; left out", mesh);
  return std::move(run->output);
}

// [SECTION] Game garment scans

fs::path garment_scan_folder(const PipelineContext& ctx, std::string_view pattern) {
  // Hashing turns an expression full of backslashes and '|' into a valid folder name; the zero
  // padding keeps the name 16 digits long.
  return ctx.cache / kGarmentsFolder / fmt::format("{:016x}", fnv1a64(pattern));
}

bool game_garment_scan_done(const PipelineContext& ctx, std::string_view pattern) {
  return is_file(garment_scan_folder(ctx, pattern) / kGarmentScanMarker);
}

std::optional<std::string> check_garment_pattern(std::string_view pattern) {
  const std::string_view text = trim_white_space(pattern);
  if (text.empty()) return "the garment pattern is empty";
  if (!text.starts_with(kBaseStart) && !text.starts_with(kEp1Start))
    return "the garment pattern must start with ^base\\\\characters\\\\ or ^ep1\\\\characters\\\\";
  if (!text.ends_with(kMeshEnd)) return "the garment pattern must end with \\.mesh$";
  // A '|' at the top level would split the expression, leaving the required start bound to the
  // first alternative and the required end to the last, so other files could match.
  // "^base\\characters\\(a|b)\.mesh$" passes, since '|' is met at depth 1; without the parentheses
  // it is refused.
  int depth = 0;
  bool escaped = false;
  for (const char c : text) {
    // A backslash uses up the next character: "\(" and "\|" are literals, while in "\\(" the pair
    // is a literal backslash and the parenthesis opens a group.
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // A stray ')' takes the depth below zero, which still counts as outside parentheses.
      --depth;
    } else if (c == '|' && depth <= 0) {
      return "the garment pattern must not use | outside parentheses";
    }
  }
  return std::nullopt;
}

Red4Result<std::vector<GarmentFile>> list_game_garments(const PipelineContext& ctx, std::string_view pattern,
                                                        bool rescan, const StatusFn& status) {
  if (auto refused = check_garment_pattern(pattern)) return std::unexpected(Red4Error::unsupported(*refused));
  const fs::path folder = garment_scan_folder(ctx, pattern);
  const fs::path marker = folder / kGarmentScanMarker;
  // Dropping the marker first makes the folder unfinished, so the block below rebuilds it and an
  // interrupted rescan is started over by the next call. If the marker cannot be removed the call
  // ends, as the old scan would otherwise be returned as the new one.
  if (rescan && is_file(marker)) {
    std::error_code ec;
    fs::remove(marker, ec);
    if (ec) return std::unexpected(Red4Error::io(ec));
  }

  if (!is_file(marker)) {
    // an unfinished folder (failed or interrupted) is discarded whole
    if (auto removed = remove_folder(folder); !removed) return std::unexpected(removed.error());
    if (auto made = create_folders(folder); !made) return std::unexpected(made.error());

    send_status(status, first_run_text(kExtractGameGarmentsStage));
    auto unbundled = unbundle_from_game(ctx, pattern, folder);
    if (!unbundled) return std::unexpected(unbundled.error());
    // Error returns from here on leave the folder without its marker; the next call discards it
    // and starts again.
    if (list_mesh_files(folder).empty())
      return std::unexpected(tool_error("unbundle", fmt::format("no meshes matched {}", pattern), *unbundled));

    send_status(status, first_run_text(kExportGarmentsStage));
    auto exported = export_garment_folder(ctx, folder, "exporting garments");
    if (!exported) return std::unexpected(exported.error());
    if (list_cached_garments(folder).empty())
      return std::unexpected(tool_error("export", "no .glb was produced", *exported));

    // The marker comes last, after a .glb is known to exist, because its presence alone makes
    // later calls skip both CLI runs.
    if (auto written = write_text_file(marker, std::string(pattern)); !written)
      return std::unexpected(written.error());
  }
  return list_cached_garments(folder);
}

// [SECTION] Garments of a mod archive

Red4Result<std::vector<GarmentFile>> list_mod_archive_garments(const PipelineContext& ctx, const fs::path& archive,
                                                               const fs::path& out, const StatusFn& status) {
  if (auto cleared = clear_import_folder(out, ctx.cache); !cleared) return std::unexpected(cleared.error());
  if (auto made = create_folders(out); !made) return std::unexpected(made.error());

  send_status(status, first_run_text(kExtractModGarmentsStage));
  // Declared outside the block because the error for an archive without garment meshes quotes this
  // output after the links are gone.
  std::string unbundled;
  {
    // links for the CLI live in a private folder of the cache, never in the caller's folder
    auto links = StagingFolder::create(ctx.cache);
    if (!links) return std::unexpected(links.error());
    auto source = cli_archive_path(archive, links->path());
    if (!source) return std::unexpected(source.error());
    auto run = ctx.runner.run(unbundle_archive_args(*source, out, kAllMeshesFilter));
    if (!run) return std::unexpected(run.error());
    unbundled = std::move(*run);
  }

  // The filter took every mesh, so shared body parts are deleted before the export; they are then
  // neither converted nor listed.
  if (auto dropped = drop_shared_body_parts(out); !dropped) return std::unexpected(dropped.error());
  // Removes `out` for the two empty results. A failed removal is ignored so that the caller gets
  // the original error. Other failures leave `out` as it is, and the next call for it clears it
  // first.
  const auto give_up = [&](Red4Error error) -> Red4Result<std::vector<GarmentFile>> {
    std::error_code ignored;
    fs::remove_all(out, ignored);
    return std::unexpected(std::move(error));
  };
  if (list_mesh_files(out).empty())
    return give_up(
        tool_error("unbundle", fmt::format("{} has no garment meshes", display_path(archive)), unbundled));

  send_status(status, first_run_text(kExportGarmentsStage));
  auto exported = export_garment_folder(ctx, out, "exporting garments");
  if (!exported) return std::unexpected(exported.error());
  std::vector<GarmentFile> garments = list_cached_garments(out);
  // Reached when the CLI reported no failure and still wrote no .glb; a reported failure without
  // any .glb has already returned above.
  if (garments.empty()) return give_up(tool_error("export", "no .glb was produced", *exported));
  return garments;
}

}  // namespace tvl::red4
