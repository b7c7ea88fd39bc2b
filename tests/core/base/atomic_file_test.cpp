#include "core/base/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace tvl {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("atomic_file_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string read(const fs::path& p) { return *read_file_bytes(p); }
  fs::path dir_;
};

TEST_F(AtomicFileTest, WritesThroughTemporarySibling) {
  const fs::path target = dir_ / "settings.toml";
  EXPECT_EQ(temporary_sibling(target, "toml.tmp"), dir_ / "settings.toml.tmp");
  ASSERT_TRUE(write_file_atomically(target, "one", "toml.tmp"));
  ASSERT_TRUE(write_file_atomically(target, "two", "toml.tmp"));
  EXPECT_EQ(read(target), "two");
  EXPECT_FALSE(fs::exists(dir_ / "settings.toml.tmp"));
}

TEST_F(AtomicFileTest, OldFileIntactWhenTheTemporaryCannotBeMade) {
  const fs::path target = dir_ / "project.corv";
  ASSERT_TRUE(write_file_atomically(target, "old", "corv.tmp"));
  fs::create_directory(dir_ / "project.corv.tmp");  // a folder in the way of the temporary
  auto result = write_file_atomically(target, "new", "corv.tmp");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("project.corv.tmp"), std::string::npos);
  EXPECT_EQ(read(target), "old");
}

TEST_F(AtomicFileTest, FailedRenameRemovesTheTemporary) {
  const fs::path target = dir_ / "mod.archive";
  fs::create_directories(target / "inside");  // a non-empty folder in the way of the rename
  auto result = write_file_atomically(target, "bytes", "archive.tmp");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("could not rename"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "mod.archive.tmp"));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
}

TEST_F(AtomicFileTest, KeepsAPrivateFilePrivate) {
  const fs::path target = dir_ / "secret.toml";
  { std::ofstream(target) << "x"; }
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_file_atomically(target, "y", "toml.tmp"));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tvl
