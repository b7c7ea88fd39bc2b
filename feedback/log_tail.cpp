// Log tail and redaction: one left-to-right scan per step, each building a new text.
#include "feedback/log_tail.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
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

size_t next_char_start(std::string_view text, size_t pos) {
  ++pos;
  while (pos < text.size() && is_continuation_byte(text[pos])) ++pos;
  return pos;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

size_t count_code_points(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation_byte(c); }));
}

// The key-value pass: values after key words such as password= or "token": "...".
std::string redact_key_values(std::string_view text) {
  const std::string lower = ascii_lower(text);
  std::vector<std::pair<size_t, size_t>> spans;
  const auto skip_blanks_and_quotes = [&](size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '"' || text[i] == '\'')) ++i;
    return i;
  };
  for (std::string_view key : kSecretKeyWords) {
    size_t search = 0;
    for (size_t at; (at = lower.find(key, search)) != std::string::npos;) {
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
  std::sort(spans.begin(), spans.end());
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (const auto& [start, end] : spans) {
    if (start < copied) continue;
    out.append(text.substr(copied, start - copied));
    out.append(kRedacted);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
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
  if (word.empty() || word.size() > text.size()) return std::string(text);
  const char first = ascii_lower(word.front());
  std::string out;
  size_t copied = 0;
  size_t pos = 0;
  while (pos + word.size() <= text.size()) {
    const size_t end = pos + word.size();
    const bool candidate = ascii_lower(text[pos]) == first && !is_continuation_byte(text[pos]) &&
                           (end == text.size() || !is_continuation_byte(text[end]));
    bool counted = candidate && equal_ignoring_ascii_case(text.substr(pos, word.size()), word);
    if (counted && whole_word) {
      counted = (pos == 0 || !is_word_char(code_point_before(text, pos))) &&
                (end == text.size() || !is_word_char(code_point_at(text, end)));
    }
    if (!counted) {
      pos = next_char_start(text, pos);
      continue;
    }
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(copied, pos - copied));
    out.append(replacement);
    copied = pos = end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string redact_after_marker(std::string_view text, std::string_view marker, bool replace_marker,
                                size_t min_value_length) {
  if (marker.empty()) return std::string(text);
  const std::string lower = ascii_lower(text);
  const std::string lower_marker = ascii_lower(marker);
  const bool marker_starts_alphanumeric = is_alphanumeric(static_cast<unsigned char>(marker.front()));
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;  // end of the span replaced last
  for (size_t at, search = 0; (at = lower.find(lower_marker, search)) != std::string::npos;) {
    const size_t value_start = at + marker.size();
    search = value_start;
    if (at > 0 && marker_starts_alphanumeric && is_word_char(code_point_before(text, at))) continue;
    const size_t value_end = token_run_end(text, value_start);
    if (value_end - value_start < min_value_length) continue;
    const size_t span_start = replace_marker ? at : value_start;
    if (span_start < copied) continue;
    out.append(text.substr(copied, span_start - copied));
    out.append(kRedacted);
    copied = value_end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string redact_log_text(std::string text, const RedactionInputs& inputs) {
  for (const std::string& secret : inputs.secrets) text = replace_all(text, secret, kRedacted);
  for (const std::string& name : inputs.user_names) {
    for (std::string_view separator : kProfilePathSeparators) {
      const std::string path_form = std::string("users").append(separator).append(name);
      const std::string redacted_form = std::string("Users").append(separator).append(kUserPlaceholder);
      text = replace_ignoring_case(text, path_form, redacted_form, false);
    }
    text = replace_ignoring_case(text, "/home/" + name, "/home/<user>", false);
    if (count_code_points(name) >= kShortestLoneUserName) text = replace_ignoring_case(text, name, kUserPlaceholder, true);
  }
  if (inputs.pc_name) text = replace_ignoring_case(text, *inputs.pc_name, kPcPlaceholder, true);
  text = redact_after_marker(text, kBearerMarker, false, kShortestBearerValue);
  for (std::string_view prefix : kGitHubTokenPrefixes) text = redact_after_marker(text, prefix, true, kShortestGitHubValue);
  text = redact_key_values(text);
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
