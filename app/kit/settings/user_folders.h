// The per-user folders, all under the word "tavrel":
//   configuration  $XDG_CONFIG_HOME/tavrel (~/.config/tavrel): settings.toml, configs/ (the
//                  user's slider sets)
//   cache          $XDG_DATA_HOME/tavrel/cache (~/.local/share/tavrel/cache): the extraction
//                  cache and work folders, imported/, imported_garments/, updates/, ...
//   local data     $XDG_DATA_HOME/tavrel/data: logs/, docs/, moved_mods/
//
// Mind the names: `data_folder` is the CACHE folder (.../tavrel/cache). The local data folder
// (.../tavrel/data) is another one, PerUserFolders::data, reached through
// `local_data_subfolder`.
//
// When the user's folders cannot be found, the fall-back root is the private temp folder
// tavrel-<uid> (mode 0700, refused when another user owns it). `data_folder` is then the
// root itself, and logs/, docs/ and moved_mods/ lie directly inside it, so inside the cache
// folder: the cache listings below never include them. There is no configuration folder then.
//
// The lookups create nothing; create_private_folders and create_user_folder do.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::app::settings {

// The three per-user folders; see the top of this file.
struct PerUserFolders {
  std::filesystem::path config;  // configuration folder
  std::filesystem::path cache;   // cache folder (what data_folder returns)
  std::filesystem::path data;    // local data folder

  bool operator==(const PerUserFolders&) const = default;
};

// The folders inside the local data folder.
inline constexpr std::array<std::string_view, 3> kLocalDataFolderNames = {"logs", "docs", "moved_mods"};

// The folders of the cache that Clear Cache keeps: imported bodies and garments.
inline constexpr std::array<std::string_view, 2> kKeptCacheFolderNames = {"imported", "imported_garments"};

// The per-user folders, or nullopt when the configuration or local data folder cannot be
// found. Looked up again on every call; safe from any thread.
std::optional<PerUserFolders> per_user_folders();

// The cache folder; the fall-back root when the per-user folders cannot be found.
std::filesystem::path data_folder();

// `name` in the local data folder ("logs", "docs", "moved_mods"), else in the fall-back root.
std::filesystem::path local_data_subfolder(std::string_view name);

// Creates `folder` and every missing folder above it, each new one with mode 0700; an
// existing folder is used as it is. For folders that hold secrets (the settings file).
std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder);

// Creates `folder` (and parents) for writing; when it lies in the fall-back root, the root is
// first made a private folder of this user, or the call is refused.
std::expected<void, std::string> create_user_folder(const std::filesystem::path& folder);

// What a cache listing is for.
enum class CacheListing {
  Clear,  // what Clear Cache removes: all but imported/, imported_garments/ and local data
  Count,  // what the cache size counts: all but the local data folders
};

// The entries directly inside `cache` for `use`, sorted by name; a missing folder lists
// nothing. The local data folders are never listed, and a fall-back root that is not a
// private folder of this user is refused.
std::expected<std::vector<std::filesystem::path>, std::string> list_cache_entries(const std::filesystem::path& cache,
                                                                                  CacheListing use);

}  // namespace tvl::app::settings
