/*
 * Checks two path predicates against a temporary tree of real files, folders and links. One asks
 * whether a path leads to a regular file, the other whether a directory entry is there at all. A
 * single table runs both on the same path, so the rows where they differ show how links are
 * treated.
 */
#include "core/base/path_checks.h"

#include <gtest/gtest.h>

#include "testkit/lib/game_tree.h"

namespace tvl {
namespace {

namespace fs = std::filesystem;

TEST(PathChecks, IsFileFollowsLinksAndEntryExistsDoesNot) {
  testkit::GameTree tree(false);
  const fs::path file = tree.write("file.txt", "x");
  const fs::path folder = tree.folder("folder");
  const fs::path file_link = tree.link(file, tree.root() / "file-link");
  const fs::path folder_link = tree.link(folder, tree.root() / "folder-link");
  // Nothing creates "gone", so following this link fails while the link itself is still an entry.
  const fs::path dangling = tree.link(tree.root() / "gone", tree.root() / "dangling");

  struct Case {
    const char* what;
    fs::path path;
    bool is_file;
    bool entry_exists;
  };
  const Case cases[] = {
      {"a regular file", file, true, true},
      {"a folder", folder, false, true},
      {"a link to a file", file_link, true, true},
      {"a link to a folder", folder_link, false, true},
      {"a dangling link", dangling, false, true},
      {"nothing", tree.root() / "missing", false, false},
      {"below a file", file / "inside", false, false},
      {"the empty path", fs::path(), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_file(c.path), c.is_file) << c.what;
    EXPECT_EQ(entry_exists(c.path), c.entry_exists) << c.what;
  }
}

}  // namespace
}  // namespace tvl
