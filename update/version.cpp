/*
 * Parses version texts and puts them in a total order. parse_version cuts the text from the right,
 * first build, then pre-release, then the three core numbers, and refuses it whole if one piece is
 * malformed. compare_semver walks the parts in order of weight and stops at the first difference;
 * its helpers answer -1, 0 or 1. Identifiers stay text, so their numbers may be of unlimited
 * length, while core numbers must fit 64 bits.
 */
#include "update/version.h"

#include <algorithm>

#include "core/base/text.h"

namespace tvl::update {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// False for empty text, which is how a missing core number as in "1..2" is refused.
bool all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A core number: digits, no leading zero, within 64 bits.
bool parse_core_number(std::string_view text, uint64_t& value) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return false;
  value = 0;
  for (char c : text) {
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the value never wraps. With 1844674407370955161 read so far, a
    // next digit 5 gives exactly UINT64_MAX and passes, while 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-]; pre-release numbers have no leading zero.
bool parse_identifiers(std::string_view text, bool pre_release, std::vector<std::string>& out) {
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view identifier = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Also catches a trailing dot: after "rc." the next start equals the text's length, which
    // yields an empty identifier.
    if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), is_identifier_char)) return false;
    // Refuses "01" but accepts "0" and "01a", since the latter is not a number.
    if (pre_release && all_digits(identifier) && identifier.size() > 1 && identifier.front() == '0') return false;
    out.emplace_back(identifier);
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Two digit strings by numeric value without overflow: leading zeros dropped, then length, then bytes.
int compare_numeric(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    return s;
  };
  const std::string_view x = strip(a), y = strip(b);
  // Without leading zeros the longer number is the larger, so "10" is above "9" although its first
  // byte is lower.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  const int bytes = x.compare(y);
  return bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
}

int compare_bytes(std::string_view a, std::string_view b) {
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compare_identifier(std::string_view a, std::string_view b, bool build) {
  const bool a_numeric = all_digits(a), b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    const int by_value = compare_numeric(a, b);
    if (by_value != 0 || !build) return by_value;
    // Equal values: the one written with more leading zeros is above.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  // A numeric identifier ranks below one with letters or hyphens, so "99" is below "alpha".
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  return compare_bytes(a, b);
}

int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b, bool build) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (const int order = compare_identifier(a[i], b[i], build); order != 0) return order;
  }
  // With all shared identifiers equal the longer list is above: "rc" is below "rc.1".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

UpdateResult<SemVer> parse_version(std::string_view text) {
  const auto refused = [&] { return std::unexpected(UpdateError::not_a_version(std::string(text))); };
  std::string_view rest = trim_white_space(text);
  while (rest.starts_with('v')) rest.remove_prefix(1);

  SemVer version;
  // The build must come off first because it may contain hyphens: in "1.2.3+a-b" a search for '-'
  // would otherwise find a pre-release inside it.
  const size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    if (!parse_identifiers(rest.substr(plus + 1), false, version.build)) return refused();
    rest = rest.substr(0, plus);
  }
  // Only the first hyphen separates; later ones belong to the pre-release, so "1.2.3-a-b" has the
  // single identifier "a-b".
  const size_t hyphen = rest.find('-');
  if (hyphen != std::string_view::npos) {
    if (!parse_identifiers(rest.substr(hyphen + 1), true, version.pre_release)) return refused();
    rest = rest.substr(0, hyphen);
  }
  const size_t first_dot = rest.find('.');
  const size_t second_dot = first_dot == std::string_view::npos ? first_dot : rest.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) return refused();
  if (!parse_core_number(rest.substr(0, first_dot), version.major) ||
      !parse_core_number(rest.substr(first_dot + 1, second_dot - first_dot - 1), version.minor) ||
      !parse_core_number(rest.substr(second_dot + 1), version.patch)) {
    return refused();
  }
  return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  for (const auto& [x, y] : {std::pair(a.major, b.major), std::pair(a.minor, b.minor), std::pair(a.patch, b.patch)}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A version without a pre-release is above the same version with one.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  if (const int order = compare_lists(a.pre_release, b.pre_release, false); order != 0) return order;
  // Semantic Versioning ignores build metadata for precedence; here it breaks the tie, so
  // "1.0.0+1" is above "1.0.0".
  return compare_lists(a.build, b.build, true);
}

// True only when `a` is strictly above `b`; equal versions give false. An unreadable version is an
// error rather than false, and `a` is reported first when both are unreadable.
UpdateResult<bool> compare_versions(std::string_view a, std::string_view b) {
  auto left = parse_version(a);
  if (!left) return std::unexpected(left.error());
  auto right = parse_version(b);
  if (!right) return std::unexpected(right.error());
  return compare_semver(*left, *right) > 0;
}

}  // namespace tvl::update
