// How TOML values fill records, for slider sets and for the application's own files (project,
// settings): typed scalars (text, unsigned integers, f32, switches, paths, pairs, vectors),
// lists and maps, plain records walked by key in ascending byte order with required keys
// checked afterwards, the positional array form, unit enumerations, and the faults.
//
// A fault carries its message ("invalid type: string \"x\", expected a sequence"), the key
// path of the value it is about and the value's place in the text; each kind of file words
// it its own way (slider sets: `toml_error`, the application's files: their own text).
#pragma once

#include <toml++/toml.h>

#include <cassert>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config_error.h"
#include "core/config/slider_config.h"

namespace tvl::config::mapping {

// [SECTION] Faults

// A value that does not fit its record.
struct Fault {
  std::string message;  // "missing field `label`", "invalid type: integer `1`, expected a boolean"
  std::string path;     // the value's key path ("groups.female_v.physics", "imported_bodies[0]"); empty at the root
  uint32_t line = 0;    // 1-based place of the value (of the record, for a missing key); 0: none
  uint32_t column = 0;
  bool missing_key = false;  // a required key was absent from its record

  bool operator==(const Fault&) const = default;
};

template <typename T>
using Read = std::expected<T, Fault>;
using Status = std::expected<void, Fault>;

// Where a value sits in the document: the root, a key under its parent or an element's index.
// Built on the stack while reading descends (the parent and the key must outlive it) and
// written out only for a fault.
class KeyPath {
 public:
  // The document's root.
  KeyPath() = default;
  // Key `key` of the table at `parent`.
  KeyPath(const KeyPath& parent, std::string_view key) : parent_(&parent), key_(key) {}
  // Element `index` of the array at `parent`.
  KeyPath(const KeyPath& parent, size_t index) : parent_(&parent), index_(index), is_index_(true) {}

  // "groups.female_v.wardrobe.fit", "imported_bodies[2].label"; keys that are not bare are quoted.
  std::string text() const;

