// The body dependency check: the following's result turned into provider mods and .xl files,
// and the references no mod holds checked against the game's own archives.
#include "red4/mods/dependencies.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "red4/game/archive.h"
#include "red4/game/depot_path.h"
#include "red4/game/installed_mods.h"
#include "red4/game/mod_output.h"
#include "red4/pipeline/files.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

// ArchiveXL files are a few kilobytes of YAML.
constexpr FileSizeLimit kDependencyArchiveXlLimit{std::uint64_t{16} << 20, "ArchiveXL files"};

// Names shown in the summary before the count of the rest.
constexpr size_t kSummaryNames = 4;

// Characters that split an ArchiveXL line into tokens besides white space.
constexpr std::string_view kTokenSeparators = "\"',-:[]";

// The next code point of valid-looking UTF-8 at `at`, and its length; a stray byte stands for
// itself.
char32_t next_code_point(std::string_view text, size_t at, size_t& length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The top bits of the lead byte give the sequence length: 0xC3 shifted right by 5 is 0x6, so two
  // bytes. A continuation byte met as a lead (0x80 to 0xBF) matches no pattern and counts as one,
  // so the scan still moves forward.
  size_t count = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 1;
  // A sequence cut off by the end of the text falls back to a single byte, which keeps the loop
  // below from reading past the view.
  if (at + count > text.size()) count = 1;
  if (count == 1) {
    length = 1;
    return lead;
  }
  // The mask keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. C2 A0 gives 0x02, then (0x02 << 6) | 0x20 = 0xA0.
  char32_t code_point = lead & (0x7f >> count);
  for (size_t i = 1; i < count; ++i) code_point = (code_point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
  length = count;
  return code_point;
}

// A backslash is required, so plain YAML keys and words drop out. The extension is counted in
// bytes after the last dot: "base\a.mesh" gives 4 and passes, a trailing dot gives 0 and fails.
// Without a dot the length of the whole token is measured instead.
bool counts_as_depot_path(std::string_view token) {
  if (token.find('\\') == std::string_view::npos) return false;
  const size_t dot = token.rfind('.');
  const size_t extension = dot == std::string_view::npos ? token.size() : token.size() - dot - 1;
  return extension >= 1 && extension <= 12;
}

// Compares the folders as spelled and never asks the disk, so both paths must be built from the
// same spelling of the game folder.
bool same_parent(const fs::path& a, const fs::path& b) { return a.parent_path() == b.parent_path(); }

// Folding the case lets "Body.xl" pair with "body.archive".
std::string folded_stem(const fs::path& path) { return to_lower(decode_utf8_lossy(path.stem().native())); }

// The .xl files that belong to the provider archives, in listing order.
std::vector<fs::path> provider_archivexl_files(const GameInstall& game, const std::vector<fs::path>& archives) {
  // an archive whose index cannot be read takes no part
  std::vector<fs::path> readable;
  std::vector<ArchiveIndex> indexes;
  for (const fs::path& archive : archives)
    if (auto index = read_archive_index(archive)) {
      readable.push_back(archive);
      indexes.push_back(std::move(*index));
    }

  std::vector<fs::path> found;
  for (const fs::path& xl : list_archivexl_files(game.dir)) {
    std::error_code ec;
    // With the error_code overload a failed lookup reads as no marker, so the .xl file stays a
    // candidate and nothing is thrown.
    if (fs::is_regular_file(ownership_marker_path(xl), ec)) continue;  // one of our own builds
    const std::string stem = folded_stem(xl);
    // The name test comes first because it needs no file read. Only readable archives count here,
    // so an .xl file beside an unreadable one has to qualify by its content below.
    const bool beside = std::any_of(readable.begin(), readable.end(), [&](const fs::path& archive) {
      return same_parent(xl, archive) && folded_stem(archive) == stem;
    });
    if (beside) {
      found.push_back(xl);
      continue;
    }
    auto text = read_whole_file(xl, kDependencyArchiveXlLimit);
    // A file that is too large, unreadable or not UTF-8 is left out without a message; the check
    // as a whole goes on.
    if (!text || !is_valid_utf8(*text)) continue;
    const std::vector<std::string> named = collect_depot_references(*text);
    // One named path held by one provider is enough. Paths are compared by hash, since that is how
    // the index is asked.
    const bool names_provided = std::any_of(named.begin(), named.end(), [&](const std::string& depot_path) {
      const uint64_t hash = depot_path_hash(depot_path);
      return std::any_of(indexes.begin(), indexes.end(), [hash](const ArchiveIndex& index) { return index.contains(hash); });
    });
    if (names_provided) found.push_back(xl);
  }
  return found;
}

// The hashes of every archive directly in the game's own archive folders.
std::unordered_set<uint64_t> game_archive_hashes(const GameInstall& game) {
  std::unordered_set<uint64_t> hashes;
  for (const fs::path& folder : vanilla_archive_dirs(game)) {
    std::vector<fs::path> archives;
    std::error_code ec;
    // A folder that cannot be opened sets ec and adds nothing; an error midway ends the listing
    // with the archives found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (ascii_iequal(it->path().extension().native(), ".archive")) archives.push_back(it->path());
    // Directory order is unspecified; sorting makes the warnings come out in the same order on
    // each run. The resulting set does not depend on it.
    std::sort(archives.begin(), archives.end());
    for (const fs::path& archive : archives) {
      auto index = read_archive_index(archive);
      // One bad archive does not stop the check, but files held only there can then be reported as
      // missing.
      if (!index) {
        TVL_WARN(kDepsLogTarget, "skipping {}: {}", display_path(archive), index.error());
        continue;
      }
      hashes.insert(index->hashes().begin(), index->hashes().end());
    }
  }
  return hashes;
}

}  // namespace

