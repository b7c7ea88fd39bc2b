// Delta files: the header, length and record checks in their order, and reading from disk.
#include "core/config/delta_file.h"

#include <gtest/gtest.h>

#include <limits>

#include "testkit/lib/config_fixtures.h"

namespace tvl::config {
namespace {

using testkit::delta_file_bytes;

// One record takes 20 bytes on disk, two u32 values and three f32 offsets. 4294967295 is the
// largest u32, so a signed or narrower read would change it.
const std::vector<DeltaRecord> kThree = {
    {0, 1, {0.5f, -0.25f, 0.125f}},
    {2, 4294967295u, {0.0f, 0.0f, 1e-6f}},
    {0, 1, {1.0f, 2.0f, 3.0f}},  // repeats a vertex: kept
};

TEST(DeltaFile, DecodesRecordsInFileOrder) {
  EXPECT_EQ(parse_delta_bytes(delta_file_bytes(kThree)), kThree);
  EXPECT_EQ(parse_delta_bytes(delta_file_bytes({})), std::vector<DeltaRecord>{});
  // the layout on disk, byte by byte for one record
  const DeltaRecord one{7, 9, {1.0f, 0.0f, -2.0f}};
  // 12 header bytes and 20 for the record make 32. The length is passed because the literal
  // contains NUL bytes. Numbers are little-endian: 1.0f is 0x3F800000 and appears as 00 00 80 3F.
  EXPECT_EQ(delta_file_bytes(std::span(&one, 1)),
            std::string("TVLD\x01\0\0\0\x01\0\0\0\x07\0\0\0\x09\0\0\0\0\0\x80\x3f\0\0\0\0\0\0\0\xc0", 32));
}

TEST(DeltaFile, RefusesDamagedContentWithItsReason) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<DeltaRecord> bad_third = kThree;
  // Records 2 and 3, counted from 0, are both bad. The expected error names record 2, so the first
  // bad one in file order is reported.
  bad_third[2].offset[1] = inf;
  bad_third.push_back({0, 0, {nan, 0.0f, 0.0f}});
  // Two records come to 12 + 2 x 20 = 52 bytes, the size the two length cases miss by one on
  // either side.
  const std::string two = delta_file_bytes(std::vector<DeltaRecord>(kThree.begin(), kThree.begin() + 2));
  std::string huge_count = delta_file_bytes({});
  // Overwrites the record count at byte 8. The expected size is then 12 + 20 x 4294967295 =
  // 85899345912, which needs 64-bit arithmetic and must be compared with the content before room
  // for the records is reserved.
  huge_count.replace(8, 4, "\xff\xff\xff\xff");

  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // The rows follow the order of the checks. Content shorter than the 12-byte header is reported
  // as bad magic even when its first four bytes are right.
  const Case cases[] = {
      {"empty", "", "bad magic"},
      {"11 bytes", std::string("TVLD\x01\0\0\0\0\0\0", 11), "bad magic"},
      {"other magic", std::string("TVLX\x01\0\0\0\0\0\0\0", 12), "bad magic"},
      {"version 2", delta_file_bytes(kThree, 2), "unsupported version 2"},
      {"one byte short", two.substr(0, two.size() - 1), "expected 52 bytes for 2 records, got 51"},
      {"one byte after the records", two + "x", "expected 52 bytes for 2 records, got 53"},
      {"count beyond the content", huge_count, "expected 85899345912 bytes for 4294967295 records, got 12"},
      {"infinite dy in the third record", delta_file_bytes(bad_third), "record 2 has a NaN or infinite offset"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_delta_bytes(c.bytes).error(), c.reason) << c.name;
}

TEST(DeltaFile, ReadsFromDiskWithPathInErrors) {
  testkit::TempFolder dir;
  const auto good = dir.write("d/good.tvld", delta_file_bytes(kThree));
  EXPECT_EQ(read_delta_file(good), kThree);

  const auto bad = dir.write("bad.tvld", "nope");
  auto damaged = read_delta_file(bad);
  ASSERT_FALSE(damaged.has_value());
  // The parser gives only a reason; reading from disk adds the path to it.
  EXPECT_EQ(damaged.error(), (ConfigError{ConfigError::DeltaFile{bad, "bad magic"}}));
  EXPECT_EQ(fmt_config_error(damaged.error()), "invalid delta file " + bad.string() + ": bad magic");

  auto missing = read_delta_file(dir.path() / "none.tvld");
  ASSERT_FALSE(missing.has_value());
  // A file that cannot be opened is an Io error, distinct from DeltaFile, which stands for content
  // that was read and refused.
  ASSERT_TRUE(std::holds_alternative<ConfigError::Io>(missing.error().kind));
  EXPECT_EQ(fmt_config_error(missing.error()),
            "io error reading " + (dir.path() / "none.tvld").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tvl::config
