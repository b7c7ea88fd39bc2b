// The application's TOML files: their text on disk and the wording of mapping faults.
#include "app/model/project/toml_file.h"

#include <fmt/format.h>

#include "core/base/text.h"

namespace tvl::app::project {

std::expected<std::string, TextFileError> read_utf8_file(const std::filesystem::path& path, FileSizeLimit limit) {
  auto bytes = read_file_bytes(path, limit);
  if (!bytes) {
    // Only a file that is not there at all counts as missing; a dangling link is missing too.
    std::error_code ec;
    const bool not_found = std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
    return std::unexpected(TextFileError{std::move(bytes.error().text), not_found});
  }
  if (!is_valid_utf8(*bytes)) return std::unexpected(TextFileError{"the file is not valid UTF-8 text", false});
  return std::move(*bytes);
}

std::string toml_fault_text(const config::mapping::Fault& fault) {
  // The root table has no place worth naming.
  if (fault.missing_key && fault.path.empty()) return fault.message;
  const std::string place = fault.line == 0 ? "" : fmt::format(" at line {}, column {}", fault.line, fault.column);
  if (fault.path.empty()) return fault.message + place;
  return fmt::format("{} for key `{}`{}", fault.message, fault.path, place);
}

TomlWrite<std::string> path_utf8_text(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return std::unexpected("path contains invalid UTF-8 characters");
  return path.native();
}

}  // namespace tvl::app::project
