// A strict RFC 8259 JSON cursor for documents whose reading must refuse what a lenient library
// accepts (duplicate keys, a byte-order mark, leading zeros, lone surrogates) and must report
// faults in fixed words. It reads tokens in one pass straight into the caller's record; skipped
// values are checked but never stored, and nesting is tracked without recursion.
//
// Faults are message texts ending in " at line {} column {}": the line counts from 1, the
// column counts the bytes read on that line (so it points at the offending byte).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::update {

class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : text_(text) {}

  // Skips space, tab, line feed and carriage return (nothing else counts as white space).
  void skip_whitespace();
  // The next byte, nothing at the end of the text. Skips nothing.
  std::optional<char> peek() const;
  // Consumes one byte.
  void advance() { ++pos_; }
  // True when the whole text has been read.
  bool at_end() const { return pos_ >= text_.size(); }

  // `message` followed by " at line {} column {}" for the current position.
  std::string fault(std::string_view message) const;
  // Consumes one byte and returns fault(message): the column then names that byte.
  std::string fault_at_next(std::string_view message);

  // Reads a string at its opening quote: escapes decoded, no raw control characters, no lone
  // surrogates, valid UTF-8.
  std::expected<std::string, std::string> read_string();
  // Reads a non-negative integer written with digits only, within 64 bits; other values are
  // type faults naming `expected` ("u64").
  std::expected<uint64_t, std::string> read_u64(std::string_view expected);
  // Reads and checks one whole value of any type without storing it.
  std::expected<void, std::string> skip_value();
  // Consumes a scalar value and describes it for a type fault ("string \"x\"", "integer `5`",
  // "floating point `1.5`", "boolean `true`", "null"); an object or array is described ("map",
  // "sequence") without being consumed.
  std::expected<std::string, std::string> describe_value();

 private:
  // Consumes a number by the RFC 8259 grammar; its text.
  std::expected<std::string_view, std::string> read_number();
  // Consumes "true", "false" or "null".
  std::expected<std::string_view, std::string> read_literal();
  // Inside skip_value: consumes an object key at its opening quote and the ':' after it.
  std::expected<void, std::string> skip_key();
  // Reads four hexadecimal digits of a \u escape.
  std::expected<uint32_t, std::string> read_hex4();

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace tvl::update
