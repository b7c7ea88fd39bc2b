// Loading a slider-set file: read it, pick the layout by `format_version` (1 is converted,
// 2 is read directly), validate, and record where it came from.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/base/atomic_file.h"
#include "core/config/config_error.h"
#include "core/config/slider_config.h"

namespace tvl::config {

// Slider-set files read whole: a hand-written set is a few KB, a generated one with every
// slider of every body far below this.
inline constexpr FileSizeLimit kSliderSetFileLimit{std::uint64_t{64} << 20, "slider sets"};

// Reads, parses and validates the file at `path` (Io when it is not a regular file or is
// larger than kSliderSetFileLimit, refused before it is read); sets `folder` to its parent (empty for a
// bare file name) and `path` to `path` as passed.
std::expected<SliderConfig, ConfigError> load_slider_set(const std::filesystem::path& path);

// Parses and validates the whole text of a slider-set file; `folder` and `path` stay empty
// and a `Parse` error carries an empty path. A profile with more slider headers than
// kProfileSlidersMax is refused before the parse: "profile number {n}: more than the {limit}
// sliders a profile may hold".
std::expected<SliderConfig, ConfigError> parse_slider_set(std::string_view text);

}  // namespace tvl::config
