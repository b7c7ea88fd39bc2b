// The pipeline's file steps on hostile files and a full disk: whole-file reads refused by kind
// and size before anything is read, and writes and copies that leave no temporary behind and
// say the system's own reason.
#include <gtest/gtest.h>

#include "red4/glb/container.h"
#include "red4/pipeline/files.h"
#include "red4/pipeline/json.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/odd_files.h"

// Each file's cases sit in a namespace of their own: the folder compiles as one unit.
namespace tvl::red4::pipeline_test::files_cases {
namespace {

namespace fs = std::filesystem;

TEST(ReadWholeFile, RefusesWhatIsNotARegularFileOrLargerThanItsLimit) {
  testkit::GameTree tree(false);
  const fs::path fifo = tree.root() / "pipe.json";
  ASSERT_TRUE(testkit::make_fifo(fifo));
  const fs::path big_mesh = tree.root() / "big.mesh";
  ASSERT_TRUE(testkit::make_sparse_file(big_mesh, kGameFileLimit.bytes + 1));
  const fs::path big_json = tree.root() / "big.mesh.json";
  ASSERT_TRUE(testkit::make_sparse_file(big_json, kWolvenKitJsonLimit.bytes + 1));
  const fs::path stamp = tree.write("stamp", "12|34");
  struct Case {
    fs::path path;
    FileSizeLimit limit;
    Red4Error error;
  };
  const Case cases[] = {
      {fifo, kWolvenKitJsonLimit, Red4Error::unsupported(fifo.string() + " is not a regular file")},
      {"/dev/zero", kGameFileLimit, Red4Error::unsupported("/dev/zero is not a regular file")},
      {big_mesh, kGameFileLimit, Red4Error::unsupported(big_mesh.string() + " is larger than the 1 GiB limit for game files")},
      {big_json, kWolvenKitJsonLimit,
       Red4Error::unsupported(big_json.string() + " is larger than the 1 GiB limit for WolvenKit JSON files")},
      {stamp, FileSizeLimit{4, "mod file stamps"},
       Red4Error::unsupported(stamp.string() + " is larger than the 4 bytes limit for mod file stamps")},
      {tree.root() / "missing", kGameFileLimit, Red4Error::io_errno(ENOENT)},
  };
  for (const Case& c : cases) {
    auto read = read_whole_file(c.path, c.limit);
    ASSERT_FALSE(read.has_value()) << c.path;
    EXPECT_EQ(read.error(), c.error) << read.error().debug();
  }
  EXPECT_EQ(read_whole_file(stamp, FileSizeLimit{5, "mod file stamps"}), "12|34");
}

// Writes of the cache on a file system that is full.
TEST(CacheWrites, AFullDiskLeavesNoTemporaryAndSaysSo) {
  testkit::GameTree tree(false);
  const fs::path small = tree.folder("small");
  testkit::SmallTmpfs tmpfs(small, 64 * 1024);
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why_not();
  const fs::path source = tree.write("source.mesh", std::string(200 * 1024, 'm'));
  const Red4Error full = Red4Error::io_errno(ENOSPC);

  auto written = write_file_replacing(small / "a.mesh.json", std::string(200 * 1024, 'j'));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), full);
  EXPECT_EQ(written.error().display(), "io: No space left on device (os error 28)");

  auto copied = copy_file_replacing(source, small / "b.mesh");
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error(), full);

  // across file systems a move is a copy
  auto moved = move_file_replacing(source, small / "c.mesh");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), full);
  EXPECT_TRUE(fs::exists(source));

  // a staged file that cannot be linked is copied
  auto staged = stage_file(source, small, "d.mesh");
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(staged.error(), full);

  EXPECT_TRUE(testkit::temporaries_below(small).empty());
  for (const char* name : {"a.mesh.json", "b.mesh", "c.mesh", "d.mesh"}) EXPECT_FALSE(fs::exists(small / name)) << name;
}

}  // namespace
}  // namespace tvl::red4::pipeline_test::files_cases
