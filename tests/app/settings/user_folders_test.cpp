/*
 * Checks where the per-user folders resolve from the environment, what cache listings leave out,
 * and how private folders are made. A test of the lookups points the variables into a TempFolder
 * through an EnvOverride first and asks for a folder only afterwards, since the answer has to
 * follow the variables set at that moment. Two layouts are covered: the XDG one, where cache and
 * local data have separate folders, and the fall-back root, where both share one folder and a
 * listing has to tell them apart by name.
 */
#include "app/kit/settings/user_folders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/app/project/toml_file_support.h"

namespace tvl::app::settings {
namespace {

namespace fs = std::filesystem;
using testkit::EnvOverride;
using testkit::TempFolder;
using testing::write_text;

// Points the XDG folders into `base`, or (with `found` false) hides them so that the
// fall-back root in `base` is used.
void use_folders(EnvOverride& env, const fs::path& base, bool found) {
  env.set("TMPDIR", (base / "tmp").c_str());
  env.set("XDG_CONFIG_HOME", found ? (base / "config").c_str() : nullptr);
  env.set("XDG_DATA_HOME", found ? (base / "share").c_str() : nullptr);
  // Without HOME there is no home folder to derive the usual XDG defaults from, so hidden
  // variables cannot lead back to the real user's folders.
  env.set("HOME", nullptr);
}

// The user id in the name keeps the roots of several users apart in one temporary folder; user
// 1000 gets base/tmp/tavrel-1000.
fs::path fallback_root(const fs::path& base) { return base / "tmp" / ("tavrel-" + std::to_string(::getuid())); }

// Keeps the order of the entries, so comparing the result with a list also checks that the listing
// is sorted.
std::vector<std::string> names(const std::vector<fs::path>& entries) {
  std::vector<std::string> out;
  for (const fs::path& entry : entries) out.push_back(entry.filename().string());
  return out;
}

TEST(UserFolders, FoundFoldersKeepCacheAndLocalDataApart) {
  TempFolder base;
  EnvOverride env;
  use_folders(env, base.path(), true);
  const auto folders = per_user_folders();
  ASSERT_TRUE(folders);
  EXPECT_EQ(*folders, (PerUserFolders{base / "config" / "tavrel", base / "share" / "tavrel" / "cache",
                                      base / "share" / "tavrel" / "data"}));
  // data_folder() names the cache, not the `data` folder beside it.
  EXPECT_EQ(data_folder(), base / "share" / "tavrel" / "cache");
  EXPECT_EQ(local_data_subfolder("logs"), base / "share" / "tavrel" / "data" / "logs");
  EXPECT_EQ(local_data_subfolder("moved_mods"), base / "share" / "tavrel" / "data" / "moved_mods");
  EXPECT_TRUE(fs::is_empty(base.path())) << "lookups create nothing";
}

TEST(UserFolders, WithoutThemTheFallbackRootHoldsCacheAndLocalData) {
  TempFolder base;
  EnvOverride env;
  use_folders(env, base.path(), false);
  EXPECT_EQ(per_user_folders(), std::nullopt);
  EXPECT_EQ(data_folder(), fallback_root(base.path()));
  EXPECT_EQ(local_data_subfolder("logs"), fallback_root(base.path()) / "logs");
  EXPECT_EQ(local_data_subfolder("docs"), fallback_root(base.path()) / "docs");
  EXPECT_TRUE(fs::is_empty(base.path())) << "lookups create nothing";
  // Only one of the two found is as good as none.
  env.set("XDG_DATA_HOME", (base / "share").c_str());
  EXPECT_EQ(per_user_folders(), std::nullopt);
}

TEST(UserFolders, CacheListingsNeverHoldTheLocalDataFolders) {
  TempFolder base;
  EnvOverride env;
  use_folders(env, base.path(), false);
  const fs::path cache = data_folder();
  ASSERT_TRUE(create_user_folder(cache / "extract"));
  // logs, docs and moved_mods must be missing from both listings, imported and imported_garments
  // only from Clear, and updates and depot from neither.
  for (const char* name : {"logs", "docs", "moved_mods", "imported", "imported_garments", "updates", "depot"})
    fs::create_directories(cache / name);
  write_text(cache / "moved_mods" / "restore.json", "{}");
  write_text(cache / "stray.txt", "x");
  // The target does not exist, so the link dangles; it still has to be listed under its own name.
  fs::create_symlink(base / "elsewhere", cache / "link");

  auto cleared = list_cache_entries(cache, CacheListing::Clear);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(names(*cleared), (std::vector<std::string>{"depot", "extract", "link", "stray.txt", "updates"}));
  auto counted = list_cache_entries(cache, CacheListing::Count);
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(names(*counted), (std::vector<std::string>{"depot", "extract", "imported", "imported_garments", "link",
                                                       "stray.txt", "updates"}));

  // With the folders found, the cache holds no local data; names alone keep nothing else back.
  use_folders(env, base.path(), true);
  const fs::path found_cache = data_folder();
  for (const char* name : {"logs", "imported", "extract"}) fs::create_directories(found_cache / name);
  // logs is an ordinary entry here, because local data has its own folder, yet imported is still
  // held back from Clear.
  EXPECT_EQ(names(*list_cache_entries(found_cache, CacheListing::Clear)), (std::vector<std::string>{"extract", "logs"}));
  // A cache folder that does not exist yet gives an empty listing, not an error.
  EXPECT_EQ(list_cache_entries(base / "no_cache_yet", CacheListing::Count)->size(), 0u);
}

TEST(UserFolders, TheFallbackRootIsPrivateAndRefusedWhenNotOurs) {
  TempFolder base;
  EnvOverride env;
  use_folders(env, base.path(), false);
  const fs::path root = fallback_root(base.path());
  ASSERT_TRUE(create_user_folder(local_data_subfolder("moved_mods")));
  struct stat info {};
  // The root was only created on the way to moved_mods, and it has to be private all the same.
  ASSERT_EQ(::stat(root.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A link planted where the root belongs is no folder of ours.
  fs::remove_all(root);
  fs::create_directories(base / "planted");
  fs::create_symlink(base / "planted", root);
  // The link leads to an existing folder of the same user, and both calls must still fail without
  // creating anything behind it.
  EXPECT_FALSE(create_user_folder(root / "extract"));
  EXPECT_FALSE(list_cache_entries(root, CacheListing::Clear));
  EXPECT_FALSE(fs::exists(base / "planted" / "extract"));

  // Giving a folder to another user needs root, so this part runs only for user id 0.
  if (::getuid() == 0) {
    fs::remove(root);
    fs::create_directories(root);
    ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
    auto refused = list_cache_entries(root, CacheListing::Clear);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("belongs to another user"), std::string::npos) << refused.error();
    EXPECT_FALSE(create_user_folder(root / "extract"));
  }
}

TEST(UserFolders, PrivateFoldersAreCreatedLevelByLevel) {
  TempFolder base;
  // With a umask of 0 nothing is masked out, so 0700 on each level has to come from the function
  // itself.
  const auto old_umask = ::umask(0);
  ASSERT_TRUE(create_private_folders(base / "a" / "b" / "c"));
  ::umask(old_umask);
  for (const fs::path& level : {base / "a", base / "a" / "b", base / "a" / "b" / "c"}) {
    struct stat info {};
    ASSERT_EQ(::stat(level.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << level;
  }
  EXPECT_TRUE(create_private_folders(base / "a"));  // existing: used as it is
  write_text(base / "file", "x");
  // A regular file in the folder's place, or in that of its parent, makes the call fail.
  EXPECT_FALSE(create_private_folders(base / "file"));
  EXPECT_FALSE(create_private_folders(base / "file" / "below"));
}

}  // namespace
}  // namespace tvl::app::settings
