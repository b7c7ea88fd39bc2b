// Turning tool arguments into the App's own things where no feature is needed: the side
// panel's tab an agent names, and the path and number lists of array arguments. Elements of
// another JSON kind are skipped, never refused; the callers judge a list by its count.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/base/app.h"
#include "core/base/json.h"

namespace tvl::app::agent {

// The side-panel tab named exactly "body" or "sliders" (Body), "wardrobe", "physics" or
// "inspector", byte for byte with case and untrimmed; none for any other text (set_view then
// refuses with "unknown tab `{}`").
std::optional<SideTab> parse_side_tab(std::string_view text);

// The JSON text elements of `elements`, in order, each as a path of exactly that text; every
// other element is skipped. Nothing is trimmed and nothing tested. Empty for a value that is
// not an array.
std::vector<std::filesystem::path> json_path_list(const Json& elements);

// The JSON number elements of `elements` (any of the three kinds), in order, each taken to the
// nearest double and then the nearest f32; every other element, a numeric text included, is
// skipped. Empty for a value that is not an array.
std::vector<float> json_number_list(const Json& elements);

}  // namespace tvl::app::agent
