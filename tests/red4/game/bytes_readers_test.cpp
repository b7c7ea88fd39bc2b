// The readers over bytes behind the file readers (what the fuzz targets call): the same results
// and error texts as reading the file.
#include <gtest/gtest.h>

#include "red4/game/archive.h"
#include "red4/game/installed_mods.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/rdar_writer.h"

namespace tvl::red4::bytes_readers {
namespace {

namespace fs = std::filesystem;

// The span only views `text`, so the string has to outlive it.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(BytesReaders, ArchiveIndexOfBytesIsTheFileReader) {
  testkit::GameTree tree{false};
  std::string huge_count = testkit::build_rdar({testkit::rdar_file("base\\a.mesh")});
  // Offset 16 of the header is the 32-bit size of the index block, here just under 4 GiB.
  testkit::put_le32(huge_count, 16, 0xffffffff);  // an index block past the end
  const std::string cases[] = {
      testkit::build_rdar({testkit::rdar_file("base\\a.mesh", "aaaa"), testkit::rdar_file("base\\b.xbm", "b")}),
      testkit::build_rdar({}),
      "RDAR",
      std::string(40, 'x'),
      huge_count,
  };
  int n = 0;
  for (const std::string& bytes : cases) {
    const fs::path path = tree.write("case" + std::to_string(++n) + ".archive", bytes);
    const auto from_file = read_archive_index(path);
    // The error texts name the file, so the bytes reader is given the same path; the comparison
    // below needs that to match.
    const auto from_bytes = read_archive_index_bytes(bytes_of(bytes), path);
    // Has to be an ASSERT: the branches below look at from_file alone and then use the value or
    // the error of both.
    ASSERT_EQ(from_file.has_value(), from_bytes.has_value()) << n;
    if (from_file) {
      EXPECT_TRUE(std::ranges::equal(from_file->hashes(), from_bytes->hashes())) << n;
    } else {
      EXPECT_EQ(from_file.error().display(), from_bytes.error().display()) << n;
    }
  }
}

TEST(BytesReaders, RedmodNameOfBytesIsTheFolderReader) {
  testkit::GameTree tree{false};
  const std::string cases[] = {R"({"name": "  Body Pack  "})", R"({"name": ""})", R"({"name": 3})", "[]",
                               "\xEF\xBB\xBF{\"name\": \"x\"}", "{\"name\": \"\xff\"}", "not json"};
  int n = 0;
  for (const std::string& text : cases) {
    // The folder reader looks for info.json itself, so the written file's path is cut back to its
    // folder. The counter gives each case a folder of its own.
    const fs::path folder = tree.write("mod" + std::to_string(++n) + "/info.json", text).parent_path();
    EXPECT_EQ(redmod_display_name_text(text), redmod_display_name(folder)) << text;
  }
  // The loop shows only that the two readers agree; this fixes an actual result, with the outer
  // blanks trimmed and the inner one kept.
  EXPECT_EQ(redmod_display_name_text(R"({"name": "  Body Pack  "})"), "Body Pack");
}

}  // namespace
}  // namespace tvl::red4::bytes_readers
