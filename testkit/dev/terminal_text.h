// Text from outside the program as corvane-dev prints it: names read from files, paths, error
// texts that quote file content or a tool's output. Control characters in it become visible
// escapes, so a file cannot steer the terminal (colours, title, cursor) or fake output lines.
#pragma once

#include <string>
#include <string_view>

namespace tvl::dev {

// `text` with the C0 controls, DEL and the C1 controls (U+0080 to U+009F) written as escapes
// ("\n", "\r", "\t", "\x1b", "\u009b") and every byte outside well-formed UTF-8 as "\xff".
// Backslashes stay as they are, so depot paths read as they are.
std::string terminal_text(std::string_view text);

// The same for a message of several lines (an error quoting a tool's last output lines): its
// line feeds are kept.
std::string terminal_lines(std::string_view text);

}  // namespace tvl::dev
