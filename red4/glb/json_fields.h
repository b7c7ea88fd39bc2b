// Read-only lookups into a glTF document that never throw and never insert: a key whose value
// has the wrong kind reads as missing, so a damaged document cannot steer a read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/json.h"

namespace tvl::red4 {

// The value under `key` when `object` is an object holding it, else nullptr.
inline const Json* json_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A JSON number written as an integer without sign, fraction or exponent; anything else reads
// as missing. (Integers past 2^64 - 1 parse as floating point and so read as missing too.)
inline std::optional<std::uint64_t> json_index(const Json* value) {
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

inline std::optional<std::uint64_t> json_index(const Json& object, std::string_view key) {
  return json_index(json_field(object, key));
}

// A layout number under `key` (a buffer, a count, an offset, a stride): `fallback` when missing,
// nothing when present as anything but a whole number of at least 0, since reading it as missing
// would place a read somewhere the file does not say. (A document built in memory holds its
// integers signed.)
inline std::optional<std::uint64_t> json_layout_index(const Json& object, std::string_view key,
                                                      std::uint64_t fallback) {
  const Json* value = json_field(object, key);
  if (value == nullptr) return fallback;
  if (auto index = json_index(value)) return index;
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

// The array under `key`, or nullptr when it is missing or not an array.
inline const Json::array_t* json_array(const Json& object, std::string_view key) {
  const Json* value = json_field(object, key);
  if (value == nullptr || !value->is_array()) return nullptr;
  return &value->get_ref<const Json::array_t&>();
}

// The text under `key`, or nothing when it is missing or not a string.
inline std::optional<std::string_view> json_text(const Json& object, std::string_view key) {
  const Json* value = json_field(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

}  // namespace tvl::red4
