// The settings record's TOML form, the identity rules of the imported records, and the
// start-up readings of `on_start` and the update keys.
#include "app/model/settings/settings.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "app/model/project/groups_toml.h"
#include "app/model/project/toml_file.h"
#include "core/base/toml_writer.h"
#include "core/config/toml_mapping.h"
#include "update/updates_state.h"

namespace tvl::app::settings {

// Settings are read with the record mapper and written with the project file's helpers.
using namespace config::mapping;
using project::app_record;
using project::group_physics_table;
using project::read_group_physics;
using project::path_utf8_text;
using project::toml_fault_text;
using project::toml_tables;
using project::TomlWrite;

namespace {

// The gap after which update_check_due lets the automatic check run again, in the same unit as
// `update_last_check`.
constexpr uint64_t kSecondsPerDay = 86'400;

// [SECTION] reading

constexpr Field<ImportedBody> kImportedBodyFields[] = {
    {"label", true, assign<&ImportedBody::label, read_text>},
    {"depot_path", true, assign<&ImportedBody::depot_path, read_text>},
    {"root", true, assign<&ImportedBody::root, read_path>},
    {"source", false, assign<&ImportedBody::source, read_path>},
    {"source_depot", false, assign<&ImportedBody::source_depot, read_text>},
    {"skin", false, assign<&ImportedBody::skin, read_path>},
};
constexpr auto kImportedBodyShape = app_record<ImportedBody>("ImportedBody", kImportedBodyFields);

// All three keys are required, so a garment record without one fails the read of the settings
// instead of loading half filled; imported_garments_table sets all three for the same reason.
constexpr Field<ImportedGarments> kImportedGarmentsFields[] = {
    {"name", true, assign<&ImportedGarments::name, read_text>},
    {"source", true, assign<&ImportedGarments::source, read_path>},
    {"root", true, assign<&ImportedGarments::root, read_path>},
};
constexpr auto kImportedGarmentsShape = app_record<ImportedGarments>("ImportedGarments", kImportedGarmentsFields);

// The item reader gets each element's own key path, so a fault inside a record can name the
// element it came from.
Read<std::vector<ImportedBody>> read_imported_bodies(const toml::node& node, const KeyPath& path) {
  return read_list<ImportedBody>(node, path, [](const toml::node& item, const KeyPath& at) {
    return read_record(item, at, kImportedBodyShape);
  });
}

Read<std::vector<ImportedGarments>> read_imported_garment_list(const toml::node& node, const KeyPath& path) {
  return read_list<ImportedGarments>(node, path, [](const toml::node& item, const KeyPath& at) {
    return read_record(item, at, kImportedGarmentsShape);
  });
}

// The limit passed to read_unsigned is what makes the narrowing cast lossless: 65535 passes, while
// 65536 is refused instead of wrapping to port 0.
Read<uint16_t> read_port(const toml::node& node, const KeyPath& path) {
  auto value = read_unsigned(node, path, std::numeric_limits<uint16_t>::max(), "u16");
  if (!value) return std::unexpected(std::move(value.error()));
  return static_cast<uint16_t>(*value);
}

// Three integers 0..255; elements after the third are ignored.
Read<Rgb8> read_rgb8(const toml::node& node, const KeyPath& path) {
  constexpr std::string_view kExpected = "an array of 3 integers";
  const auto* values = node.as_array();
  if (!values) return std::unexpected(wrong_type(node, path, kExpected));
  // The length has to be checked before the loop, because get(i) gives a null pointer past the end
  // and the loop dereferences it. An array of [168, 41, 61, 9] passes and yields 168, 41, 61; the
  // fourth element is not even checked for its type.
  if (values->size() < 3) return std::unexpected(wrong_length(node, path, values->size(), kExpected));
  std::array<uint8_t, 3> channels{};
  for (size_t i = 0; i < channels.size(); ++i) {
    auto channel = read_unsigned(*values->get(i), KeyPath(path, i), 255, "u8");
    if (!channel) return std::unexpected(std::move(channel.error()));
    channels[i] = static_cast<uint8_t>(*channel);
  }
  return Rgb8{channels[0], channels[1], channels[2]};
}

// `mcp_enabled` is the older name of `mcp_on_start`; a file holding both is refused.
Status read_mcp_on_start(const toml::table& root, bool& out) {
  // The empty key path marks the fault as one of the root table, so toml_fault_text gives the
  // message and the place without a "for key" part.
  const KeyPath at_root;
  const toml::node* current = root.get("mcp_on_start");
  const toml::node* older = root.get("mcp_enabled");
  if (current && older) {
    const toml::node& later = older->source().begin < current->source().begin ? *current : *older;
    return std::unexpected(fault_at(later, at_root, "duplicate field `mcp_on_start`"));
  }
  // With neither key present `out` is left alone, so the default of the record stands.
  if (!current && !older) return {};
  // The key path carries the name the file really uses, so a value of the wrong kind is reported
  // under the key the user can find there.
  auto flag = read_switch(current ? *current : *older, KeyPath(at_root, current ? "mcp_on_start" : "mcp_enabled"));
  if (!flag) return std::unexpected(std::move(flag.error()));
  out = *flag;
  return {};
}

// The keys in record order; `mcp_on_start` has two names, so it is read apart.
constexpr Field<Settings> kSettingsFields[] = {
    {"game_dir", false, assign<&Settings::game_dir, read_path>},
    {"wolvenkit_cli", false, assign<&Settings::wolvenkit_cli, read_path>},
    {"last_body", false, assign<&Settings::last_body, read_text>},
    {"imported_bodies", false, assign<&Settings::imported_bodies, read_imported_bodies>},
    {"imported_garments", false, assign<&Settings::imported_garments, read_imported_garment_list>},
    {"mcp_port", false, assign<&Settings::mcp_port, read_port>},
    {"mcp_token", false, assign<&Settings::mcp_token, read_text>},
    {"on_start", false, assign<&Settings::on_start, read_text>},
    {"last_project", false, assign<&Settings::last_project, read_path>},
    {"ui_scale", false, assign<&Settings::ui_scale, read_f32>},
    {"reduce_motion", false, assign<&Settings::reduce_motion, read_switch>},
    {"colorblind", false, assign<&Settings::colorblind, read_switch>},
    {"high_contrast", false, assign<&Settings::high_contrast, read_switch>},
    {"debug_logging", false, assign<&Settings::debug_logging, read_switch>},
    {"sync_body", false, assign<&Settings::sync_body, read_switch>},
    {"blur_intimate", false, assign<&Settings::blur_intimate, read_switch>},
    {"garment_color", false, assign<&Settings::garment_color, read_rgb8>},
    {"shading", false, assign<&Settings::shading, read_text>},
    {"physics", false, assign<&Settings::physics, read_group_physics>},
    {"check_updates_on_start", false, assign<&Settings::check_updates_on_start, read_switch>},
    {"update_last_check", false, assign<&Settings::update_last_check, read_u64>},
    {"update_skip_version", false, assign<&Settings::update_skip_version, read_text>},
};
constexpr auto kSettingsShape = app_record<Settings>("Settings", kSettingsFields);

Read<Settings> read_settings_table(const toml::table& root) {
  // The mapped record has to exist first, since read_mcp_on_start writes into it. A fault in one
  // of the mapped keys is therefore reported ahead of a clash between the two names of
  // `mcp_on_start`.
  Read<Settings> settings = read_record(root, KeyPath(), kSettingsShape);
  if (!settings) return settings;
  if (Status read = read_mcp_on_start(root, settings->mcp_on_start); !read)
    return std::unexpected(std::move(read.error()));
  return settings;
}

// [SECTION] writing

// Sets `key` to the path's text when it holds one.
TomlWrite<void> set_optional_path(TomlTable& table, std::string key, const std::optional<std::filesystem::path>& path) {
  // An empty optional counts as success and leaves the key out; the keys written this way are
  // optional in the field tables, so they read back as none.
  if (!path) return {};
  auto text = path_utf8_text(*path);
  if (!text) return std::unexpected(std::move(text.error()));
  table.set(std::move(key), std::move(*text));
  return {};
}

// The required root is converted before the table is begun, and the optional paths leave early
// through TVL_TOML_TRY. One path without a UTF-8 form thus fails the list in toml_tables and with
// it the whole settings text; no record is dropped silently.
TomlWrite<TomlTable> imported_body_table(const ImportedBody& body) {
  auto root = path_utf8_text(body.root);
  if (!root) return std::unexpected(std::move(root.error()));
  TomlTable table;
  table.set("label", body.label);
  table.set("depot_path", body.depot_path);
  table.set("root", std::move(*root));
  TVL_TOML_TRY(set_optional_path(table, "source", body.source));
  if (body.source_depot) table.set("source_depot", *body.source_depot);
  TVL_TOML_TRY(set_optional_path(table, "skin", body.skin));
  return table;
}

TomlWrite<TomlTable> imported_garments_table(const ImportedGarments& garments) {
  auto source = path_utf8_text(garments.source);
  if (!source) return std::unexpected(std::move(source.error()));
  auto root = path_utf8_text(garments.root);
  if (!root) return std::unexpected(std::move(root.error()));
  TomlTable table;
  table.set("name", garments.name);
  table.set("source", std::move(*source));
  table.set("root", std::move(*root));
  return table;
}

// TOML integers are signed 64-bit; a later time could not be read back, and any time that
// far ahead means the same to the update check (a time in the future).
int64_t toml_seconds(uint64_t seconds) {
  // The template argument is spelled out because the two operands differ in type. Clamping comes
  // before the cast, so a value above 9,223,372,036,854,775,807 becomes exactly that number and
  // not a negative one.
  return static_cast<int64_t>(std::min<uint64_t>(seconds, std::numeric_limits<int64_t>::max()));
}

// Optional values that are unset leave their key out, while plain values are written even at their
// default. A new field of Settings needs an entry both here and in kSettingsFields, or it is lost
// between a save and the next read.
TomlWrite<TomlTable> settings_table(const Settings& s) {
  TomlTable root;
  TVL_TOML_TRY(set_optional_path(root, "game_dir", s.game_dir));
  TVL_TOML_TRY(set_optional_path(root, "wolvenkit_cli", s.wolvenkit_cli));
  if (s.last_body) root.set("last_body", *s.last_body);
  auto bodies = toml_tables(s.imported_bodies, imported_body_table);
  if (!bodies) return std::unexpected(std::move(bodies.error()));
  root.set_table_array("imported_bodies", std::move(*bodies));
  auto garments = toml_tables(s.imported_garments, imported_garments_table);
  if (!garments) return std::unexpected(std::move(garments.error()));
  root.set_table_array("imported_garments", std::move(*garments));
  // Only the current name is written, so a file that was read through `mcp_enabled` holds
  // `mcp_on_start` after the next save and cannot end up with both.
  root.set("mcp_on_start", s.mcp_on_start);
  if (s.mcp_port) root.set("mcp_port", static_cast<int64_t>(*s.mcp_port));
  if (s.mcp_token) root.set("mcp_token", *s.mcp_token);
  root.set("on_start", s.on_start);
  TVL_TOML_TRY(set_optional_path(root, "last_project", s.last_project));
  root.set("ui_scale", s.ui_scale);
  root.set("reduce_motion", s.reduce_motion);
  root.set("colorblind", s.colorblind);
  root.set("high_contrast", s.high_contrast);
  root.set("debug_logging", s.debug_logging);
  root.set("sync_body", s.sync_body);
  root.set("blur_intimate", s.blur_intimate);
  root.set_array("garment_color", {int64_t{s.garment_color.r}, int64_t{s.garment_color.g}, int64_t{s.garment_color.b}});
  root.set("shading", s.shading);
  root.set_table("physics", group_physics_table(s.physics));
  root.set("check_updates_on_start", s.check_updates_on_start);
  if (s.update_last_check) root.set("update_last_check", toml_seconds(*s.update_last_check));
  if (s.update_skip_version) root.set("update_skip_version", *s.update_skip_version);
  return root;
}

// The components of a folder path, '/' and '\' both separating, empty and "." ignored.
std::vector<std::string_view> folder_components(const std::string& text, bool& absolute) {
  // The parts are views into `text`, so the caller's string must outlive the returned list.
  std::vector<std::string_view> parts;
  const std::string_view view(text);
  absolute = !view.empty() && (view.front() == '/' || view.front() == '\\');
  size_t start = 0;
  // The bound includes view.size() so that the text after the last separator is handled too;
  // substr at exactly the size is valid and gives an empty part, which is dropped. For "/a//./b/"
  // the parts are "a" and "b" with `absolute` set, and an empty text gives no parts. A ".." is
  // kept as an ordinary component and not resolved.
  while (start <= view.size()) {
    // When no separator is left the search returns npos, which min turns into the end of the text;
    // `start` then becomes size + 1 and ends the loop.
    const size_t end = std::min(view.find_first_of("/\\", start), view.size());
    const std::string_view part = view.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::expected<Settings, std::string> read_settings_text(std::string_view text) {
  // Syntax errors and mapping faults are both worded by toml_fault_text, so callers get one style
  // of message for either stage.
  auto document = parse_document(text);
  if (!document) return std::unexpected(toml_fault_text(document.error()));
  auto settings = read_settings_table(*document);
  if (!settings) return std::unexpected(toml_fault_text(settings.error()));
  return std::move(*settings);
}

std::expected<std::string, std::string> write_settings_text(const Settings& settings) {
  auto table = settings_table(settings);
  if (!table) return std::unexpected(std::move(table.error()));
  return write_toml(*table);
}

bool same_import_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  bool a_absolute = false;
  bool b_absolute = false;
  // These named strings keep the characters alive that the component views below point into.
  const std::string a_text = a.native();
  const std::string b_text = b.native();
  const auto a_parts = folder_components(a_text, a_absolute);
  const auto b_parts = folder_components(b_text, b_absolute);
  // The leading separator is not a component, so without comparing the flags "/cache/x" and
  // "cache/x" would count as the same folder. The disk is not consulted: two links to one folder
  // stay different.
  return a_absolute == b_absolute && a_parts == b_parts;
}

// Replacing in place keeps the body's position in the list. The return after the move is
// essential, as going on would append the emptied record.
void store_imported_body(std::vector<ImportedBody>& bodies, ImportedBody body) {
  for (ImportedBody& stored : bodies) {
    if (same_import_folder(stored.root, body.root)) {
      stored = std::move(body);
      return;
    }
  }
  bodies.push_back(std::move(body));
}

void store_imported_garments(std::vector<ImportedGarments>& list, ImportedGarments garments) {
  // The erase reads garments.source, so it has to come before the move. Storing a new B into A, B,
  // C gives A, C, B: unlike a body, a garment mod imported again moves to the end.
  std::erase_if(list, [&](const ImportedGarments& stored) { return same_import_folder(stored.source, garments.source); });
  list.push_back(std::move(garments));
}

StartOpen start_open(const Settings& settings) {
  if (settings.on_start == "nothing") return StartOpen::Nothing;
  if (settings.on_start == "project" && settings.last_project) {
    std::error_code ec;
    // The error_code overload keeps an unreadable path from throwing at start-up; it then counts
    // as not a file, and the last body is opened, as it is when "project" is set without a
    // `last_project`.
    if (std::filesystem::is_regular_file(*settings.last_project, ec)) return StartOpen::LastProject;
  }
  return StartOpen::LastBody;
}

bool update_check_due(const Settings& settings, uint64_t now) {
  if (!settings.check_updates_on_start) return false;
  if (!settings.update_last_check) return true;
  const uint64_t last = *settings.update_last_check;
  // Testing for a future time first means the unsigned subtraction runs only when it cannot wrap.
  // With a last check at 1,000,000 the next is not due at 1,086,399 but is at 1,086,400.
  return last > now || now - last >= kSecondsPerDay;
}

update::UpdateSettings update_settings_of(const Settings& settings) {
  // The values are matched by position, so their order must follow that of UpdateSettings.
  return {settings.check_updates_on_start, settings.update_last_check, settings.update_skip_version};
}

}  // namespace tvl::app::settings
