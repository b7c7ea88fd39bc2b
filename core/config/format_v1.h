// Format-1 slider-set files: one body per file, its settings in `[config.body]`, regions and
// sliders at the top level. Read into V1 records and converted into a one-profile
// SliderConfig; no caller outside the loader sees them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config_error.h"
#include "core/config/slider_config.h"

namespace tvl::config {

// `[config.body]`: the one body mesh the set is made for.
struct V1Body {
  std::string depot_path;
  std::vector<uint32_t> vertex_counts;
  std::optional<std::string> output_path;
  float seam_falloff = 0.02f;  // metres

  bool operator==(const V1Body&) const = default;
};

// `[config]` of a format-1 file.
struct V1Meta {
  std::string name;
  uint32_t format_version = 0;
  std::optional<std::string> author;
  std::optional<std::string> description;
  V1Body body;

  bool operator==(const V1Meta&) const = default;
};

// The document root of a format-1 file.
struct V1 {
  V1Meta config;
  std::vector<Region> region;
  std::vector<Slider> slider;

  bool operator==(const V1&) const = default;
};

// Reads the whole text as a format-1 document; the error is the TOML reader's.
std::expected<V1, TomlError> parse_v1_slider_set(std::string_view text);

// The set as format 2: one profile named after the set, holding the body's settings and the
// top-level regions and sliders; `format_version` stays 1. Validates nothing.
SliderConfig convert_v1_slider_set(V1 v1);

}  // namespace tvl::config
