// Bytes from the system's cryptographic random source, for secrets (the agent token) and for
// values that must not repeat (multipart boundaries).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tvl::platform {

// Fills `out` from OpenSSL's generator (seeded by the kernel), falling back to getrandom(2)
// should OpenSSL refuse. The error names the kernel's reason when both fail; `out` is then
// not to be used.
std::expected<void, std::string> fill_random_bytes(std::span<uint8_t> out);

}  // namespace tvl::platform
