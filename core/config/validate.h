// The checks of meaning that reading cannot make: unique names, ranges, links between
// sliders, the parameters of operations and selections. The first problem found is reported.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "core/config/config_error.h"
#include "core/config/slider_config.h"

namespace tvl::config {

// The most sliders one profile may hold. A generated set with every slider of every body has
// a few hundred per profile; the file size limit alone would let a set hold hundreds of
// thousands, which no panel can show and which cost the body load time on every slider.
inline constexpr size_t kProfileSlidersMax = 10'000;

// Runs every rule in its fixed order; `Version` or `Invalid` for the first broken one.
std::expected<void, ConfigError> validate_slider_set(const SliderConfig& config);

// Checks one selection; the `Invalid` message begins with `context` ("region `chest`").
std::expected<void, ConfigError> check_selection(std::string_view context, const Selection& selection);

// True for a usable relative path: not empty, no empty, "." or ".." part between `\` and `/`,
// none of ? * : " < > |, no control character (U+0000-U+001F, U+007F-U+009F).
bool is_relative_depot_path(std::string_view text);

}  // namespace tvl::config
