// A TOML writer with one fixed, byte-exact layout, for files whose text is part of their
// contract (settings, projects). toml++ reads them; this only writes.
//
// The layout:
//  - the root table's plain lines first, without a header; then one section per table in
//    field order, each table's sub-tables directly after it;
//  - a plain line is `key = value`; an empty array of tables is the plain line `key = []`;
//  - a non-empty array of tables is one `[[path]]` section per element, always written;
//  - a table with no plain lines but with sub-tables gets no header; one with neither is
//    written as its bare header;
//  - one blank line between sections (and after the root lines);
//  - an array of two or more plain values is written one element per line, indented by
//    four spaces and followed by a comma, the closing bracket on a line of its own;
//  - f32 values in the shortest form that reads back as the same value, whole numbers with
//    ".0", NaN as nan, infinities as inf / -inf;
//  - keys bare when they are made of ASCII letters, digits, '_' and '-', else quoted.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tvl {

// A plain TOML value: boolean, integer, single-precision float or UTF-8 string.
using TomlScalar = std::variant<bool, int64_t, float, std::string>;

// A TOML table whose entries keep the order in which they were added.
class TomlTable {
 public:
  // Adds `key = value`.
  void set(std::string key, TomlScalar value);
  // Adds an array of plain values.
  void set_array(std::string key, std::vector<TomlScalar> values);
  // Adds a sub-table.
  void set_table(std::string key, TomlTable table);
  // Adds an array of tables; an empty one becomes the plain line `key = []`.
  void set_table_array(std::string key, std::vector<TomlTable> tables);

  // True when the table writes lines of its own (plain values, arrays, empty table arrays).
  bool has_plain_lines() const;
  // True when the table writes sections below it (sub-tables, non-empty table arrays).
  bool has_sections() const;

 private:
  friend class TomlTextWriter;
  enum class Kind { scalar, array, table, table_array };
  struct Entry {
    std::string key;
    Kind kind = Kind::scalar;
    TomlScalar scalar;
    std::vector<TomlScalar> array;
    std::vector<TomlTable> tables;  // one element for Kind::table
  };
  std::vector<Entry> entries_;
};

// The text of `root` in the layout above. Fails with "text contains invalid UTF-8
// characters" when a key or string is not valid UTF-8.
std::expected<std::string, std::string> write_toml(const TomlTable& root);

// An f32 as a TOML float: "0.12", "1.0", "-0.0", "nan", "inf", "-inf".
std::string toml_float_text(float value);

// A string as a TOML string: basic when nothing needs escaping, literal when only '\' or
// '"' would, else basic with escapes. The input must be valid UTF-8.
std::string toml_string_text(std::string_view text);

// A key, bare when it may be, else quoted as a string.
std::string toml_key_text(std::string_view key);

}  // namespace tvl
