// The settings record's TOML form, the identity rules of the imported records, and the
// start-up readings of `on_start` and the update keys.
#include "app/settings/model/settings.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "app/project/model/groups_toml.h"
#include "app/project/model/toml_mapping.h"
#include "core/base/toml_writer.h"

namespace tvl::app::settings {

// Settings are read with the project file's TOML record reader.
using namespace project;

namespace {

constexpr uint64_t kSecondsPerDay = 86'400;

// [SECTION] reading

TomlRead<ImportedBody> read_imported_body(const toml::node& node, std::string_view path) {
  // The number handed over with each key below is that field's position, counted from 0 and
  // written by hand. A field added in the middle shifts the positions of those after it.
  auto record = TomlRecord::open(node, "struct ImportedBody", std::string(path));
  if (!record) return std::unexpected(std::move(record.error()));
  ImportedBody body;
  TVL_TOML_TRY(read_required(*record, "label", 0, body.label, read_toml_string));
  TVL_TOML_TRY(read_required(*record, "depot_path", 1, body.depot_path, read_toml_string));
  TVL_TOML_TRY(read_required(*record, "root", 2, body.root, read_toml_path));
  TVL_TOML_TRY(read_optional(*record, "source", 3, body.source, read_toml_path));
  TVL_TOML_TRY(read_optional(*record, "source_depot", 4, body.source_depot, read_toml_string));
  TVL_TOML_TRY(read_optional(*record, "skin", 5, body.skin, read_toml_path));
  return body;
}

// All three fields are required here, while a body record has three required and three optional
// ones. The source folder matters most later: store_imported_garments tells records apart by it.
TomlRead<ImportedGarments> read_imported_garments(const toml::node& node, std::string_view path) {
  auto record = TomlRecord::open(node, "struct ImportedGarments", std::string(path));
  if (!record) return std::unexpected(std::move(record.error()));
  ImportedGarments garments;
  TVL_TOML_TRY(read_required(*record, "name", 0, garments.name, read_toml_string));
  TVL_TOML_TRY(read_required(*record, "source", 1, garments.source, read_toml_path));
  TVL_TOML_TRY(read_required(*record, "root", 2, garments.root, read_toml_path));
  return garments;
}

TomlRead<std::vector<ImportedBody>> read_imported_bodies(const toml::node& node, std::string_view path) {
  return read_toml_list(node, path, read_imported_body);
}

TomlRead<std::vector<ImportedGarments>> read_imported_garment_list(const toml::node& node, std::string_view path) {
  return read_toml_list(node, path, read_imported_garments);
}

TomlRead<uint16_t> read_port(const toml::node& node, std::string_view path) {
  // The limit of 65535 is what lets the cast below keep the value intact. Only the upper end is
  // bounded here; no check in this function singles out port 0.
  auto value = read_toml_unsigned(node, path, std::numeric_limits<uint16_t>::max(), "u16");
  if (!value) return std::unexpected(std::move(value.error()));
  return static_cast<uint16_t>(*value);
}

TomlRead<uint64_t> read_seconds(const toml::node& node, std::string_view path) {
  // The limit is the full unsigned range, but a TOML integer is signed 64-bit, so the largest time
  // a file can hold is 9223372036854775807. toml_seconds caps written times to match.
  return read_toml_unsigned(node, path, std::numeric_limits<uint64_t>::max(), "u64");
}

// Three integers 0..255; elements after the third are ignored.
TomlRead<Rgb8> read_rgb8(const toml::node& node, std::string_view path) {
  const auto* values = node.as_array();
  if (!values) return std::unexpected(toml_type_error(node, path, "an array of 3 integers"));
  // The length is checked before the loop because get(i) gives a null pointer past the end, and
  // the loop dereferences it. An array such as [10, 20] stops here with "invalid length 2".
  if (values->size() < 3)
    return std::unexpected(
        toml_value_error(node, path, fmt::format("invalid length {}, expected an array of 3 integers", values->size())));
  std::array<uint8_t, 3> channels{};
  for (size_t i = 0; i < channels.size(); ++i) {
    // The element's index goes into the path, so an error points at the channel and not just the
    // array. With [12, 300, 7] the read ends at index 1, since 300 is above 255, and no colour is
    // returned.
    auto channel = read_toml_unsigned(*values->get(i), toml_index_path(path, i), 255, "u8");
    if (!channel) return std::unexpected(std::move(channel.error()));
    channels[i] = static_cast<uint8_t>(*channel);
  }
  return Rgb8{channels[0], channels[1], channels[2]};
}

// `mcp_enabled` is the older name of `mcp_on_start`; a file holding both is refused.
TomlRead<void> read_mcp_on_start(const toml::table& root, bool& out) {
  const toml::node* current = root.get("mcp_on_start");
  const toml::node* older = root.get("mcp_enabled");
  if (current && older) {
    // The error is placed on whichever key stands later in the file. If mcp_enabled is on the
    // third line and mcp_on_start on the ninth, the latter is reported; the order of the two names
    // in this code plays no part.
    const toml::node& later = older->source().begin < current->source().begin ? *current : *older;
    return std::unexpected(toml_value_error(later, "", "duplicate field `mcp_on_start`"));
  }
  // With neither key present the read succeeds and leaves `out` alone, so the value that Settings
  // starts with stays in force.
  if (!current && !older) return {};
  // The key actually found is passed as the path, so a type error names the word the user wrote,
  // even when it is the older one.
  auto flag = read_toml_bool(current ? *current : *older, current ? "mcp_on_start" : "mcp_enabled");
  if (!flag) return std::unexpected(std::move(flag.error()));
  out = *flag;
  return {};
}

// Fills a default-constructed Settings key by key and returns it only when the reads have
// succeeded; an error gives the caller a message and no partly read record. The key names are
// repeated by hand in settings_table, so a key added or renamed here must change there too, or the
// value is lost between writing and reading.
TomlRead<Settings> read_settings_table(const toml::table& root) {
  auto record = TomlRecord::open(root, "struct Settings", "");
  if (!record) return std::unexpected(std::move(record.error()));
  Settings s;
  size_t index = 0;  // the root is always a table; indices only keep the field order visible
  TVL_TOML_TRY(read_optional(*record, "game_dir", index++, s.game_dir, read_toml_path));
  TVL_TOML_TRY(read_optional(*record, "wolvenkit_cli", index++, s.wolvenkit_cli, read_toml_path));
  TVL_TOML_TRY(read_optional(*record, "last_body", index++, s.last_body, read_toml_string));
  TVL_TOML_TRY(read_field(*record, "imported_bodies", index++, s.imported_bodies, read_imported_bodies));
  TVL_TOML_TRY(read_field(*record, "imported_garments", index++, s.imported_garments, read_imported_garment_list));
  TVL_TOML_TRY(read_mcp_on_start(root, s.mcp_on_start));  // two names, so read apart
  // Keeps a position for mcp_on_start, which was read without one: imported_garments has 4,
  // mcp_on_start takes 5 and mcp_port gets 6.
  ++index;
  TVL_TOML_TRY(read_optional(*record, "mcp_port", index++, s.mcp_port, read_port));
  TVL_TOML_TRY(read_optional(*record, "mcp_token", index++, s.mcp_token, read_toml_string));
  TVL_TOML_TRY(read_field(*record, "on_start", index++, s.on_start, read_toml_string));
  TVL_TOML_TRY(read_optional(*record, "last_project", index++, s.last_project, read_toml_path));
  TVL_TOML_TRY(read_field(*record, "ui_scale", index++, s.ui_scale, read_toml_f32));
  TVL_TOML_TRY(read_field(*record, "reduce_motion", index++, s.reduce_motion, read_toml_bool));
  TVL_TOML_TRY(read_field(*record, "colorblind", index++, s.colorblind, read_toml_bool));
  TVL_TOML_TRY(read_field(*record, "high_contrast", index++, s.high_contrast, read_toml_bool));
  TVL_TOML_TRY(read_field(*record, "debug_logging", index++, s.debug_logging, read_toml_bool));
  TVL_TOML_TRY(read_field(*record, "sync_body", index++, s.sync_body, read_toml_bool));
  TVL_TOML_TRY(read_field(*record, "blur_intimate", index++, s.blur_intimate, read_toml_bool));
  TVL_TOML_TRY(read_field(*record, "garment_color", index++, s.garment_color, read_rgb8));
  TVL_TOML_TRY(read_field(*record, "shading", index++, s.shading, read_toml_string));
  TVL_TOML_TRY(read_field(*record, "physics", index++, s.physics, read_group_physics));
  TVL_TOML_TRY(read_field(*record, "check_updates_on_start", index++, s.check_updates_on_start, read_toml_bool));
  TVL_TOML_TRY(read_optional(*record, "update_last_check", index++, s.update_last_check, read_seconds));
  TVL_TOML_TRY(read_optional(*record, "update_skip_version", index++, s.update_skip_version, read_toml_string));
  return s;
}

// [SECTION] writing

// Sets `key` to the path's text when it holds one.
TomlRead<void> set_optional_path(TomlTable& table, std::string key, const std::optional<std::filesystem::path>& path) {
  // An unset path counts as success and adds no key, so the file simply lacks it. That differs
  // from a path whose text cannot be made, which is an error passed up to the caller.
  if (!path) return {};
  auto text = path_utf8_text(*path);
  if (!text) return std::unexpected(std::move(text.error()));
  table.set(std::move(key), std::move(*text));
  return {};
}

TomlRead<TomlTable> imported_body_table(const ImportedBody& body) {
  // The required path is converted before the table is built, and a failure returns at once. The
  // optional paths go through set_optional_path, so only those that are set leave a key.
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

TomlRead<TomlTable> imported_garments_table(const ImportedGarments& garments) {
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
  // The comparison is made in unsigned 64-bit, before the cast; casting first would turn a value
  // above the signed maximum negative, and min would then pick that negative number.
  return static_cast<int64_t>(std::min<uint64_t>(seconds, std::numeric_limits<int64_t>::max()));
}

// The writing counterpart of read_settings_table. One path that cannot be turned into text, even
// inside a single imported record, fails the whole table, so write_settings_text returns an error
// and no shortened text.
TomlRead<TomlTable> settings_table(const Settings& s) {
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
  // Only the newer name is written. A file that was read through mcp_enabled therefore comes out
  // with mcp_on_start alone, and does not run into the duplicate check on the next read.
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
  // Written as an array of exactly three integers, the shape read_rgb8 asks for, in the order red,
  // green, blue.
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
  // The parts are views into `text`, not copies, so the caller's string must outlive the returned
  // vector.
  std::vector<std::string_view> parts;
  const std::string_view view(text);
  // The leading separator is recorded apart because it only yields an empty part, which is
  // dropped: "/a/b" and "a/b" both give the parts a and b.
  absolute = !view.empty() && (view.front() == '/' || view.front() == '\\');
  size_t start = 0;
  while (start <= view.size()) {
    // Without a further separator the search gives npos, which min turns into the text's end;
    // start then becomes size + 1 and the loop stops. For "a//b/" the pieces are a, empty, b and
    // empty, of which a and b are kept.
    const size_t end = std::min(view.find_first_of("/\\", start), view.size());
    const std::string_view part = view.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::expected<Settings, std::string> read_settings_text(std::string_view text) {
  auto document = parse_toml_text(text);
  if (!document) return std::unexpected(std::move(document.error()));
  return read_settings_table(*document);
}

std::expected<std::string, std::string> write_settings_text(const Settings& settings) {
  auto table = settings_table(settings);
  if (!table) return std::unexpected(std::move(table.error()));
  return write_toml(*table);
}

// Compares spelling only and never asks the file system: links are not resolved, letter case
// counts and ".." stays an ordinary part. So "/a/./b/" equals "/a\b", but "/a/x/../b" does not
// equal "/a/b".
bool same_import_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  bool a_absolute = false;
  bool b_absolute = false;
  // These strings must stay alive until the final comparison, because the part lists point into
  // them.
  const std::string a_text = a.native();
  const std::string b_text = b.native();
  const auto a_parts = folder_components(a_text, a_absolute);
  const auto b_parts = folder_components(b_text, b_absolute);
  return a_absolute == b_absolute && a_parts == b_parts;
}

// A body is identified by its root folder. The first match is overwritten where it stands, so the
// list order holds, and the old record is replaced whole: an optional field unset in the new one
// is gone. Without a match the body goes to the end.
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
  // Garments are identified by their source folder, not their root. Every match is erased and the
  // new record appended, so importing again moves the entry to the end. The move must come after
  // the erase, whose test still reads garments.source.
  std::erase_if(list, [&](const ImportedGarments& stored) { return same_import_folder(stored.source, garments.source); });
  list.push_back(std::move(garments));
}

// Any value of on_start other than the two tested here, including an unknown word, ends in
// LastBody, as does "project" when no last project is stored.
StartOpen start_open(const Settings& settings) {
  if (settings.on_start == "nothing") return StartOpen::Nothing;
  if (settings.on_start == "project" && settings.last_project) {
    std::error_code ec;
    // The error_code overload reports failure instead of throwing, so a project that was deleted
    // or cannot be reached falls through to LastBody.
    if (std::filesystem::is_regular_file(*settings.last_project, ec)) return StartOpen::LastProject;
  }
  return StartOpen::LastBody;
}

bool update_check_due(const Settings& settings, uint64_t now) {
  if (!settings.check_updates_on_start) return false;
  if (!settings.update_last_check) return true;
  const uint64_t last = *settings.update_last_check;
  // A last check in the future makes a new one due, so a clock that was set back cannot block
  // checks; testing it first also keeps the unsigned subtraction from wrapping. With last =
  // 1000000, a now of 1086399 is 86399 seconds on and not due, while 1086400 is due.
  return last > now || now - last >= kSecondsPerDay;
}

}  // namespace tvl::app::settings
