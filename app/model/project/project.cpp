// Project files: the record mapping of the `.corv` TOML document, its written layout and the
// file operations around it.
#include "app/model/project/project.h"

#include <limits>

#include <fmt/format.h>

#include "app/model/project/groups_toml.h"
#include "app/model/project/toml_file.h"
#include "core/base/atomic_file.h"
#include "core/base/toml_writer.h"
#include "core/config/toml_mapping.h"

namespace tvl::app::project {

using namespace config::mapping;

namespace {

// [SECTION] reading

Read<SliderValueMap> read_slider_values(const toml::node& node, const KeyPath& path) {
  // The slider ids are the table's keys. They are not compared with any config here, so an id that
  // no slider uses still loads.
  return read_map<SliderValueMap>(node, path, read_f32);
}

// Group ids are taken as they stand, without a check that such a body group exists.
Read<std::map<std::string, GroupSettings>> read_groups(const toml::node& node, const KeyPath& path) {
  return read_map<std::map<std::string, GroupSettings>>(node, path, read_group_settings);
}

// The true in a row makes its key required, so a body without a label or depot path fails to read.
// `imported` may be absent and then stays unset.
constexpr Field<ProjectBody> kProjectBodyFields[] = {
    {"label", true, assign<&ProjectBody::label, read_text>},
    {"depot_path", true, assign<&ProjectBody::depot_path, read_text>},
    {"imported", false, assign<&ProjectBody::imported, read_path>},
};
constexpr auto kProjectBodyShape = app_record<ProjectBody>("ProjectBody", kProjectBodyFields);

// This wrapper gives the shape the node-and-path signature that the field tables expect of a
// reader. The same body record can so sit at the top of a project and inside each of its other
// bodies.
Read<ProjectBody> read_project_body(const toml::node& node, const KeyPath& path) {
  return read_record(node, path, kProjectBodyShape);
}

constexpr Field<ProjectConfig> kProjectConfigFields[] = {
    {"name", true, assign<&ProjectConfig::name, read_text>},
    {"path", true, assign<&ProjectConfig::path, read_path>},
};
constexpr auto kProjectConfigShape = app_record<ProjectConfig>("ProjectConfig", kProjectConfigFields);

Read<ProjectConfig> read_project_config(const toml::node& node, const KeyPath& path) {
  return read_record(node, path, kProjectConfigShape);
}

// `config` may be left out, but a config table that is present has to hold both its name and its
// path.
constexpr Field<ProjectBodyState> kProjectBodyStateFields[] = {
    {"body", true, assign<&ProjectBodyState::body, read_project_body>},
    {"config", false, assign<&ProjectBodyState::config, read_project_config>},
    {"values", false, assign<&ProjectBodyState::values, read_slider_values>},
};
constexpr auto kProjectBodyStateShape = app_record<ProjectBodyState>("ProjectBodyState", kProjectBodyStateFields);

Read<ProjectBodyState> read_project_body_state(const toml::node& node, const KeyPath& path) {
  return read_record(node, path, kProjectBodyStateShape);
}

// Unlike the switches of the output and group records, `include` is required here: an entry that
// doesn't say whether its body is ticked is refused instead of getting a default.
constexpr Field<ProjectInclude> kProjectIncludeFields[] = {
    {"label", true, assign<&ProjectInclude::label, read_text>},
    {"depot_path", true, assign<&ProjectInclude::depot_path, read_text>},
    {"imported", false, assign<&ProjectInclude::imported, read_path>},
    {"include", true, assign<&ProjectInclude::include, read_switch>},
};
constexpr auto kProjectIncludeShape = app_record<ProjectInclude>("ProjectInclude", kProjectIncludeFields);

Read<ProjectInclude> read_project_include(const toml::node& node, const KeyPath& path) {
  return read_record(node, path, kProjectIncludeShape);
}

// `layout` and `tab` are read as plain text. An unknown name passes this step, so whoever turns
// the text into a choice has to handle it.
constexpr Field<ProjectOutput> kProjectOutputFields[] = {
    {"mod_name", false, assign<&ProjectOutput::mod_name, read_text>},
    {"layout", false, assign<&ProjectOutput::layout, read_text>},
    {"tab", false, assign<&ProjectOutput::tab, read_text>},
    {"unique_v_rig", false, assign<&ProjectOutput::unique_v_rig, read_switch>},
};
constexpr auto kProjectOutputShape = app_record<ProjectOutput>("ProjectOutput", kProjectOutputFields);

Read<ProjectOutput> read_project_output(const toml::node& node, const KeyPath& path) {
  return read_record(node, path, kProjectOutputShape);
}

constexpr Field<ProjectWardrobe> kProjectWardrobeFields[] = {
    {"regex", false, assign<&ProjectWardrobe::regex, read_text>},
};
constexpr auto kProjectWardrobeShape = app_record<ProjectWardrobe>("ProjectWardrobe", kProjectWardrobeFields);

Read<ProjectWardrobe> read_project_wardrobe(const toml::node& node, const KeyPath& path) {
  return read_record(node, path, kProjectWardrobeShape);
}

Read<std::vector<ProjectBodyState>> read_other_bodies(const toml::node& node, const KeyPath& path) {
  return read_list<ProjectBodyState>(node, path, read_project_body_state);
}

Read<std::vector<ProjectInclude>> read_includes(const toml::node& node, const KeyPath& path) {
  return read_list<ProjectInclude>(node, path, read_project_include);
}

// Only the format version and the body are required. A file with just those two, the body holding
// its label and depot path, reads as a whole project with defaults for the rest. A new key should
// be optional, or files saved without it would stop loading.
constexpr Field<Project> kProjectFields[] = {
    {"format_version", true, assign<&Project::format_version, read_u32>},
    {"body", true, assign<&Project::body, read_project_body>},
    {"config", false, assign<&Project::config, read_project_config>},
    {"values", false, assign<&Project::values, read_slider_values>},
    {"output", false, assign<&Project::output, read_project_output>},
    {"wardrobe", false, assign<&Project::wardrobe, read_project_wardrobe>},
    {"other_bodies", false, assign<&Project::other_bodies, read_other_bodies>},
    {"include", false, assign<&Project::include, read_includes>},
    {"groups", false, assign<&Project::groups, read_groups>},
};
constexpr auto kProjectShape = app_record<Project>("Project", kProjectFields);

// [SECTION] writing

TomlWrite<TomlTable> project_body_table(const ProjectBody& body) {
  TomlTable table;
  table.set("label", body.label);
  table.set("depot_path", body.depot_path);
  if (body.imported) {
    // Turning a path into text can fail. The error travels up through project_table to
    // write_project_text, so no document is produced with the path silently missing.
    auto imported = path_utf8_text(*body.imported);
    if (!imported) return std::unexpected(std::move(imported.error()));
    table.set("imported", std::move(*imported));
  }
  return table;
}

TomlWrite<TomlTable> project_config_table(const ProjectConfig& config) {
  auto path = path_utf8_text(config.path);
  if (!path) return std::unexpected(std::move(path.error()));
  TomlTable table;
  table.set("name", config.name);
  table.set("path", std::move(*path));
  return table;
}

// An empty map gives an empty table, which reads back as an empty map.
TomlTable slider_values_table(const SliderValueMap& values) {
  TomlTable table;
  for (const auto& [id, value] : values) table.set(id, value);
  return table;
}

TomlWrite<TomlTable> project_body_state_table(const ProjectBodyState& state) {
  auto body = project_body_table(state.body);
  if (!body) return std::unexpected(std::move(body.error()));
  TomlTable table;
  table.set_table("body", std::move(*body));
  // Without a config the whole table is left out. An empty one would not do, because reading
  // requires both `name` and `path` once the table is there.
  if (state.config) {
    auto config = project_config_table(*state.config);
    if (!config) return std::unexpected(std::move(config.error()));
    table.set_table("config", std::move(*config));
  }
  table.set_table("values", slider_values_table(state.values));
  return table;
}

TomlWrite<TomlTable> project_include_table(const ProjectInclude& include) {
  TomlTable table;
  table.set("label", include.label);
  table.set("depot_path", include.depot_path);
  if (include.imported) {
    auto imported = path_utf8_text(*include.imported);
    if (!imported) return std::unexpected(std::move(imported.error()));
    table.set("imported", std::move(*imported));
  }
  table.set("include", include.include);
  return table;
}

// Returns a plain table, not a TomlWrite: the record holds no file path, so nothing in it can fail
// to convert.
TomlTable project_output_table(const ProjectOutput& output) {
  TomlTable table;
  table.set("mod_name", output.mod_name);
  table.set("layout", output.layout);
  table.set("tab", output.tab);
  table.set("unique_v_rig", output.unique_v_rig);
  return table;
}

// Builds the whole document in memory and stops at the first part that fails. The version written
// is the one the record carries, not kProjectFormatVersion, so the caller must have set it. A
// record with a higher number would be written without complaint and then refused by
// read_project_text.
TomlWrite<TomlTable> project_table(const Project& project) {
  TomlTable root;
  root.set("format_version", static_cast<int64_t>(project.format_version));
  auto body = project_body_table(project.body);
  if (!body) return std::unexpected(std::move(body.error()));
  root.set_table("body", std::move(*body));
  if (project.config) {
    auto config = project_config_table(*project.config);
    if (!config) return std::unexpected(std::move(config.error()));
    root.set_table("config", std::move(*config));
  }
  root.set_table("values", slider_values_table(project.values));
  root.set_table("output", project_output_table(project.output));
  TomlTable wardrobe;
  wardrobe.set("regex", project.wardrobe.regex);
  root.set_table("wardrobe", std::move(wardrobe));
  // One body whose path can't be converted fails the whole list, and with it the save; the body is
  // not dropped from the file.
  auto other_bodies = toml_tables(project.other_bodies, project_body_state_table);
  if (!other_bodies) return std::unexpected(std::move(other_bodies.error()));
  root.set_table_array("other_bodies", std::move(*other_bodies));
  auto include = toml_tables(project.include, project_include_table);
  if (!include) return std::unexpected(std::move(include.error()));
  root.set_table_array("include", std::move(*include));
  // Each group id becomes the key of its own table. No error check is needed, as group settings
  // hold garment depot paths as plain strings and no file paths.
  TomlTable groups;
  for (const auto& [id, settings] : project.groups) groups.set_table(id, group_settings_table(settings));
  root.set_table("groups", std::move(groups));
  return root;
}

}  // namespace

// Parsing faults and mapping faults both become plain text here, so callers see a single kind of
// error. Versions below the current one, 0 included, are accepted as they are: nothing is
// converted, and keys they lack take defaults if optional.
std::expected<Project, std::string> read_project_text(std::string_view text) {
  auto document = parse_document(text);
  if (!document) return std::unexpected(toml_fault_text(document.error()));
  // The empty KeyPath stands for the document's root; the nested readers are given the paths of
  // their own keys.
  auto project = read_record(*document, KeyPath(), kProjectShape);
  if (!project) return std::unexpected(toml_fault_text(project.error()));
  // Compared only after mapping: a newer file whose keys no longer fit fails on the keys.
  if (project->format_version > kProjectFormatVersion)
    return std::unexpected(
        fmt::format("it was saved by a newer version of Corvane (format {})", project->format_version));
  // Unwrapped and wrapped again because the mapper's result carries a different error type from
  // this function's.
  return std::move(*project);
}

std::expected<Project, std::string> read_project_file(const std::filesystem::path& path) {
  // The size limit applies before any parsing. A failed read already carries its message, so it
  // skips toml_fault_text.
  auto text = read_utf8_file(path, kProjectFileLimit);
  if (!text) return std::unexpected(std::move(text.error().text));
  return read_project_text(*text);
}

std::expected<std::string, std::string> write_project_text(const Project& project) {
  auto table = project_table(project);
  if (!table) return std::unexpected(std::move(table.error()));
  return write_toml(*table);
}

std::expected<void, std::string> write_project_file(const Project& project, const std::filesystem::path& target) {
  // The full text is made before the target is touched, so a project that can't be written as TOML
  // leaves an existing file as it was.
  auto text = write_project_text(project);
  if (!text) return std::unexpected(std::move(text.error()));
  return write_file_atomically(target, *text, "corv.tmp");
}

}  // namespace tvl::app::project
