// Ordered JSON text: compact and pretty dumps in one layout, and f32 values written as the
// exactly widened double.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tvl {

using Json = nlohmann::ordered_json;

// No whitespace: {"a":1,"b":[1,2]}.
std::string dump_compact(const Json& value);

// Two-space indent, ": " after keys, no trailing newline.
std::string dump_pretty(const Json& value);

// An f32 as JSON: the exactly widened double (0.1f -> 0.10000000149011612); NaN and
// infinities become null.
Json json_f32(float value);

}  // namespace tvl
