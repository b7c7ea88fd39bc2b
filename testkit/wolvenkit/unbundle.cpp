// unbundle <archive or folder>... -o <out> [-gp <game>] [-r <regex>]: every file of the
// archives whose depot path the expression finds (an ECMAScript search, case-sensitive, over
// the lower-case backslash depot path) is written below out where depot_to_local_path puts
// it. Archives are read in argument order (a folder's top-level archives by name); a later
// archive's copy of a depot path replaces an earlier one. An archive that cannot be read is
// passed over with "Unable to load mod archive {path}" as the real CLI does (exit 0).
#include <algorithm>
#include <regex>

#include <fmt/format.h>

#include "red4/game/depot_path.h"
#include "red4/wolvenkit/commands.h"
#include "testkit/lib/rdar_writer.h"
#include "testkit/wolvenkit/standin.h"

namespace tvl::testkit::standin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kArchiveExtension = ".archive";

// The top-level archives of a folder, by name. The real CLI takes only the exact lower-case
// extension; the lenient profile any case.
std::vector<fs::path> folder_archives(const fs::path& folder, bool exact_extension) {
  std::vector<fs::path> archives;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    const bool archive = exact_extension ? ext == kArchiveExtension : ascii_iequal(ext, kArchiveExtension);
    if (archive && it->is_regular_file(ec)) archives.push_back(it->path());
  }
  std::sort(archives.begin(), archives.end());
  return archives;
}

// True when a listed depot path (any spelling) is `depot_path` (normalised).
bool left_out(const std::vector<std::string>& listed, const std::string& depot_path) {
  return std::any_of(listed.begin(), listed.end(),
                     [&](const std::string& entry) { return red4::normalize_depot_path(entry) == depot_path; });
}

}  // namespace

int run_unbundle(const Arguments& args, Context& ctx) {
  if (args.positional.empty()) return ctx.usage("Required argument missing for command: 'unbundle'.");
  const auto out = args.option("-o");
  if (!out) return ctx.refuse("Option '--outpath' is required.");

  // an invalid expression ends the run before anything is read, as an exception
  std::optional<std::regex> filter;
  if (const auto pattern = args.option("-r")) {
    try {
      filter.emplace(*pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      ctx.console.stderr_line(fmt::format("Unhandled exception. System.ArgumentException: Invalid pattern '{}': {}", *pattern, e.what()));
      return kExitFailed;
    }
  }

  // every argument is checked before anything is extracted
  std::vector<fs::path> archives;
  int failed = 0;
  for (const std::string& arg : args.positional) {
    const fs::path path(arg);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      auto found = folder_archives(path, ctx.real());
      if (found.empty()) {
        if (ctx.real()) return ctx.refuse(fmt::format("{} holds no .archive file", shown(path)));
        ctx.console.warning(fmt::format("{} holds no .archive file", shown(path)));
      }
      archives.insert(archives.end(), found.begin(), found.end());
    } else if (fs::is_regular_file(path, ec)) {
      // the real CLI refuses the whole run for one file not named exactly *.archive
      if (ctx.real() && path.extension() != kArchiveExtension)
        return ctx.refuse(fmt::format("{} is not an .archive file", shown(path)));
      archives.push_back(path);
    } else {
      ctx.console.error(fmt::format("{} does not exist", shown(path)));
      ++failed;
    }
  }

  ctx.console.info(fmt::format("Found {} archive(s) to unbundle", archives.size()));
  std::size_t extracted = 0;
  for (std::size_t i = 0; i < archives.size(); ++i) {
    // only the files the expression matches are read from the archive
    const auto matches = [&](std::string_view depot_path) {
      return !depot_path.empty() &&
             (!filter || std::regex_search(red4::normalize_depot_path(depot_path), *filter));
    };
    auto contents = read_rdar(archives[i], matches);
    if (!contents && ctx.strict(kKinderDamagedArchive)) {
      // the real CLI passes over an archive it cannot read: the run still succeeds
      ctx.console.warning(fmt::format("{} {}", red4::kUnableToLoadArchiveText, shown(archives[i])));
      ctx.console.progress(i + 1, archives.size());
      continue;
    }
    if (!contents) {
      ctx.console.error(fmt::format("{}: {}", shown(archives[i]), contents.error()));
      ++failed;
      continue;
    }
    for (const RdarFile& file : contents->files) {
      if (file.depot_path.empty()) continue;  // known only by hash: no name to match or write
      const std::string depot_path = red4::normalize_depot_path(file.depot_path);
      if (filter && !std::regex_search(depot_path, *filter)) continue;
      if (left_out(ctx.control.unbundle_skip, depot_path)) {
        ++extracted;  // reported as extracted all the same
        continue;
      }
      if (ctx.write(red4::depot_to_local_path(*out, depot_path), file.data)) {
        ++extracted;
      } else {
        ++failed;
      }
    }
    ctx.console.progress(i + 1, archives.size());
  }

  if (extracted == 0) {
    ctx.console.info("No files found to extract");
  } else {
    ctx.console.success(fmt::format("Extracted {} file(s) to {}", extracted, shown(*out)));
  }
  return failed == 0 ? kExitSuccess : ctx.partial_failure();
}

}  // namespace tvl::testkit::standin
