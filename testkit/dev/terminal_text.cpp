// Escaping outside text for the terminal: a UTF-8 walk that copies printable sequences and
// writes controls and stray bytes as escapes.
#include "testkit/dev/terminal_text.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/base/text.h"

namespace tvl::dev {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` (1 to 4), or 0 when
// its first byte starts none (a stray continuation byte, an overlong form, a surrogate, a
// value past U+10FFFF, a sequence cut short).
std::size_t utf8_sequence_length(std::string_view text) {
  const auto lead = static_cast<std::uint8_t>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || text.size() < length || !is_valid_utf8(text.substr(0, length))) return 0;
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
