// Reading TOML values onto records, one rule for the project file and the settings file:
// keys match exactly, unnamed keys are skipped, absent keys take their record's default,
// a record may also be given as an array of its values in field order, and a value of the
// wrong kind fails the whole read. toml++ parses; this maps.
//
// Error texts (where in the file is appended as " for key `{path}` at line {l}, column {c}"):
//   missing field `{key}`
//   duplicate field `{key}`
//   invalid type: {found}, expected {what}      found: string "x", integer `5`, map, ...
//   invalid value: integer `{n}`, expected {what}
//   invalid length {n}, expected {what}
//   unknown variant `{text}`, expected one of {names}
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "core/base/atomic_file.h"
#include "core/base/toml_writer.h"

namespace tvl::app::project {

template <typename T>
using TomlRead = std::expected<T, std::string>;

// Returns the error of a failed TomlRead<void> step from the enclosing reader.
#define TVL_TOML_TRY(step)                                   \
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

// The UTF-8 text of a path to write, or "path contains invalid UTF-8 characters".
TomlRead<std::string> path_utf8_text(const std::filesystem::path& path);

// Parses a whole document; a syntax error gives the reader's text with line and column.
TomlRead<toml::table> parse_toml_text(std::string_view text);

// `message` about `node`, with its key path (may be empty) and its place in the text.
std::string toml_value_error(const toml::node& node, std::string_view path, std::string_view message);

// "invalid type: {found}, expected {what}" about `node`.
std::string toml_type_error(const toml::node& node, std::string_view path, std::string_view what);

// `path` joined with `key` ("groups" + "female_v" -> "groups.female_v").
std::string toml_child_path(std::string_view path, std::string_view key);

// The path of element `index` of the array at `path` ("enabled[2]").
std::string toml_index_path(std::string_view path, size_t index);

// A TOML boolean.
TomlRead<bool> read_toml_bool(const toml::node& node, std::string_view path);
// A TOML string, unchanged.
TomlRead<std::string> read_toml_string(const toml::node& node, std::string_view path);
// A TOML string taken as a path, unchanged (no normalisation, no test that it exists).
TomlRead<std::filesystem::path> read_toml_path(const toml::node& node, std::string_view path);
// A TOML float or integer as the nearest f32 (beyond the f32 range: an infinity); nan and
// inf are accepted.
TomlRead<float> read_toml_f32(const toml::node& node, std::string_view path);
// A TOML integer from 0 to `max`; `type_name` ("u32") names the kind in errors.
TomlRead<uint64_t> read_toml_unsigned(const toml::node& node, std::string_view path, uint64_t max,
                                      std::string_view type_name);

// The fields of one record: a table, or an array holding its values in field order.
class TomlRecord {
 public:
  // Opens `node` as the record named `record_name` ("struct GroupPhysics") at `path`.
  static TomlRead<TomlRecord> open(const toml::node& node, std::string_view record_name, std::string path);

  // The value of field `key`, declared at `index`, or nullptr when absent.
  const toml::node* field(std::string_view key, size_t index) const;
  // The key path of field `key`, for error texts.
  std::string path_of(std::string_view key) const;
  // The error for the required field `key` being absent.
  std::string missing(std::string_view key) const;

 private:
  TomlRecord(const toml::node& node, std::string path) : node_(&node), path_(std::move(path)) {}
  const toml::node* node_;
  std::string path_;
};

// Reads field `key` into `out` when present; an absent key leaves `out` at its default.
template <typename T, typename Read>
TomlRead<void> read_field(const TomlRecord& record, std::string_view key, size_t index, T& out, Read read) {
  const toml::node* node = record.field(key, index);
  if (!node) return {};
  auto value = read(*node, record.path_of(key));
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

// Reads field `key` into `out`; an absent key fails with "missing field `{key}`".
template <typename T, typename Read>
TomlRead<void> read_required(const TomlRecord& record, std::string_view key, size_t index, T& out, Read read) {
  if (!record.field(key, index)) return std::unexpected(record.missing(key));
  return read_field(record, key, index, out, read);
}

// Reads field `key` into `out` when present; an absent key leaves it empty.
template <typename T, typename Read>
TomlRead<void> read_optional(const TomlRecord& record, std::string_view key, size_t index, std::optional<T>& out,
                             Read read) {
  return read_field(record, key, index, out, read);
}

// A list of records: an array whose elements each read with `read`; element paths are
// "{path}[{index}]".
template <typename Read>
auto read_toml_list(const toml::node& node, std::string_view path, Read read)
    -> TomlRead<std::vector<typename decltype(read(node, path))::value_type>> {
  using Record = typename decltype(read(node, path))::value_type;
  const auto* values = node.as_array();
  if (!values) return std::unexpected(toml_type_error(node, path, "a sequence"));
  std::vector<Record> out;
  out.reserve(values->size());
  for (size_t i = 0; i < values->size(); ++i) {
    auto record = read(*values->get(i), toml_index_path(path, i));
    if (!record) return std::unexpected(std::move(record.error()));
    out.push_back(std::move(*record));
  }
  return out;
}

// The tables of a list of records, made by `make`; the first failure ends the list.
template <typename Record, typename Make>
TomlRead<std::vector<TomlTable>> toml_tables(const std::vector<Record>& records, Make make) {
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
