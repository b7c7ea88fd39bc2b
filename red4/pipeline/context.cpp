// The pipeline's shared steps over the WolvenKit CLI and the cache folder.
#include "red4/pipeline/context.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/owned_folder.h"
#include "core/base/path_checks.h"
#include "core/base/text.h"
#include "red4/game/depot_path.h"
#include "red4/pipeline/files.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kArchiveExtension = ".archive";

// True when `folder` holds a file named with exactly ".archive" at its top level: the real CLI
// ends a whole unbundle run (exit 160) over a folder argument that holds none. It passes over
// a file whose extension is ".archive" in other letter case without a word, so each one is
// named in a warning here, where the reason is known.
bool holds_cli_archive(const fs::path& folder) {
  // A folder that is missing or cannot be listed never enters the loop and yields false, so the
  // caller drops it like one without archives.
  bool holds = false;
  std::vector<fs::path> left_out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec` so that a failed query on one entry skips that entry without ending the
    // walk.
    std::error_code entry_ec;
    const fs::path extension = it->path().extension();
    // The case-blind comparison lets through both the usable archives and those to warn about.
    // Folders named like an archive are passed over, while a link to a regular file counts as one.
    if (!ascii_iequal(extension.native(), kArchiveExtension) || !it->is_regular_file(entry_ec)) continue;
    if (extension == kArchiveExtension) holds = true;
    else left_out.push_back(it->path());
  }
  // Directory order is unspecified; sorting gives the warnings the same order on each run.
  std::sort(left_out.begin(), left_out.end());
  for (const fs::path& archive : left_out)
    TVL_WARN(kPipelineLogTarget, "left out: {} (the extension is not lower-case .archive)", display_path(archive));
  return holds;
}

}  // namespace

fs::path extract_folder(const PipelineContext& ctx) { return ctx.cache / kExtractFolder; }

// The link or copy lives in `folder`, so the caller must keep that folder until its CLI run has
// ended.
Red4Result<fs::path> cli_archive_path(const fs::path& archive, const fs::path& folder) {
  if (archive.extension() == kArchiveExtension) return archive;
  if (auto made = create_folders(folder); !made) return std::unexpected(made.error());
  // a free name: two archives of one batch may differ only in the case of their extension
  const std::string stem = fs::path(archive.stem()).string();
  // For "Foo.ARCHIVE" the first candidate is "Foo.archive"; if that is taken, the loop tries
  // "Foo-2.archive", then "Foo-3.archive".
  fs::path name = stem + std::string(kArchiveExtension);
  std::error_code ec;
  // Looks at the link itself, so a dangling link also counts as taken. A status that cannot be
  // read ends the search, and creating the file then reports the trouble.
  for (int n = 2; fs::exists(fs::symlink_status(folder / name, ec)); ++n)
    name = fmt::format("{}-{}{}", stem, n, kArchiveExtension);
  // A relative link target is resolved from the link's own folder, not from the working directory,
  // so the path is made absolute first.
  const fs::path target = fs::absolute(archive, ec);
  if (!ec) {
    fs::create_symlink(target, folder / name, ec);
    if (!ec) return folder / name;
  }
  return stage_file(archive, folder, name);
}

Red4Error tool_error(std::string_view command, std::string_view reason, std::string_view output) {
  const std::string lines = last_output_lines(output);
  if (lines.empty()) return Red4Error::tool(std::string(command), std::string(reason));
  return Red4Error::tool(std::string(command), fmt::format("{}\n{}", reason, lines));
}

std::string first_run_text(std::string_view stage) {
  return fmt::format("{} This may take a while on the first run.", stage);
}

Red4Result<std::string> unbundle_from_game(const PipelineContext& ctx, std::string_view filter, const fs::path& out) {
  std::vector<fs::path> archive_dirs = vanilla_archive_dirs(ctx.game);
  // The filter also logs its warnings, so they appear again with each unbundle from the game.
  std::erase_if(archive_dirs, [](const fs::path& dir) { return !holds_cli_archive(dir); });
  if (archive_dirs.empty()) return std::unexpected(Red4Error::not_found("no vanilla archive folders in the game install"));
  return ctx.runner.run(unbundle_game_args(archive_dirs, out, ctx.game.dir, filter));
}

// Runs the CLI even when the file is already in `extract`, and then replaces it; extract_game_file
// is the variant that looks there first.
Red4Result<std::string> unbundle_game_file(const PipelineContext& ctx, std::string_view depot_path) {
  const fs::path extract = extract_folder(ctx);
  // Staging sits below `extract` itself, so the final move is normally a plain rename. Its
  // destructor deletes whatever else the run wrote, on the error returns too.
  auto staging = StagingFolder::create(extract);
  if (!staging) return std::unexpected(staging.error());
  auto output = unbundle_from_game(ctx, depot_path_regex(depot_path), staging->path());
  if (!output) return output;
  const fs::path staged = depot_to_local_path(staging->path(), depot_path);
  // A file that did not arrive is no error here: the output is returned so that the caller can
  // quote it.
  if (is_file(staged))
    if (auto moved = move_file_replacing(staged, depot_to_local_path(extract, depot_path)); !moved)
      return std::unexpected(moved.error());
  return output;
}

Red4Result<std::optional<fs::path>> unbundle_from_archive(const PipelineContext& ctx, const fs::path& archive,
                                                          std::string_view depot_path, const fs::path& out) {
  const fs::path local = depot_to_local_path(out, depot_path);
  // The lookup goes by depot path alone and does not consider `archive`, so callers must keep
  // files of different archives under different `out` folders.
  if (is_file(local)) return local;
  auto staging = StagingFolder::create(out);
  if (!staging) return std::unexpected(staging.error());
  // Input and output get separate subfolders, so a linked or copied archive never mixes with the
  // unbundled files.
  auto source = cli_archive_path(archive, staging->path() / "in");
  if (!source) return std::unexpected(source.error());
  const fs::path staged_out = staging->path() / "out";
  if (auto output = ctx.runner.run(unbundle_archive_args(*source, staged_out, depot_path_regex(depot_path))); !output)
    return std::unexpected(output.error());
  const fs::path staged = depot_to_local_path(staged_out, depot_path);
  if (is_file(staged))
    if (auto moved = move_file_replacing(staged, local); !moved) return std::unexpected(moved.error());
  // Tests the final place rather than the staged one, so a file that another worker put there in
  // the meantime is found too.
  if (is_file(local)) return local;
  return std::nullopt;
}

Red4Result<fs::path> extract_game_file(const PipelineContext& ctx, std::string_view depot_path) {
  const fs::path local = depot_to_local_path(extract_folder(ctx), depot_path);
  if (is_file(local)) return local;
  auto output = unbundle_game_file(ctx, depot_path);
  if (!output) return std::unexpected(output.error());
  if (is_file(local)) return local;
  return std::unexpected(tool_error("unbundle", fmt::format("{} was not found", depot_path), *output));
}

Red4Result<std::string> export_to_glb(const PipelineContext& ctx, const fs::path& file_or_folder) {
  std::error_code ec;
  const bool into_itself = fs::is_directory(file_or_folder, ec) || !file_or_folder.has_parent_path();
  // For "extract/a/body.mesh" the output folder is "extract/a", which puts the .glb beside its
  // source.
  const fs::path out = into_itself ? file_or_folder : file_or_folder.parent_path();
  return ctx.runner.run(export_args(file_or_folder, out, ctx.game.dir));
}

Red4Result<FolderExport> export_folder_to_glb(const PipelineContext& ctx, const fs::path& folder) {
  auto output = export_to_glb(ctx, folder);
  if (output) return FolderExport{std::move(*output), std::nullopt};
  // Only a Tool error means that the CLI ran to its end and may have left usable files; other
  // kinds are passed on as errors.
  if (output.error().kind() != Red4Error::Kind::Tool) return std::unexpected(std::move(output.error()));
  // The text must be copied before the next line moves the error into the result.
  std::string quoted = output.error().text();
  return FolderExport{std::move(quoted), std::move(output.error())};
}

Red4Result<fs::path> export_texture_png(const PipelineContext& ctx, const fs::path& texture) {
  // A bare file name has an empty parent path; "." gives the staging folder a real parent.
  const fs::path folder = texture.has_parent_path() ? texture.parent_path() : fs::path(".");
  const fs::path png = fs::path(texture).replace_extension("png");
  // Declared outside the block because the error text below still needs it after the staging
  // folder is gone.
  std::string output;
  {
    // the CLI writes into a private copy of the folder; the PNG is renamed into place whole
    auto staging = StagingFolder::create(folder);
    if (!staging) return std::unexpected(staging.error());
    auto staged = stage_file(texture, staging->path(), texture.filename());
    if (!staged) return std::unexpected(staged.error());
    auto run = ctx.runner.run(export_png_args(*staged, staging->path(), ctx.game.dir));
    if (!run) return std::unexpected(run.error());
    output = std::move(*run);
    // Staging kept the texture's file name, so the PNG is looked for under the same stem.
    const fs::path staged_png = fs::path(*staged).replace_extension("png");
    if (is_file(staged_png))
      if (auto moved = move_file_replacing(staged_png, png); !moved) return std::unexpected(moved.error());
  }
  if (is_file(png)) return png;
  return std::unexpected(tool_error("export", fmt::format("{} gave no .png", display_path(texture)), output));
}

Red4Result<void> clear_import_folder(const fs::path& folder, const fs::path& cache) {
  const auto refuse = [&] {
    return std::unexpected(Red4Error::unsupported(
        fmt::format("import folder {} is not inside the cache {}", display_path(folder), display_path(cache))));
  };
  // This check has to come before any deletion, because remove_all below takes the whole tree
  // without asking further.
  if (!lies_inside_owner(folder, cache)) return refuse();

  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return {};  // missing (or unreadable): nothing to delete
  fs::remove_all(folder, ec);  // links inside are removed, never followed
  if (ec) return std::unexpected(Red4Error::io(ec));
  return {};
}

}  // namespace tvl::red4
