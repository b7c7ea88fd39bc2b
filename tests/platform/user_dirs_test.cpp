/*
 * Checks how the per-user folders follow from environment variables, which each test overrides
 * first, and that the private temporary folder is created or accepted only under strict
 * conditions.
 */
#include "platform/user_dirs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "testkit/lib/env_override.h"
#include "testkit/lib/temp_folder.h"

namespace tvl::platform {
namespace {

namespace fs = std::filesystem;

TEST(UserDirs, XdgVariablesThenHome) {
  testkit::EnvOverride env;
  env.set("HOME", "/home/val");
  env.set("XDG_CONFIG_HOME", nullptr);
  // A relative value counts as unset, so the data folder falls back to the one under HOME.
  env.set("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(roaming_config_dir(), fs::path("/home/val/.config/tavrel"));
  EXPECT_EQ(local_app_data_dir(), fs::path("/home/val/.local/share/tavrel"));
  env.set("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(roaming_config_dir(), fs::path("/cfg/tavrel"));
  // The data variable is still relative, so without HOME there is nothing to build a path from.
  env.set("HOME", nullptr);
  EXPECT_EQ(local_app_data_dir(), std::nullopt);
}

TEST(UserDirs, PrivateTempFolder) {
  testkit::EnvOverride env;
  const testkit::TempFolder folder;
  const fs::path& base = folder.path();
  env.set("TMPDIR", base.c_str());
  const fs::path dir = user_temp_dir();
  EXPECT_EQ(dir, base / ("tavrel-" + std::to_string(::getuid())));
  ASSERT_TRUE(ensure_private_dir(dir));
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_TRUE(ensure_private_dir(dir));  // existing and ours: fine
  std::ofstream(base / "file") << "x";
  EXPECT_FALSE(ensure_private_dir(base / "file"));
  // Giving a folder to another user takes root, so this part is skipped for ordinary users.
  if (::getuid() == 0) {
    fs::create_directories(base / "other");
    ASSERT_EQ(::chown((base / "other").c_str(), 65534, 65534), 0);
    auto refused = ensure_private_dir(base / "other");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("belongs to another user"), std::string::npos);
  }
}

}  // namespace
}  // namespace tvl::platform
