// Agent argument readers and name comparisons.
#include "app/kit/agent/arguments.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/model/settings/settings.h"
#include "core/base/text.h"

namespace tvl::app::agent {

const Json* find_argument(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  const auto found = arguments.find(std::string(key));
  // The pointer leads into `arguments` itself, so it is valid only while that object lives
  // unchanged.
  return found == arguments.end() ? nullptr : &*found;
}

std::expected<std::string, std::string> required_text_argument(const Json& arguments, std::string_view key) {
  const Json* value = find_argument(arguments, key);
  // An empty text passes, since only the JSON kind is tested here.
  if (!value || !value->is_string()) return std::unexpected(fmt::format("missing string argument `{}`", key));
  return value->get<std::string>();
}

std::expected<std::filesystem::path, std::string> absolute_path_argument(const Json& arguments) {
  auto text = required_text_argument(arguments, "path");
  if (!text) return std::unexpected(std::move(text.error()));
  return absolute_path_text(std::move(*text));
}

std::expected<std::filesystem::path, std::string> absolute_path_text(std::string text) {
  // This test comes before the one for the leading slash, so a relative text with a line break
  // gets the control character message.
  if (has_control_character(text))
    return std::unexpected(fmt::format("`{}` must be an absolute path without control characters", text));
  // On this platform a path is absolute exactly when it starts at the root.
  if (!text.starts_with('/')) return std::unexpected(fmt::format("`{}` must be an absolute path", text));
  // The path is not normalised: "/a/../b" keeps its ".." component.
  return std::filesystem::path(std::move(text));
}

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Plain char may be signed. The first byte of a UTF-8 "é", 0xC3, would then be -61 and fall
    // below 0x20; as an unsigned byte it is 195 and passes.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

std::optional<std::string> optional_text_argument(const Json& arguments, std::string_view key) {
  const Json* value = find_argument(arguments, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> optional_bool_argument(const Json& arguments, std::string_view key) {
  const Json* value = find_argument(arguments, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::expected<bool, std::string> required_bool_argument(const Json& arguments, std::string_view key) {
  // The condition tests whether a boolean is present, not its value, so an explicit false is
  // returned as a valid answer.
  if (const std::optional<bool> value = optional_bool_argument(arguments, key)) return *value;
  return std::unexpected(fmt::format("missing boolean argument `{}`", key));
}

namespace {

// A JSON whole number that is not negative; none for a negative one, a fraction (whole or not)
// and every other kind.
std::optional<uint64_t> non_negative_integer(const Json& value) {
  // The unsigned kind must be tested first, because is_number_integer is true for it too. A number
  // above the int64_t maximum read as signed would turn negative and be refused.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    const int64_t signed_value = value.get<int64_t>();
    if (signed_value >= 0) return static_cast<uint64_t>(signed_value);
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::optional<bodies::VertexRef>, std::string> vertex_ref_argument(const Json& arguments,
                                                                                 std::string_view key) {
  const Json* value = find_argument(arguments, key);
  // This is a success holding an empty optional, so callers check for an error first and then for
  // a vertex.
  if (!value || !value->is_array()) return std::nullopt;
  // The length check also guards the two element reads below, as indexing a const array past its
  // end is undefined.
  if (value->size() != 2) return std::unexpected(fmt::format("`{}` takes [submesh, vertex]", key));
  const std::optional<uint64_t> submesh = non_negative_integer((*value)[0]);
  if (!submesh) return std::unexpected(std::string("submesh must be an integer"));
  const std::optional<uint64_t> vertex = non_negative_integer((*value)[1]);
  if (!vertex) return std::unexpected(std::string("vertex must be an integer"));
  // No body has that many vertices: cutting the number to 32 bits would name another vertex.
  static_assert(sizeof(size_t) >= sizeof(uint64_t), "every submesh number fits VertexRef");
  // 4294967295 still fits, while 4294967296 would be cut to vertex 0 and silently pick the wrong
  // one.
  if (*vertex > std::numeric_limits<uint32_t>::max())
    return std::unexpected(fmt::format("no vertex {} in submesh {}", *vertex, *submesh));
  return bodies::VertexRef{static_cast<size_t>(*submesh), static_cast<uint32_t>(*vertex)};
}

std::optional<float> number_argument(const Json& arguments, std::string_view key) {
  const Json* value = find_argument(arguments, key);
  return value ? number_value(*value) : std::nullopt;
}

std::optional<float> number_value(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  // Whole numbers go straight from 64 bits to float and so round once; a detour through double
  // could round twice. Above 2^24 not every whole number survives: 16777217 becomes 16777216.
  if (value.is_number_unsigned()) return static_cast<float>(value.get<uint64_t>());
  if (value.is_number_integer()) return static_cast<float>(value.get<int64_t>());
  return narrow_to_f32(value.get<double>());
}

float narrow_to_f32(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // The negated comparison also sends NaN through the plain cast, since every ordered comparison
  // with NaN is false. Only values beyond the float range, infinities included, go on.
  if (!(std::fabs(value) > kMax)) return static_cast<float>(value);
  // Halfway between the largest f32 and 2^128 ties to the even neighbour: the infinity.
  constexpr double kHalfUlpAboveMax = 0x1p103;
  // The largest float is 2^128 - 2^104, so the limit is 2^128 - 2^103, which a double holds
  // exactly. 3.4028235e38 lies just above the largest float but under the limit and becomes the
  // largest float; 3.5e38 becomes infinity.
  const float rounded = std::fabs(value) < kMax + kHalfUlpAboveMax ? std::numeric_limits<float>::max()
                                                                   : std::numeric_limits<float>::infinity();
  // The magnitude was chosen without its sign, which is put back here: -3.5e38 gives negative
  // infinity. Zero and NaN have already returned above.
  return std::copysign(rounded, static_cast<float>(value > 0 ? 1 : -1));
}

std::vector<std::string> text_list_argument(const Json& arguments, std::string_view key) {
  std::vector<std::string> texts;
  const Json* value = find_argument(arguments, key);
  // Callers can't tell a missing key from an empty array, or from one without texts: each gives an
  // empty list.
  if (!value || !value->is_array()) return texts;
  for (const Json& element : *value)
    if (element.is_string()) texts.push_back(element.get<std::string>());
  return texts;
}

bool names_equal_exact(std::string_view a, std::string_view b) { return a == b; }

bool names_equal_caseless(std::string_view a, std::string_view b) { return ascii_iequal(a, b); }

bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Sharing the settings' folder comparison makes an agent's path match exactly where the settings
  // see the same import folder.
  return settings::same_import_folder(a, b);
}

}  // namespace tvl::app::agent
