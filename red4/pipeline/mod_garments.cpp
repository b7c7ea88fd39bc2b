// The loaded mods' garment cache.
#include "red4/pipeline/mod_garments.h"

#include <sys/stat.h>

#include <cerrno>
#include <unordered_map>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/path_checks.h"
#include "core/base/text.h"
#include "red4/game/depot_path.h"
#include "red4/pipeline/files.h"
#include "red4/wolvenkit/commands.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

// The doubled backslashes in the header are single characters in the filter text; an escape lost
// or added in an edit changes the length and stops the build here.
static_assert(kLoadedModGarmentFilter.size() == 94);

namespace {

// Each archive argument's share of the budget beyond its bytes.
constexpr std::size_t kArgumentOverhead = 3;
// The state file has one line per garment file of the loaded mods (a depot path and an
// archive path): far below this even for thousands of mods.
constexpr FileSizeLimit kStateFileLimit{std::uint64_t{256} << 20, "loaded-mod state files"};


// The state file's lines as depot path -> archive text; a later line of one depot path wins.
std::unordered_map<std::string, std::string> parse_state(std::string_view text) {
  // Each line is the archive text, a tab and the depot path. The map turns that round, because the
  // scan starts from a garment on disk and asks for its archive.
  std::unordered_map<std::string, std::string> state;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line end is still parsed; the remaining text then becomes empty and
    // ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const size_t tab = line.find('\t');
    // A line without a tab, a blank one included, is skipped instead of failing the whole read.
    if (tab == std::string_view::npos) continue;
    state[std::string(line.substr(tab + 1))] = std::string(line.substr(0, tab));
  }
  return state;
}

// The state text: one line per garment, attributed to the first archive whose index holds it.
std::string attribution_text(std::span<const InstalledArchive> archives, const fs::path& files) {
  // `indexes[i]` belongs to `archives[i]`. An archive whose index could not be read has an empty
  // one, so no garment is attributed to it.
  const std::vector<ArchiveIndex> indexes = read_archive_indexes(archives);
  std::string text;
  for (const GarmentFile& garment : list_cached_garments(files)) {
    const uint64_t hash = depot_path_hash(garment.depot_path);
    for (size_t i = 0; i < archives.size(); ++i)
      if (indexes[i].contains(hash)) {
        text += fmt::format("{}\t{}\n", display_path(archives[i].path), garment.depot_path);
        // The first match wins: when archives 0 and 2 both hold a depot path, the line names
        // archive 0. A garment found in no index gets no line, and the scan later leaves it out.
        break;
      }
  }
  return text;
}

// Extracts and exports every archive's garments into `files`; the state is written after.
Red4Result<void> build_loaded_mod_cache(const PipelineContext& ctx, std::span<const InstalledArchive> archives,
                                        const fs::path& folder, const StatusFn& status) {
  const fs::path files = folder / kLoadedModFilesFolder;
  {
    // at most one loaded-mod cache exists: every earlier one goes
    const fs::path all = ctx.cache / kModGarmentsFolder;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(all, ec))) {
      fs::remove_all(all, ec);
      if (ec) return std::unexpected(Red4Error::io(ec));
    }
  }
  // This must follow the removal above, since `folder` itself lies under the tree that was just
  // deleted.
  if (auto made = create_folders(files); !made) return std::unexpected(made.error());

  send_status(status, fmt::format(fmt::runtime(kCheckLoadedModsStage), archives.size()));
  {
    // the archives from the last in load order to the first: on disk the first one's copy of
    // a depot path stays; a name the CLI refuses goes through a link of its own
    auto links = StagingFolder::create(folder);
    if (!links) return std::unexpected(links.error());
    std::vector<fs::path> arguments;
    // The decrement happens in the test, so the unsigned counter stops cleanly after 0: three
    // archives are visited as 2, 1, 0.
    for (size_t i = archives.size(); i-- > 0;) {
      // The link is named by the archive's position in the list, which keeps two archives with the
      // same file name apart. `links` has to stay in scope until the last batch has run, because
      // the arguments may point into it.
      auto argument = cli_archive_path(archives[i].path, links->path() / std::to_string(i));
      if (!argument) return std::unexpected(argument.error());
      arguments.push_back(std::move(*argument));
    }
    bool some_succeeded = false;
    std::optional<Red4Error> last_error;
    for (const std::vector<fs::path>& batch : loaded_mod_batches(arguments))
      unbundle_loaded_mod_batch(ctx, batch, files, some_succeeded, last_error);
    // One failed batch does not fail the build as long as another succeeded; the garments of the
    // rest are still used. Only when no batch succeeded is the last error returned.
    if (!some_succeeded && last_error) return std::unexpected(std::move(*last_error));
  }

  // Runs before the mesh check and the export, so what it drops is neither counted nor exported.
  if (auto dropped = drop_shared_body_parts(files); !dropped) return dropped;
  // Without meshes the export is skipped but the state file is still written, so a mod list
  // without garments is not unpacked again on the next scan.
  if (!list_mesh_files(files).empty()) {
    send_status(status, first_run_text(kExportLoadedModsStage));
    if (auto exported = export_garment_folder(ctx, files, "exporting loaded mods' garments"); !exported)
      return std::unexpected(exported.error());
  }
  // This has to stay the last step: `scan_loaded_mod_garments` takes the file's presence as proof
  // of a finished cache. Any earlier return leaves no state file, and the next scan builds again.
  return write_text_file(folder / kLoadedModStateFile, attribution_text(archives, files));
}

}  // namespace

