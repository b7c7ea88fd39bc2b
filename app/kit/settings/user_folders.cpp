// Per-user folders over the platform's XDG lookups, with the private temp folder as fall-back.
#include "app/kit/settings/user_folders.h"

#include <algorithm>

#include "platform/user_dirs.h"

namespace tvl::app::settings {

namespace fs = std::filesystem;

namespace {

// The fall-back root: the private temp folder tavrel-<uid>.
fs::path fallback_root() { return platform::user_temp_dir(); }

// Compares the paths as text without touching the disk: "a/./b/" equals "a/b", but a link and its
// target count as different folders.
bool same_folder(const fs::path& a, const fs::path& b) {
  const auto trimmed = [](const fs::path& path) {
    fs::path normal = path.lexically_normal();
    // "a/b/" and "a/b" name the same folder.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
    return normal;
  };
  return trimmed(a) == trimmed(b);
}

// Seen from "/t/a", "/t/a/b" is "b" and lies inside, while "/t/c" is "../c" and does not. The
// folder itself gives "." and counts as inside. The result is empty when no relative path exists,
// as between an absolute and a relative one.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

bool kept_by_clear(const fs::path& entry) {
  const std::string name = entry.filename().string();
  return std::ranges::any_of(kKeptCacheFolderNames, [&](std::string_view kept) { return name == kept; });
}

// Whole paths are compared, not names: a "logs" entry is local data in the fall-back root, but an
// ordinary entry in a per-user cache.
bool is_local_data_folder(const fs::path& entry) {
  return std::ranges::any_of(kLocalDataFolderNames,
                             [&](std::string_view name) { return same_folder(entry, local_data_subfolder(name)); });
}

}  // namespace

std::optional<PerUserFolders> per_user_folders() {
  auto local = platform::local_app_data_dir();
  auto roaming = platform::roaming_config_dir();
  // One missing lookup drops all three folders, so callers never get a half-filled set.
  if (!local || !roaming) return std::nullopt;
  return PerUserFolders{*roaming, *local / "cache", *local / "data"};
}

fs::path data_folder() {
  if (auto folders = per_user_folders()) return folders->cache;
  return fallback_root();
}

fs::path local_data_subfolder(std::string_view name) {
  if (auto folders = per_user_folders()) return folders->data / name;
  return fallback_root() / name;
}

std::expected<void, std::string> create_private_folders(const fs::path& folder) {
  // Missing levels, deepest first.
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path level = folder; !level.empty(); level = level.parent_path()) {
    // Not following links makes a dangling link count as present, so nothing is created over it;
    // the is_directory check at the end then refuses it.
    if (fs::symlink_status(level, ec).type() != fs::file_type::not_found) break;
    missing.push_back(level);
    // The root is its own parent, so without this the loop would never end.
    if (level == level.parent_path()) break;
  }
  // Walked backwards so that parents come first: with only "/x" present, "/x/y/z" creates "/x/y",
  // then "/x/y/z".
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (auto made = platform::ensure_private_dir(*it); !made) return made;
  if (!fs::is_directory(folder, ec)) return std::unexpected(folder.string() + " is not a folder");
  return {};
}

std::expected<void, std::string> create_user_folder(const fs::path& folder) {
  const fs::path root = fallback_root();
  if (same_folder(folder, root) || lies_inside(folder, root)) {
    if (auto private_root = platform::ensure_private_dir(root); !private_root) return private_root;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(folder.string() + ": " + ec.message());
  return {};
}

std::expected<std::vector<fs::path>, std::string> list_cache_entries(const fs::path& cache, CacheListing use) {
  std::error_code ec;
  if (fs::symlink_status(cache, ec).type() == fs::file_type::not_found) return std::vector<fs::path>{};
  // Another user's folder in the shared temp folder is never ours to empty.
  if (same_folder(cache, fallback_root())) {
    if (auto private_root = platform::ensure_private_dir(cache); !private_root)
      return std::unexpected(std::move(private_root.error()));
  }
  std::vector<fs::path> entries;
  // A failed step sets `ec` and ends the loop. The check after it then refuses the whole listing,
  // so a partial one is never taken for complete.
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    if (is_local_data_folder(entry)) continue;
    if (use == CacheListing::Clear && kept_by_clear(entry)) continue;
    entries.push_back(entry);
  }
  if (ec) return std::unexpected(cache.string() + ": " + ec.message());
  // Directory order is unspecified; sorting makes the result repeatable.
  std::ranges::sort(entries);
  return entries;
}

}  // namespace tvl::app::settings
