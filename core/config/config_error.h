// The one error of reading slider sets and their delta files (also reported by the morph
// compile), and its text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace tvl::config {

// An error of the TOML reader: its own text and the 1-based position it points at.
struct TomlError {
  std::string message;
  uint32_t line = 0;
  uint32_t column = 0;

  bool operator==(const TomlError&) const = default;
};

// "TOML parse error at line 3, column 7: missing field `label`".
std::string toml_error_text(const TomlError& error);

struct ConfigError {
  // The file could not be opened or read, or is not valid UTF-8.
  struct Io {
    std::filesystem::path path;
    std::string error;  // the operating system's reason
    bool operator==(const Io&) const = default;
  };
  // The TOML text did not read into the records; `path` is empty when parsed from text.
  struct Parse {
    std::filesystem::path path;
    TomlError error;
    bool operator==(const Parse&) const = default;
  };
  // A format version this build does not read.
  struct Version {
    uint32_t found = 0;
    bool operator==(const Version&) const = default;
  };
  // A rule of meaning broken; the message is complete.
  struct Invalid {
    std::string message;
    bool operator==(const Invalid&) const = default;
  };
  // A delta file whose content is wrong.
  struct DeltaFile {
    std::filesystem::path path;
    std::string reason;
    bool operator==(const DeltaFile&) const = default;
  };

  std::variant<Io, Parse, Version, Invalid, DeltaFile> kind;

  bool operator==(const ConfigError&) const = default;
};

// The format version this build reads natively; format 1 is converted into it.
inline constexpr uint32_t kSupportedFormatVersion = 2;

// The user-facing text: "io error reading {path}: {error}", "parse error in {path}: {error}",
// "unsupported config format version {n} (this build supports 2)", "invalid config: {message}",
// "invalid delta file {path}: {reason}".
std::string fmt_config_error(const ConfigError& error);

// The debug form: variant name and fields, e.g. `Io { path: "a.corvs", error: "..." }`.
std::string debug_config_error(const ConfigError& error);

}  // namespace tvl::config
