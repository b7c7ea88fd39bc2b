// Red4Error: the one error of the game side (mesh formats, game folder, WolvenKit bridge,
// pipeline). It carries the complete reason text, never a code of our own.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace tvl {
struct FileReadError;
}

namespace tvl::red4 {

class Red4Error {
 public:
  enum class Kind { Io, Format, Unsupported, NotFound, Tool };

  // A failed file-system or process call, passed on unchanged.
  static Red4Error io(std::error_code error);
  // io() from an errno value.
  static Red4Error io_errno(int error_number);
  // A file or document without the expected form: the bare reason.
  static Red4Error format(std::string text);
  // A request the program refuses.
  static Red4Error unsupported(std::string text);
  // Something required that is missing.
  static Red4Error not_found(std::string text);
  // A WolvenKit step that failed: its subcommand word and the reason.
  static Red4Error tool(std::string command, std::string message);

  Kind kind() const { return kind_; }
  // The bare text of Format, Unsupported, NotFound; the message of Tool.
  const std::string& text() const { return text_; }
  // The subcommand of Tool.
  const std::string& command() const { return command_; }
  // The I/O error of Io.
  std::error_code io_error() const { return io_; }

  // "io: {}", "bad format: {}", "unsupported: {}", "not found: {}",
  // "WolvenKit CLI `{}` failed: {}".
  std::string display() const;
  // Format("..."), Tool { command: "pack", message: "..." }.
  std::string debug() const;

  bool operator==(const Red4Error&) const = default;

 private:
  Red4Error(Kind kind, std::string text, std::string command, std::error_code io)
      : kind_(kind), text_(std::move(text)), command_(std::move(command)), io_(io) {}
  Kind kind_;
  std::string text_;
  std::string command_;
  std::error_code io_;
};

template <typename T>
using Red4Result = std::expected<T, Red4Error>;

// A bounded read that failed: Io with the system's error, or Unsupported with the text of the
// refusal (not a regular file, larger than the limit), which names the file.
Red4Error file_read_error(const FileReadError& error);

// A path as the holes of messages show it: its bytes as UTF-8, ill-formed parts replaced by
// U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace tvl::red4

template <>
struct fmt::formatter<tvl::red4::Red4Error> : fmt::formatter<std::string> {
  auto format(const tvl::red4::Red4Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.display(), ctx);
  }
};
