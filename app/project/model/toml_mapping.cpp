// Record mapping over toml++ values, with error texts that name the key and its place.
#include "app/project/model/toml_mapping.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/number_text.h"
#include "core/base/text.h"
#include "core/base/toml_writer.h"

namespace tvl::app::project {

namespace {

// Non-finite values are named first, as they have no digits to format. A number whose text has no
// dot gets ".0", so a float 5 shows as `5.0` and cannot be mistaken for the integer `5` in an
// error.
std::string float_found_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = f64_text(value);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// What a value is, for "invalid type" texts.
std::string found_text(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return "string " + toml_string_text(node.as_string()->get());
    case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point: return fmt::format("floating point `{}`", float_found_text(node.as_floating_point()->get()));
    case toml::node_type::boolean: return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::table: return "map";
    case toml::node_type::array: return "sequence";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    case toml::node_type::none: break;
  }
  return "nothing";
}

std::string place_text(const toml::source_region& source) {
  if (source.begin.line == 0) return "";
  return fmt::format(" at line {}, column {}", source.begin.line, source.begin.column);
}

// The f32 nearest to `value`. Converting a double beyond the f32 range is undefined in C++,
// so the overflow is decided here: from half an ulp above FLT_MAX on, the nearest is infinity.
float nearest_f32(double value) {
  // nan and the infinities convert without undefined behaviour, and must leave before the range
  // logic, which is meant for finite values.
  if (!std::isfinite(value)) return static_cast<float>(value);
  constexpr double kMax = std::numeric_limits<float>::max();
  // FLT_MAX is 2^128 - 2^104 and its ulp is 2^104, so half an ulp above it is 2^128 - 2^103. A
  // value of 3.5e38 lies beyond that and becomes infinity; 3.4028235e38 lies just above FLT_MAX
  // but below the halfway point, so the clamp brings it down to FLT_MAX before the cast.
  const double halfway = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  if (std::fabs(value) >= halfway) return value < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  return static_cast<float>(std::clamp(value, -kMax, kMax));
}

}  // namespace

std::expected<std::string, TextFileError> read_utf8_file(const std::filesystem::path& path, FileSizeLimit limit) {
  auto bytes = read_file_bytes(path, limit);
  if (!bytes) {
    // Only a file that is not there at all counts as missing; a dangling link is missing too.
    std::error_code ec;
    // The `error_code` overload is used so that a failing status call does not throw; the result's
    // type alone decides. A file that exists but cannot be read keeps `not_found` false, which
    // lets callers tell it from an absent one.
    const bool not_found = std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
    return std::unexpected(TextFileError{std::move(bytes.error().text), not_found});
  }
  if (!is_valid_utf8(*bytes)) return std::unexpected(TextFileError{"the file is not valid UTF-8 text", false});
  return std::move(*bytes);
}

// Checks and returns the native bytes without conversion, which relies on `path::native()` being a
// `char` string, as on POSIX systems.
TomlRead<std::string> path_utf8_text(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return std::unexpected("path contains invalid UTF-8 characters");
  return path.native();
}

// toml++ reports syntax errors by throwing; they are turned into an error value here so that the
// readers above deal with one kind of failure. Other exceptions, such as running out of memory,
// still propagate.
TomlRead<toml::table> parse_toml_text(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(fmt::format("{}{}", error.description(), place_text(error.source())));
  }
}

std::string toml_value_error(const toml::node& node, std::string_view path, std::string_view message) {
  if (path.empty()) return fmt::format("{}{}", message, place_text(node.source()));
  return fmt::format("{} for key `{}`{}", message, path, place_text(node.source()));
}

std::string toml_type_error(const toml::node& node, std::string_view path, std::string_view what) {
  return toml_value_error(node, path, fmt::format("invalid type: {}, expected {}", found_text(node), what));
}

// The key goes through `toml_key_text` at the root as well, so a key is shown in the same form at
// any depth.
std::string toml_child_path(std::string_view path, std::string_view key) {
  const std::string key_text = toml_key_text(key);
  if (path.empty()) return key_text;
  return fmt::format("{}.{}", path, key_text);
}

std::string toml_index_path(std::string_view path, size_t index) { return fmt::format("{}[{}]", path, index); }

TomlRead<bool> read_toml_bool(const toml::node& node, std::string_view path) {
  if (const auto* flag = node.as_boolean()) return flag->get();
  return std::unexpected(toml_type_error(node, path, "a boolean"));
}

TomlRead<std::string> read_toml_string(const toml::node& node, std::string_view path) {
  if (const auto* text = node.as_string()) return text->get();
  return std::unexpected(toml_type_error(node, path, "a string"));
}

TomlRead<std::filesystem::path> read_toml_path(const toml::node& node, std::string_view path) {
  if (const auto* text = node.as_string()) return std::filesystem::path(text->get());
  return std::unexpected(toml_type_error(node, path, "a path string"));
}

TomlRead<float> read_toml_f32(const toml::node& node, std::string_view path) {
  if (const auto* number = node.as_floating_point()) return nearest_f32(number->get());
  // An int64 is at most 2^63 in magnitude, far inside the f32 range, so no overflow test is
  // needed. Precision can still go: 16777217 becomes 16777216.
  if (const auto* integer = node.as_integer()) return static_cast<float>(integer->get());
  return std::unexpected(toml_type_error(node, path, "f32"));
}

TomlRead<uint64_t> read_toml_unsigned(const toml::node& node, std::string_view path, uint64_t max,
                                      std::string_view type_name) {
  // A float is refused even when it is whole: `1.0` gives a type error, not 1.
  const auto* integer = node.as_integer();
  if (!integer) return std::unexpected(toml_type_error(node, path, type_name));
  const int64_t value = integer->get();
  // The sign is tested before the cast, since -1 as a uint64_t would be 2^64 - 1 and would pass
  // when `max` is that large.
  if (value < 0 || static_cast<uint64_t>(value) > max)
    return std::unexpected(toml_value_error(node, path, fmt::format("invalid value: integer `{}`, expected {}", value, type_name)));
  return static_cast<uint64_t>(value);
}

// The record keeps a pointer to `node`, not a copy, so the parsed document must outlive it. An
// array's length is not checked: missing trailing values count as absent fields and extra ones are
// ignored.
TomlRead<TomlRecord> TomlRecord::open(const toml::node& node, std::string_view record_name, std::string path) {
  if (!node.is_table() && !node.is_array()) return std::unexpected(toml_type_error(node, path, record_name));
  return TomlRecord(node, std::move(path));
}

// A table is searched by key alone and an array by index alone. `open` admits no other kind of
// node, so `as_array` cannot be null once the table test has failed.
const toml::node* TomlRecord::field(std::string_view key, size_t index) const {
  if (const auto* table = node_->as_table()) return table->get(key);
  const auto* values = node_->as_array();
  return index < values->size() ? values->get(index) : nullptr;
}

std::string TomlRecord::path_of(std::string_view key) const { return toml_child_path(path_, key); }

std::string TomlRecord::missing(std::string_view key) const {
  // The root table has no place worth naming.
  if (path_.empty()) return fmt::format("missing field `{}`", key);
  // The path and place are those of the enclosing record, because the absent field has none: a
  // body without a label gives "missing field `label` for key `body`", followed by where that
  // table is.
  return toml_value_error(*node_, path_, fmt::format("missing field `{}`", key));
}

}  // namespace tvl::app::project
