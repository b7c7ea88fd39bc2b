/*
 * Measures, clears and describes a cache folder, checked against a real tree inside a temporary
 * folder. The two filesystem tests each build their own tree, so what one deletes cannot change
 * the sizes the other expects. Links matter most here: sizes must not include what lies behind
 * them, and clearing must remove the link and leave its target.
 */
#include "app/kit/settings/cache_folder.h"

#include <gtest/gtest.h>

#include "tests/app/project/toml_file_support.h"

namespace tvl::app::settings::cache_folder_test {
namespace {

namespace fs = std::filesystem;
using testkit::TempFolder;
using testing::write_text;

// A cache with files, nested folders, the two kept folders, a link to an outside tree, a link
// to an outside file and a link cycle; beside it the outside tree the links point at.
struct CacheTree {
  // The file sizes are chosen so that a wrong sum shows which file was counted or missed: 357 is
  // 100 + 200 + 50 + 7, and 1357 would mean the 1000 bytes below imported/ had slipped in.
  CacheTree() {
    fs::create_directories(cache / "depot" / "base" / "characters");
    fs::create_directories(cache / "imported" / "body_one");
    fs::create_directories(cache / "imported_garments" / "coats");
    fs::create_directories(cache / "scans" / "loop_home");
    fs::create_directories(outside / "tree");
    write_text(cache / "index.bin", std::string(100, 'a'));
    write_text(cache / "depot" / "base" / "characters" / "body.glb", std::string(200, 'b'));
    write_text(cache / "imported" / "body_one" / "body.glb", std::string(1000, 'c'));
    write_text(cache / "imported_garments" / "coats" / "coat.glb", std::string(50, 'd'));
    write_text(cache / "scans" / "loop_home" / "scan.json", std::string(7, 'e'));
    write_text(outside / "tree" / "big.bin", std::string(5000, 'f'));
    fs::create_directory_symlink(outside / "tree", cache / "outside_link");
    fs::create_symlink(outside / "tree" / "big.bin", cache / "file_link");
    // a link back to its own parent: following it would recurse without end
    fs::create_directory_symlink(cache / "scans", cache / "scans" / "loop_home" / "back");
  }

  // Must stay the first member: members are initialised in the order they are declared, and the
  // two paths below are built from it.
  TempFolder base;
  fs::path cache = base / "cache";
  fs::path outside = base / "outside";
};

TEST(CacheFolder, SizesCountFilesAndRealFoldersAndNoLink) {
  CacheTree tree;
  struct Case {
    const char* name;
    fs::path path;
    uint64_t size;
  };
  const Case cases[] = {
      {"a file", tree.cache / "index.bin", 100},
      {"nested folders", tree.cache / "depot", 200},
      {"a folder holding a link cycle", tree.cache / "scans", 7},
      {"a link to an outside folder", tree.cache / "outside_link", 0},
      {"a link to an outside file", tree.cache / "file_link", 0},
      {"a missing entry", tree.cache / "missing", 0},
      {"the whole cache", tree.cache, 100 + 200 + 1000 + 50 + 7},
  };
  for (const Case& c : cases) EXPECT_EQ(path_size(c.path), c.size) << c.name;
  // The same folder gives two totals: path_size counts 1357 bytes, cache_folder_size 357.
  EXPECT_EQ(cache_folder_size(tree.cache), 200u + 100 + 50 + 7) << "imported/ is left out, imported_garments/ counted";
  EXPECT_EQ(cache_folder_size(tree.base / "nowhere"), 0u);
}

TEST(CacheFolder, ClearingKeepsTheImportsAndRemovesLinksAsLinks) {
  CacheTree tree;
  // 307 is less than the 357 cache_folder_size reports, because the 50 bytes of garments are
  // counted as cache but kept when it is cleared.
  EXPECT_EQ(delete_cache_entries(tree.cache), 100u + 200 + 7) << "the freed total counts no link";
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(tree.cache)) left.push_back(entry.path().filename());
  // A directory iterator returns entries in no fixed order, so the names are sorted before they
  // are compared.
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"imported", "imported_garments"}));
  EXPECT_EQ(fs::file_size(tree.outside / "tree" / "big.bin"), 5000u) << "the outside tree stays untouched";
  EXPECT_EQ(cache_folder_size(tree.cache), 50u);
  EXPECT_EQ(delete_cache_entries(tree.base / "nowhere"), 0u);
}

TEST(CacheFolder, SizeTextIsDecimalMegabytesWithOneDecimal) {
  struct Case {
    std::optional<uint64_t> bytes;
    const char* text;
  };
  // No size yet gives an ellipsis, while a known size of zero gives 0.0 MB. The last case tells
  // the units apart: 12'345'678'901 bytes are 12345.7 when divided by 1'000'000 but would be
  // 11773.8 when divided by 1'048'576.
  const Case cases[] = {
      {std::nullopt, "\u2026"},   {0, "0.0 MB"},         {1'234'567, "1.2 MB"},
      {999'999, "1.0 MB"},        {1'048'576, "1.0 MB"}, {12'345'678'901, "12345.7 MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(cache_size_text(c.bytes), c.text);
}

}  // namespace
}  // namespace tvl::app::settings::cache_folder_test
