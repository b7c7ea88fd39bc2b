// Archive indexes and depot-path hashes on fixed fixtures, bit for bit as they were when the
// goldens were written: a faster reader must keep every hash, the order and the duplicates
// it drops.
#include "red4/game/archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "red4/game/depot_path.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/golden_hashes.h"
#include "testkit/lib/rdar_writer.h"

namespace tvl::red4::archive_golden_test {

using testkit::ByteHash;
using testkit::GoldenCase;

const char* const kGoldenFile = CORVANE_SOURCE_DIR "/tests/red4/game/archive_goldens.txt";

// splitmix64: the fixture's hashes from a fixed seed.
uint64_t next_random(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// `count` hashes from `seed`, every tenth a repeat of an earlier one.
std::vector<uint64_t> random_hashes(uint64_t seed, size_t count) {
  std::vector<uint64_t> hashes;
  hashes.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t value = next_random(seed);
    hashes.push_back(i % 10 == 9 ? hashes[value % i] : value);
  }
  return hashes;
}

// Hashes that differ in one byte only, at every byte position, with the extremes.
std::vector<uint64_t> byte_edge_hashes() {
  std::vector<uint64_t> hashes = {0, UINT64_MAX, 1, UINT64_MAX - 1, 0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull};
  for (int shift = 0; shift < 64; shift += 8)
    for (uint64_t b : {0x01ull, 0x80ull, 0xFFull}) {
      hashes.push_back(b << shift);
      hashes.push_back(~(b << shift));
      hashes.push_back(0x0123456789ABCDEFull ^ (b << shift));
    }
  hashes.push_back(0);
  hashes.push_back(UINT64_MAX);
  return hashes;
}

ByteHash index_hash(const ArchiveIndex& index) {
  ByteHash hash;
  hash.add(index.hashes());
  hash.add_value(index.size());
  return hash;
}

// The index read back from an archive holding entries with these hashes, in this order.
ByteHash read_hash(const testkit::GameTree& tree, const std::string& name, const std::vector<uint64_t>& hashes) {
  std::vector<testkit::RdarFile> files;
  files.reserve(hashes.size());
  for (uint64_t h : hashes) files.push_back(testkit::rdar_hashed_file(h));
  const auto path = tree.root() / (name + ".archive");
  EXPECT_TRUE(testkit::write_rdar(path, files));
  auto index = read_archive_index(path);
  EXPECT_TRUE(index) << name;
  return index ? index_hash(*index) : ByteHash{};
}

TEST(ArchiveGoldenTest, IndexesAndDepotPathHashesAreUnchanged) {
  const testkit::GameTree tree(false);
  std::vector<GoldenCase> cases;

  // indexes read from archives: random with repeats, already ascending, descending, edges
  std::vector<uint64_t> random = random_hashes(1, 50'000);
  cases.push_back({"read_random_50k", read_hash(tree, "random", random)});
  std::vector<uint64_t> ascending = random_hashes(2, 20'000);
  std::sort(ascending.begin(), ascending.end());
  cases.push_back({"read_ascending_20k", read_hash(tree, "ascending", ascending)});
  std::vector<uint64_t> descending = ascending;
  std::reverse(descending.begin(), descending.end());
  cases.push_back({"read_descending_20k", read_hash(tree, "descending", descending)});
  cases.push_back({"read_byte_edges", read_hash(tree, "edges", byte_edge_hashes())});
  cases.push_back({"read_one", read_hash(tree, "one", {42})});
  cases.push_back({"read_empty", read_hash(tree, "empty", {})});
  std::vector<uint64_t> repeated(3'000, 7);
  repeated.push_back(3);
  cases.push_back({"read_all_equal", read_hash(tree, "equal", repeated)});

  // indexes made from hash lists directly (uniting several indexes)
  cases.push_back({"made_random_200k", index_hash(ArchiveIndex(random_hashes(3, 200'000)))});
  cases.push_back({"made_small_values", index_hash(ArchiveIndex({5, 3, 5, 1, 0, 3, 2}))});

  // depot-path hashes: separators, letter case, Unicode lower case, odd bytes
  ByteHash paths;
  for (const char* path : {"base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh",
                           "Base/Characters/Common/Player_Base_Bodies/Player_Female_Average/T0_000_PWA_BASE__FULL.MESH",
                           "\\\\//base\\x.mesh", "/", "", "\\", "base\\\\double\\\\sep\\", "BASE\\ÉTÉ\\ÄÖÜ.mesh",
                           "base\\İstanbul\\ΣΑΣ.mesh", "base\\ẞ\\ǅ.mesh", "base\\with space\\a:b\\..\\c.mesh",
                           "base\\\xFF\xFE\\bad.mesh", "base\\\xC3(\\half.mesh", "A", "Z@[`{"}) {
    paths.add_value(depot_path_hash(path));
  }
  for (int i = 0; i < 256; ++i) {
    const std::string one_byte(1, static_cast<char>(i));
    paths.add_value(depot_path_hash("Dir/" + one_byte + "X"));
  }
  cases.push_back({"depot_path_hashes", paths});

  const std::vector<std::string> differences = testkit::check_goldens(kGoldenFile, cases);
  for (const std::string& difference : differences) ADD_FAILURE() << difference;
}

}  // namespace tvl::red4::archive_golden_test
