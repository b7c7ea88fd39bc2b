// Fitting a text into a width without hiding what matters in it. A long line (a result naming
// a path, a progress text) is cut in its middle, at a path separator when one is near, so its
// start and its end (the file name, the outcome) stay readable; a long hover text is broken
// into lines at spaces and path separators, never inside a folder's name.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tvl::gui {

// The width of a text in points, as the font in use measures it.
using MeasureText = std::function<float(std::string_view text)>;

// The ellipsis put where a text was cut.
inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// `text` when it fits in `max_width`; else its beginning (about a third of the width), the
// ellipsis and as much of its end as fits, the end starting at a path separator ("/" or "\")
// when one lies in the first half of it. Cuts fall between UTF-8 characters.
std::string elide_middle(std::string_view text, float max_width, const MeasureText& measure);

// `text` with line breaks added so each line fits in `max_width`: a line too long breaks after
// a space or a path separator; a word longer than the width alone stays whole (the caller's
// wrapping cuts it). Breaks already in the text stay.
std::string wrap_at_separators(std::string_view text, float max_width, const MeasureText& measure);

}  // namespace tvl::gui
