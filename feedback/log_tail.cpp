// Log tail and redaction: one left-to-right scan per step over the text as the step before left
// it. A scan finds its pattern 16 positions at a time by the pattern's first and last byte
// (the two-byte filter of SIMD substring search), so the many steps that find nothing in a
// log cost a fast pass each; a step builds a new text only when it replaces something.
#include "feedback/log_tail.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "core/base/atomic_file.h"
#include "core/base/text.h"

namespace tvl::feedback {

namespace {

// The log is read from this far before its end: the tail kept plus the first bytes of the
// read, where a UTF-8 sequence cut by the read's start decodes otherwise than in the whole
// file (the decodings agree from the fourth byte on, and decoding never shrinks text), so
// the tail is the one the whole file would give.
constexpr uint64_t kLogTailReadBytes = kLogTailBytes + 16;
// The log's own size is not limited: only its end is read.
constexpr FileSizeLimit kAnyLogSize{UINT64_MAX, "logs"};

constexpr std::string_view kRedacted = "<redacted>";
constexpr std::string_view kUserPlaceholder = "<user>";
constexpr std::string_view kPcPlaceholder = "<pc>";

// A user name shorter than this (in characters) is only replaced inside a profile path.
constexpr size_t kShortestLoneUserName = 3;

constexpr std::string_view kBearerMarker = "bearer ";
constexpr size_t kShortestBearerValue = 8;

// GitHub's published token prefixes: fine-grained personal access tokens, classic personal
// access tokens, OAuth access tokens, server-to-server and user-to-server tokens.
constexpr std::array<std::string_view, 5> kGitHubTokenPrefixes = {"github_pat_", "ghp_", "gho_", "ghs_", "ghu_"};
constexpr size_t kShortestGitHubValue = 10;

constexpr std::array<std::string_view, 7> kSecretKeyWords = {"token",  "api_key",  "apikey", "api-key",
                                                             "secret", "password", "app_key"};
constexpr size_t kShortestKeyValue = 6;

// Separators of a Windows profile path: one backslash, two (a path inside a JSON text), a slash.
constexpr std::array<std::string_view, 3> kProfilePathSeparators = {"\\", "\\\\", "/"};

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~+/=").find(c) != std::string_view::npos;
}

size_t token_run_end(std::string_view text, size_t start) {
  while (start < text.size() && is_token_char(text[start])) ++start;
  return start;
}

// Unicode alphanumeric: the Alphabetic property, or a number of category Nd, Nl or No.
bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const UChar32 cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_word_char(char32_t c) { return c == '_' || is_alphanumeric(c); }

// The code point that ends right before byte `pos` (pos > 0).
char32_t code_point_before(std::string_view text, size_t pos) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c = 0;
  U8_PREV_OR_FFFD(bytes, 0, i, c);
  return static_cast<char32_t>(c);
}

// The code point that starts at byte `pos` (pos < size).
char32_t code_point_at(std::string_view text, size_t pos) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c = 0;
  U8_NEXT_OR_FFFD(bytes, i, static_cast<int32_t>(text.size()), c);
  return static_cast<char32_t>(c);
}

size_t count_code_points(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation_byte(c); }));
}

// [SECTION] Pattern search

constexpr size_t kNotFound = std::string_view::npos;

// With `fold`, an ASCII capital as its small letter; every other byte as it is.
char folded(char c, bool fold) { return fold ? ascii_lower(c) : c; }

// The other case of an ASCII small letter under `fold`; every other byte as it is.
char other_case(char c, bool fold) { return fold ? ascii_upper(c) : c; }

bool matches_at(std::string_view text, size_t pos, std::string_view pattern, bool fold) {
  for (size_t i = 0; i < pattern.size(); ++i)
    if (folded(text[pos + i], fold) != folded(pattern[i], fold)) return false;
  return true;
}

