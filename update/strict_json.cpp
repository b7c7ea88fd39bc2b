// The strict cursor. Values are skipped with an explicit stack of open brackets, so a deeply
// nested unknown value costs no recursion.
#include "update/strict_json.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/base/text.h"

namespace tvl::update {

namespace {

bool is_json_digit(char c) { return c >= '0' && c <= '9'; }

// The lead byte marks the sequence length and each following byte carries six bits: U+00E9 becomes
// C3 A9. Surrogates must not be passed in; read_string joins or refuses them first.
void append_utf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

void JsonCursor::skip_whitespace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

std::optional<char> JsonCursor::peek() const {
  if (pos_ >= text_.size()) return std::nullopt;
  return text_[pos_];
}

std::string JsonCursor::fault(std::string_view message) const {
  const size_t end = std::min(pos_, text_.size());
  const std::string_view read = text_.substr(0, end);
  const size_t line = 1 + static_cast<size_t>(std::count(read.begin(), read.end(), '\n'));
  const size_t line_start = read.rfind('\n') == std::string_view::npos ? 0 : read.rfind('\n') + 1;
  return fmt::format("{} at line {} column {}", message, line, end - line_start);
}

// Steps over the offending byte so that the column points at it and not at the byte before; at the
// end of the text nothing moves. The cursor is then past the error, so callers return and do not
// parse on.
std::string JsonCursor::fault_at_next(std::string_view message) {
  if (pos_ < text_.size()) ++pos_;
  return fault(message);
}

// Expects the cursor just past the `u` and takes the digits highest first: 00e9 gives 233.
std::expected<uint32_t, std::string> JsonCursor::read_hex4() {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const auto c = peek();
    if (!c) return std::unexpected(fault("EOF while parsing a string"));
    const int digit = hex_digit_value(*c);
    if (digit < 0) return std::unexpected(fault_at_next("invalid escape"));
    ++pos_;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

std::expected<std::string, std::string> JsonCursor::read_string() {
  ++pos_;  // the opening quote
  std::string out;
  while (true) {
    // Copy the run up to the next quote, backslash or control character at once.
    const size_t run_start = pos_;
    while (pos_ < text_.size()) {
      // Bytes of multi-byte UTF-8 sequences are 0x80 and above; as a signed char they would be
      // negative and pass for control characters below 0x20.
      const auto byte = static_cast<unsigned char>(text_[pos_]);
      if (byte == '"' || byte == '\\' || byte < 0x20) break;
      ++pos_;
    }
    out.append(text_.substr(run_start, pos_ - run_start));
    const auto c = peek();
    if (!c) return std::unexpected(fault("EOF while parsing a string"));
    if (*c == '"') {
      ++pos_;
      break;
    }
    // The end of the text and the quote are handled above, so anything but a backslash here is a
    // control character.
    if (*c != '\\') return std::unexpected(fault_at_next("control character (\\u0000-\\u001F) found while parsing a string"));
    ++pos_;
    const auto escape = peek();
    if (!escape) return std::unexpected(fault("EOF while parsing a string"));
    ++pos_;
    switch (*escape) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto unit = read_hex4();
        if (!unit) return std::unexpected(unit.error());
        uint32_t code_point = *unit;
        // A low surrogate is valid only after a high one, and the branch below consumes such a
        // pair together.
        if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
          return std::unexpected(fault("lone trailing surrogate in hex escape"));
        }
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u") return std::unexpected(fault("lone leading surrogate in hex escape"));
          pos_ += 2;
          auto low = read_hex4();
          if (!low) return std::unexpected(low.error());
          if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(fault("lone leading surrogate in hex escape"));
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, code_point);
        break;
      }
      default: return std::unexpected(fault("invalid escape"));
    }
  }
  // Escapes always yield whole sequences, so checking the result checks the raw bytes too.
  if (!is_valid_utf8(out)) return std::unexpected(fault("invalid unicode code point"));
  return out;
}

// Returns the number's own characters without converting them. It stops at the first character
// that cannot continue the number, so `12x` yields 12 and leaves the x for the caller to refuse.
std::expected<std::string_view, std::string> JsonCursor::read_number() {
  const size_t start = pos_;
  if (peek() == '-') ++pos_;
  const auto first = peek();
  if (!first) return std::unexpected(fault("EOF while parsing a value"));
  if (*first == '0') {
    ++pos_;
    // JSON allows no leading zeros: `0` and `0.5` pass, while `01` fails at the 1.
    if (const auto next = peek(); next && is_json_digit(*next)) return std::unexpected(fault_at_next("invalid number"));
  } else if (is_json_digit(*first)) {
    while (peek() && is_json_digit(*peek())) ++pos_;
  } else {
    return std::unexpected(fault_at_next("invalid number"));
  }
  if (peek() == '.') {
    ++pos_;
    if (!peek() || !is_json_digit(*peek())) return std::unexpected(fault_at_next("invalid number"));
    while (peek() && is_json_digit(*peek())) ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (!peek() || !is_json_digit(*peek())) return std::unexpected(fault_at_next("invalid number"));
    while (peek() && is_json_digit(*peek())) ++pos_;
  }
  return text_.substr(start, pos_ - start);
}

// The three words start with different letters, so at most one is tried. What follows the word is
// not looked at: `nulls` yields null and leaves the s to the caller.
std::expected<std::string_view, std::string> JsonCursor::read_literal() {
  for (std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
    if (peek() != word.front()) continue;
    for (char expected : word) {
      const auto c = peek();
      if (!c) return std::unexpected(fault("EOF while parsing a value"));
      if (*c != expected) return std::unexpected(fault_at_next("expected ident"));
      ++pos_;
    }
    return word;
  }
  return std::unexpected(fault_at_next("expected value"));
}

