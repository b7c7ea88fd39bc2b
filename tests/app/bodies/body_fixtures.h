// Slider sets and bodies the body tests share.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/bodies/model/body.h"

namespace tvl::app::bodies::body_fixtures {

// A set named `name` with one profile "body" for `depot_path` (`profile_fields` continue the
// profile's table) over the region "all" of submesh 0, holding "lift" (raises every vertex by
// 0.1 m at 1; `lift_fields` add its group and range) and "width" (-1 to 2, default 0.5, widens
// by 10 % at 1), then `more_sliders`.
inline std::string lift_width_set(std::string_view name, std::string_view depot_path, std::string_view lift_fields = "",
                                  std::string_view profile_fields = "", std::string_view more_sliders = "") {
  return fmt::format(R"toml([config]
name = "{}"
format_version = 2

[[profile]]
name = "body"
depot_paths = ['{}']
{}

[[profile.region]]
id = "all"
submesh = 0
select = "all"

[[profile.slider]]
id = "lift"
label = "Lift"
{}

[[profile.slider.key]]
at = 1

[[profile.slider.key.op]]
kind = "transform"
region = "all"
translate = [0, 0, 0.1]

[[profile.slider]]
id = "width"
label = "Width"
min = -1
max = 2
default = 0.5

[[profile.slider.key]]
at = 1

[[profile.slider.key.op]]
kind = "transform"
region = "all"
pivot = [0, 0, 0]
scale = [1.1, 1, 1]
{})toml",
                     name, depot_path, profile_fields, lift_fields, more_sliders);
}

// A closed tetrahedron in the unit box (no open edge holds it back), loaded as `entry`.
inline LoadedBody tetra_body(BodyEntry entry) {
  LoadedBody body;
  body.entry = std::move(entry);
  morph::Submesh part;
  part.name = "body_LOD_1";
  part.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  part.indices = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  body.parts = {part};
  body.first_lod = {true};
  body.uvs = {std::nullopt};
  return body;
}

}  // namespace tvl::app::bodies::body_fixtures
