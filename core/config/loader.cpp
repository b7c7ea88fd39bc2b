// Loading a slider set: the whole file is read and parsed twice, first only for
// `format_version` (so a newer layout is refused before its records are read), then as the
// records of that version.
#include "core/config/loader.h"

#include "core/base/atomic_file.h"
#include "core/base/text.h"
#include "core/config/format_v1.h"
#include "core/config/slider_set_read.h"
#include "core/config/toml_mapping.h"
#include "core/config/validate.h"

namespace tvl::config {

using namespace mapping;

namespace {

// The first pass reads only `config.format_version`; every other key is ignored.
struct HeadMeta {
  uint32_t format_version = 0;
};
struct Head {
  HeadMeta config;
};

constexpr Field<HeadMeta> kHeadMetaFields[] = {
    {"format_version", true, assign<&HeadMeta::format_version, read_u32>},
};
constexpr RecordShape<HeadMeta> kHeadMetaShape{"HeadMeta", kHeadMetaFields, true};

Read<HeadMeta> read_head_meta(const toml::node& value, const KeyPath& path) {
  return read_record(value, path, kHeadMetaShape);
}

constexpr Field<Head> kHeadFields[] = {
    {"config", true, assign<&Head::config, read_head_meta>},
};
constexpr RecordShape<Head> kHeadShape{"Head", kHeadFields, false};

ConfigError parse_error(TomlError error) { return ConfigError{ConfigError::Parse{{}, std::move(error)}}; }

ConfigError parse_error(const Fault& fault) { return parse_error(toml_error(fault)); }

}  // namespace

std::expected<SliderConfig, ConfigError> parse_slider_set(std::string_view text) {
  Read<toml::table> document = parse_document(text);
  if (!document) return std::unexpected(parse_error(std::move(document.error())));
  Read<Head> head = read_record(*document, KeyPath(), kHeadShape);
  if (!head) return std::unexpected(parse_error(std::move(head.error())));

  SliderConfig config;
  switch (head->config.format_version) {
    case 1: {
      // format 1 reads the same text again through its own records
      std::expected<V1, TomlError> v1 = parse_v1_slider_set(text);
      if (!v1) return std::unexpected(parse_error(std::move(v1.error())));
      config = convert_v1_slider_set(std::move(*v1));
      break;
    }
    case 2: {
      Read<SliderConfig> read = read_slider_config(*document);
      if (!read) return std::unexpected(parse_error(std::move(read.error())));
      config = std::move(*read);
      break;
    }
    default:
      return std::unexpected(ConfigError{ConfigError::Version{head->config.format_version}});
  }
  if (auto valid = validate_slider_set(config); !valid) return std::unexpected(std::move(valid.error()));
  return config;
}

std::expected<SliderConfig, ConfigError> load_slider_set(const std::filesystem::path& path) {
  std::expected<std::string, FileReadError> bytes = read_file_bytes(path, kSliderSetFileLimit);
  if (!bytes) return std::unexpected(ConfigError{ConfigError::Io{path, std::move(bytes.error().text)}});
  if (!is_valid_utf8(*bytes))
    return std::unexpected(ConfigError{ConfigError::Io{path, "stream did not contain valid UTF-8"}});

  std::expected<SliderConfig, ConfigError> config = parse_slider_set(*bytes);
  if (!config) {
    if (auto* parse = std::get_if<ConfigError::Parse>(&config.error().kind)) parse->path = path;
    return config;
  }
  config->folder = path.parent_path();
  config->path = path;
  return config;
}

}  // namespace tvl::config
