// Holding a downloaded file to the manifest's size and SHA-256.
#include "update/download_verify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "testkit/lib/temp_folder.h"

namespace tvl::update {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so each works in its own folder and file names
// cannot clash.
class VerifyDownload : public ::testing::Test {
 protected:
  // A failed write is recorded but does not stop the test; the path is returned either way.
  fs::path write(const std::string& name, std::string_view bytes) {
    const fs::path path = folder / name;
    EXPECT_TRUE(write_file_atomically(path, bytes, "tmp"));
    return path;
  }

  // Must stay declared before folder, which is initialised from it: members are built in
  // declaration order.
  const testkit::TempFolder temp;
  const fs::path folder = temp.path();
};

// SHA-256("abc") and SHA-256 of nothing (FIPS 180-4 examples).
constexpr std::string_view kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST_F(VerifyDownload, HashesFilesOfAnySizeInPieces) {
  EXPECT_EQ(file_sha256(write("abc.bin", "abc")), std::string(kAbcDigest));
  EXPECT_EQ(file_sha256(write("empty.bin", "")), std::string(kEmptyDigest));
  // One million "a" (FIPS 180-4 example), read in several pieces.
  EXPECT_EQ(file_sha256(write("million.bin", std::string(1'000'000, 'a'))),
            std::string("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"));
  const fs::path missing = folder / "missing.exe";
  EXPECT_EQ(file_sha256(missing),
            std::unexpected(UpdateError::other(missing.string() + ": No such file or directory (os error 2)")));
}

TEST_F(VerifyDownload, NeedsTheManifestsSizeAndDigest) {
  const fs::path setup = write("Setup.exe", "abc");
  Manifest manifest;
  manifest.size = 3;
  manifest.sha256 = std::string(kAbcDigest);
  EXPECT_TRUE(verify_download(setup, manifest));

  std::string upper(kAbcDigest);
  // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  manifest.sha256 = upper;
  EXPECT_TRUE(verify_download(setup, manifest)) << "digests compare without ASCII case";

  // The upper-case digest still fits, so the size alone is at fault here.
  manifest.size = 2;
  EXPECT_EQ(verify_download(setup, manifest), std::unexpected(UpdateError::other("the download is 3 bytes, not 2")));
  // With the size right again, the well-formed digest of an empty file is the only fault.
  manifest.size = 3;
  manifest.sha256 = std::string(kEmptyDigest);
  EXPECT_EQ(verify_download(setup, manifest),
            std::unexpected(UpdateError::other("the download's SHA-256 does not match the manifest")));
  const fs::path missing = folder / "gone.exe";
  // The manifest still holds the wrong digest, yet the error must name the missing file and not a
  // mismatch.
  EXPECT_EQ(verify_download(missing, manifest),
            std::unexpected(UpdateError::other(missing.string() + ": No such file or directory (os error 2)")));
}

}  // namespace
}  // namespace tvl::update
