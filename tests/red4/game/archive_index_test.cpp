#include "red4/game/archive.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include "core/base/atomic_file.h"
#include "red4/game/depot_path.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/odd_files.h"
#include "testkit/lib/rdar_writer.h"

namespace tvl::red4 {
namespace {

namespace fs = std::filesystem;
using testkit::build_rdar;
using testkit::put_le32;
using testkit::put_le64;
using testkit::rdar_file;

// A header that places an index block of `index_size` bytes at `index_offset`, followed by
// `index` (the block's bytes, padded to its size when shorter).
std::string archive_bytes(uint64_t index_offset, uint32_t index_size, std::string block) {
  std::string bytes(40, '\0');
  bytes.replace(0, 4, "RDAR");
  put_le64(bytes, 8, index_offset);
  put_le32(bytes, 16, index_size);
  bytes.resize(index_offset, '\0');
  block.resize(std::max<size_t>(block.size(), index_size), '\0');
  return bytes + block;
}

// An index block of 28 bytes plus `count` entries with these hashes; the count field says `count`.
std::string index_block(uint32_t count, const std::vector<uint64_t>& hashes) {
  std::string block(28 + 56 * hashes.size(), '\0');
  put_le32(block, 16, count);
  for (size_t i = 0; i < hashes.size(); ++i) put_le64(block, 28 + 56 * i, hashes[i]);
  return block;
}

class ArchiveIndexTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) { return tree.write(name, bytes); }
  std::string error_of(const fs::path& path) {
    auto index = read_archive_index(path);
    return index ? "accepted" : index.error().display();
  }
  testkit::GameTree tree{false};
};

TEST_F(ArchiveIndexTest, ReadsTheHashesOfAWrittenArchive) {
  const std::vector<testkit::RdarFile> files = {rdar_file("base\\a.mesh", "aaaa"), rdar_file("Base/B.xbm", "bb"),
                                                rdar_file("base\\a.mesh", "again")};
  const fs::path path = write("x.archive", build_rdar(files));
  auto index = read_archive_index(path);
  ASSERT_TRUE(index) << index.error().display();
  EXPECT_EQ(index->size(), 2u);  // the duplicate collapses
  EXPECT_TRUE(index->contains_path("BASE\\A.MESH"));
  EXPECT_TRUE(index->contains(depot_path_hash("base\\b.xbm")));
  EXPECT_FALSE(index->contains_path("base\\c.mesh"));
}

TEST_F(ArchiveIndexTest, RefusesMalformedHeaders) {
  const std::string ok_block = index_block(0, {});
  std::string wrong_magic = archive_bytes(40, 28, ok_block);
  wrong_magic.replace(0, 4, "PK\x03\x04");
  std::string overflow = archive_bytes(40, 28, ok_block);
  put_le64(overflow, 8, UINT64_MAX - 10);
  const struct {
    const char* name;
    std::string bytes;
    const char* error;  // after the path
  } cases[] = {
      {"short", std::string(39, 'R'), " is too short"},
      {"empty", "", " is too short"},
      {"magic", std::string(40, 'x'), " is not a game archive"},
      {"zip", wrong_magic, " is not a game archive"},
      {"size27", archive_bytes(40, 27, ok_block), ": damaged archive index"},
      {"overflow", overflow, ": damaged archive index"},
      {"past-end", archive_bytes(40, 28, ok_block).substr(0, 40 + 27), ": damaged archive index"},
      {"count1", archive_bytes(40, 28, index_block(1, {})), ": damaged archive index"},
      {"count-beyond", archive_bytes(40, 28 + 56, index_block(2, {7})), ": damaged archive index"},
  };
  for (const auto& c : cases) {
    const fs::path path = write(c.name, c.bytes);
    EXPECT_EQ(error_of(path), "bad format: " + path.string() + c.error) << c.name;
  }
}