Red4Result<BodyDependencies> check_body_dependencies(const WolvenKitRunner& runner, const fs::path& work_dir,
                                                     const GameInstall& game, const std::vector<fs::path>& body_files,
                                                     const std::unordered_set<std::string>& own_paths,
                                                     const StatusFn& status) {
  if (body_files.empty()) return BodyDependencies{};

  // Own paths may arrive in any form, so they are normalised before the following compares
  // references with them.
  std::unordered_set<std::string> normalized_own;
  for (const std::string& path : own_paths) normalized_own.insert(normalize_depot_path(path));

  std::vector<fs::path> installed;
  for (InstalledArchive& archive : list_installed_archives(game.dir)) installed.push_back(std::move(archive.path));

  auto followed = follow_body_references(runner, work_dir, installed, body_files, normalized_own, status);
  if (!followed) return std::unexpected(followed.error());

  BodyDependencies dependencies;
  dependencies.from_mods = std::move(followed->provided);

  // provider archives, each once, in load order
  for (const fs::path& archive : installed) {
    // Walking the installed list, not the references, is what gives the providers their load
    // order.
    const bool provides = std::any_of(dependencies.from_mods.begin(), dependencies.from_mods.end(),
                                      [&](const ProvidedReference& reference) { return reference.archive == archive; });
    if (provides && std::find(dependencies.providers.begin(), dependencies.providers.end(), archive) ==
                        dependencies.providers.end())
      dependencies.providers.push_back(archive);
  }
  if (!dependencies.providers.empty()) {
    const std::vector<fs::path> provider_archives = dependencies.providers;
    for (fs::path& xl : provider_archivexl_files(game, provider_archives)) dependencies.providers.push_back(std::move(xl));
  }

  // placeholders of templated paths never name one file
  std::vector<MissingReference> unresolved = std::move(followed->unresolved);
  // This has to come before the hash lookup: the hash of a template such as "base\body_{x}.mesh"
  // stands for no real file, so it would end up in the warning.
  std::erase_if(unresolved, [](const MissingReference& reference) {
    return reference.path.find_first_of("*{}") != std::string::npos;
  });
  if (!unresolved.empty()) {
    send_status(status, "Checking the rest against the game's archives...");
    // Reads the index of every game archive, hence only once something is left to look up.
    const std::unordered_set<uint64_t> game_hashes = game_archive_hashes(game);
    for (MissingReference& reference : unresolved)
      if (!game_hashes.contains(depot_path_hash(reference.path))) dependencies.missing.push_back(std::move(reference));
  }
  return dependencies;
}

std::optional<std::string> missing_references_summary(const BodyDependencies& dependencies) {
  const std::vector<MissingReference>& missing = dependencies.missing;
  if (missing.empty()) return std::nullopt;
  std::string names;
  for (size_t i = 0; i < std::min(kSummaryNames, missing.size()); ++i) {
    if (i > 0) names += ", ";
    names += missing[i].path;
  }
  // With six missing files, four are named and the tail reads " and 2 more"; with four or fewer it
  // is empty.
  const std::string tail =
      missing.size() > kSummaryNames ? fmt::format(" and {} more", missing.size() - kSummaryNames) : std::string();
  return fmt::format(
      "The shaped body references files that no installed mod or the game provides: {}{}. Install the body mod it "
      "came from, or the body may show without its textures in game.",
      names, tail);
}

// Works line by line so that a '#' ends only its own line. From `link: ["base\a.mesh"] # old` the
// tokens are "link", "base\a.mesh" and some empty ones, and only the path is kept.
std::vector<std::string> collect_depot_references(std::string_view text) {
  std::vector<std::string> found;
  std::unordered_set<std::string> seen;
  auto take = [&](std::string_view token) {
    if (token.empty() || !counts_as_depot_path(token)) return;
    std::string path = normalize_depot_path(token);
    // a token of separators alone (a lone backslash) names no file
    if (path.empty()) return;
    // The set takes a copy and tells whether the path is new; the vector then takes the string
    // itself and keeps the order of first appearance.
    if (seen.insert(path).second) found.push_back(std::move(path));
  };
  size_t line_start = 0;
  // The bound includes text.size(), so empty text gets one harmless pass. After the last line,
  // line_start becomes size + 1 and the loop ends.
  while (line_start <= text.size()) {
    size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line = text.substr(line_start, line_end - line_start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (const size_t comment = line.find('#'); comment != std::string_view::npos) line = line.substr(0, comment);
    size_t token_start = 0;
    for (size_t at = 0; at < line.size();) {
      size_t length = 1;
      const char32_t code_point = next_code_point(line, at, length);
      // The range test must precede the cast: U+0122 narrowed to a char would be 0x22, a double
      // quote, and would split a path in the middle.
      const bool splits = is_white_space(code_point) ||
                          (code_point < 0x80 && kTokenSeparators.find(static_cast<char>(code_point)) != std::string_view::npos);
      if (splits) {
        take(line.substr(token_start, at - token_start));
        // Skips the full length of the separator, as white space outside ASCII takes several
        // bytes.
        token_start = at + length;
      }
      at += length;
    }
    // The last token of a line has no separator after it, so the loop has not handed it over yet.
    take(line.substr(token_start));
    line_start = line_end + 1;
  }
  return found;
}

}  // namespace tvl::red4
