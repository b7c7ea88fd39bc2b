// How the agent tools read their JSON arguments and compare the names agents give. A key of
// the wrong JSON kind counts as absent, exactly like a missing key; arguments that are not a
// JSON object make every key absent. Refusal texts are complete and go to the agent as they
// stand.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/bodies/inspector.h"
#include "core/base/json.h"

namespace tvl::app::agent {

// [SECTION] Readers

// The value under `key`, or null when `arguments` is not an object or has no such key.
const Json* find_argument(const Json& arguments, std::string_view key);

// The JSON text under `key`, unchanged and untrimmed; otherwise "missing string argument `{}`".
std::expected<std::string, std::string> required_text_argument(const Json& arguments, std::string_view key);

// The text under the key `path` as a path: read by absolute_path_text. A missing or non-text
// value: "missing string argument `path`".
std::expected<std::filesystem::path, std::string> absolute_path_argument(const Json& arguments);

// An agent's path text as a path, checked before anything looks at the file system: a NUL or
// any other control character (the system calls would stop at a NUL that the extension and
// folder checks read past): "`{}` must be an absolute path without control characters"; a
// text not starting with "/" (not absolute): "`{}` must be an absolute path".
std::expected<std::filesystem::path, std::string> absolute_path_text(std::string text);

// Whether `text` holds a NUL, any other C0 control character or DEL.
bool has_control_character(std::string_view text);

// The JSON text under `key`, unchanged; none for a missing key or a value of another kind.
std::optional<std::string> optional_text_argument(const Json& arguments, std::string_view key);

// The JSON boolean under `key`; none for a missing key or a value of another kind (a text
// "true" included).
std::optional<bool> optional_bool_argument(const Json& arguments, std::string_view key);

// The JSON boolean under `key`; otherwise (missing, or a value of another kind, a text "true"
// included) "missing boolean argument `{}`" with the key.
std::expected<bool, std::string> required_bool_argument(const Json& arguments, std::string_view key);

// A vertex written [submesh, vertex] under `key`: none for a missing key or a value that is not
// an array. Both elements must be non-negative JSON integers (a float is refused even when
// whole): otherwise "submesh must be an integer" or "vertex must be an integer". An array of
// another length: "`{}` takes [submesh, vertex]" with the key. A vertex number too large for
// VertexRef names no vertex of any body: refused as the Inspector refuses a missing vertex,
// "no vertex {} in submesh {}" with both numbers as given, never cut to 32 bits.
std::expected<std::optional<bodies::VertexRef>, std::string> vertex_ref_argument(const Json& arguments,
                                                                                 std::string_view key);

// Any JSON number under `key` (non-negative, negative or fractional) as an f32; absent for a
// missing key or a value of another kind (a text holding digits included).
std::optional<float> number_argument(const Json& arguments, std::string_view key);
// The same for a value already found.
std::optional<float> number_value(const Json& value);
// A double narrowed to the nearest f32 as the hardware rounds, a value beyond f32's range
// included (it becomes the largest f32 or an infinity, never undefined behaviour).
float narrow_to_f32(double value);

// The text elements of the array under `key`, in order; other elements are skipped. Empty
// for a missing key or a value that is not an array.
std::vector<std::string> text_list_argument(const Json& arguments, std::string_view key);

// [SECTION] Name comparisons: every lookup by an agent's name uses one of these three.

// Byte for byte, case-sensitive.
bool names_equal_exact(std::string_view a, std::string_view b);

// A to Z match a to z; every other byte must be equal, and so must the lengths; nothing is
// trimmed.
bool names_equal_caseless(std::string_view a, std::string_view b);

// Component by component: "/" and "\" both separate, doubled separators and "." components do
// not count, letters compare exactly.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tvl::app::agent
