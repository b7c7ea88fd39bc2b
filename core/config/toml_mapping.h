// How TOML values fill slider-set records: typed scalars (text, u32, f32, switches, pairs,
// vectors), lists, plain records walked by key in ascending byte order with required keys
// checked afterwards, the positional array form, and the reader's error texts.
// Internal to core/config.
#pragma once

#include <toml++/toml.h>

#include <cassert>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config_error.h"
#include "core/config/slider_config.h"

namespace tvl::config::mapping {

template <typename T>
using Read = std::expected<T, TomlError>;
using Status = std::expected<void, TomlError>;

// [SECTION] Error texts, positioned at the node they are about

// "missing field `name`", at the table.
TomlError missing_key(const toml::node& table, std::string_view key);
// "invalid type: string \"x\", expected a sequence".
TomlError wrong_type(const toml::node& value, std::string_view expected);
// "invalid value: integer `-1`, expected u32".
TomlError invalid_value(const toml::node& value, std::string_view expected);
// "invalid length 2, expected an array of length 3".
TomlError wrong_length(const toml::node& value, size_t length, std::string_view expected);
// "unknown variant `Box`, expected one of `indices`, `sphere`, ...".
TomlError unknown_variant(const toml::node& value, std::string_view found, std::span<const std::string_view> names);

// "struct Profile with 9 elements".
std::string fmt_expectation_with_elements(std::string_view record_name, size_t count);

// Dates and times have no keys: a record in their place reads as a table without keys.
bool is_date_or_time(const toml::node& value);

// [SECTION] Values

Read<std::string> read_text(const toml::node& value);
Read<uint32_t> read_u32(const toml::node& value);
Read<float> read_f32(const toml::node& value);
Read<bool> read_switch(const toml::node& value);
Read<Float2> read_pair(const toml::node& value);
Read<Float3> read_vec3(const toml::node& value);

// A TOML array read element by element, the first failure ending the read.
template <typename T, typename ReadElement>
Read<std::vector<T>> read_list(const toml::node& value, ReadElement read_element) {
  const toml::array* array = value.as_array();
  if (!array) return std::unexpected(wrong_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(array->size());
  for (const toml::node& element : *array) {
    Read<T> item = read_element(element);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

Read<std::vector<std::string>> read_text_list(const toml::node& value);
Read<std::vector<uint32_t>> read_u32_list(const toml::node& value);
Read<std::vector<float>> read_f32_list(const toml::node& value);
Read<std::vector<Float2>> read_pair_list(const toml::node& value);
Read<std::vector<Float3>> read_vec3_list(const toml::node& value);

// An enumeration: the variant name as a string, or a table whose only key is the name and
// whose value is an empty table or array. Returns the position of the name in `names`.
Read<size_t> read_unit_enum(const toml::node& value, std::string_view enum_name,
                            std::span<const std::string_view> names);

// [SECTION] Plain records

// Reads one key's value into the record.
template <typename Record>
using FieldReader = Status (*)(const toml::node& value, Record& record);

// One row of a record's key table.
template <typename Record>
struct Field {
  std::string_view key;
  bool required;
  FieldReader<Record> read;
};

// A record's name (for "struct Name"), its key table in record order, and whether it also
// reads from a positional array.
template <typename Record>
struct RecordShape {
  std::string_view name;
  std::span<const Field<Record>> fields;
  bool positional;
};

template <typename>
struct MemberOf;
template <typename Record, typename T>
struct MemberOf<T Record::*> {
  using type = Record;
};

// A FieldReader that stores `Reader(value)` in `Member`.
template <auto Member, auto Reader>
Status assign(const toml::node& value, typename MemberOf<decltype(Member)>::type& record) {
  auto read = Reader(value);
  if (!read) return std::unexpected(std::move(read.error()));
  record.*Member = std::move(*read);
  return {};
}

// Walks a table's keys in ascending byte order (std::map order), reading the keys of
// `fields` into `record` and skipping the others and those `skip(key)` holds; then checks the
// required keys in key-table order. `at` is the node missing keys are reported at; a null
// `table` reads as a table without keys.
template <typename Record, typename Skip>
Status read_table_fields(const toml::node& at, const toml::table* table, std::span<const Field<Record>> fields,
                         Record& record, Skip skip) {
  assert(fields.size() <= 64);  // presence is one bit per field
  uint64_t present = 0;
  if (table) {
    for (const auto& [key, item] : *table) {
      if (skip(key.str())) continue;
      for (size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].key != key.str()) continue;
        if (Status read = fields[f].read(item, record); !read) return read;
        present |= uint64_t{1} << f;
        break;
      }
    }
  }
  for (size_t f = 0; f < fields.size(); ++f)
    if (fields[f].required && !(present & (uint64_t{1} << f))) return std::unexpected(missing_key(at, fields[f].key));
  return {};
}

// Reads positional values `values[first..]` into `fields` in order; a value missing for a
// required field is a length error naming `expectation`. Later values are ignored.
template <typename Record>
Status read_positional_fields(const toml::array& values, size_t first, std::span<const Field<Record>> fields,
                              Record& record, std::string_view expectation) {
  for (size_t f = 0; f < fields.size(); ++f) {
    const size_t index = first + f;
    if (index >= values.size()) {
      if (!fields[f].required) break;
      return std::unexpected(wrong_length(values, values.size(), expectation));
    }
    if (Status read = fields[f].read(*values.get(index), record); !read) return read;
  }
  return {};
}

inline bool skip_nothing(std::string_view) { return false; }

// Reads a plain record: a table walked key by key, or a positional array when the shape
// allows it; a date or time reads as a table without keys. Missing optional keys keep the
// record's default-constructed values.
template <typename Record>
Read<Record> read_record(const toml::node& value, const RecordShape<Record>& shape) {
  Record record{};
  if (const toml::table* table = value.as_table(); table || is_date_or_time(value)) {
    if (Status read = read_table_fields(value, table, shape.fields, record, skip_nothing); !read)
      return std::unexpected(std::move(read.error()));
    return record;
  }
  if (const toml::array* array = value.as_array(); array && shape.positional) {
    const std::string expectation = fmt_expectation_with_elements(shape.name, shape.fields.size());
    if (Status read = read_positional_fields(*array, 0, shape.fields, record, expectation); !read)
      return std::unexpected(std::move(read.error()));
    return record;
  }
  return std::unexpected(wrong_type(value, "struct " + std::string(shape.name)));
}

// [SECTION] Documents

// Parses TOML text; a syntax error becomes the reader's error with its position.
Read<toml::table> parse_document(std::string_view text);

}  // namespace tvl::config::mapping
