/*
 * Compares a downloaded file with its manifest, first by size and then by SHA-256, and returns an
 * UpdateError at the first step that fails, so hashing starts only once the length agrees.
 */
#include "update/download_verify.h"

#include <fmt/format.h>

#include "core/base/file_sha256.h"
#include "core/base/text.h"

namespace tvl::update {

namespace {

std::string path_text(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

UpdateError file_error(const std::filesystem::path& path, std::string reason) {
  return UpdateError::other(fmt::format("{}: {}", path_text(path), reason));
}

}  // namespace

UpdateResult<std::string> file_sha256(const std::filesystem::path& path) {
  // The tvl:: qualifier selects the base library's hasher; an unqualified call would find this
  // function itself and recurse.
  auto digest = tvl::file_sha256(path);
  if (!digest) return std::unexpected(UpdateError::other(std::move(digest.error())));
  return std::move(*digest);
}

UpdateResult<void> verify_download(const std::filesystem::path& path, const Manifest& manifest) {
  std::error_code error;
  // The error_code overload reports a missing file through `error` instead of throwing.
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::unexpected(file_error(path, io_error_text(error)));
  if (size != manifest.size) {
    return std::unexpected(UpdateError::other(fmt::format("the download is {} bytes, not {}", size, manifest.size)));
  }
  auto digest = file_sha256(path);
  if (!digest) return std::unexpected(digest.error());
  const std::string& expected = manifest.sha256;
  // The length test must come first, because this std::equal form reads as many characters from
  // `expected` as the digest has.
  const bool same = digest->size() == expected.size() &&
                    std::equal(digest->begin(), digest->end(), expected.begin(),
                               [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
  if (!same) return std::unexpected(UpdateError::other("the download's SHA-256 does not match the manifest"));
  return {};
}

}  // namespace tvl::update
