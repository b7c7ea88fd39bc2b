// Value conventions of slider sets and the application's files on top of toml++: toml++
// parses the text and keeps each table's keys in a std::map (ascending byte order); this file
// maps its nodes onto record fields with serde-style fault texts ("invalid type: ..., expected ...").
#include "core/config/toml_mapping.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/base/number_text.h"
#include "core/base/toml_writer.h"

namespace tvl::config::mapping {

namespace {

// Floats as TOML would write them: 2 -> "2.0", NaN -> "nan".
std::string float_literal(double value) {
  // NaN and infinities must leave before the ".0" step, which would otherwise turn a text without
  // a point such as "inf" into "inf.0".
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = f64_text(value);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// What a value is, for wrong-type texts.
std::string describe(const toml::node& value) {
  // Each case asks for the type the node was just found to have, so the optional returned by
  // value() holds a value and may be dereferenced.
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

// The f32 nearest to `value`. Converting a double beyond the f32 range is undefined in C++,
// so the overflow is decided here: from half an ulp above FLT_MAX on, the nearest is infinity.
float nearest_f32(double value) {
  // Converting NaN or an infinity to float is well defined, so these skip the range handling.
  if (!std::isfinite(value)) return static_cast<float>(value);
  constexpr double kMax = std::numeric_limits<float>::max();
  // FLT_MAX is 2^128 - 2^104 and its ulp is 2^104, so half an ulp above it is 2^128 - 2^103. A
  // double holds this exactly. The tie itself rounds to infinity under round-to-even, hence `>=`
  // in the test below.
  const double halfway = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  if (std::fabs(value) >= halfway)
    return value < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  // Values between FLT_MAX and the halfway point are nearest to FLT_MAX but still outside the
  // float range; the clamp brings them in before the cast.
  return static_cast<float>(std::clamp(value, -kMax, kMax));
}

}  // namespace

std::string KeyPath::text() const {
  // A null parent marks the root, which adds nothing to the text.
  if (!parent_) return "";
  // Recursion writes the parents first: the root gives "", then "profile", then "profile[0]", then
  // "profile[0].id". The dot is left out after an empty text, so the path does not begin with one.
  std::string text = parent_->text();
  if (is_index_) return fmt::format("{}[{}]", text, index_);
  if (!text.empty()) text += '.';
  return text + toml_key_text(key_);
}

Fault fault_at(const toml::node& node, const KeyPath& path, std::string message) {
  const toml::source_position where = node.source().begin;
  // The path is written out at this point, so the Fault can outlive the chain of KeyPath objects
  // on the stack.
  return Fault{std::move(message), path.text(), where.line, where.column, false};
}

Fault missing_key(const toml::node& record, const KeyPath& path, std::string_view key) {
  // The path stays that of the record, since the absent key has no place in the text; the key is
  // named in the message. The flag lets a caller tell this fault from others without parsing the
  // message.
  Fault fault = fault_at(record, path, fmt::format("missing field `{}`", key));
  fault.missing_key = true;
  return fault;
}

Fault wrong_type(const toml::node& value, const KeyPath& path, std::string_view expected) {
  return fault_at(value, path, fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

// For a value of the right type that is out of range; wrong_type is for a value of another type.
Fault invalid_value(const toml::node& value, const KeyPath& path, std::string_view expected) {
  return fault_at(value, path, fmt::format("invalid value: {}, expected {}", describe(value), expected));
}

Fault wrong_length(const toml::node& value, const KeyPath& path, size_t length, std::string_view expected) {
  return fault_at(value, path, fmt::format("invalid length {}, expected {}", length, expected));
}

Fault unknown_variant(const toml::node& value, const KeyPath& path, std::string_view found,
                      std::span<const std::string_view> names) {
  std::string expected;
  if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    // The separator goes before each name but the first, giving "one of `a`, `b`, `c`".
    for (size_t i = 0; i < names.size(); ++i) expected += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  }
  return fault_at(value, path, fmt::format("unknown variant `{}`, expected {}", found, expected));
}

std::string fmt_expectation_with_elements(std::string_view record_name, size_t count) {
  return fmt::format("struct {} with {} elements", record_name, count);
}

TomlError toml_error(const Fault& fault) { return TomlError{fault.message, fault.line, fault.column}; }

// The `config::` prefix picks the function of the enclosing namespace that takes a TomlError, not
// this one.
std::string toml_error_text(const Fault& fault) { return config::toml_error_text(toml_error(fault)); }

bool is_date_or_time(const toml::node& value) {
  return value.is_date() || value.is_time() || value.is_date_time();
}

Read<std::string> read_text(const toml::node& value, const KeyPath& path) {
  if (const auto* text = value.as_string()) return text->get();
  return std::unexpected(wrong_type(value, path, "a string"));
}

Read<uint64_t> read_unsigned(const toml::node& value, const KeyPath& path, uint64_t max, std::string_view type_name) {
  const auto* integer = value.as_integer();
  if (!integer) return std::unexpected(wrong_type(value, path, type_name));
  const int64_t number = integer->get();
  // The sign is tested first: -1 cast to uint64_t would be 2^64 - 1, which passes when `max` is
  // the full 64-bit range.
  if (number < 0 || static_cast<uint64_t>(number) > max) return std::unexpected(invalid_value(value, path, type_name));
  return static_cast<uint64_t>(number);
}

Read<uint32_t> read_u32(const toml::node& value, const KeyPath& path) {
  Read<uint64_t> number = read_unsigned(value, path, std::numeric_limits<uint32_t>::max(), "u32");
  if (!number) return std::unexpected(std::move(number.error()));
  // The limit passed above guarantees that this narrowing loses nothing.
  return static_cast<uint32_t>(*number);
}

Read<uint64_t> read_u64(const toml::node& value, const KeyPath& path) {
  // TOML integers arrive as int64_t, so the upper limit cannot be exceeded here and the largest
  // readable value is 2^63 - 1.
  return read_unsigned(value, path, std::numeric_limits<uint64_t>::max(), "u64");
}

Read<float> read_f32(const toml::node& value, const KeyPath& path) {
  if (const auto* number = value.as_floating_point()) return nearest_f32(number->get());
  // The whole int64_t range fits within the float range, so a plain cast is defined without
  // nearest_f32. Above 2^24 not every integer is representable, so the result may be rounded.
  if (const auto* integer = value.as_integer()) return static_cast<float>(integer->get());
  return std::unexpected(wrong_type(value, path, "f32"));
}

Read<bool> read_switch(const toml::node& value, const KeyPath& path) {
  // No conversion from other types: 0, 1 and "true" are wrong types.
  if (const auto* flag = value.as_boolean()) return flag->get();
  return std::unexpected(wrong_type(value, path, "a boolean"));
}

Read<std::filesystem::path> read_path(const toml::node& value, const KeyPath& path) {
  if (const auto* text = value.as_string()) return std::filesystem::path(text->get());
  return std::unexpected(wrong_type(value, path, "a path string"));
}

namespace {

template <size_t N>
Read<std::array<float, N>> read_fixed_array(const toml::node& value, const KeyPath& path) {
  const std::string expected = fmt::format("an array of length {}", N);
  const toml::array* array = value.as_array();
  if (!array) return std::unexpected(wrong_type(value, path, expected));
  std::array<float, N> out{};
  // Elements are read before the length is judged. With N = 3, `[1, "x"]` reports the string at
  // [1], not the length, and a fourth element is reported only once the first three have read.
  for (size_t i = 0; i < array->size(); ++i) {
    // Also keeps `out[i]` within bounds, since the loop runs over the array's size and not over N.
    if (i >= N) return std::unexpected(wrong_length(value, path, array->size(), expected));
    Read<float> number = read_f32(*array->get(i), KeyPath(path, i));
    if (!number) return std::unexpected(std::move(number.error()));
    out[i] = *number;
  }
  if (array->size() < N) return std::unexpected(wrong_length(value, path, array->size(), expected));
  return out;
}

}  // namespace

Read<Float2> read_pair(const toml::node& value, const KeyPath& path) { return read_fixed_array<2>(value, path); }

Read<Float3> read_vec3(const toml::node& value, const KeyPath& path) { return read_fixed_array<3>(value, path); }

Read<std::vector<std::string>> read_text_list(const toml::node& value, const KeyPath& path) {
  return read_list<std::string>(value, path, read_text);
}

Read<std::vector<uint32_t>> read_u32_list(const toml::node& value, const KeyPath& path) {
  return read_list<uint32_t>(value, path, read_u32);
}

Read<std::vector<float>> read_f32_list(const toml::node& value, const KeyPath& path) {
  return read_list<float>(value, path, read_f32);
}

Read<std::vector<Float2>> read_pair_list(const toml::node& value, const KeyPath& path) {
  return read_list<Float2>(value, path, read_pair);
}

Read<std::vector<Float3>> read_vec3_list(const toml::node& value, const KeyPath& path) {
  return read_list<Float3>(value, path, read_vec3);
}

Read<size_t> read_unit_enum(const toml::node& value, const KeyPath& path, std::string_view enum_name,
                            std::span<const std::string_view> names) {
  // Takes the node and path as arguments because the name may be the value itself or a key inside
  // it, and the fault should point at whichever was written.
  const auto find = [&](const toml::node& at, const KeyPath& at_path, std::string_view name) -> Read<size_t> {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return std::unexpected(unknown_variant(at, at_path, name, names));
  };
  if (const auto* text = value.as_string()) return find(value, path, text->get());
  const std::string expected = fmt::format("enum {}", enum_name);
  const toml::table* table = value.as_table();
  if (!table) return std::unexpected(wrong_type(value, path, expected));
  // Must come before begin() is dereferenced, which an empty table would not allow.
  if (table->size() != 1)
    return std::unexpected(
        wrong_length(value, path, table->size(), "a table holding exactly one variant of " + expected));
  const auto [key, inner] = *table->begin();  // a proxy holding references
  // Refers to the key's text inside the table, which outlives this call.
  const KeyPath inner_path(path, key.str());
  // The name is checked before its value, so `{ foo = 1 }` reports the unknown variant `foo` and
  // not the integer.
  Read<size_t> variant = find(inner, inner_path, key.str());
  if (!variant) return variant;
  // An empty table or array carries no data, as a unit variant requires. `{ taubin = 1 }`
  // therefore fails with "invalid type: integer `1`, expected unit variant SmoothMethod::taubin".
  const bool empty = (inner.is_table() && inner.as_table()->empty()) || (inner.is_array() && inner.as_array()->empty());
  if (!empty)
    return std::unexpected(wrong_type(inner, inner_path, fmt::format("unit variant {}::{}", enum_name, key.str())));
  return variant;
}

Read<toml::table> parse_document(std::string_view text) {
  try {
    // Relies on toml++ reporting syntax errors by exception; the handler below turns them into the
    // same Fault the readers return, so callers have one way of handling failure.
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    const toml::source_position where = error.source().begin;
    // The description is copied into a string because it belongs to the exception, which ends with
    // this handler. The path is empty because no record has been read yet.
    return std::unexpected(Fault{std::string(error.description()), "", where.line, where.column, false});
  }
}

}  // namespace tvl::config::mapping
