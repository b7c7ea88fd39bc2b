// One region as a ready-to-paste `[[profile.region]]` TOML table, numbers with at most four
// decimals and always a decimal point.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/config/slider_config.h"

namespace tvl::config {

// The region's table, each line ending in "\n".
std::string region_to_toml(const Region& region);

// Four decimals rounded half-to-even on the exact value, trailing zeros dropped but one kept
// after the point, "-0.0" written as "0.0": 1 -> "1.0", 0.123456 -> "0.1235".
std::string format_toml_number(float value);

// "[x, y, z]" with each number by format_toml_number.
std::string format_toml_vec3(float x, float y, float z);

// Decimal texts of vertex numbers, in order.
std::vector<std::string> format_index_list(std::span<const uint32_t> indices);

// Texts of weights by format_toml_number, in order.
std::vector<std::string> format_weight_list(std::span<const float> weights);

}  // namespace tvl::config
