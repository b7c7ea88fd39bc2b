/*
 * Turns the printed output of a registry query into one line of Windows version text. Each lookup
 * scans the output afresh from the top, splitting it into lines and the lines into words, so the
 * order of values in the output doesn't matter. Nothing is kept between calls, and only a missing
 * product name makes the whole result empty; other absent values just shorten the text.
 */
#include "update/windows_version.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "core/base/text.h"

namespace tvl::update {

namespace {

// The length of the White_Space character at `pos`, or 0 when the character there is none.
size_t white_space_at(std::string_view text, size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return is_white_space(lead) ? 1 : 0;
  // The lead byte gives the UTF-8 length. A stray continuation byte gets 1 and a sequence cut off
  // by the end of the text fails the next check, so both count as non-blank.
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (length == 1 || pos + length > text.size()) return 0;
  // The shift leaves just the lead's payload bits: for E3 80 80 the mask is 0x0F, giving 3, and
  // the loop builds U+3000.
  char32_t code_point = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  return is_white_space(code_point) ? length : 0;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (pos < line.size()) {
    if (const size_t blank = white_space_at(line, pos); blank > 0) {
      pos += blank;
      continue;
    }
    // The word grows bytewise; continuation bytes are never blank, so it can't end inside a
    // well-formed character.
    const size_t start = pos;
    while (pos < line.size() && white_space_at(line, pos) == 0) ++pos;
    words.push_back(line.substr(start, pos - start));
  }
  return words;
}

// An optional "+" then digits in the given base (hex letters in either case), within 32 bits.
std::optional<uint32_t> parse_u32(std::string_view text, uint32_t base) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    const int digit = hex_digit_value(c);
    if (digit < 0 || static_cast<uint32_t>(digit) >= base) return std::nullopt;
    value = value * base + static_cast<uint32_t>(digit);
    // Checking after every digit keeps the 64-bit value from wrapping, however long the text.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// Builds from Windows 11's first release on are numbered 22000 and up.
constexpr uint32_t kFirstWindows11Build = 22000;

}  // namespace

std::optional<std::string> reg_query_value(std::string_view output, std::string_view name) {
  size_t start = 0;
  // `start` may equal the size after a final line feed; that reads one empty line and stops.
  while (start <= output.size()) {
    const size_t end = output.find('\n', start);
    std::string_view line = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto words = words_of(line);
    if (words.size() >= 3 && words[0] == name) {
      std::string value(words[2]);
      for (size_t i = 3; i < words.size(); ++i) {
        value += ' ';
        value += words[i];
      }
      return value;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> windows_version_from_reg(std::string_view output) {
  auto product = reg_query_value(output, "ProductName");
  if (!product) return std::nullopt;
  auto build = reg_query_value(output, "CurrentBuild");
  if (!build) build = reg_query_value(output, "CurrentBuildNumber");
  if (build) {
    // A build that isn't a number leaves the product name alone but is still printed below.
    if (const auto number = parse_u32(*build, 10); number && *number >= kFirstWindows11Build) {
      product = replace_all(*product, "Windows 10", "Windows 11");
    }
  }
  std::optional<uint32_t> revision;
  if (const auto ubr = reg_query_value(output, "UBR"); ubr && ubr->size() >= 2 && ubr->starts_with("0x")) {
    // "0x1f" becomes 31; a bare "0x" gives no revision.
    revision = parse_u32(std::string_view(*ubr).substr(2), 16);
  }
  std::string text = *product;
  if (const auto display = reg_query_value(output, "DisplayVersion")) text += fmt::format(" {}", *display);
  if (build) {
    text += revision ? fmt::format(" (build {}.{})", *build, *revision) : fmt::format(" (build {})", *build);
  }
  return text;
}

}  // namespace tvl::update
