// Text helpers shared by every layer: lossy UTF-8 decoding, full Unicode and ASCII-only
// lower-casing, ASCII-only upper-casing, White_Space and blank trimming, and the operating
// system's error texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace tvl {

// Decodes bytes as UTF-8; every maximal ill-formed subsequence becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Full Unicode lower-case mapping (İ becomes i + U+0307, a final Σ becomes ς).
// ASCII text takes a fast path; invalid UTF-8 is decoded lossily first.
std::string to_lower(std::string_view text);

// True for code points with the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// The text without leading and trailing White_Space code points (input must be UTF-8).
std::string_view trim_white_space(std::string_view text);

// A double-quoted string literal in the style shared by TOML basic strings and JSON: `"` and
// `\` escaped, \b \t \n \f \r, other control characters as \uXXXX; every other byte as it
// stands. TOML style also escapes U+007F (TOML refuses it raw) and writes upper-case hex;
// JSON style writes lower-case hex.
enum class QuoteStyle { Toml, Json };
std::string quote_escaped(std::string_view text, QuoteStyle style);

// ASCII-only case folding, for protocol words, header names, extensions and log levels that
// are compared without regard to letter case; other bytes stay as they are.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
bool ascii_iequal(std::string_view a, std::string_view b);

// ASCII-only upper case, for labels shown in capitals, key names and device names; only 'a'
// to 'z' change, every other byte (UTF-8 included) stays as it is.
char ascii_upper(char c);
std::string ascii_upper(std::string_view text);

// The text without leading and trailing spaces and tabs.
std::string_view trim_blanks(std::string_view text);

// An OS error as "Permission denied (os error 13)".
std::string os_error_text(int error_number);

// The display text of an I/O error: "No such file or directory (os error 2)"; an error of
// another category gives its own message.
std::string io_error_text(std::error_code error);

// `text` with every occurrence of `search` (exact bytes, left to right, never overlapping, a
// replacement never searched again) replaced; an empty search changes nothing.
std::string replace_all(std::string_view text, std::string_view search, std::string_view replacement);

// The value 0-15 of a hex digit in either case ('7' -> 7, 'b' and 'B' -> 11); -1 for any other byte.
int hex_digit_value(char c);

// Appends each byte to `out` as exactly two lower-case hex digits, high digit first
// (0x0A -> "0a").
void append_hex_bytes(std::span<const uint8_t> bytes, std::string& out);

}  // namespace tvl
