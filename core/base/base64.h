// Base64 with the standard alphabet (A-Z, a-z, 0-9, "+", "/") and "=" padding. Decoding is
// strict: padding must be canonical and the bits a last symbol carries beyond the data must be
// zero, so every byte string has exactly one accepted text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvl {

// The padded Base64 text of `bytes`.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The bytes of a padded Base64 text, or the decoder's reason: "Invalid symbol {}, offset {}."
// (a byte outside the alphabet, or a "=" followed by symbols; the byte value in decimal),
// "Invalid input length: {}" (symbols before the padding), "Invalid padding" (missing or
// excess "="), "Invalid last symbol {}, offset {}." (non-zero trailing bits).
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace tvl
