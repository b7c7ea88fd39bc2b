/*
 * Measures a small tree on disk that mixes files, nested folders, links and a pipe, and checks
 * which of them add to the byte count.
 */
#include "platform/folder_size.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "testkit/lib/game_tree.h"

namespace tvl::platform::folder_size_test {
namespace {

namespace fs = std::filesystem;

TEST(BytesBelow, FilesAndRealFoldersCountLinksAndOtherEntriesDoNot) {
  const testkit::GameTree tree(false);
  tree.write("top/a.bin", std::string(10, 'a'));
  tree.write("top/one/two/three/b.bin", std::string(20, 'b'));
  // Far larger than the 30 bytes inside top, so following a link out of it would show in the sum.
  tree.write("outside/big.bin", std::string(1000, 'c'));
  tree.link(tree.root() / "outside", tree.root() / "top" / "one" / "outside_link");
  tree.link(tree.root() / "outside" / "big.bin", tree.root() / "top" / "file_link");
  // A walk that followed this link would come back to top and go round again.
  tree.link(tree.root() / "top", tree.root() / "top" / "one" / "two" / "cycle");
  tree.link(tree.root() / "gone", tree.root() / "top" / "dangling");
  ASSERT_EQ(::mkfifo((tree.root() / "top" / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    fs::path path;
    uint64_t bytes;
  };
  // A link given as the path itself counts nothing too, and a missing path is 0 rather than an
  // error.
  const Case cases[] = {
      {"a file", tree.root() / "top" / "a.bin", 10},
      {"a tree with a link cycle, links and a pipe", tree.root() / "top", 30},
      {"a link to a folder", tree.root() / "top" / "one" / "outside_link", 0},
      {"a link to a file", tree.root() / "top" / "file_link", 0},
      {"a pipe", tree.root() / "top" / "pipe", 0},
      {"nothing there", tree.root() / "missing", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(bytes_below(c.path), c.bytes) << c.name;
}

}  // namespace
}  // namespace tvl::platform::folder_size_test