TEST_F(ArchiveIndexTest, AcceptsTheBounds) {
  // 28 bytes with no entries, ending exactly at the end of the file
  auto empty = read_archive_index(write("exact", archive_bytes(40, 28, index_block(0, {}))));
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_TRUE(empty->empty());
  // entries that fill the block exactly; trailing bytes inside a larger block are not read
  auto full = read_archive_index(write("full", archive_bytes(40, 28 + 56 * 2, index_block(2, {5, 9}))));
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->contains(5) && full->contains(9));
  auto roomy = read_archive_index(write("roomy", archive_bytes(40, 200, index_block(1, {5}))));
  ASSERT_TRUE(roomy);
  EXPECT_EQ(roomy->size(), 1u);
}

TEST_F(ArchiveIndexTest, IndexBlocksUpTo64MiB) {
  // Sparse files long enough for their block: 40 header bytes, then zeros (count 0).
  const auto sparse = [&](const char* name, uint32_t index_size) {
    const fs::path path = write(name, archive_bytes(40, index_size, {}).substr(0, 40));
    EXPECT_EQ(::truncate(path.c_str(), 40 + int64_t{index_size}), 0);
    return path;
  };
  auto largest = read_archive_index(sparse("largest", 0x4000000));
  ASSERT_TRUE(largest) << largest.error().display();
  EXPECT_TRUE(largest->empty());
  const fs::path too_large = sparse("too-large", 0x4000001);
  EXPECT_EQ(error_of(too_large), "bad format: " + too_large.string() + ": damaged archive index");
}

TEST_F(ArchiveIndexTest, OnlyRegularFilesOfAnySizeAreRead) {
  const fs::path fifo = tree.root() / "pipe.archive";
  ASSERT_TRUE(testkit::make_fifo(fifo));
  EXPECT_EQ(error_of(fifo), "unsupported: " + fifo.string() + " is not a regular file");
  EXPECT_EQ(error_of("/dev/zero"), "unsupported: /dev/zero is not a regular file");

  // 20 GB of archive whose index sits at its end: only the header and the index are read
  constexpr uint64_t kSize = 20ull << 30;
  const std::string block = index_block(1, {42});
  std::string header(40, '\0');
  header.replace(0, 4, "RDAR");
  put_le64(header, 8, kSize - block.size());
  put_le32(header, 16, static_cast<uint32_t>(block.size()));
  const fs::path huge = tree.root() / "huge.archive";
  ASSERT_TRUE(testkit::make_sparse_file(huge, kSize, header));
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, block.data(), block.size(), static_cast<off_t>(kSize - block.size())),
              static_cast<ssize_t>(block.size()));
    ::close(fd);
  }
  auto index = read_archive_index(huge);
  ASSERT_TRUE(index) << index.error().display();
  EXPECT_TRUE(index->contains(42));
}

TEST_F(ArchiveIndexTest, OpenFailuresAreIo) {
  EXPECT_EQ(error_of(tree.root() / "missing.archive"), "io: No such file or directory (os error 2)");
  EXPECT_EQ(read_archive_index(tree.folder("dir.archive")).error().kind(), Red4Error::Kind::Io);
}

// Hash lists whose values share their top bits in long runs, or differ only there: the order
// and the dropped duplicates equal a comparison sort's.
TEST(ArchiveIndexOrder, ClusteredHashesSortLikeAComparisonSort) {
  uint64_t seed = 7;
  const auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed ^ (seed >> 29);
  };
  std::vector<std::vector<uint64_t>> lists(5);
  for (int i = 0; i < 5000; ++i) {
    lists[0].push_back(0xABCD000000000000ull | (next() & 0xFFFF));  // one run of shared top bits
    lists[1].push_back((next() & 0x7) << 61 | (next() & 0xFFF));    // eight long runs
    lists[2].push_back(next() & 0xFF00000000000000ull);             // only the top byte differs
    lists[3].push_back(next() % 3 == 0 ? lists[3].empty() ? 1 : lists[3].back() : next());  // repeats
    lists[4].push_back(static_cast<uint64_t>(5000 - i) << 40);      // descending, low bits zero
  }
  for (size_t l = 0; l < lists.size(); ++l) {
    std::vector<uint64_t> expected = lists[l];
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    const ArchiveIndex index(lists[l]);
    EXPECT_TRUE(std::equal(index.hashes().begin(), index.hashes().end(), expected.begin(), expected.end())) << l;
  }
}

}  // namespace
}  // namespace tvl::red4
