// Mod-folder body scan: a bounded walk (12 levels, 50,000 entries, links never followed),
// then the index of each archive and the path of each loose mesh against GAME_BODIES.
#include "red4/game/body_scan.h"

#include <algorithm>
#include <system_error>

#include "core/base/log.h"
#include "core/base/text.h"
#include "red4/game/archive.h"
#include "red4/game/depot_path.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kArchiveLogTarget = "tvl_red4::archive";

struct Found {
  std::vector<fs::path> archives;
  std::vector<fs::path> meshes;
};

// The walk: most recently pushed folder first, every entry counted, links ignored.
Red4Result<Found> walk_mod_folder(const fs::path& root) {
  Found found;
  size_t entries_met = 0;
  std::vector<std::pair<fs::path, int>> stack = {{root, 0}};
  while (!stack.empty()) {
    auto [folder, level] = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (++entries_met > kScanEntriesMax)
        return std::unexpected(
            Red4Error::unsupported(display_path(root) + " holds too many files; pick the mod's own folder"));
      // the types the folder listing gave (d_type): no stat per entry, which on a tree like "/"
      // costs more than the walk itself; a link is never followed
      std::error_code status_error;
      if (it->is_symlink(status_error) || status_error) continue;
      const bool is_folder = it->is_directory(status_error);
      if (status_error) continue;
      if (is_folder) {
        if (level < kScanFolderLevels) stack.emplace_back(it->path(), level + 1);
        continue;
      }
      const std::string extension = ascii_lower(it->path().extension().string());
      if (extension == ".mesh") found.meshes.push_back(it->path());
      else if (extension == ".archive") found.archives.push_back(it->path());
    }
  }
  return found;
}

// The bodies one archive index holds, in table order.
void add_archive_bodies(const fs::path& archive, const ArchiveIndex& index, std::vector<FoundBody>& bodies) {
  for (const GameBody& body : GAME_BODIES) {
    if (!index.contains_path(body.depot_path)) continue;
    const std::optional<std::string> morphtarget = morphtarget_path_for(body.depot_path);
    bodies.push_back({FoundBodySource::InArchive, archive, body.depot_path,
                      morphtarget && index.contains_path(*morphtarget)});
  }
}

}  // namespace

std::optional<std::string_view> known_base_body_path(const fs::path& path) {
  const std::string normalized = normalize_depot_path(decode_utf8_lossy(path.native()));
  for (const GameBody& body : GAME_BODIES) {
    const std::string row = normalize_depot_path(body.depot_path);
    if (!normalized.ends_with(row)) continue;
    if (normalized.size() == row.size() || normalized[normalized.size() - row.size() - 1] == '\\')
      return body.depot_path;
  }
  return std::nullopt;
}

Red4Result<std::vector<FoundBody>> scan_mod_folder(const fs::path& path) {
  std::vector<FoundBody> bodies;
  std::error_code ec;

  // one chosen file: it is the archive, whatever its name
  if (fs::is_regular_file(path, ec)) {
    auto index = read_archive_index(path);
    if (!index) return std::unexpected(std::move(index.error()));
    add_archive_bodies(path, *index, bodies);
    return bodies;
  }
  if (!fs::is_directory(path, ec)) {
    // a pipe, a device or a socket: never opened, a read could wait for good
    if (fs::exists(path, ec)) return std::unexpected(Red4Error::unsupported(display_path(path) + " is not a regular file"));
    return std::unexpected(Red4Error::not_found(display_path(path)));
  }

  auto found = walk_mod_folder(path);
  if (!found) return std::unexpected(std::move(found.error()));

  // archives by lower-cased full path, meshes by path component by component
  std::vector<std::pair<std::string, fs::path>> archives;
  archives.reserve(found->archives.size());
  for (fs::path& archive : found->archives) archives.emplace_back(to_lower(display_path(archive)), std::move(archive));
  std::stable_sort(archives.begin(), archives.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path>& meshes = found->meshes;
  std::stable_sort(meshes.begin(), meshes.end(), [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });

  for (const auto& [key, archive] : archives) {
    auto index = read_archive_index(archive);
    if (!index) {
      TVL_WARN(kArchiveLogTarget, "skipping {}: {}", display_path(archive), index.error().display());
      continue;
    }
    add_archive_bodies(archive, *index, bodies);
  }
  for (const fs::path& mesh : meshes) {
    const std::optional<std::string_view> replaces = known_base_body_path(mesh);
    if (!replaces) continue;
    fs::path morphtarget = mesh;
    morphtarget.replace_extension("morphtarget");
    bodies.push_back({FoundBodySource::LooseMesh, mesh, *replaces, fs::is_regular_file(morphtarget, ec)});
  }
  return bodies;
}

}  // namespace tvl::red4
