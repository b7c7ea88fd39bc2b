// Escaping outside text for the terminal: a UTF-8 walk that copies printable sequences and
// writes controls and stray bytes as escapes.
#include "testkit/dev/terminal_text.h"

#include <cstdint>

#include <fmt/format.h>

namespace tvl::dev {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` (1 to 4), or 0 when
// its first byte starts none (an overlong form, a surrogate or a value past U+10FFFF).
std::size_t utf8_sequence_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

std::string escaped(std::string_view text, bool keep_line_feeds) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const auto lead = static_cast<std::uint8_t>(text[0]);
    const std::size_t length = utf8_sequence_length(text);
    if (length == 0) {
      shown += fmt::format("\\x{:02x}", lead);
      text.remove_prefix(1);
      continue;
    }
    if (length == 1 && (lead < 0x20 || lead == 0x7F)) {
      if (lead == '\n' && keep_line_feeds) shown += '\n';
      else if (lead == '\n') shown += "\\n";
      else if (lead == '\r') shown += "\\r";
      else if (lead == '\t') shown += "\\t";
      else shown += fmt::format("\\x{:02x}", lead);
    } else if (length == 2 && lead == 0xC2 && static_cast<std::uint8_t>(text[1]) <= 0x9F) {
      // U+0080 to U+009F: the C1 controls, CSI (U+009B) among them
      shown += fmt::format("\\u{:04x}", static_cast<std::uint8_t>(text[1]));
    } else {
      shown.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return shown;
}

}  // namespace

std::string terminal_text(std::string_view text) { return escaped(text, false); }

std::string terminal_lines(std::string_view text) { return escaped(text, true); }

}  // namespace tvl::dev
