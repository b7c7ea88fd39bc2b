// The application's TOML files (the project file and the settings file) around the one record
// mapper of core/config: reading a file's UTF-8 text, the wording of a mapping fault, and the
// writer's helpers.
//
// Fault texts (the mapper's message, then where in the file, when it has a place):
//   {message} for key `{path}` at line {l}, column {c}
//   {message} at line {l}, column {c}          (a value of the root, or a syntax error)
//   missing field `{key}`                      (a key missing from the root table)
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/toml_writer.h"
#include "core/config/toml_mapping.h"

namespace tvl::app::project {

// A step of writing a record's table: the value, or the complete error text.
template <typename T>
using TomlWrite = std::expected<T, std::string>;

// Returns the error of a failed TomlWrite<void> step from the enclosing writer.
#define TVL_TOML_TRY(step)                           \
  if (auto tvl_toml_step_ = (step); !tvl_toml_step_) \
  return std::unexpected(std::move(tvl_toml_step_.error()))

// Why a text file could not be read; `not_found` when there is no file at all.
struct TextFileError {
  // the OS error text, the refusal of a file that is not regular or too large, or the text
  // for bytes that are not UTF-8
  std::string text;
  bool not_found = false;
};

// Reads a whole file that must be UTF-8 text; a file that is not regular or is larger than
// `limit` is refused before it is read.
std::expected<std::string, TextFileError> read_utf8_file(const std::filesystem::path& path, FileSizeLimit limit);

// The shape of a record of the application's files: a date in its place is of the wrong kind,
// and an array too short for a required field names the missing key.
template <typename Record>
constexpr config::mapping::RecordShape<Record> app_record(std::string_view name,
                                                          std::span<const config::mapping::Field<Record>> fields) {
  return config::mapping::RecordShape<Record>{name, fields, true, false, true};
}

// The text of a mapping fault in the application's files (see the top of this file).
std::string toml_fault_text(const config::mapping::Fault& fault);

// The UTF-8 text of a path to write, or "path contains invalid UTF-8 characters".
TomlWrite<std::string> path_utf8_text(const std::filesystem::path& path);

// The tables of a list of records, made by `make`; the first failure ends the list.
template <typename Record, typename Make>
TomlWrite<std::vector<TomlTable>> toml_tables(const std::vector<Record>& records, Make make) {
  std::vector<TomlTable> tables;
  tables.reserve(records.size());
  for (const Record& record : records) {
    auto table = make(record);
    if (!table) return std::unexpected(std::move(table.error()));
    tables.push_back(std::move(*table));
  }
  return tables;
}

}  // namespace tvl::app::project
