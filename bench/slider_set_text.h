// The slider set the frame benchmarks lay out: 30 sliders in five groups, each moving the
// region "all" of submesh 0 up by a millimetre more than the one before.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace tvl::bench {

inline constexpr int kThirtySliders = 30;
inline constexpr int kThirtySliderGroups = 5;

// The set's text for the body at `depot_path`: sliders "slider_0".."slider_29", labelled
// "Slider 0".."Slider 29", in "Group 0".."Group 4".
inline std::string thirty_slider_set(std::string_view depot_path) {
  std::string text = fmt::format(R"toml([config]
name = "Chrome"
format_version = 2

[[profile]]
name = "body"
depot_paths = ['{}']

[[profile.region]]
id = "all"
submesh = 0
select = "all"
)toml",
                                 depot_path);
  for (int i = 0; i < kThirtySliders; ++i) {
    text += fmt::format(R"toml(
[[profile.slider]]
id = "slider_{0}"
label = "Slider {0}"
group = "Group {1}"
description = "What slider {0} shapes."

[[profile.slider.key]]
at = 1

[[profile.slider.key.op]]
kind = "transform"
region = "all"
translate = [0, 0, {2}]
)toml",
                        i, i % kThirtySliderGroups, 0.001 * (i + 1));
  }
  return text;
}

}  // namespace tvl::bench
