// The system random source: OpenSSL's DRBG first, the kernel's getrandom(2) second.
#include "platform/random.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>

#include <fmt/format.h>

#include "core/base/text.h"

namespace tvl::platform {

std::expected<void, std::string> fill_random_bytes(std::span<uint8_t> out) {
  if (out.empty()) return {};
  if (out.size() <= static_cast<size_t>(INT_MAX) && RAND_bytes(out.data(), static_cast<int>(out.size())) == 1)
    return {};
  // getrandom without flags blocks only until the kernel's pool is first initialised, and
  // returns at most 32 MiB per call; a signal may cut a call short.
  size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("the system random source failed: {}", os_error_text(errno)));
    }
    filled += static_cast<size_t>(got);
  }
  return {};
}

}  // namespace tvl::platform
