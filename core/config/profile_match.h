// Which profile of a slider set shapes a body, and where a file named in a set lives.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/slider_config.h"

namespace tvl::config {

// Position of the first profile (file order) that lists `depot_path`, or nothing.
std::optional<size_t> find_profile_for_depot_path(const SliderConfig& config, std::string_view depot_path);

// True when one of the profile's depot paths equals `depot_path` in comparison form.
bool profile_matches_depot_path(const Profile& profile, std::string_view depot_path);

// Comparison form: `/` becomes `\`, then full Unicode lower-casing; nothing else changes.
std::string normalize_profile_path(std::string_view path);

// The set's folder joined with a file name written in the set (`\` separators allowed); the
// name alone when the folder is empty. A name that is_relative_depot_path refuses (none in a
// validated set) gives an empty path, so nothing outside the folder is ever named.
std::filesystem::path slider_set_relative_path(const SliderConfig& config, std::string_view name);

}  // namespace tvl::config