#if defined(__x86_64__)
// The first candidate round of find_pattern with 32-byte vectors, where the processor has
// them: from `pos` in rounds of 64 positions while a whole round fits below `last_start`.
// Returns the match or kNotFound, and leaves `pos` at the first position not yet looked at.
__attribute__((target("avx2"))) size_t find_pattern_avx2(std::string_view text, std::string_view pattern,
                                                          size_t& pos, size_t last_start, bool fold) {
  const size_t n = pattern.size();
  const char first = folded(pattern.front(), fold);
  const char last = folded(pattern.back(), fold);
  const __m256i first_a = _mm256_set1_epi8(first);
  const __m256i first_b = _mm256_set1_epi8(other_case(first, fold));
  const __m256i last_a = _mm256_set1_epi8(last);
  const __m256i last_b = _mm256_set1_epi8(other_case(last, fold));
  const char* data = text.data();
  const auto hits_at = [&](size_t at) __attribute__((target("avx2"))) {
    const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
    const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + n - 1));
    return _mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi8(head, first_a), _mm256_cmpeq_epi8(head, first_b)),
                            _mm256_or_si256(_mm256_cmpeq_epi8(tail, last_a), _mm256_cmpeq_epi8(tail, last_b)));
  };
  for (; pos + 63 <= last_start; pos += 64) {
    const __m256i h0 = hits_at(pos), h1 = hits_at(pos + 32);
    if (_mm256_testz_si256(_mm256_or_si256(h0, h1), _mm256_or_si256(h0, h1))) continue;
    const uint64_t low = static_cast<uint32_t>(_mm256_movemask_epi8(h0));
    const uint64_t high = static_cast<uint32_t>(_mm256_movemask_epi8(h1));
    for (uint64_t mask = low | high << 32; mask != 0; mask &= mask - 1) {
      const size_t at = pos + static_cast<size_t>(std::countr_zero(mask));
      if (matches_at(text, at, pattern, fold)) return at;
    }
  }
  return kNotFound;
}

bool have_avx2() {
  static const bool have = [] {
    __builtin_cpu_init();  // this may run before the runtime's own start-up check
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
}
#endif

// The first position at or after `from` where `pattern` starts in `text`, kNotFound when
// none (or the pattern is empty). With `fold`, ASCII letters compare without regard to case
// and other bytes exactly, as ascii_lower on both sides would.
size_t find_pattern(std::string_view text, std::string_view pattern, size_t from, bool fold) {
  const size_t n = pattern.size();
  if (n == 0 || from > text.size() || text.size() - from < n) return kNotFound;
  const size_t last_start = text.size() - n;
  size_t pos = from;
#if defined(__x86_64__)
  // candidates: the first byte at a position and the last byte n - 1 further, 64 positions a
  // round (four vectors of 16 tested together, looked at one by one only on a hit)
  const char first = folded(pattern.front(), fold);
  const char last = folded(pattern.back(), fold);
  const __m128i first_a = _mm_set1_epi8(first);
  const __m128i first_b = _mm_set1_epi8(other_case(first, fold));
  const __m128i last_a = _mm_set1_epi8(last);
  const __m128i last_b = _mm_set1_epi8(other_case(last, fold));
  const char* data = text.data();
  const auto hits_at = [&](size_t at) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + n - 1));
    return _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(head, first_a), _mm_cmpeq_epi8(head, first_b)),
                         _mm_or_si128(_mm_cmpeq_epi8(tail, last_a), _mm_cmpeq_epi8(tail, last_b)));
  };
  const auto mask_of = [](__m128i hits) { return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hits))); };
  if (have_avx2()) {
    if (const size_t at = find_pattern_avx2(text, pattern, pos, last_start, fold); at != kNotFound) return at;
  }
  for (; pos + 63 <= last_start; pos += 64) {
    const __m128i h0 = hits_at(pos), h1 = hits_at(pos + 16), h2 = hits_at(pos + 32), h3 = hits_at(pos + 48);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(h0, h1), _mm_or_si128(h2, h3))) == 0) continue;
    for (uint64_t mask = mask_of(h0) | mask_of(h1) << 16 | mask_of(h2) << 32 | mask_of(h3) << 48; mask != 0;
         mask &= mask - 1) {
      const size_t at = pos + static_cast<size_t>(std::countr_zero(mask));
      if (matches_at(text, at, pattern, fold)) return at;
    }
  }
  for (; pos + 15 <= last_start; pos += 16) {
    for (uint64_t mask = mask_of(hits_at(pos)); mask != 0; mask &= mask - 1) {
      const size_t at = pos + static_cast<size_t>(std::countr_zero(mask));
      if (matches_at(text, at, pattern, fold)) return at;
    }
  }
