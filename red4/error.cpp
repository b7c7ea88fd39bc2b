// Red4Error texts.
#include "red4/error.h"

#include "core/base/atomic_file.h"
#include "core/base/text.h"

namespace tvl::red4 {

namespace {

// Debug notation of a text: quoted, with \" \\ \n \r \t escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      // The backslash is escaped as well as the quote, so a literal backslash followed by n comes
      // out as \\n and stays distinct from a line break, which comes out as \n.
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Works byte by byte: multi-byte UTF-8 characters and the remaining control characters pass
      // through unchanged.
      default: out += c;
    }
  }
  return out + "\"";
}

}  // namespace

// For messages only: two paths that differ just in ill-formed bytes can give the same text.
std::string display_path(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

Red4Error Red4Error::io(std::error_code error) { return Red4Error(Kind::Io, {}, {}, error); }
Red4Error Red4Error::io_errno(int error_number) {
  // The category counts in the defaulted operator==, because error codes are equal only when value
  // and category both match.
  return io(std::error_code(error_number, std::system_category()));
}
Red4Error Red4Error::format(std::string text) { return Red4Error(Kind::Format, std::move(text), {}, {}); }
Red4Error Red4Error::unsupported(std::string text) { return Red4Error(Kind::Unsupported, std::move(text), {}, {}); }
Red4Error Red4Error::not_found(std::string text) { return Red4Error(Kind::NotFound, std::move(text), {}, {}); }
Red4Error Red4Error::tool(std::string command, std::string message) {
  // The constructor takes the text before the command; both are strings, so swapping them would
  // still compile.
  return Red4Error(Kind::Tool, std::move(message), std::move(command), {});
}

Red4Error file_read_error(const FileReadError& error) {
  // Only the System reason is turned into an errno-based error; every other reason keeps just its
  // text.
  if (error.reason == FileReadError::Reason::System) return Red4Error::io_errno(error.os_error);
  return Red4Error::unsupported(error.text);
}

std::string Red4Error::display() const {
  switch (kind_) {
    case Kind::Io: return "io: " + io_error_text(io_);
    case Kind::Format: return "bad format: " + text_;
    case Kind::Unsupported: return "unsupported: " + text_;
    case Kind::NotFound: return "not found: " + text_;
    case Kind::Tool: return "WolvenKit CLI `" + command_ + "` failed: " + text_;
  }
  // Reached only if kind_ matches no case, so a new Kind needs its own case here and in debug().
  return text_;
}

std::string Red4Error::debug() const {
  switch (kind_) {
    case Kind::Io: return "Io(" + quoted(io_error_text(io_)) + ")";
    case Kind::Format: return "Format(" + quoted(text_) + ")";
    case Kind::Unsupported: return "Unsupported(" + quoted(text_) + ")";
    case Kind::NotFound: return "NotFound(" + quoted(text_) + ")";
    case Kind::Tool: return "Tool { command: " + quoted(command_) + ", message: " + quoted(text_) + " }";
  }
  return text_;
}

}  // namespace tvl::red4
