// Argument resolvers that need no feature.
#include "app/kit/agent/resolvers.h"

#include "app/kit/agent/arguments.h"

namespace tvl::app::agent {

// An unmatched word gives no tab rather than a default one, so the caller must test the result
// before switching.
std::optional<SideTab> parse_side_tab(std::string_view text) {
  if (text == "body" || text == "sliders") return SideTab::Body;
  if (text == "wardrobe") return SideTab::Wardrobe;
  if (text == "physics") return SideTab::Physics;
  if (text == "inspector") return SideTab::Inspector;
  return std::nullopt;
}

// Skipped elements leave no gap: ["a", 5, "b"] gives two paths, so a path's index need not be its
// index in the array.
std::vector<std::filesystem::path> json_path_list(const Json& elements) {
  std::vector<std::filesystem::path> paths;
  if (!elements.is_array()) return paths;
  for (const Json& element : elements)
    if (element.is_string()) paths.emplace_back(element.get<std::string>());
  return paths;
}

std::vector<float> json_number_list(const Json& elements) {
  std::vector<float> numbers;
  // Without this test the loop would also walk an object's values, or take a bare number as a list
  // of one.
  if (!elements.is_array()) return numbers;
  for (const Json& element : elements) {
    if (!element.is_number()) continue;
    // Every kind goes to the nearest double first, then to the nearest f32.
    double value = 0.0;
    // Unsigned is asked first because `is_number_integer` is true for it too, and a value above
    // the int64 range would come out wrong through int64.
    if (element.is_number_unsigned()) {
      value = static_cast<double>(element.get<uint64_t>());
    } else if (element.is_number_integer()) {
      value = static_cast<double>(element.get<int64_t>());
    } else {
      value = element.get<double>();
    }
    // Whole numbers above 2^24 can change here: 16777217 becomes 16777216.
    numbers.push_back(narrow_to_f32(value));
  }
  return numbers;
}

}  // namespace tvl::app::agent
