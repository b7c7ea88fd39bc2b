// Region text: a `[[profile.region]]` table in a fixed line order, numbers with four decimals
// rounded half-to-even on the exact f32 value, so the text reads back as the same region
// within 0.00005 per number.
#include "core/config/region_text.h"

#include "core/base/text.h"

#include <fmt/format.h>

#include <cmath>

#include "core/base/number_text.h"
#include "core/config/overloaded.h"

namespace tvl::config {

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out;
}

// A TOML basic string: `"`, `\` and the control characters TOML refuses raw (U+0000-U+001F,
// U+007F) are escaped; every other byte is written as it stands.
std::string basic_string(std::string_view text) { return quote_escaped(text, QuoteStyle::Toml); }

std::string vec3_text(const Float3& v) { return format_toml_vec3(v[0], v[1], v[2]); }

}  // namespace

std::string format_toml_number(float value) {
  // TOML's own words for the values that have no digits
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = fixed_text(value, 4);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text += '0';
  if (text == "-0.0") text = "0.0";
  return text;
}

std::string format_toml_vec3(float x, float y, float z) {
  return fmt::format("[{}, {}, {}]", format_toml_number(x), format_toml_number(y), format_toml_number(z));
}

std::vector<std::string> format_index_list(std::span<const uint32_t> indices) {
  std::vector<std::string> out;
  out.reserve(indices.size());
  for (uint32_t index : indices) out.push_back(std::to_string(index));
  return out;
}

std::vector<std::string> format_weight_list(std::span<const float> weights) {
  std::vector<std::string> out;
  out.reserve(weights.size());
  for (float weight : weights) out.push_back(format_toml_number(weight));
  return out;
}

namespace {

// A radius as TOML text: four decimals like every number, but a positive radius that would read
// back as 0.0 (and so fail validation when pasted) keeps the digits it needs, never rounded to 0.
std::string radius_text(float radius) {
  std::string text = format_toml_number(radius);
  if (radius > 0.0f && text == "0.0") text = f32_text(radius);
  return text;
}

}  // namespace

std::string region_to_toml(const Region& region) {
  static constexpr const char* kKindNames[] = {"indices", "sphere", "box", "capsule", "all"};
  std::string out = "[[profile.region]]\n";
  out += fmt::format("id = {}\n", basic_string(region.id));
  out += fmt::format("submesh = {}\n", region.submesh);
  out += fmt::format("select = \"{}\"\n", kKindNames[region.select.kind.index()]);
  std::visit(Overloaded{
                 [&](const Selection::Indices& s) {
                   out += fmt::format("indices = [{}]\n", joined(format_index_list(s.indices)));
                   if (!s.weights.empty()) out += fmt::format("weights = [{}]\n", joined(format_weight_list(s.weights)));
                 },
                 [&](const Selection::Sphere& s) {
                   out += fmt::format("center = {}\n", vec3_text(s.center));
                   out += fmt::format("radius = {}\n", radius_text(s.radius));
                   out += fmt::format("falloff = {}\n", format_toml_number(s.falloff));
                 },
                 [&](const Selection::Box& s) {
                   out += fmt::format("min = {}\n", vec3_text(s.min));
                   out += fmt::format("max = {}\n", vec3_text(s.max));
                   out += fmt::format("falloff = {}\n", format_toml_number(s.falloff));
                 },
                 [&](const Selection::Capsule& s) {
                   out += fmt::format("a = {}\n", vec3_text(s.a));
                   out += fmt::format("b = {}\n", vec3_text(s.b));
                   out += fmt::format("radius = {}\n", radius_text(s.radius));
                   out += fmt::format("falloff = {}\n", format_toml_number(s.falloff));
                 },
                 [](const Selection::All&) {},
             },
             region.select.kind);
  return out;
}

}  // namespace tvl::config
