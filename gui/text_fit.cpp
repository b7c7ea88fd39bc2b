// Middle elision and wrapping at separators: see gui/text_fit.h.
#include "gui/text_fit.h"

#include <vector>

namespace tvl::gui {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The offsets where a cut may fall (between characters), 0 and the size included.
std::vector<size_t> cut_points(std::string_view text) {
  std::vector<size_t> cuts;
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || !continues_character(text[i])) cuts.push_back(i);
  return cuts;
}

}  // namespace

std::string elide_middle(std::string_view text, float max_width, const MeasureText& measure) {
  if (measure(text) <= max_width) return std::string(text);
  const std::vector<size_t> cuts = cut_points(text);
  // the beginning: the longest prefix within a third of the width, one character at least
  size_t head = cuts.size() > 1 ? cuts[1] : 0;
  for (size_t cut : cuts) {
    if (cut == 0) continue;
    if (measure(text.substr(0, cut)) > max_width / 3.0f) break;
    head = cut;
  }
  // a beginning that can end after a space or a separator in its second half does so
  for (size_t i = head; i > head / 2 + 1; --i)
    if (text[i - 1] == ' ' || is_separator(text[i - 1])) {
      head = i;
      break;
    }
  // the end: the longest suffix that fits beside the beginning and the ellipsis
  const std::string prefix = std::string(text.substr(0, head)) + std::string(kEllipsis);
  const float room = max_width - measure(prefix);
  size_t tail = text.size();
  for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
    if (*it < head) break;
    if (measure(text.substr(*it)) > room) break;
    tail = *it;
  }
  // a separator early in the end starts it, so no folder's name is cut in two
  const std::string_view end = text.substr(tail);
  for (size_t i = 1; i < end.size() / 2; ++i)
    if (is_separator(end[i])) {
      tail += i;
      break;
    }
  return prefix + std::string(text.substr(tail));
}

std::string wrap_at_separators(std::string_view text, float max_width, const MeasureText& measure) {
  std::string out;
  size_t line_start = 0;
  while (line_start <= text.size()) {
    const size_t newline = text.find('\n', line_start);
    const std::string_view line = text.substr(line_start, newline == std::string_view::npos ? std::string_view::npos
                                                                                             : newline - line_start);
    // the line in pieces that each end after a space or a separator
    std::string current;
    size_t piece_start = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
      if (i < line.size() && line[i] != ' ' && !is_separator(line[i])) continue;
      const size_t piece_end = i < line.size() ? i + 1 : i;
      const std::string_view piece = line.substr(piece_start, piece_end - piece_start);
      piece_start = piece_end;
      if (piece.empty()) continue;
      std::string joined = current + std::string(piece);
      // a space that would end the line takes no room
      if (joined.back() == ' ') joined.pop_back();
      if (!current.empty() && measure(joined) > max_width) {
        // the break replaces a space that ends the line
        if (current.back() == ' ') current.pop_back();
        out += current;
        out += '\n';
        current.clear();
      }
      current += piece;
    }
    out += current;
    if (newline == std::string_view::npos) break;
    out += '\n';
    line_start = newline + 1;
  }
  return out;
}

}  // namespace tvl::gui
