// SHA-256 of a file through OpenSSL's digest interface, one fixed buffer reused for every piece.
#include "core/base/file_sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/base/text.h"

namespace tvl {

namespace {

// Opens the file, feeds each piece that read returns into one digest context, and turns the
// finished digest into hex text. The descriptor and the context sit in owning objects, so every
// return path releases them, and a failed open or read comes back as text that starts with the
// path.
constexpr size_t kReadBytes = 262'144;

std::string file_error(const std::filesystem::path& path, std::string_view reason) {
  return fmt::format("{}: {}", decode_utf8_lossy(path.native()), reason);
}

struct Fd {
  int fd;
  // A failed open leaves -1 here, which must not reach close.
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path) {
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
      // A signal that interrupts the read before any byte arrives leaves the file offset unmoved,
      // so the same read is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(file_error(path, os_error_text(errno)));
    }
    if (got == 0) break;
    // A read may fill only part of the buffer; the bytes past `got` can be left over from an
    // earlier piece.
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string hex;
  append_hex_bytes(std::span<const uint8_t>(digest, length), hex);
  return hex;
}

}  // namespace tvl
