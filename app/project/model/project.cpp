// Project files: the record mapping of the `.corv` TOML document, its written layout and the
// file operations around it.
#include "app/project/model/project.h"

#include <limits>

#include <fmt/format.h>

#include "app/project/model/groups_toml.h"
#include "app/project/model/toml_mapping.h"
#include "core/base/atomic_file.h"
#include "core/base/toml_writer.h"

namespace tvl::app::project {

namespace {

// [SECTION] reading

TomlRead<uint32_t> read_format_version(const toml::node& node, std::string_view path) {
  // The u32 maximum passed as the bound makes the narrowing cast below lossless: 4294967295 reads,
  // while 4294967296 or -1 fails as an invalid value. Whether this build can open that version is
  // decided later, in `read_project_text`.
  auto value = read_toml_unsigned(node, path, std::numeric_limits<uint32_t>::max(), "u32");
  if (!value) return std::unexpected(std::move(value.error()));
  return static_cast<uint32_t>(*value);
}

// The keys are slider ids, not fixed field names, so this walks the table itself instead of
// opening a `TomlRecord`; the array form of a record is therefore refused here. One value of the
// wrong kind fails the whole map. nan and inf pass through as floats, so users of the map must be
// ready for them.
TomlRead<SliderValueMap> read_slider_values(const toml::node& node, std::string_view path) {
  const auto* table = node.as_table();
  if (!table) return std::unexpected(toml_type_error(node, path, "a map"));
  SliderValueMap values;
  for (const auto& [key, value] : *table) {
    auto number = read_toml_f32(value, toml_child_path(path, key.str()));
    if (!number) return std::unexpected(std::move(number.error()));
    // A TOML table cannot hold the same key twice, so `emplace` has no duplicate to drop.
    values.emplace(std::string(key.str()), *number);
  }
  return values;
}

// The number beside each key is the field's position when the record is given as an array: `["A",
// "b"]` reads as label "A", depot_path "b" and no `imported`. Renumbering or inserting a field
// changes what such arrays mean.
TomlRead<ProjectBody> read_project_body(const toml::node& node, std::string_view path) {
  auto record = TomlRecord::open(node, "struct ProjectBody", std::string(path));
  if (!record) return std::unexpected(std::move(record.error()));
  ProjectBody body;
  TVL_TOML_TRY(read_required(*record, "label", 0, body.label, read_toml_string));
  TVL_TOML_TRY(read_required(*record, "depot_path", 1, body.depot_path, read_toml_string));
  TVL_TOML_TRY(read_optional(*record, "imported", 2, body.imported, read_toml_path));
  return body;
}

TomlRead<ProjectConfig> read_project_config(const toml::node& node, std::string_view path) {
  auto record = TomlRecord::open(node, "struct ProjectConfig", std::string(path));
  if (!record) return std::unexpected(std::move(record.error()));
  ProjectConfig config;
  TVL_TOML_TRY(read_required(*record, "name", 0, config.name, read_toml_string));
  TVL_TOML_TRY(read_required(*record, "path", 1, config.path, read_toml_path));
  return config;
}

// `config` may be absent without failing the read, but `open_project_from` then lists the body as
// unavailable and restores none of its values.
TomlRead<ProjectBodyState> read_project_body_state(const toml::node& node, std::string_view path) {
  auto record = TomlRecord::open(node, "struct ProjectBodyState", std::string(path));
  if (!record) return std::unexpected(std::move(record.error()));
  ProjectBodyState state;
  TVL_TOML_TRY(read_required(*record, "body", 0, state.body, read_project_body));
  TVL_TOML_TRY(read_optional(*record, "config", 1, state.config, read_project_config));
  TVL_TOML_TRY(read_field(*record, "values", 2, state.values, read_slider_values));
  return state;
}

// `include` is required and sits after the optional `imported`. In a table `imported` can simply
// be left out; in an array it cannot, because the flag is looked up at index 3 and the element at
// index 2 has to be a path string.
TomlRead<ProjectInclude> read_project_include(const toml::node& node, std::string_view path) {
  auto record = TomlRecord::open(node, "struct ProjectInclude", std::string(path));
  if (!record) return std::unexpected(std::move(record.error()));
  ProjectInclude include;
  TVL_TOML_TRY(read_required(*record, "label", 0, include.label, read_toml_string));
  TVL_TOML_TRY(read_required(*record, "depot_path", 1, include.depot_path, read_toml_string));
  TVL_TOML_TRY(read_optional(*record, "imported", 2, include.imported, read_toml_path));
  TVL_TOML_TRY(read_required(*record, "include", 3, include.include, read_toml_bool));
  return include;
}

// An absent key keeps the default that `ProjectOutput` gives it. `layout` and `tab` are accepted
// as any string; `apply_pending_project` picks the meaning, where anything but "redmod" becomes
// the archive layout and anything but "export" becomes the deploy tab.
TomlRead<ProjectOutput> read_project_output(const toml::node& node, std::string_view path) {
  auto record = TomlRecord::open(node, "struct ProjectOutput", std::string(path));
  if (!record) return std::unexpected(std::move(record.error()));
  ProjectOutput output;
  TVL_TOML_TRY(read_field(*record, "mod_name", 0, output.mod_name, read_toml_string));
  TVL_TOML_TRY(read_field(*record, "layout", 1, output.layout, read_toml_string));
  TVL_TOML_TRY(read_field(*record, "tab", 2, output.tab, read_toml_string));
  TVL_TOML_TRY(read_field(*record, "unique_v_rig", 3, output.unique_v_rig, read_toml_bool));
  return output;
}

// An empty `regex` is valid and means no change: `apply_pending_project` then leaves the current
// scan pattern as it is.
TomlRead<ProjectWardrobe> read_project_wardrobe(const toml::node& node, std::string_view path) {
  auto record = TomlRecord::open(node, "struct ProjectWardrobe", std::string(path));
  if (!record) return std::unexpected(std::move(record.error()));
  ProjectWardrobe wardrobe;
  TVL_TOML_TRY(read_field(*record, "regex", 0, wardrobe.regex, read_toml_string));
  return wardrobe;
}

TomlRead<std::vector<ProjectBodyState>> read_other_bodies(const toml::node& node, std::string_view path) {
  return read_toml_list(node, path, read_project_body_state);
}

TomlRead<std::vector<ProjectInclude>> read_includes(const toml::node& node, std::string_view path) {
  return read_toml_list(node, path, read_project_include);
}

// Group ids are kept as written, known or not. `open_project_from` parses them, warns about an
// unknown one and skips it, and also corrects out-of-range settings, so neither case fails the
// read here.
TomlRead<std::map<std::string, GroupSettings>> read_groups(const toml::node& node, std::string_view path) {
  const auto* table = node.as_table();
  if (!table) return std::unexpected(toml_type_error(node, path, "a map"));
  std::map<std::string, GroupSettings> groups;
  for (const auto& [key, value] : *table) {
    auto settings = read_group_settings(value, toml_child_path(path, key.str()));
    if (!settings) return std::unexpected(std::move(settings.error()));
    groups.emplace(std::string(key.str()), std::move(*settings));
  }
  return groups;
}

// `format_version` and `body` are the two keys a file must have; without the others it still opens
// with defaults or empty collections. The root is a table, so lookups go by key and the indexes
// merely record field order. The empty path makes child keys start bare, as in `body.label` rather
// than `.body.label`.
TomlRead<Project> read_project_table(const toml::table& root) {
  auto record = TomlRecord::open(root, "struct Project", "");
  if (!record) return std::unexpected(std::move(record.error()));
  Project project;
  TVL_TOML_TRY(read_required(*record, "format_version", 0, project.format_version, read_format_version));
  TVL_TOML_TRY(read_required(*record, "body", 1, project.body, read_project_body));
  TVL_TOML_TRY(read_optional(*record, "config", 2, project.config, read_project_config));
  TVL_TOML_TRY(read_field(*record, "values", 3, project.values, read_slider_values));
  TVL_TOML_TRY(read_field(*record, "output", 4, project.output, read_project_output));
  TVL_TOML_TRY(read_field(*record, "wardrobe", 5, project.wardrobe, read_project_wardrobe));
  TVL_TOML_TRY(read_field(*record, "other_bodies", 6, project.other_bodies, read_other_bodies));
  TVL_TOML_TRY(read_field(*record, "include", 7, project.include, read_includes));
  TVL_TOML_TRY(read_field(*record, "groups", 8, project.groups, read_groups));
  return project;
}

// [SECTION] writing

TomlRead<TomlTable> project_body_table(const ProjectBody& body) {
  TomlTable table;
  table.set("label", body.label);
  table.set("depot_path", body.depot_path);
  // An empty optional is written as no key at all, since TOML has no null; `read_optional` turns
  // the absence back into an empty value.
  if (body.imported) {
    auto imported = path_utf8_text(*body.imported);
    if (!imported) return std::unexpected(std::move(imported.error()));
    table.set("imported", std::move(*imported));
  }
  return table;
}

// The path is converted before the table is begun because it is the one step that can fail: a path
// that is not valid UTF-8 cannot be stored as a TOML string.
TomlRead<TomlTable> project_config_table(const ProjectConfig& config) {
  auto path = path_utf8_text(config.path);
  if (!path) return std::unexpected(std::move(path.error()));
  TomlTable table;
  table.set("name", config.name);
  table.set("path", std::move(*path));
  return table;
}

TomlTable slider_values_table(const SliderValueMap& values) {
  TomlTable table;
  for (const auto& [id, value] : values) table.set(id, value);
  return table;
}

// Counterpart of `read_project_body_state`, setting the same keys in the same order. A failure in
// the nested body or config is passed up unchanged, so one unwritable path stops the whole project
// from being written.
TomlRead<TomlTable> project_body_state_table(const ProjectBodyState& state) {
  auto body = project_body_table(state.body);
  if (!body) return std::unexpected(std::move(body.error()));
  TomlTable table;
  table.set_table("body", std::move(*body));
  if (state.config) {
    auto config = project_config_table(*state.config);
    if (!config) return std::unexpected(std::move(config.error()));
    table.set_table("config", std::move(*config));
  }
  table.set_table("values", slider_values_table(state.values));
  return table;
}

// The keys are set in the field order of `read_project_include`, which is why the flag comes after
// the optional `imported`.
TomlRead<TomlTable> project_include_table(const ProjectInclude& include) {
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

// Holds strings and a flag but no paths, so nothing can fail and a plain table is returned instead
// of a `TomlRead`.
TomlTable project_output_table(const ProjectOutput& output) {
  TomlTable table;
  table.set("mod_name", output.mod_name);
  table.set("layout", output.layout);
  table.set("tab", output.tab);
  table.set("unique_v_rig", output.unique_v_rig);
  return table;
}

// Mirrors `read_project_table`: a key added to one has to be added to the other, or it is lost on
// the next save and load. The first failing part returns its error and the partly filled root is
// discarded.
TomlRead<TomlTable> project_table(const Project& project) {
  TomlTable root;
  // Widened to a signed 64-bit integer, the integer type of TOML, which holds every u32 value.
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
  // `toml_tables` stops at the first record that cannot be written, so a single bad path among the
  // other bodies fails the save instead of silently leaving that body out.
  auto other_bodies = toml_tables(project.other_bodies, project_body_state_table);
  if (!other_bodies) return std::unexpected(std::move(other_bodies.error()));
  root.set_table_array("other_bodies", std::move(*other_bodies));
  auto include = toml_tables(project.include, project_include_table);
  if (!include) return std::unexpected(std::move(include.error()));
  root.set_table_array("include", std::move(*include));
  TomlTable groups;
  // Group settings contain nothing that needs a fallible conversion, so each table goes in
  // directly under its group id.
  for (const auto& [id, settings] : project.groups) groups.set_table(id, group_settings_table(settings));
  root.set_table("groups", std::move(groups));
  return root;
}

}  // namespace

// Three steps, each ending the read with its own message: syntax, then mapping to the record, then
// the version test. A version equal to or below `kProjectFormatVersion` is accepted and kept as
// read, so `apply_pending_project` can tell the user when the file predates the current format.
std::expected<Project, std::string> read_project_text(std::string_view text) {
  auto document = parse_toml_text(text);
  if (!document) return std::unexpected(std::move(document.error()));
  auto project = read_project_table(*document);
  if (!project) return std::unexpected(std::move(project.error()));
  // Compared only after mapping: a newer file whose keys no longer fit fails on the keys.
  if (project->format_version > kProjectFormatVersion)
    return std::unexpected(
        fmt::format("it was saved by a newer version of Corvane (format {})", project->format_version));
  return project;
}

std::expected<Project, std::string> read_project_file(const std::filesystem::path& path) {
  auto text = read_utf8_file(path, kProjectFileLimit);
  // Keeps the message and drops the `not_found` flag: to callers of this function a missing file
  // is an error like the others.
  if (!text) return std::unexpected(std::move(text.error().text));
  return read_project_text(*text);
}

// Either the complete text or an error comes back, never a partial document, because the whole
// table is built before any of it is turned into text.
std::expected<std::string, std::string> write_project_text(const Project& project) {
  auto table = project_table(project);
  if (!table) return std::unexpected(std::move(table.error()));
  return write_toml(*table);
}

// The text is made before the target is touched, so a project that cannot be expressed as TOML
// leaves an existing file as it was. Writing atomically extends that to a failure during the
// write.
std::expected<void, std::string> write_project_file(const Project& project, const std::filesystem::path& target) {
  auto text = write_project_text(project);
  if (!text) return std::unexpected(std::move(text.error()));
  return write_file_atomically(target, *text, "corv.tmp");
}

}  // namespace tvl::app::project