#endif
  for (; pos <= last_start; ++pos)
    if (matches_at(text, pos, pattern, fold)) return pos;
  return kNotFound;
}

// [SECTION] Replacing steps

// A new text made of pieces of an old one and replacements, begun at the first replacement
// only: a step that replaces nothing copies nothing.
class Rebuilt {
 public:
  explicit Rebuilt(std::string_view text) : text_(text) {}
  // Copies the old text up to `start`, then `replacement`; the old text resumes at `end`.
  void replace(size_t start, size_t end, std::string_view replacement) {
    if (!changed_) out_.reserve(text_.size());
    changed_ = true;
    out_.append(text_.substr(copied_, start - copied_));
    out_.append(replacement);
    copied_ = end;
  }
  // The end of the span replaced last (0 before any).
  size_t copied() const { return copied_; }
  // Puts the new text into `text` (the old one this was made from) when anything changed.
  void finish_into(std::string& text) {
    if (!changed_) return;
    out_.append(text_.substr(copied_));
    text = std::move(out_);
  }
  // The new text, or the old one when nothing changed.
  std::string finish() {
    out_.append(text_.substr(copied_));
    return std::move(out_);
  }

 private:
  std::string_view text_;
  std::string out_;
  size_t copied_ = 0;
  bool changed_ = false;
};

// Every `secret` replaced verbatim, left to right, matches never overlapping.
void replace_secret(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  Rebuilt rebuilt(text);
  for (size_t at; (at = find_pattern(text, secret, rebuilt.copied(), false)) != kNotFound;)
    rebuilt.replace(at, at + secret.size(), kRedacted);
  rebuilt.finish_into(text);
}

// The matches replace_ignoring_case replaces, into `rebuilt`.
void replace_word(std::string_view text, std::string_view word, std::string_view replacement, bool whole_word,
                  Rebuilt& rebuilt) {
  if (word.empty()) return;
  // a match starts and ends at character boundaries; the search goes on one byte later
  for (size_t pos = 0, at; (at = find_pattern(text, word, pos, true)) != kNotFound;) {
    const size_t end = at + word.size();
    bool counted = !is_continuation_byte(text[at]) && (end == text.size() || !is_continuation_byte(text[end]));
    if (counted && whole_word) {
      counted = (at == 0 || !is_word_char(code_point_before(text, at))) &&
                (end == text.size() || !is_word_char(code_point_at(text, end)));
    }
    if (!counted) {
      pos = at + 1;
      continue;
    }
    rebuilt.replace(at, end, replacement);
    pos = end;
  }
}

// The spans redact_after_marker replaces, into `rebuilt`.
void replace_after_marker(std::string_view text, std::string_view marker, bool replace_marker,
                          size_t min_value_length, Rebuilt& rebuilt) {
  if (marker.empty()) return;
  const bool marker_starts_alphanumeric = is_alphanumeric(static_cast<unsigned char>(marker.front()));
  for (size_t at, search = 0; (at = find_pattern(text, marker, search, true)) != kNotFound;) {
    const size_t value_start = at + marker.size();
    search = value_start;
    if (at > 0 && marker_starts_alphanumeric && is_word_char(code_point_before(text, at))) continue;
    const size_t value_end = token_run_end(text, value_start);
    if (value_end - value_start < min_value_length) continue;
    const size_t span_start = replace_marker ? at : value_start;
    if (span_start < rebuilt.copied()) continue;
    rebuilt.replace(span_start, value_end, kRedacted);
  }
}

void replace_word_in(std::string& text, std::string_view word, std::string_view replacement, bool whole_word) {
  Rebuilt rebuilt(text);
  replace_word(text, word, replacement, whole_word, rebuilt);
  rebuilt.finish_into(text);
}

void replace_after_marker_in(std::string& text, std::string_view marker, bool replace_marker, size_t min_value_length) {
  Rebuilt rebuilt(text);
  replace_after_marker(text, marker, replace_marker, min_value_length, rebuilt);
  rebuilt.finish_into(text);
}