Red4Result<std::vector<ModGarments>> list_loaded_mod_garments(const PipelineContext& ctx,
                                                              std::span<const fs::path> skip, const StatusFn& status) {
  std::vector<InstalledArchive> archives = list_installed_archives(ctx.game.dir);
  // Filtering comes before the stamp is made, so a different `skip` result gives a different stamp
  // and with it another cache folder.
  std::erase_if(archives, [&](const InstalledArchive& archive) {
    const std::string text = display_path(archive.path);
    for (const fs::path& skipped : skip)
      if (display_path(skipped) == text) return true;
    return false;
  });
  return scan_loaded_mod_garments(ctx, archives, status);
}

Red4Result<std::vector<ModGarments>> scan_loaded_mod_garments(const PipelineContext& ctx,
                                                              std::span<const InstalledArchive> archives,
                                                              const StatusFn& status) {
  // Returns before the stamp and the build, so an empty list does not remove an existing cache.
  if (archives.empty()) return std::vector<ModGarments>();
  auto stamp = loaded_mod_stamp(archives);
  if (!stamp) return std::unexpected(stamp.error());
  const fs::path folder = loaded_mod_cache_folder(ctx, *stamp);
  const fs::path state_file = folder / kLoadedModStateFile;
  // Only the state file is tested, not the folder, because an interrupted build can leave the
  // folder behind.
  if (!is_file(state_file))
    if (auto built = build_loaded_mod_cache(ctx, archives, folder, status); !built)
      return std::unexpected(built.error());

  // A fresh build is read back from disk just like an older cache, so both give their answer
  // through the same code.
  auto text = read_whole_file(state_file, kStateFileLimit);
  if (!text) return std::unexpected(text.error());
  if (!is_valid_utf8(*text)) return std::unexpected(Red4Error::io_errno(EILSEQ));
  const std::unordered_map<std::string, std::string> state = parse_state(*text);

  std::vector<ModGarments> answer;
  for (GarmentFile& garment : list_cached_garments(folder / kLoadedModFilesFolder)) {
    const auto entry = state.find(garment.depot_path);
    // A mesh on disk without a state line has no known provider and is left out.
    if (entry == state.end()) continue;
    const InstalledArchive* archive = nullptr;
    for (const InstalledArchive& candidate : archives)
      if (display_path(candidate.path) == entry->second) {
        archive = &candidate;
        break;
      }
    if (archive == nullptr) continue;
    auto record = std::find_if(answer.begin(), answer.end(),
                               [&](const ModGarments& mod) { return mod.archive == archive->path; });
    // New records go to the end, which orders them by their first garment. If garments a, b and c
    // belong to mods B, A and B, the answer is B with a and c, then A with b.
    if (record == answer.end()) record = answer.insert(answer.end(), ModGarments{archive->name, archive->path, {}});
    record->garments.push_back(std::move(garment));
  }
  return answer;
}

