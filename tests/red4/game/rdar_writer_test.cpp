/*
 * Builds archives in memory with build_rdar and checks them from two sides: parse_rdar reads the
 * bytes back field by field, and red4::read_archive_index opens the same bytes once they are
 * written to a GameTree. The second test covers the edges: no name table, no files at all, and
 * input that ends right after the magic.
 */
#include "testkit/lib/rdar_writer.h"

#include <gtest/gtest.h>

#include "red4/game/archive.h"
#include "red4/game/depot_path.h"
#include "testkit/lib/game_tree.h"

namespace tvl::testkit {
namespace {

TEST(RdarWriter, RoundTripsFilesNamesAndCustomData) {
  // "Base/A.mesh" must come back as "base\a.mesh", with the hash taken from that form. The entry
  // made from hash 42 alone has no path to store, so its path reads back empty.
  std::vector<RdarFile> files = {rdar_file("Base/A.mesh", "mesh bytes"), rdar_hashed_file(42, "anonymous"),
                                 rdar_file("base\\empty.bin")};
  // Lists of two, none and one entries would expose a file that picks up its neighbour's
  // dependencies.
  files[0].dependencies = {7, 8};
  files[2].dependencies = {9};
  RdarOptions options;
  options.extra_custom_data = "stand-in table";
  const std::string bytes = build_rdar(files, options);
  EXPECT_EQ(bytes.substr(0, 4), "RDAR");

  auto contents = parse_rdar(bytes);
  ASSERT_TRUE(contents) << contents.error();
  ASSERT_EQ(contents->files.size(), 3u);
  EXPECT_EQ(contents->files[0].depot_path, "base\\a.mesh");
  EXPECT_EQ(contents->files[0].hash, red4::depot_path_hash("base\\a.mesh"));
  EXPECT_EQ(contents->files[0].data, "mesh bytes");
  EXPECT_EQ(contents->files[0].dependencies, (std::vector<uint64_t>{7, 8}));
  EXPECT_EQ(contents->files[1].depot_path, "");
  EXPECT_EQ(contents->files[1].hash, 42u);
  EXPECT_EQ(contents->files[1].data, "anonymous");
  EXPECT_EQ(contents->files[2].data, "");
  EXPECT_EQ(contents->files[2].dependencies, (std::vector<uint64_t>{9}));
  EXPECT_EQ(contents->extra_custom_data, "stand-in table");

  // the game-side reader sees the same hashes
  GameTree tree(false);
  const auto path = tree.write("x.archive", bytes);
  auto index = red4::read_archive_index(path);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->size(), 3u);
  EXPECT_TRUE(index->contains(42) && index->contains_path("base\\empty.bin"));
}

TEST(RdarWriter, WithoutNameTableAndEmpty) {
  RdarOptions options;
  options.name_table = false;
  auto contents = parse_rdar(build_rdar({rdar_file("a.bin", "x")}, options));
  ASSERT_TRUE(contents);
  // Without the table the entry survives but its path cannot be recovered.
  EXPECT_EQ(contents->files[0].depot_path, "");
  auto empty = parse_rdar(build_rdar({}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->files.empty());
  EXPECT_FALSE(parse_rdar("RDAR"));
}

}  // namespace
}  // namespace tvl::testkit
