/*
 * Checks SHA-256 digests of files against known lowercase hex values, and the errors for a path
 * that cannot be read.
 */
#include "core/base/file_sha256.h"

#include <gtest/gtest.h>

#include "testkit/lib/game_tree.h"

namespace tvl::file_sha256_test {

namespace fs = std::filesystem;

TEST(FileSha256, DigestsInPiecesAndNamesTheFileOnFailure) {
  testkit::GameTree tree(false);
  EXPECT_EQ(file_sha256(tree.write("abc.bin", "abc")),
            std::string("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_EQ(file_sha256(tree.write("empty.bin", "")),
            std::string("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  // more than one read piece of 262,144 bytes
  EXPECT_EQ(file_sha256(tree.write("million.bin", std::string(1'000'000, 'a'))),
            std::string("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"));
  const fs::path missing = tree.root() / "missing.bin";
  // The error begins with the path, so callers need not add it.
  EXPECT_EQ(file_sha256(missing), std::unexpected(missing.string() + ": No such file or directory (os error 2)"));
  EXPECT_EQ(file_sha256(tree.root()), std::unexpected(tree.root().string() + ": Is a directory (os error 21)"));
}

}  // namespace tvl::file_sha256_test
