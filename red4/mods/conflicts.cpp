// The deploy check's search for mods in the way: Vortex manifests found by a bounded folder walk,
// candidates found by the installed-mods walk, archive indexes matched against the hashes of the
// shaped depot paths, ArchiveXL player blocks read line by line as ArchiveXL's YAML lays them out.
#include "red4/mods/conflicts.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/path_checks.h"
#include "core/base/text.h"
#include "red4/error.h"
#include "red4/game/depot_path.h"
#include "red4/game/installed_mods.h"
#include "red4/game/mod_output.h"
#include "red4/mods/vortex_name.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConflictsLogTarget = "tvl_red4::conflicts";

// The manifest walk lists the game folder and the folders down to this level below it.
constexpr int kManifestFolderLevels = 3;
// The candidate search finds files down to this many folder levels below its start folders.
constexpr int kCandidateFolderLevels = 4;
constexpr std::string_view kCandidateExtensions[] = {"archive", "xl"};

// Vortex writes manifests of a few megabytes for large setups; ArchiveXL files are small.
constexpr FileSizeLimit kManifestLimit{256ull << 20, "Vortex deployment manifests"};
constexpr FileSizeLimit kArchiveXlLimit{16ull << 20, "ArchiveXL files"};

constexpr std::string_view kManifestPrefix = "vortex.deployment";
constexpr std::string_view kManifestSuffix = ".json";

bool path_less(const fs::path& a, const fs::path& b) { return a.compare(b) < 0; }

std::string path_text(const fs::path& path) { return decode_utf8_lossy(path.native()); }

// The text after the last '.' of the name is "xl", ASCII case ignored.
bool is_archivexl_file(const fs::path& path) {
  const std::string name = path.filename().native();
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && ascii_iequal(std::string_view(name).substr(dot + 1), "xl");
}

// "C:\..." or "Z:/...": a drive path of Windows, which names nothing on this system.
bool is_windows_drive_path(std::string_view text) {
  return text.size() >= 3 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
         text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += ", ";
    joined += part;
  }
  return joined;
}

// The reasons of one candidate (step "judge"): the body types it registers or the shaped files
// it holds.
std::vector<std::string> candidate_reasons(const fs::path& candidate, const std::vector<ShapedFile>& shaped,
                                           bool player_body) {
  std::vector<std::string> reasons;
  if (is_archivexl_file(candidate)) {
    if (!player_body) return reasons;
    const auto bytes = read_file_bytes(candidate, kArchiveXlLimit);
    if (!bytes || !is_valid_utf8(*bytes)) return reasons;
    const std::vector<std::string> body_types = read_xl_body_types(*bytes);
    if (!body_types.empty()) reasons.push_back(fmt::format("registers the body type {}", join(body_types)));
    return reasons;
  }
  const auto index = read_archive_index(candidate);
  if (!index) {
    TVL_WARN(kConflictsLogTarget, "skipping {}: {}", display_path(candidate), index.error().display());
    return reasons;
  }
  const std::vector<std::string> labels = replaced_body_labels(shaped, *index);
  if (!labels.empty()) reasons.push_back(fmt::format("replaces {}", join(labels)));
  return reasons;
}

}  // namespace

// The path below `base` when `path` starts with all of base's components and has more.
std::optional<fs::path> relative_below(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (const fs::path& component : base) {
    if (component.empty()) continue;  // a trailing separator
    if (p == path.end() || *p != component) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p)
    if (!p->empty()) rest /= *p;
  if (rest.empty()) return std::nullopt;
  return rest;
}

// [SECTION] Vortex manifests

std::vector<fs::path> find_vortex_manifests(const fs::path& game_dir) {
  std::vector<fs::path> manifests;
  std::vector<std::pair<fs::path, int>> stack{{game_dir, 0}};
  while (!stack.empty()) {
    const auto [folder, level] = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      const fs::file_status status = entry.symlink_status(ec);
      if (ec) continue;
      const std::string name = to_lower(decode_utf8_lossy(entry.path().filename().native()));
      if (fs::is_directory(status)) {
        // never into the game's own archive folder, archive/pc/content
        if (level < kManifestFolderLevels && !(level == 2 && name == "content")) stack.emplace_back(entry.path(), level + 1);
        continue;
      }
      if (name.size() >= kManifestPrefix.size() && name.starts_with(kManifestPrefix) && name.ends_with(kManifestSuffix))
        manifests.push_back(entry.path());
    }
  }
  std::sort(manifests.begin(), manifests.end(), path_less);
  return manifests;
}