 private:
  const KeyPath* parent_ = nullptr;
  std::string_view key_;
  size_t index_ = 0;
  bool is_index_ = false;
};

// `message` about `node` at `path`.
Fault fault_at(const toml::node& node, const KeyPath& path, std::string message);
// "missing field `name`", at the record.
Fault missing_key(const toml::node& record, const KeyPath& path, std::string_view key);
// "invalid type: string \"x\", expected a sequence".
Fault wrong_type(const toml::node& value, const KeyPath& path, std::string_view expected);
// "invalid value: integer `-1`, expected u32".
Fault invalid_value(const toml::node& value, const KeyPath& path, std::string_view expected);
// "invalid length 2, expected an array of length 3".
Fault wrong_length(const toml::node& value, const KeyPath& path, size_t length, std::string_view expected);
// "unknown variant `Box`, expected one of `indices`, `sphere`, ..." (two names: "`a` or `b`").
Fault unknown_variant(const toml::node& value, const KeyPath& path, std::string_view found,
                      std::span<const std::string_view> names);

// "struct Profile with 9 elements".
std::string fmt_expectation_with_elements(std::string_view record_name, size_t count);

// The slider-set form of a fault: its message and place, without the key path.
TomlError toml_error(const Fault& fault);
// "TOML parse error at line 3, column 7: missing field `label`".
std::string toml_error_text(const Fault& fault);

// Dates and times have no keys: where the rules allow, a record in their place reads as a
// table without keys.
bool is_date_or_time(const toml::node& value);

// [SECTION] Values

Read<std::string> read_text(const toml::node& value, const KeyPath& path);
// An integer from 0 to `max`; `type_name` ("u16") names the kind in faults.
Read<uint64_t> read_unsigned(const toml::node& value, const KeyPath& path, uint64_t max, std::string_view type_name);
Read<uint32_t> read_u32(const toml::node& value, const KeyPath& path);
Read<uint64_t> read_u64(const toml::node& value, const KeyPath& path);
// A float or integer as the nearest f32 (beyond the f32 range: an infinity); nan and inf read.
Read<float> read_f32(const toml::node& value, const KeyPath& path);
Read<bool> read_switch(const toml::node& value, const KeyPath& path);
// A string taken as a path, unchanged (no normalisation, no test that it exists).
Read<std::filesystem::path> read_path(const toml::node& value, const KeyPath& path);
Read<Float2> read_pair(const toml::node& value, const KeyPath& path);
Read<Float3> read_vec3(const toml::node& value, const KeyPath& path);

// A TOML array read element by element (element paths "{path}[{index}]"), the first failure
// ending the read; anything else is a wrong type naming `expected`.
template <typename T, typename ReadElement>
Read<std::vector<T>> read_list(const toml::node& value, const KeyPath& path, ReadElement read_element,
                               std::string_view expected = "a sequence") {
  const toml::array* array = value.as_array();
  if (!array) return std::unexpected(wrong_type(value, path, expected));
  std::vector<T> out;
  out.reserve(array->size());
  for (size_t i = 0; i < array->size(); ++i) {
    Read<T> item = read_element(*array->get(i), KeyPath(path, i));
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

// A TOML table read as a map from its keys (in ascending byte order) to values read by
// `read_value`; anything else is a wrong type ("a map").
template <typename Map, typename ReadValue>
Read<Map> read_map(const toml::node& value, const KeyPath& path, ReadValue read_value) {
  const toml::table* table = value.as_table();
  if (!table) return std::unexpected(wrong_type(value, path, "a map"));
  Map out;
  for (const auto& [key, item] : *table) {
    auto read = read_value(item, KeyPath(path, key.str()));
    if (!read) return std::unexpected(std::move(read.error()));
    out.emplace(std::string(key.str()), std::move(*read));
  }
  return out;
}

Read<std::vector<std::string>> read_text_list(const toml::node& value, const KeyPath& path);
Read<std::vector<uint32_t>> read_u32_list(const toml::node& value, const KeyPath& path);
Read<std::vector<float>> read_f32_list(const toml::node& value, const KeyPath& path);
Read<std::vector<Float2>> read_pair_list(const toml::node& value, const KeyPath& path);
Read<std::vector<Float3>> read_vec3_list(const toml::node& value, const KeyPath& path);

// An enumeration: the variant name as a string, or a table whose only key is the name and
// whose value is an empty table or array. Returns the position of the name in `names`.
Read<size_t> read_unit_enum(const toml::node& value, const KeyPath& path, std::string_view enum_name,
                            std::span<const std::string_view> names);

// [SECTION] Plain records

// Reads one key's value (at `path`) into the record.
template <typename Record>
using FieldReader = Status (*)(const toml::node& value, const KeyPath& path, Record& record);

// One row of a record's key table.
template <typename Record>
struct Field {
  std::string_view key;
  bool required;
  FieldReader<Record> read;
};

// A record's name (for "struct Name"), its key table in record order, whether it also reads
// from a positional array, and the two rules the kinds of files differ in.
template <typename Record>
struct RecordShape {
  std::string_view name;
  std::span<const Field<Record>> fields;
  bool positional;
  // a date or time in the record's place reads as a table without keys (else: a wrong type)
  bool date_is_table = true;
  // a positional array too short for a required field fails with "missing field" naming it,
  // every field being tried (else: a length error, the first absent optional field ending it)
  bool short_array_names_key = false;
};

template <typename>
struct MemberOf;
template <typename Record, typename T>
struct MemberOf<T Record::*> {
  using type = Record;
};

// A FieldReader that stores `Reader(value, path)` in `Member`.
template <auto Member, auto Reader>
Status assign(const toml::node& value, const KeyPath& path, typename MemberOf<decltype(Member)>::type& record) {
  auto read = Reader(value, path);
  if (!read) return std::unexpected(std::move(read.error()));
  record.*Member = std::move(*read);
  return {};
}

// Walks a table's keys in ascending byte order (std::map order), reading the keys of
// `fields` into `record` and skipping the others and those `skip(key)` holds; then checks the
// required keys in key-table order. `at` (at `path`) is the node missing keys are reported at;
// a null `table` reads as a table without keys.
template <typename Record, typename Skip>
Status read_table_fields(const toml::node& at, const KeyPath& path, const toml::table* table,
                         std::span<const Field<Record>> fields, Record& record, Skip skip) {
  assert(fields.size() <= 64);  // presence is one bit per field
  uint64_t present = 0;
  if (table) {
    for (const auto& [key, item] : *table) {
      if (skip(key.str())) continue;
      for (size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].key != key.str()) continue;
        if (Status read = fields[f].read(item, KeyPath(path, fields[f].key), record); !read) return read;
        present |= uint64_t{1} << f;
        break;
      }
    }
  }
  for (size_t f = 0; f < fields.size(); ++f)
    if (fields[f].required && !(present & (uint64_t{1} << f)))
      return std::unexpected(missing_key(at, path, fields[f].key));
  return {};
}

// Reads positional values `values[first..]` (the array at `path`) into `fields` in order; a
// value missing for a required field is a length error naming `expectation`, or with
// `names_key` the missing-key fault. Later values are ignored.
template <typename Record>
Status read_positional_fields(const toml::array& values, const KeyPath& path, size_t first,
                              std::span<const Field<Record>> fields, Record& record, std::string_view expectation,
                              bool names_key = false) {
  for (size_t f = 0; f < fields.size(); ++f) {
    const size_t index = first + f;
    if (index >= values.size()) {
      if (names_key) {
        if (fields[f].required) return std::unexpected(missing_key(values, path, fields[f].key));
        continue;
      }
      if (!fields[f].required) break;
      return std::unexpected(wrong_length(values, path, values.size(), expectation));
    }
    if (Status read = fields[f].read(*values.get(index), KeyPath(path, fields[f].key), record); !read) return read;
  }
  return {};
}

inline bool skip_nothing(std::string_view) { return false; }

// Reads a plain record: a table walked key by key, or a positional array when the shape
// allows it; a date or time reads as a table without keys where the shape says so. Missing
// optional keys keep the record's default-constructed values.
template <typename Record>
Read<Record> read_record(const toml::node& value, const KeyPath& path, const RecordShape<Record>& shape) {
  Record record{};
  if (const toml::table* table = value.as_table(); table || (shape.date_is_table && is_date_or_time(value))) {
    if (Status read = read_table_fields(value, path, table, shape.fields, record, skip_nothing); !read)
      return std::unexpected(std::move(read.error()));
    return record;
  }
  if (const toml::array* array = value.as_array(); array && shape.positional) {
    const std::string expectation = fmt_expectation_with_elements(shape.name, shape.fields.size());
    if (Status read =
            read_positional_fields(*array, path, 0, shape.fields, record, expectation, shape.short_array_names_key);
        !read)
      return std::unexpected(std::move(read.error()));
    return record;
  }
  return std::unexpected(wrong_type(value, path, "struct " + std::string(shape.name)));
}

// [SECTION] Documents

// Parses TOML text; a syntax error becomes the parser's own text with its place.
Read<toml::table> parse_document(std::string_view text);

}  // namespace tvl::config::mapping
