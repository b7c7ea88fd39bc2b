// Base64 encoding and strict decoding with a 256-entry symbol table.
#include "core/base/base64.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace tvl {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies outside the values 0 to 63 that symbols map to, so it cannot be mistaken for one.
constexpr std::uint8_t kNotASymbol = 0xFF;
constexpr char kPad = '=';

// The inverse of kAlphabet, built at compile time. '=' keeps kNotASymbol too, which is why the
// decoder tests for kPad separately.
constexpr std::array<std::uint8_t, 256> kSymbolValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotASymbol);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return values;
}();

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
std::uint32_t symbol_value(char c) { return kSymbolValues[static_cast<unsigned char>(c)]; }

// The symbol is shown as its byte value, so a stray '=' reads "Invalid symbol 61".
std::string invalid_symbol(char c, std::size_t offset) {
  return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(c), offset);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes become 24 bits, cut into four 6-bit indexes: 77, 97, 110 give 19, 22, 5, 46, so
    // "TWFu".
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing bytes count as zero bits: the single byte 77 gives indexes 19 and 16, so "TQ==".
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += "==";
  } else if (rest == 2) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kPad;
  }
  return text;
}

// All checks come before the first byte is decoded, so the loops below can use symbol values
// untested. Empty text passes them and gives an empty vector.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  // every byte must be a symbol or padding, and padding only ends the text
  const std::size_t padding_start = std::min(text.find(kPad), text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != kPad && symbol_value(text[i]) == kNotASymbol) return std::unexpected(invalid_symbol(text[i], i));
  // The error names the first '=', not the symbol after it: "TQ=A" reports offset 2.
  for (std::size_t i = padding_start; i < text.size(); ++i)
    if (text[i] != kPad) return std::unexpected(invalid_symbol(kPad, padding_start));

  // a lone symbol in the last group carries less than one byte
  const std::size_t symbols = padding_start;
  const std::size_t tail = symbols % 4;
  if (tail == 1) return std::unexpected(fmt::format("Invalid input length: {}", symbols));
  // The outer % 4 makes a full last group need no padding. Padding is required otherwise, so "TQ"
  // alone is refused.
  if (text.size() - symbols != (4 - tail) % 4) return std::unexpected(std::string("Invalid padding"));

  // bits of the last symbol beyond the data must be zero (4 of them after 2 symbols, 2 after 3)
  if (tail != 0) {
    const char last = text[symbols - 1];
    // "TR==" fails here (17 & 0x0F is 1); without this check it would decode to the same byte as
    // "TQ==".
    const std::uint32_t unused_mask = tail == 2 ? 0x0F : 0x03;
    if ((symbol_value(last) & unused_mask) != 0)
      return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(last), symbols - 1));
  }

  std::vector<std::uint8_t> bytes;
  // The exact size: "TWE=" has three symbols, so 0 + 2 bytes.
  bytes.reserve(symbols / 4 * 3 + (tail == 0 ? 0 : tail - 1));
  std::size_t i = 0;
  for (; i + 4 <= symbols; i += 4) {
    const std::uint32_t group = (symbol_value(text[i]) << 18) | (symbol_value(text[i + 1]) << 12) |
                                (symbol_value(text[i + 2]) << 6) | symbol_value(text[i + 3]);
    bytes.push_back(static_cast<std::uint8_t>(group >> 16));
    bytes.push_back(static_cast<std::uint8_t>(group >> 8));
    bytes.push_back(static_cast<std::uint8_t>(group));
  }
  if (tail >= 2) {
    // The tail is 2 or 3 here, since 1 was refused above: 12 bits hold one byte, 18 bits hold two.
    std::uint32_t group = (symbol_value(text[i]) << 18) | (symbol_value(text[i + 1]) << 12);
    if (tail == 3) group |= symbol_value(text[i + 2]) << 6;
    bytes.push_back(static_cast<std::uint8_t>(group >> 16));
    if (tail == 3) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
  }
  return bytes;
}

}  // namespace tvl