std::string vortex_deployment_key(const fs::path& path) {
  std::string text = path_text(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  return to_lower(text);
}

VortexDeployments read_vortex_deployments(const std::vector<fs::path>& manifests) {
  VortexDeployments deployments;
  for (const fs::path& manifest : manifests) {
    const auto bytes = read_file_bytes(manifest, kManifestLimit);
    if (bytes) read_vortex_deployment(*bytes, manifest, deployments);
  }
  return deployments;
}

void read_vortex_deployment(std::string_view bytes, const fs::path& manifest, VortexDeployments& deployments) {
  if (!is_valid_utf8(bytes)) return;
  const Json document = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) {
    TVL_WARN(kConflictsLogTarget, "{} is not JSON", display_path(manifest));
    return;
  }
  if (!document.is_object()) return;
  fs::path target = manifest.parent_path();
  if (const auto found = document.find("targetPath"); found != document.end() && found->is_string()) {
    const std::string& text = found->get_ref<const std::string&>();
    // Vortex runs under Wine here and writes each manifest into the folder it deploys to
    if (!is_windows_drive_path(text)) target = fs::path(text);
  }
  const auto files = document.find("files");
  if (files == document.end() || !files->is_array()) return;
  for (const Json& file : *files) {
    if (!file.is_object()) continue;
    const auto rel_path = file.find("relPath");
    const auto source = file.find("source");
    if (rel_path == file.end() || !rel_path->is_string() || source == file.end() || !source->is_string()) continue;
    std::string relative = rel_path->get<std::string>();
    std::replace(relative.begin(), relative.end(), '/', '\\');
    deployments.insert_or_assign(vortex_deployment_key(target / relative), source->get<std::string>());
  }
}

// [SECTION] Shaped files and candidates

std::vector<ShapedFile> conflicting_body_paths(const std::vector<std::string>& shaped_paths) {
  std::vector<ShapedFile> shaped;
  shaped.reserve(shaped_paths.size());
  for (const std::string& path : shaped_paths) {
    std::string label = path;
    for (const GameBody& body : GAME_BODIES) {
      if (ascii_iequal(body.depot_path, path)) {
        label = std::string(body.label);
        break;
      }
    }
    shaped.push_back({std::move(label), depot_path_hash(path)});
  }
  return shaped;
}

std::vector<std::string> replaced_body_labels(const std::vector<ShapedFile>& shaped, const ArchiveIndex& index) {
  std::vector<std::string> labels;
  for (const ShapedFile& file : shaped)
    if (index.contains(file.hash)) labels.push_back(file.label);
  return labels;
}

void collect_mod_files(const fs::path& folder, int depth, std::vector<fs::path>& files) {
  const int levels = std::max(0, kCandidateFolderLevels - depth);
  std::vector<fs::path> found = collect_files(folder, kCandidateExtensions, levels);
  files.insert(files.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

void drop_own_mods(std::vector<fs::path>& files, const fs::path& own_archive) {
  const fs::path own = own_archive.lexically_normal();
  std::erase_if(files, [&own](const fs::path& file) {
    return file.lexically_normal() == own && is_file(ownership_marker_path(file));
  });
}

// [SECTION] ArchiveXL body types

namespace {

// The body type an item names: white space and quotes around it taken off.
std::string_view cleaned_body_type(std::string_view item) {
  std::string_view cleaned = trim_white_space(item);
  while (!cleaned.empty() && (cleaned.front() == '"' || cleaned.front() == '\'')) cleaned.remove_prefix(1);
  while (!cleaned.empty() && (cleaned.back() == '"' || cleaned.back() == '\'')) cleaned.remove_suffix(1);
  return trim_white_space(cleaned);
}

// The body types of one file as they are read: the list in order, and a set of the same names,
// so that a file repeating one name many times is read in linear time.
struct BodyTypeList {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;

  void add(std::string_view item) {
    const std::string_view cleaned = cleaned_body_type(item);
    if (cleaned.empty()) return;
    if (seen.emplace(cleaned).second) names.emplace_back(cleaned);
  }
};

}  // namespace

void add_body_type(std::vector<std::string>& body_types, std::string_view item) {
  const std::string_view cleaned = cleaned_body_type(item);
  if (cleaned.empty()) return;
  if (std::find(body_types.begin(), body_types.end(), cleaned) == body_types.end()) body_types.emplace_back(cleaned);
}

std::vector<std::string> read_xl_body_types(std::string_view text) {
  BodyTypeList body_types;
  bool in_player = false;
  size_t player_indent = 0;
  bool items_expected = false;
  constexpr std::string_view kBodyTypesKey = "bodytypes:";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = next;
    if (line.ends_with('\r')) line.remove_suffix(1);

    // a comment runs to the end of the line
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty()) continue;
    if (items_expected && trimmed.starts_with('-')) {
      body_types.add(trimmed.substr(1));
      continue;
    }
    const size_t indent = static_cast<size_t>(trimmed.data() - line.data());
    const std::string key = ascii_lower(trimmed);
    if (key.starts_with("player:")) {
      in_player = true;
      player_indent = indent;
      items_expected = false;
      continue;
    }
    in_player = in_player && indent > player_indent;
    if (in_player && key.starts_with(kBodyTypesKey)) {
      const std::string_view value = trim_white_space(trimmed.substr(kBodyTypesKey.size()));
      if (value.empty()) {
        items_expected = true;
      } else if (value.size() > 1 && value.front() == '[' && value.back() == ']') {
        std::string_view inside = value.substr(1, value.size() - 2);
        for (;;) {
          const size_t comma = inside.find(',');
          body_types.add(inside.substr(0, comma));
          if (comma == std::string_view::npos) break;
          inside.remove_prefix(comma + 1);
        }
        items_expected = false;
      } else {
        body_types.add(value);
        items_expected = false;
      }
      continue;
    }
    items_expected = false;
  }
  return std::move(body_types.names);
}

