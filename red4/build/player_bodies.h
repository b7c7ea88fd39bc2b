// V's player body files, one row per V group: the game body files a group's shaped bodies
// replace, the plain body first. The body-following and physics stages walk them in this order.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "red4/build/records.h"

namespace tvl::red4 {

// Female V's plain, big-breast and small-breast bodies, in this order.
inline constexpr std::array<std::string_view, 3> kFemalePlayerBodyFiles = {
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh",
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full_breast_big.mesh",
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full_breast_small.mesh",
};

// Male V's body.
inline constexpr std::array<std::string_view, 1> kMalePlayerBodyFiles = {
    "base\\characters\\common\\player_base_bodies\\player_man_average\\t0_000_pma_base__full.mesh",
};

// The body files of each V group: row 0 female V, row 1 male V (the index of VGroup).
inline constexpr std::array<std::span<const std::string_view>, 2> PLAYER_BODY_FILES = {
    std::span<const std::string_view>(kFemalePlayerBodyFiles), std::span<const std::string_view>(kMalePlayerBodyFiles)};

// The row of PLAYER_BODY_FILES of a group.
std::span<const std::string_view> player_body_files(VGroup group);

// The V group whose row holds the depot path (any case or separator form); none for any other path.
std::optional<VGroup> player_body_group(std::string_view depot_path);

}  // namespace tvl::red4
