// Reading the records of a slider set from a parsed TOML document: the format-2 root, and
// the region and slider lists that format 1 shares with it. Internal to core/config.
#pragma once

#include <toml++/toml.h>

#include <vector>

#include "core/config/slider_config.h"
#include "core/config/toml_mapping.h"

namespace tvl::config {

// The format-2 root (`config`, `profile`); `folder` and `path` stay empty.
mapping::Read<SliderConfig> read_slider_config(const toml::table& root);

// A `region` array of tables.
mapping::Read<std::vector<Region>> read_region_list(const toml::node& value, const mapping::KeyPath& path);

// A `slider` array of tables (or of positional arrays).
mapping::Read<std::vector<Slider>> read_slider_list(const toml::node& value, const mapping::KeyPath& path);

}  // namespace tvl::config
