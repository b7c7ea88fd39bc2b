#include "update/download_verify.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/base/text.h"

namespace tvl::update {

namespace {

constexpr size_t kReadBytes = 262'144;

std::string path_text(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

UpdateError file_error(const std::filesystem::path& path, std::string reason) {
  return UpdateError::other(fmt::format("{}: {}", path_text(path), reason));
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

UpdateResult<std::string> file_sha256(const std::filesystem::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(file_error(path, os_error_text(errno)));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(file_error(path, "SHA-256 is not available"));
  }
  std::vector<unsigned char> buffer(kReadBytes);
  while (true) {
    const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(file_error(path, os_error_text(errno)));
    }
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

UpdateResult<void> verify_download(const std::filesystem::path& path, const Manifest& manifest) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::unexpected(file_error(path, io_error_text(error)));
  if (size != manifest.size) {
    return std::unexpected(UpdateError::other(fmt::format("the download is {} bytes, not {}", size, manifest.size)));
  }
  auto digest = file_sha256(path);
  if (!digest) return std::unexpected(digest.error());
  const std::string& expected = manifest.sha256;
  const bool same = digest->size() == expected.size() &&
                    std::equal(digest->begin(), digest->end(), expected.begin(),
                               [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
  if (!same) return std::unexpected(UpdateError::other("the download's SHA-256 does not match the manifest"));
  return {};
}

}  // namespace tvl::update
