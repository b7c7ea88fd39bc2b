// Value conventions of slider-set files on top of toml++: toml++ parses the text and keeps
// each table's keys in a std::map (ascending byte order); this file maps its nodes onto
// record fields with serde-style error texts ("invalid type: ..., expected ...").
#include "core/config/toml_mapping.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/base/number_text.h"

namespace tvl::config::mapping {

namespace {

TomlError error_at(const toml::node& node, std::string message) {
  const toml::source_position where = node.source().begin;
  return TomlError{std::move(message), where.line, where.column};
}

// Floats as TOML would write them: 2 -> "2.0", NaN -> "nan".
std::string float_literal(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = f64_text(value);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// What a value is, for wrong-type texts.
std::string describe(const toml::node& value) {
  switch (value.type()) {
    case toml::node_type::string:
      return fmt::format("string \"{}\"", *value.value<std::string_view>());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", *value.value<int64_t>());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", float_literal(*value.value<double>()));
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", *value.value<bool>() ? "true" : "false");
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "date-time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

}  // namespace

TomlError missing_key(const toml::node& table, std::string_view key) {
  return error_at(table, fmt::format("missing field `{}`", key));
}

TomlError wrong_type(const toml::node& value, std::string_view expected) {
  return error_at(value, fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

TomlError invalid_value(const toml::node& value, std::string_view expected) {
  return error_at(value, fmt::format("invalid value: {}, expected {}", describe(value), expected));
}

TomlError wrong_length(const toml::node& value, size_t length, std::string_view expected) {
  return error_at(value, fmt::format("invalid length {}, expected {}", length, expected));
}

TomlError unknown_variant(const toml::node& value, std::string_view found, std::span<const std::string_view> names) {
  std::string expected;
  if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (size_t i = 0; i < names.size(); ++i) expected += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  }
  return error_at(value, fmt::format("unknown variant `{}`, expected {}", found, expected));
}

std::string fmt_expectation_with_elements(std::string_view record_name, size_t count) {
  return fmt::format("struct {} with {} elements", record_name, count);
}

bool is_date_or_time(const toml::node& value) {
  return value.is_date() || value.is_time() || value.is_date_time();
}

Read<std::string> read_text(const toml::node& value) {
  if (const auto* text = value.as_string()) return text->get();
  return std::unexpected(wrong_type(value, "a string"));
}

Read<uint32_t> read_u32(const toml::node& value) {
  const auto* integer = value.as_integer();
  if (!integer) return std::unexpected(wrong_type(value, "u32"));
  const int64_t number = integer->get();
  if (number < 0 || number > int64_t{std::numeric_limits<uint32_t>::max()})
    return std::unexpected(invalid_value(value, "u32"));
  return static_cast<uint32_t>(number);
}

Read<float> read_f32(const toml::node& value) {
  // round to the nearest f32 (doubles beyond its range become infinities)
  if (const auto* number = value.as_floating_point()) return static_cast<float>(number->get());
  if (const auto* integer = value.as_integer()) return static_cast<float>(integer->get());
  return std::unexpected(wrong_type(value, "f32"));
}

Read<bool> read_switch(const toml::node& value) {
  if (const auto* flag = value.as_boolean()) return flag->get();
  return std::unexpected(wrong_type(value, "a boolean"));
}

namespace {

template <size_t N>
Read<std::array<float, N>> read_fixed_array(const toml::node& value) {
  const std::string expected = fmt::format("an array of length {}", N);
  const toml::array* array = value.as_array();
  if (!array) return std::unexpected(wrong_type(value, expected));
  std::array<float, N> out{};
  for (size_t i = 0; i < array->size(); ++i) {
    if (i >= N) return std::unexpected(wrong_length(value, array->size(), expected));
    Read<float> number = read_f32(*array->get(i));
    if (!number) return std::unexpected(std::move(number.error()));
    out[i] = *number;
  }
  if (array->size() < N) return std::unexpected(wrong_length(value, array->size(), expected));
  return out;
}

}  // namespace

Read<Float2> read_pair(const toml::node& value) { return read_fixed_array<2>(value); }

Read<Float3> read_vec3(const toml::node& value) { return read_fixed_array<3>(value); }

Read<std::vector<std::string>> read_text_list(const toml::node& value) {
  return read_list<std::string>(value, read_text);
}

Read<std::vector<uint32_t>> read_u32_list(const toml::node& value) { return read_list<uint32_t>(value, read_u32); }

Read<std::vector<float>> read_f32_list(const toml::node& value) { return read_list<float>(value, read_f32); }

Read<std::vector<Float2>> read_pair_list(const toml::node& value) { return read_list<Float2>(value, read_pair); }

Read<std::vector<Float3>> read_vec3_list(const toml::node& value) { return read_list<Float3>(value, read_vec3); }

Read<size_t> read_unit_enum(const toml::node& value, std::string_view enum_name,
                            std::span<const std::string_view> names) {
  const auto find = [&](const toml::node& at, std::string_view name) -> Read<size_t> {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return std::unexpected(unknown_variant(at, name, names));
  };
  if (const auto* text = value.as_string()) return find(value, text->get());
  const std::string expected = fmt::format("enum {}", enum_name);
  const toml::table* table = value.as_table();
  if (!table) return std::unexpected(wrong_type(value, expected));
  if (table->size() != 1)
    return std::unexpected(error_at(
        value, fmt::format("invalid length {}, expected a table holding exactly one variant of {}", table->size(),
                           expected)));
  const auto [key, inner] = *table->begin();  // a proxy holding references
  Read<size_t> variant = find(inner, key.str());
  if (!variant) return variant;
  const bool empty = (inner.is_table() && inner.as_table()->empty()) || (inner.is_array() && inner.as_array()->empty());
  if (!empty) return std::unexpected(wrong_type(inner, fmt::format("unit variant {}::{}", enum_name, key.str())));
  return variant;
}

Read<toml::table> parse_document(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    const toml::source_position where = error.source().begin;
    return std::unexpected(TomlError{std::string(error.description()), where.line, where.column});
  }
}

}  // namespace tvl::config::mapping