// The key-value pass: values after key words such as password= or "token": "...".
void redact_key_values(std::string& text) {
  std::vector<std::pair<size_t, size_t>> spans;
  const auto skip_blanks_and_quotes = [&](size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '"' || text[i] == '\'')) ++i;
    return i;
  };
  for (std::string_view key : kSecretKeyWords) {
    size_t search = 0;
    for (size_t at; (at = find_pattern(text, key, search, true)) != kNotFound;) {
      const size_t key_end = at + key.size();
      search = key_end;
      // an underscore may precede a key word (access_token) but not follow it (token_type)
      if (at > 0 && is_alphanumeric(code_point_before(text, at))) continue;
      if (key_end < text.size() && is_word_char(code_point_at(text, key_end))) continue;
      size_t i = skip_blanks_and_quotes(key_end);
      if (i >= text.size() || (text[i] != '=' && text[i] != ':')) continue;
      i = skip_blanks_and_quotes(i + 1);
      if (i >= text.size()) continue;
      const size_t value_end = token_run_end(text, i);
      if (value_end - i >= kShortestKeyValue) spans.emplace_back(i, value_end);
    }
  }
  if (spans.empty()) return;
  std::sort(spans.begin(), spans.end());
  Rebuilt rebuilt(text);
  for (const auto& [start, end] : spans) {
    if (start < rebuilt.copied()) continue;
    rebuilt.replace(start, end, kRedacted);
  }
  rebuilt.finish_into(text);
}

}  // namespace

std::string cut_log_head(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t cut = text.size() - limit;
  while (cut < text.size() && is_continuation_byte(text[cut])) ++cut;
  // the line under the cut point always goes, even when the cut falls on its first byte
  const size_t line_feed = text.find('\n', cut);
  const size_t start = line_feed == std::string_view::npos ? cut : line_feed + 1;
  std::string out;
  out.reserve(kLeftOutLine.size() + text.size() - start);
  out.append(kLeftOutLine);
  out.append(text.substr(start));
  return out;
}

std::string replace_ignoring_case(std::string_view text, std::string_view word, std::string_view replacement,
                                  bool whole_word) {
  Rebuilt rebuilt(text);
  replace_word(text, word, replacement, whole_word, rebuilt);
  return rebuilt.finish();
}

std::string redact_after_marker(std::string_view text, std::string_view marker, bool replace_marker,
                                size_t min_value_length) {
  Rebuilt rebuilt(text);
  replace_after_marker(text, marker, replace_marker, min_value_length, rebuilt);
  return rebuilt.finish();
}

std::string redact_log_text(std::string text, const RedactionInputs& inputs) {
  for (const std::string& secret : inputs.secrets) replace_secret(text, secret);
  for (const std::string& name : inputs.user_names) {
    for (std::string_view separator : kProfilePathSeparators) {
      const std::string path_form = std::string("users").append(separator).append(name);
      const std::string redacted_form = std::string("Users").append(separator).append(kUserPlaceholder);
      replace_word_in(text, path_form, redacted_form, false);
    }
    replace_word_in(text, "/home/" + name, "/home/<user>", false);
    if (count_code_points(name) >= kShortestLoneUserName) replace_word_in(text, name, kUserPlaceholder, true);
  }
  if (inputs.pc_name) replace_word_in(text, *inputs.pc_name, kPcPlaceholder, true);
  replace_after_marker_in(text, kBearerMarker, false, kShortestBearerValue);
  for (std::string_view prefix : kGitHubTokenPrefixes) replace_after_marker_in(text, prefix, true, kShortestGitHubValue);
  redact_key_values(text);
  if (text.size() > kLogTailMaxBytes) text = cut_log_head(text, kLogTailRecutBytes);
  return text;
}

std::optional<std::string> collect_log_tail(const std::filesystem::path& log_folder, const RedactionInputs& inputs) {
  auto file = BoundedFile::open(log_folder / kCurrentLogFileName, kAnyLogSize);
  if (!file) return std::nullopt;
  const uint64_t start = file->size() > kLogTailReadBytes ? file->size() - kLogTailReadBytes : 0;
  std::string bytes(static_cast<size_t>(file->size() - start), '\0');
  auto got = file->read_at(start, bytes);
  if (!got) return std::nullopt;
  bytes.resize(*got);
  const std::string decoded = decode_utf8_lossy(bytes);
  return redact_log_text(cut_log_head(decoded, kLogTailBytes), inputs);
}

}  // namespace tvl::feedback
