// Loading a slider set: the whole file is read and parsed twice, first only for
// `format_version` (so a newer layout is refused before its records are read), then as the
// records of that version.
#include "core/config/loader.h"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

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

// The key path of a table-array header line ("[[ profile . slider ]] # x" -> "profile.slider"),
// or nothing for any other line. Quoted keys are not unquoted: they only ever count less.
std::optional<std::string> table_array_header(std::string_view line) {
  line = trim_blanks(line);
  if (!line.starts_with("[[")) return std::nullopt;
  const size_t end = line.find("]]");
  if (end == std::string_view::npos) return std::nullopt;
  std::string path;
  for (const char c : line.substr(2, end - 2))
    if (c != ' ' && c != '\t') path += c;
  return path;
}

// Counts the sliders of each profile by their table headers before the TOML is parsed: the
// parser's cost grows with the square of the table arrays, so a set far over the limit is
// refused in one pass over its lines instead of after minutes of parsing. Sliders written as
// inline arrays parse cheaply and are counted by the validation. The layout of format 1 (one
// profile, top-level [[slider]]) counts the same way.
std::optional<ConfigError> refuse_wide_profile_headers(std::string_view text) {
  size_t profile = 0, sliders = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::optional<std::string> header = table_array_header(line);
    if (!header) continue;
    if (*header == "profile") {
      ++profile;
      sliders = 0;
    } else if ((*header == "profile.slider" || *header == "slider") && ++sliders > kProfileSlidersMax) {
      return ConfigError{ConfigError::Invalid{fmt::format(
          "profile number {}: more than the {} sliders a profile may hold", std::max<size_t>(profile, 1),
          kProfileSlidersMax)}};
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<SliderConfig, ConfigError> parse_slider_set(std::string_view text) {
  if (std::optional<ConfigError> wide = refuse_wide_profile_headers(text)) return std::unexpected(std::move(*wide));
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
