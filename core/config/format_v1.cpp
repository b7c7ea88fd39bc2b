// Format-1 reading (key tables of V1, V1Meta, V1Body; regions and sliders by the format-2
// list readers) and its conversion into format 2.
#include "core/config/format_v1.h"

#include "core/config/slider_set_read.h"
#include "core/config/toml_mapping.h"

namespace tvl::config {

using namespace mapping;

namespace {

// Reads a format-1 document through nested key tables, then rearranges it into format 2.
// parse_v1_slider_set walks the parsed root with kV1Shape, whose `config` entry leads to
// read_v1_meta and from there to read_v1_body. convert_v1_slider_set then takes the V1 by value
// and moves its parts into a single profile.
constexpr Field<V1Body> kV1BodyFields[] = {
    {"depot_path", true, assign<&V1Body::depot_path, read_text>},
    {"vertex_counts", false, assign<&V1Body::vertex_counts, read_u32_list>},
    {"output_path", false, assign<&V1Body::output_path, read_text>},
    {"seam_falloff", false, assign<&V1Body::seam_falloff, read_f32>},
};
constexpr RecordShape<V1Body> kV1BodyShape{"V1Body", kV1BodyFields, true};

// Has to precede kV1MetaFields, which names it as the reader of `body`; the tables therefore run
// from the innermost record outwards.
Read<V1Body> read_v1_body(const toml::node& value, const KeyPath& path) { return read_record(value, path, kV1BodyShape); }

constexpr Field<V1Meta> kV1MetaFields[] = {
    {"name", true, assign<&V1Meta::name, read_text>},
    {"format_version", true, assign<&V1Meta::format_version, read_u32>},
    {"author", false, assign<&V1Meta::author, read_text>},
    {"description", false, assign<&V1Meta::description, read_text>},
    {"body", true, assign<&V1Meta::body, read_v1_body>},
};
constexpr RecordShape<V1Meta> kV1MetaShape{"V1Meta", kV1MetaFields, true};

Read<V1Meta> read_v1_meta(const toml::node& value, const KeyPath& path) { return read_record(value, path, kV1MetaShape); }

constexpr Field<V1> kV1Fields[] = {
    {"config", true, assign<&V1::config, read_v1_meta>},
    {"region", false, assign<&V1::region, read_region_list>},
    {"slider", false, assign<&V1::slider, read_slider_list>},
};
constexpr RecordShape<V1> kV1Shape{"V1", kV1Fields, false};

}  // namespace

// Syntax faults and record faults both leave as a TomlError, so the caller handles one error type.
std::expected<V1, TomlError> parse_v1_slider_set(std::string_view text) {
  Read<toml::table> document = parse_document(text);
  if (!document) return std::unexpected(toml_error(document.error()));
  Read<V1> v1 = read_record(*document, KeyPath(), kV1Shape);
  if (!v1) return std::unexpected(toml_error(v1.error()));
  return std::move(*v1);
}

SliderConfig convert_v1_slider_set(V1 v1) {
  SliderConfig config;
  // The name is copied here because the profile takes it by move below; moving it twice would
  // leave the profile's name unspecified.
  config.config = Meta{v1.config.name, v1.config.format_version, std::move(v1.config.author),
                       std::move(v1.config.description)};
  Profile profile;
  profile.name = std::move(v1.config.name);
  profile.depot_paths = {std::move(v1.config.body.depot_path)};
  profile.vertex_counts = std::move(v1.config.body.vertex_counts);
  profile.output_path = std::move(v1.config.body.output_path);
  // When the key is absent this carries V1Body's default of 0.02, which replaces Profile's own
  // default.
  profile.seam_falloff = v1.config.body.seam_falloff;
  profile.region = std::move(v1.region);
  profile.slider = std::move(v1.slider);
  // fixed_submeshes and keep_sides are not set from V1, so they keep their defaults, empty and
  // false.
  config.profile.push_back(std::move(profile));
  return config;
}

}  // namespace tvl::config
