// Profile matching compares depot paths in a comparison form (forward slashes turned into
// backslashes, full Unicode lower case); file names in a set are joined with its folder.
#include "core/config/profile_match.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/config/validate.h"

namespace tvl::config {

std::string normalize_profile_path(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '/', '\\');
  return to_lower(slashed);
}

bool profile_matches_depot_path(const Profile& profile, std::string_view depot_path) {
  const std::string query = normalize_profile_path(depot_path);
  return std::any_of(profile.depot_paths.begin(), profile.depot_paths.end(),
                     [&](const std::string& entry) { return normalize_profile_path(entry) == query; });
}

std::optional<size_t> find_profile_for_depot_path(const SliderConfig& config, std::string_view depot_path) {
  for (size_t i = 0; i < config.profile.size(); ++i)
    if (profile_matches_depot_path(config.profile[i], depot_path)) return i;
  return std::nullopt;
}

std::filesystem::path slider_set_relative_path(const SliderConfig& config, std::string_view name) {
  // Only plain relative names are joined, so the result never leaves the folder; validated
  // sets hold no other kind.
  if (!is_relative_depot_path(name)) return {};
  std::string local(name);
  std::replace(local.begin(), local.end(), '\\', '/');  // the set's separator is `\` on every platform
  if (config.folder.empty()) return local;
  return config.folder / local;
}

}  // namespace tvl::config