// A minus sign is no digit, so `-5` goes to describe_value and is reported as "invalid type:
// integer `-5`". `1.0` and `1e3` are refused for their form although their values are whole.
std::expected<uint64_t, std::string> JsonCursor::read_u64(std::string_view expected) {
  const auto c = peek();
  if (!c) return std::unexpected(fault("EOF while parsing a value"));
  if (!is_json_digit(*c)) {
    auto described = describe_value();
    if (!described) return std::unexpected(described.error());
    return std::unexpected(fault(fmt::format("invalid type: {}, expected {}", *described, expected)));
  }
  auto number = read_number();
  if (!number) return std::unexpected(number.error());
  if (number->find_first_of(".eE") != std::string_view::npos) {
    return std::unexpected(fault(fmt::format("invalid type: floating point `{}`, expected {}", *number, expected)));
  }
  uint64_t value = 0;
  for (char digit : *number) {
    const auto d = static_cast<uint64_t>(digit - '0');
    // Tested before the multiplication, so value * 10 + d cannot wrap. After 1844674407370955161 a
    // final 5 reaches UINT64_MAX exactly, while a final 6 is refused.
    if (value > (UINT64_MAX - d) / 10) return std::unexpected(fault("number out of range"));
    value = value * 10 + d;
  }
  return value;
}

// Strings, numbers and literals are consumed, and a syntax error inside one is returned in place
// of the description. At an opening bracket the cursor stays put, so this cannot serve to skip a
// value.
std::expected<std::string, std::string> JsonCursor::describe_value() {
  const auto c = peek();
  if (!c) return std::unexpected(fault("EOF while parsing a value"));
  if (*c == '{') return std::string("map");
  if (*c == '[') return std::string("sequence");
  if (*c == '"') {
    auto text = read_string();
    if (!text) return std::unexpected(text.error());
    return fmt::format("string \"{}\"", *text);
  }
  if (*c == '-' || is_json_digit(*c)) {
    auto number = read_number();
    if (!number) return std::unexpected(number.error());
    const bool fractional = number->find_first_of(".eE") != std::string_view::npos;
    return fmt::format("{} `{}`", fractional ? "floating point" : "integer", *number);
  }
  auto literal = read_literal();
  if (!literal) return std::unexpected(literal.error());
  if (*literal == "null") return std::string("null");
  return fmt::format("boolean `{}`", *literal);
}

// Consumes a key and its colon, leaving the cursor in front of the value. Callers skip white space
// first; the key's text is dropped, but its escapes and UTF-8 are still checked.
std::expected<void, std::string> JsonCursor::skip_key() {
  if (peek() != '"') {
    if (!peek()) return std::unexpected(fault("EOF while parsing an object"));
    return std::unexpected(fault_at_next("key must be a string"));
  }
  if (auto key = read_string(); !key) return std::unexpected(key.error());
  skip_whitespace();
  if (peek() != ':') {
    if (!peek()) return std::unexpected(fault("EOF while parsing an object"));
    return std::unexpected(fault_at_next("expected `:`"));
  }
  ++pos_;
  return {};
}

// Alternates between reading a value (want_value) and handling what follows a finished one. For
// {"a":[1]} the stack holds `}`, then `}` and `]`; each closing bracket pops one entry, and the
// loop returns once the stack is empty.
std::expected<void, std::string> JsonCursor::skip_value() {
  std::vector<char> open;  // the closing bracket of every open object or array
  bool want_value = true;
  while (true) {
    if (want_value) {
      skip_whitespace();
      const auto c = peek();
      if (!c) return std::unexpected(fault("EOF while parsing a value"));
      if (*c == '{' || *c == '[') {
        ++pos_;
        open.push_back(*c == '{' ? '}' : ']');
        skip_whitespace();
        // An empty object or array is already a finished value, so the next round goes straight to
        // what follows it.
        if (peek() == open.back()) {
          ++pos_;
          open.pop_back();
          want_value = false;
        } else if (open.back() == '}') {
          if (auto key = skip_key(); !key) return key;
        }
        continue;
      }
      if (*c == '"') {
        if (auto text = read_string(); !text) return std::unexpected(text.error());
      } else if (*c == '-' || is_json_digit(*c)) {
        if (auto number = read_number(); !number) return std::unexpected(number.error());
      } else {
        if (auto literal = read_literal(); !literal) return std::unexpected(literal.error());
      }
      want_value = false;
    }
    // Nothing is open when the value was a scalar or when its outermost bracket has just closed.
    if (open.empty()) return {};
    skip_whitespace();
    const auto c = peek();
    const bool in_object = open.back() == '}';
    if (!c) return std::unexpected(fault(in_object ? "EOF while parsing an object" : "EOF while parsing a list"));
    if (*c == open.back()) {
      ++pos_;
      open.pop_back();
      continue;
    }
    if (*c != ',') return std::unexpected(fault_at_next(in_object ? "expected `,` or `}`" : "expected `,` or `]`"));
    ++pos_;
    skip_whitespace();
    // Caught here so that the message names the comma; otherwise the closing bracket would be
    // reported as a bad key or value.
    if (peek() == open.back()) return std::unexpected(fault_at_next("trailing comma"));
    if (in_object) {
      if (auto key = skip_key(); !key) return key;
    }
    want_value = true;
  }
}

}  // namespace tvl::update