// [SECTION] Names and the search

std::string conflict_mod_name(const fs::path& game_dir, const fs::path& path, const VortexDeployments& deployments,
                              std::optional<std::string>& vortex) {
  vortex.reset();
  if (const auto found = deployments.find(vortex_deployment_key(path)); found != deployments.end()) {
    vortex = found->second;
    return vortex_mod_name(found->second);
  }
  if (const auto below_mods = relative_below(path, game_dir / "mods")) {
    const fs::path mod_folder = game_dir / "mods" / *below_mods->begin();
    return redmod_display_name(mod_folder).value_or(path_text(*below_mods->begin()));
  }
  return path_text(path.stem());
}

ConflictSearch find_conflicting_mods(const GameInstall& game, const std::vector<std::string>& shaped_paths,
                                     const std::vector<fs::path>& providers, const fs::path& own_archive) {
  ConflictSearch search;
  // Vortex manifests and what they deployed
  search.manifests = find_vortex_manifests(game.dir);
  const VortexDeployments deployments = read_vortex_deployments(search.manifests);

  // shaped files, and whether a player body is among them
  const std::vector<ShapedFile> shaped = conflicting_body_paths(shaped_paths);
  const bool player_body = std::any_of(shaped_paths.begin(), shaped_paths.end(), [](const std::string& path) {
    return ascii_lower(path).find("player_base_bodies") != std::string::npos;
  });

  // candidates, without the build this deploy replaces (the overwrite prompt asks about it)
  std::vector<fs::path> candidates;
  collect_mod_files(game.dir / "archive" / "pc" / "mod", 0, candidates);
  collect_mod_files(game.dir / "mods", 0, candidates);
  drop_own_mods(candidates, own_archive);
  std::sort(candidates.begin(), candidates.end(), path_less);

  for (const fs::path& candidate : candidates) {
    ConflictingMod row;
    row.path = candidate;
    row.reasons = candidate_reasons(candidate, shaped, player_body);
    // an earlier build of ours under another name replaces the same bodies: both would load
    if (!row.reasons.empty() && is_own_build(candidate)) row.reasons.emplace_back(kEarlierOwnBuildReason);

    // verdict
    const bool provider = std::find(providers.begin(), providers.end(), candidate) != providers.end();
    if (!provider) {
      if (row.reasons.empty()) continue;
      row.verdict = ModVerdict::InTheWay;
    } else {
      if (row.reasons.empty()) row.reasons.emplace_back(kProvidesReason);
      const bool replaces = std::any_of(row.reasons.begin(), row.reasons.end(),
                                        [](const std::string& reason) { return reason.starts_with("replaces"); });
      if (!replaces || archive_loads_before(own_archive, candidate)) {
        row.verdict = ModVerdict::UsedAsInstalled;
      } else {
        row.reasons.emplace_back(kKeepButRenameReason);
        row.verdict = ModVerdict::KeepButRename;
      }
    }

    row.name = conflict_mod_name(game.dir, candidate, deployments, row.vortex);
    search.conflicts.push_back(std::move(row));
  }
  return search;
}

// [SECTION] Filters

std::vector<const ConflictingMod*> mods_used_as_installed(std::span<const ConflictingMod> rows) {
  std::vector<const ConflictingMod*> selected;
  for (const ConflictingMod& row : rows)
    if (row.verdict == ModVerdict::UsedAsInstalled) selected.push_back(&row);
  return selected;
}

std::vector<const ConflictingMod*> mods_installed_by_hand(std::span<const ConflictingMod> rows) {
  std::vector<const ConflictingMod*> selected;
  for (const ConflictingMod& row : rows)
    if (row.verdict != ModVerdict::UsedAsInstalled && !row.vortex) selected.push_back(&row);
  return selected;
}

std::vector<const ConflictingMod*> mods_managed_by_vortex(std::span<const ConflictingMod> rows) {
  std::vector<const ConflictingMod*> selected;
  for (const ConflictingMod& row : rows)
    if (row.verdict != ModVerdict::UsedAsInstalled && row.vortex) selected.push_back(&row);
  return selected;
}

bool nothing_in_the_way(std::span<const ConflictingMod> rows) {
  return std::all_of(rows.begin(), rows.end(),
                     [](const ConflictingMod& row) { return row.verdict == ModVerdict::UsedAsInstalled; });
}

std::string_view mod_verdict_name(ModVerdict verdict) {
  switch (verdict) {
    case ModVerdict::InTheWay: return "InTheWay";
    case ModVerdict::UsedAsInstalled: return "UsedAsInstalled";
    case ModVerdict::KeepButRename: return "KeepButRename";
  }
  return "InTheWay";
}

}  // namespace tvl::red4
