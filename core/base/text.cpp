// Text helpers: UTF-8 per the Unicode "maximal subpart" replacement practice, ICU for
// case mapping and character properties.
#include "core/base/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstring>
#include <vector>

namespace tvl {

namespace {

// The UTF-8 bytes of U+FFFD. One bad byte becomes three here, so the output of decode_utf8_lossy
// can outgrow the input size it reserves.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the length of the
// maximal ill-formed subpart to replace.
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad) {
  // Plain char may be signed, and a byte such as 0xE2 would then compare as negative, so the range
  // tests work on unsigned values.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // A byte that cannot start a sequence still counts as one, so a caller that skips `bad` bytes
  // moves forward every time.
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII. Some lead bytes
  // also narrow the range of the second byte: E0 and F0 to shut out overlong forms, ED to shut out
  // the surrogates U+D800 to U+DFFF, F4 to stay within U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // `bad` grows with each accepted byte. E2 82 41 fails at 41 with `bad` 2, so decode_utf8_lossy
  // writes one U+FFFD and then keeps the 'A'. E0 80 fails at 80 with `bad` 1, and the 80 is then
  // replaced on its own.
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char t = b(i + k);
    const unsigned char first_lo = k == 1 ? lo : 0x80, first_hi = k == 1 ? hi : 0xBF;
    if (t < first_lo || t > first_hi) return 0;
    bad = k + 1;
  }
  return need + 1;
}

// Checks nothing itself: `len` must be the non-zero result of utf8_sequence at the same `i`, since
// any length outside 1 to 3 reads four bytes. E2 80 83 gives 0x2000 | 0 | 3 = U+2003.
char32_t decode_at(std::string_view s, size_t i, size_t len) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  switch (len) {
    case 1: return b(i);
    case 2: return ((b(i) & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
    case 3: return ((b(i) & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
    default:
      return ((b(i) & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) |
             (b(i + 3) & 0x3Fu);
  }
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    const size_t len = utf8_sequence(bytes, i, bad);
    if (len == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Uses the same scanner as decode_utf8_lossy, so it returns true exactly when that function would
// replace nothing. Empty input is valid.
bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    const size_t len = utf8_sequence(bytes, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  const std::string valid = decode_utf8_lossy(text);
  // UTF-8 -> UTF-16 -> lower -> UTF-8; the root locale gives the language-neutral mapping.
  UErrorCode status = U_ZERO_ERROR;
  int32_t wide_len = 0;
  // This first call only measures: with no buffer it sets wide_len and reports an overflow. ICU
  // functions return at once when handed a failed status, so the status is reset before the real
  // call.
  u_strFromUTF8(nullptr, 0, &wide_len, valid.data(), static_cast<int32_t>(valid.size()), &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> wide(static_cast<size_t>(wide_len) + 1);
  u_strFromUTF8(wide.data(), wide_len + 1, &wide_len, valid.data(),
                static_cast<int32_t>(valid.size()), &status);
  // When ICU fails, the caller gets the repaired text with its case unchanged, not an error.
  if (U_FAILURE(status)) return valid;
  // Lower-casing can lengthen text (İ turns into two units), so the buffer starts with room to
  // spare; should it still be too small, lower_len holds the needed size for the second try.
  std::vector<UChar> lower(static_cast<size_t>(wide_len) * 3 + 4);
  status = U_ZERO_ERROR;
  int32_t lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(),
                                   wide_len, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lower.resize(static_cast<size_t>(lower_len) + 1);
    status = U_ZERO_ERROR;
    lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(),
                             wide_len, "", &status);
  }
  if (U_FAILURE(status)) return valid;
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &out_len, lower.data(), lower_len, &status);
  std::string out(static_cast<size_t>(out_len), '\0');
  status = U_ZERO_ERROR;
  // The buffer has no room for a terminating NUL. ICU reports that as a warning, which U_FAILURE
  // does not count, and std::string keeps its own terminator.
  u_strToUTF8(out.data(), out_len, &out_len, lower.data(), lower_len, &status);
  return U_FAILURE(status) ? valid : out;
}

bool is_white_space(char32_t code_point) {
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE);
}

// The result is a view into `text`, so it lives only as long as the caller's bytes. If everything
// is white space, the first loop reaches the end, the second does not run and the view is empty.
std::string_view trim_white_space(std::string_view text) {
  // Walk code points from the front, then from the back.
  size_t begin = 0;
  while (begin < text.size()) {
    size_t bad = 0;
    const size_t len = utf8_sequence(text, begin, bad);
    if (len == 0 || !is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back over continuation bytes (10xxxxxx) to the lead byte of the last code point, but
    // not past `begin`.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t bad = 0;
    const size_t len = utf8_sequence(text, start, bad);
    // The sequence must fill the tail exactly. Ill-formed bytes give length 0, which never equals
    // the tail's length of at least 1, so trimming stops there and leaves them in place.
    if (len != end - start || !is_white_space(decode_at(text, start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string quote_escaped(std::string_view text, QuoteStyle style) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  const char* hex = style == QuoteStyle::Toml ? kUpper : kLower;
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || (byte == 0x7f && style == QuoteStyle::Toml)) {
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  // ASCII folding never changes the byte count, so texts of different length cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // This is the GNU strerror_r: it returns the text, which may be a static string that leaves
  // `buffer` untouched, so the returned pointer must be used and not the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

std::string io_error_text(std::error_code error) {
  // Values in these two categories are errno numbers here, which strerror_r can name; numbers of
  // other categories would get an unrelated text.
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return os_error_text(error.value());
  return error.message();
}

std::string replace_all(std::string_view text, std::string_view search, std::string_view replacement) {
  // An empty search matches at every position without moving `copied` forward, so the loop below
  // would never end.
  if (search.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  // `copied` marks the end of the input already dealt with. Replacing "aa" by "b" in "aaa" matches
  // at 0, sets `copied` to 2, finds nothing more and appends the last "a", giving "ba".
  for (size_t at; (at = text.find(search, copied)) != std::string_view::npos;) {
    out.append(text.substr(copied, at - copied));
    out.append(replacement);
    copied = at + search.size();
  }
  out.append(text.substr(copied));
  return out;
}

// Callers must test for -1 before they shift or combine the value.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Adds to what `out` already holds and does not clear it.
void append_hex_bytes(std::span<const uint8_t> bytes, std::string& out) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
}

}  // namespace tvl