// The order of the lines is part of the stamp, so two archives swapped in the load order give a
// new stamp. That is needed because the order decides which archive a shared depot path is
// attributed to.
Red4Result<std::string> loaded_mod_stamp(std::span<const InstalledArchive> archives) {
  std::string stamp;
  for (const InstalledArchive& archive : archives) {
    struct stat info {};
    if (::stat(archive.path.c_str(), &info) != 0) return std::unexpected(Red4Error::io_errno(errno));
    const long long seconds = info.st_mtim.tv_sec < 0 ? 0 : static_cast<long long>(info.st_mtim.tv_sec);
    stamp += fmt::format("{}|{}|{}\n", display_path(archive.path), static_cast<unsigned long long>(info.st_size), seconds);
  }
  return stamp;
}

fs::path loaded_mod_cache_folder(const PipelineContext& ctx, std::string_view stamp) {
  return ctx.cache / kModGarmentsFolder / fmt::format("{:016x}", fnv1a64(stamp));
}

// Greedy and order-preserving; the order must hold because the caller passes the archives in
// reverse load order. With a budget of 20, paths of 7, 7 and 2 bytes count 10, 10 and 5: the first
// two fill a run exactly and the third starts another.
std::vector<std::vector<fs::path>> loaded_mod_batches(std::span<const fs::path> archives, std::size_t budget) {
  std::vector<std::vector<fs::path>> batches;
  std::vector<fs::path> batch;
  std::size_t used = 0;
  for (const fs::path& archive : archives) {
    const std::size_t count = archive.native().size() + kArgumentOverhead;
    // The check for an empty batch keeps an argument over the budget from pushing an empty run
    // ahead of itself.
    if (!batch.empty() && used + count > budget) {
      batches.push_back(std::move(batch));
      // A moved-from vector has no specified contents, so it is cleared before it is filled again.
      batch.clear();
      used = 0;
    }
    batch.push_back(archive);
    used += count;
  }
  if (!batch.empty()) batches.push_back(std::move(batch));
  return batches;
}

void unbundle_loaded_mod_batch(const PipelineContext& ctx, std::span<const fs::path> batch, const fs::path& files,
                               bool& some_succeeded, std::optional<Red4Error>& last_error) {
  WolvenKitArgs args{"unbundle"};
  for (const fs::path& archive : batch) args.push_back(archive.native());
  // The options follow all archive paths: `-o` takes the output folder and `-r` the garment
  // filter.
  for (const OsArg& arg : {OsArg("-o"), OsArg(files), OsArg("-r"), OsArg(kLoadedModGarmentFilter)})
    args.push_back(arg.value());
  auto output = ctx.runner.run(args);
  if (output) {
    // the CLI passes over an archive it cannot read and still succeeds: its garments are missing
    for (const std::string& archive : archives_unbundle_passed_over(*output))
      TVL_WARN(kPipelineLogTarget, "unpacking loaded mods: {}: the WolvenKit CLI could not load it; its garments are left out",
               archive);
    // Set even when single archives were passed over, since the run as a whole counts as a
    // success.
    some_succeeded = true;
    return;
  }
  TVL_WARN(kPipelineLogTarget, "unpacking loaded mods: {}", output.error().display());
  // A later failing batch overwrites this, so the caller sees the error of the most recent one.
  last_error = output.error();
}

std::vector<ArchiveIndex> read_archive_indexes(std::span<const InstalledArchive> archives) {
  std::vector<ArchiveIndex> indexes;
  indexes.reserve(archives.size());
  for (const InstalledArchive& archive : archives) {
    auto index = read_archive_index(archive.path);
    // An unreadable archive still takes up a slot; leaving it out would shift every later index
    // away from its archive.
    indexes.push_back(index ? std::move(*index) : ArchiveIndex());
  }
  return indexes;
}

}  // namespace tvl::red4
