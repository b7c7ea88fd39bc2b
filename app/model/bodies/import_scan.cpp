// The scan of a chosen body source, the proposed names and the import folders.
#include "app/model/bodies/import_scan.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "core/base/path_checks.h"
#include "core/base/text.h"
#include "red4/error.h"
#include "red4/game/installed_mods.h"
#include "red4/game/mod_output.h"
#include "red4/mods/vortex_name.h"
#include "red4/shared_types.h"

namespace tvl::app::bodies {

namespace fs = std::filesystem;

namespace {

// Folder names of the game's own layout, which say nothing about the mod they lie in.
constexpr std::array<std::string_view, 11> kGenericFolderNames = {
    "pc",     "mod",        "base",       "mods", "common", "archive", "archives", "characters", "player_base_bodies",
    "player_female_average", "player_man_average"};

// info.json is looked for in the start folder and this many folders in all going up.
constexpr int kInfoJsonFolders = 8;

bool is_generic_folder_name(std::string_view name) {
  const std::string lower = to_lower(name);
  return std::find(kGenericFolderNames.begin(), kGenericFolderNames.end(), lower) != kGenericFolderNames.end();
}

std::string scan_path_text(const fs::path& path) { return decode_utf8_lossy(path.native()); }

// The folder above `folder`, or none at the top of the path.
std::optional<fs::path> parent_of(const fs::path& folder) {
  if (!folder.has_relative_path()) return std::nullopt;
  fs::path parent = folder.parent_path();
  if (parent == folder || parent.empty()) return std::nullopt;
  return parent;
}

ImportCandidate loose_mesh_candidate(const fs::path& path, std::string name) {
  ImportCandidate candidate{.source_kind = SourceKind::LooseMesh, .source = path, .name = std::move(name), .ticked = true};
  if (const auto known = red4::known_base_body_path(path)) {
    candidate.replaces = known_body_index(*known);
    candidate.replaces_known = true;
  } else {
    // guessed from the file name: the first row whose depot path ends with "\<file name>"
    const std::string tail = "\\" + to_lower(scan_path_text(path.filename()));
    for (size_t row = 0; row < red4::GAME_BODIES.size(); ++row) {
      if (to_lower(red4::GAME_BODIES[row].depot_path).ends_with(tail)) {
        candidate.replaces = row;
        break;
      }
    }
  }
  candidate.has_morphtarget = is_file(fs::path(path).replace_extension("morphtarget"));
  return candidate;
}

}  // namespace

size_t known_body_index(std::string_view depot_path) {
  for (size_t row = 0; row < red4::GAME_BODIES.size(); ++row)
    if (ascii_iequal(red4::GAME_BODIES[row].depot_path, depot_path)) return row;
  return 0;
}

std::optional<std::string> mod_folder_name(const fs::path& path) {
  const fs::path last = path.filename();
  if (last.empty()) return std::nullopt;
  std::string name = scan_path_text(last);
  if (is_generic_folder_name(name)) return std::nullopt;
  return name;
}

std::string mod_name_of(const fs::path& path) {
  std::error_code ec;
  const bool is_folder = fs::is_directory(path, ec);
  std::optional<fs::path> start = is_folder ? std::optional<fs::path>(path) : parent_of(path);

  // 1. a REDmod manifest's name, from the start folder up
  std::optional<fs::path> folder = start;
  for (int level = 0; folder && level < kInfoJsonFolders; ++level, folder = parent_of(*folder))
    if (auto name = red4::redmod_display_name(*folder)) return *name;

  // 2. a file in a folder with a name of its own: the file itself names the mod
  const std::string stem = scan_path_text(path.stem());
  if (is_file(path) && path.has_parent_path()) {
    const fs::path parent_name = path.parent_path().filename();
    if (!parent_name.empty() && !is_generic_folder_name(scan_path_text(parent_name))) return red4::vortex_mod_name(stem);
  }

  // 3. the first folder upward whose name is not the game's layout
  for (folder = start; folder; folder = parent_of(*folder))
    if (auto name = mod_folder_name(*folder)) return red4::vortex_mod_name(*name);

  // 4. the stem as it is
  return stem;
}

std::string candidate_source_text(const ImportCandidate& candidate) {
  if (candidate.source_kind == SourceKind::LooseMesh) return scan_path_text(candidate.source);
  return fmt::format("In {}", scan_path_text(candidate.source));
}

fs::path unique_folder(const fs::path& parent, std::string_view name) {
  return unique_folder_besides(parent, name, {});
}

fs::path unique_folder_besides(const fs::path& parent, std::string_view name, std::span<const fs::path> taken) {
  const std::string safe = red4::sanitize_mod_name(name);
  fs::path folder = parent / safe;
  for (int counter = 2;; ++counter) {
    std::error_code ec;
    // any entry counts, a dangling link as well
    const bool free = !fs::exists(fs::symlink_status(folder, ec)) &&
                      std::none_of(taken.begin(), taken.end(),
                                   [&folder](const fs::path& other) { return settings::same_import_folder(other, folder); });
    if (free) return folder;
    folder = parent / fmt::format("{}_{}", safe, counter);
  }
}

ImportDialogState scan_import_source(const fs::path& path) {
  ImportDialogState state;
  state.source = path;
  const std::string name = mod_name_of(path);
  if (ascii_iequal(path.extension().native(), ".mesh")) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
      // a pipe or a device named like a mesh: the import would wait on it, or copy without end
      state.error = fmt::format("{}", red4::Red4Error::unsupported(scan_path_text(path) + " is not a regular file"));
      return state;
    }
    state.candidates.push_back(loose_mesh_candidate(path, name));
    return state;
  }

  auto found = red4::scan_mod_folder(path);
  if (!found) {
    state.error = fmt::format("{}", found.error());
    return state;
  }
  std::vector<std::string_view> ticked_targets;
  for (const red4::FoundBody& body : *found) {
    const size_t row = known_body_index(body.replaces);
    const bool first_for_target =
        std::find(ticked_targets.begin(), ticked_targets.end(), body.replaces) == ticked_targets.end();
    if (first_for_target) ticked_targets.push_back(body.replaces);
    state.candidates.push_back(ImportCandidate{
        .source_kind = body.source,
        .source = body.path,
        .name = found->size() == 1 ? name : fmt::format("{} - {}", name, red4::GAME_BODIES[row].label),
        .replaces = row,
        .replaces_known = true,
        .has_morphtarget = body.has_morphtarget,
        .ticked = first_for_target,
    });
  }
  return state;
}

}  // namespace tvl::app::bodies
