// The lookup of a depot path among V's player body files.
#include "red4/build/player_bodies.h"

#include <string>

#include "red4/game/depot_path.h"

namespace tvl::red4 {

std::span<const std::string_view> player_body_files(VGroup group) {
  return PLAYER_BODY_FILES[static_cast<std::size_t>(group)];
}

std::optional<VGroup> player_body_group(std::string_view depot_path) {
  const std::string normalized = normalize_depot_path(depot_path);
  for (const VGroup group : {VGroup::Female, VGroup::Male}) {
    for (const std::string_view file : player_body_files(group)) {
      if (normalize_depot_path(file) == normalized) return group;
    }
  }
  return std::nullopt;
}

}  // namespace tvl::red4
