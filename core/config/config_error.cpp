// Texts of ConfigError: the user-facing one and the debug form.
#include "core/config/config_error.h"

#include <fmt/format.h>

#include "core/config/overloaded.h"

namespace tvl::config {

namespace {

// A text in double quotes with `"` and `\` escaped, for the debug form.
std::string debug_quoted(std::string_view text) {
  // Only these two characters get a backslash, so a"b becomes "a\"b", while a line break or
  // control character passes through unchanged.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string toml_error_text(const TomlError& error) {
  if (error.line == 0) return fmt::format("TOML parse error: {}", error.message);
  return fmt::format("TOML parse error at line {}, column {}: {}", error.line, error.column, error.message);
}

std::string fmt_config_error(const ConfigError& error) {
  // The visitor has one handler per alternative and no catch-all, so adding an alternative to
  // ConfigError::kind without a text here, and in debug_config_error, does not compile.
  return std::visit(
      Overloaded{
          [](const ConfigError::Io& e) { return fmt::format("io error reading {}: {}", e.path.string(), e.error); },
          [](const ConfigError::Parse& e) {
            return fmt::format("parse error in {}: {}", e.path.string(), toml_error_text(e.error));
          },
          [](const ConfigError::Version& e) {
            return fmt::format("unsupported config format version {} (this build supports {})", e.found,
                               kSupportedFormatVersion);
          },
          [](const ConfigError::Invalid& e) { return fmt::format("invalid config: {}", e.message); },
          [](const ConfigError::DeltaFile& e) {
            return fmt::format("invalid delta file {}: {}", e.path.string(), e.reason);
          },
      },
      error.kind);
}

std::string debug_config_error(const ConfigError& error) {
  return std::visit(
      Overloaded{
          [](const ConfigError::Io& e) {
            // Doubled braces are fmt's escape for a single literal brace.
            return fmt::format("Io {{ path: {}, error: {} }}", debug_quoted(e.path.string()), debug_quoted(e.error));
          },
          [](const ConfigError::Parse& e) {
            // The TomlError is flattened to its user-facing text and quoted as one string, so line
            // and column do not appear as fields of their own.
            return fmt::format("Parse {{ path: {}, error: {} }}", debug_quoted(e.path.string()),
                               debug_quoted(toml_error_text(e.error)));
          },
          [](const ConfigError::Version& e) { return fmt::format("Version({})", e.found); },
          [](const ConfigError::Invalid& e) { return fmt::format("Invalid({})", debug_quoted(e.message)); },
          [](const ConfigError::DeltaFile& e) {
            // Path and reason are quoted separately, so a comma or brace inside either cannot be
            // mistaken for the structure around it.
            return fmt::format("DeltaFile {{ path: {}, reason: {} }}", debug_quoted(e.path.string()), debug_quoted(e.reason));
          },
      },
      error.kind);
}

}  // namespace tvl::config
