// Body-group settings as TOML: the written layout and the lenient-by-key, strict-by-kind reading.
#include "app/project/model/groups_toml.h"

#include <array>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace tvl::app::project {

namespace {

// Converts a body group's wardrobe and physics settings to TOML tables and back. The writers nest
// one table per struct, and the readers mirror them: each opens a TomlRecord, fills a
// default-constructed struct field by field and returns either it or an error. The path handed
// down through the readers says where in the document a value sits, so an error can name it. Key
// names are spelled out once in a writer and once in its reader, and the two must stay equal for
// settings to survive a round trip.
constexpr std::array kFits = {WardrobeFit::Default, WardrobeFit::Small, WardrobeFit::Big};
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();

// TOML integers are signed 64-bit; a larger count could not be read back, and any count
// past 64 is used as 64, so the text saturates.
int64_t toml_count(uint64_t value) {
  // The comparison is made unsigned, before the cast: 8 stays 8, while 9223372036854775808 is
  // written as 9223372036854775807 instead of turning negative.
  return static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max()));
}

TomlTable refit_params_table(const refit::RefitParams& params) {
  TomlTable table;
  table.set("neighbors", toml_count(params.neighbors));
  table.set("falloff_start", params.falloff_start);
  table.set("falloff_end", params.falloff_end);
  // A 32-bit count always fits a signed 64-bit integer, so it needs no saturation, unlike
  // `neighbors`.
  table.set("smooth_iterations", static_cast<int64_t>(params.smooth_iterations));
  table.set("min_gap", params.min_gap);
  table.set("collision_passes", static_cast<int64_t>(params.collision_passes));
  return table;
}

TomlTable group_wardrobe_table(const GroupWardrobe& wardrobe) {
  TomlTable table;
  table.set("refit", wardrobe.refit);
  table.set("fit", std::string(wardrobe_fit_name(wardrobe.fit)));
  table.set_table("params", refit_params_table(wardrobe.params));
  // An unset list writes no key at all, while a set but empty list is still handed to set_array.
  // This keeps "no list" distinct from "nothing enabled".
  if (wardrobe.enabled) table.set_array("enabled", std::vector<TomlScalar>(wardrobe.enabled->begin(), wardrobe.enabled->end()));
  return table;
}

std::optional<WardrobeFit> fit_named(std::string_view name) {
  // Compares with the very names the writer uses, case included, so "Small" is not "small". A new
  // fit has to be added to kFits to be readable, and to the list in unknown_fit_error.
  for (const WardrobeFit fit : kFits)
    if (wardrobe_fit_name(fit) == name) return fit;
  return std::nullopt;
}

std::string unknown_fit_error(const toml::node& node, std::string_view path, std::string_view name) {
  return toml_value_error(node, path,
                          fmt::format("unknown variant `{}`, expected one of `default`, `small`, `big`", name));
}

// A fit is its name, or a table holding only its name with an empty table or array under it.
TomlRead<WardrobeFit> read_wardrobe_fit(const toml::node& node, std::string_view path) {
  // Accepted forms are fit = "small", fit = { small = {} } and fit = { small = [] }. Any other
  // kind of node is a type error.
  if (const auto* text = node.as_string()) {
    if (auto fit = fit_named(text->get())) return *fit;
    return std::unexpected(unknown_fit_error(node, path, text->get()));
  }
  const auto* table = node.as_table();
  if (!table) return std::unexpected(toml_type_error(node, path, "enum WardrobeFit"));
  // An empty table names no fit and one with two keys is ambiguous, so both are refused before
  // begin() is dereferenced below.
  if (table->size() != 1)
    return std::unexpected(toml_value_error(
        node, path, fmt::format("invalid length {}, expected enum WardrobeFit as a map with a single key", table->size())));
  // The iterator owns the key-value pair it hands out, so it must outlive the binding.
  const auto only = table->begin();
  const auto& [key, value] = *only;
  const auto fit = fit_named(key.str());
  if (!fit) return std::unexpected(unknown_fit_error(node, path, key.str()));
  const bool empty_value = (value.is_table() && value.as_table()->empty()) || (value.is_array() && value.as_array()->empty());
  // The error is placed on the value under the key rather than on the fit itself, so { small = 1 }
  // is reported at the child path ending in small.
  if (!empty_value) return std::unexpected(toml_type_error(value, toml_child_path(path, key.str()), "unit variant"));
  return *fit;
}

TomlRead<std::vector<std::string>> read_string_list(const toml::node& node, std::string_view path) {
  const auto* values = node.as_array();
  if (!values) return std::unexpected(toml_type_error(node, path, "a sequence of strings"));
  std::vector<std::string> out;
  out.reserve(values->size());
  for (size_t i = 0; i < values->size(); ++i) {
    // The index becomes part of the path, counted from 0, so a number in third place is reported
    // at index 2. The first bad element ends the read and the strings gathered so far are
    // discarded.
    auto text = read_toml_string(*values->get(i), toml_index_path(path, i));
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

TomlRead<uint64_t> read_u64(const toml::node& node, std::string_view path) {
  return read_toml_unsigned(node, path, std::numeric_limits<uint64_t>::max(), "u64");
}

TomlRead<uint32_t> read_u32(const toml::node& node, std::string_view path) {
  // The limit of 4294967295 is passed to the reader so that the cast below cannot cut off high
  // bits: 4294967296 would otherwise become 0.
  auto value = read_toml_unsigned(node, path, kU32Max, "u32");
  if (!value) return std::unexpected(std::move(value.error()));
  return static_cast<uint32_t>(*value);
}

TomlRead<refit::RefitParams> read_refit_params(const toml::node& node, std::string_view path) {
  auto record = TomlRecord::open(node, "struct RefitParams", std::string(path));
  if (!record) return std::unexpected(std::move(record.error()));
  refit::RefitParams params;
  // The numbers 0 to 5 follow the order in which refit_params_table writes the keys. Counts and
  // floats go through different readers, and each reader must suit its field's type.
  TVL_TOML_TRY(read_field(*record, "neighbors", 0, params.neighbors, read_u64));
  TVL_TOML_TRY(read_field(*record, "falloff_start", 1, params.falloff_start, read_toml_f32));
  TVL_TOML_TRY(read_field(*record, "falloff_end", 2, params.falloff_end, read_toml_f32));
  TVL_TOML_TRY(read_field(*record, "smooth_iterations", 3, params.smooth_iterations, read_u32));
  TVL_TOML_TRY(read_field(*record, "min_gap", 4, params.min_gap, read_toml_f32));
  TVL_TOML_TRY(read_field(*record, "collision_passes", 5, params.collision_passes, read_u32));
  return params;
}

TomlRead<GroupWardrobe> read_group_wardrobe(const toml::node& node, std::string_view path) {
  auto record = TomlRecord::open(node, "struct GroupWardrobe", std::string(path));
  if (!record) return std::unexpected(std::move(record.error()));
  GroupWardrobe wardrobe;
  TVL_TOML_TRY(read_field(*record, "refit", 0, wardrobe.refit, read_toml_bool));
  // `fit` and `params` have readers of their own, which receive the nested node and its path, so
  // errors inside them point below this table.
  TVL_TOML_TRY(read_field(*record, "fit", 1, wardrobe.fit, read_wardrobe_fit));
  TVL_TOML_TRY(read_field(*record, "params", 2, wardrobe.params, read_refit_params));
  // Uses read_optional because the writer leaves this key out for an unset list.
  TVL_TOML_TRY(read_optional(*record, "enabled", 3, wardrobe.enabled, read_string_list));
  return wardrobe;
}

}  // namespace

TomlTable group_physics_table(const GroupPhysics& physics) {
  TomlTable table;
  table.set("enabled", physics.enabled);
  table.set("breasts", physics.breasts);
  table.set("glutes", physics.glutes);
  // A number here, a multiplier within the physics table; the table written by
  // group_settings_table under the same key is one level higher and unrelated.
  table.set("wardrobe", physics.wardrobe);
  table.set("cloth_in_mod", physics.cloth_in_mod);
  return table;
}

TomlTable group_settings_table(const GroupSettings& settings) {
  TomlTable table;
  table.set_table("wardrobe", group_wardrobe_table(settings.wardrobe));
  table.set_table("physics", group_physics_table(settings.physics));
  return table;
}

TomlRead<GroupPhysics> read_group_physics(const toml::node& node, std::string_view path) {
  auto record = TomlRecord::open(node, "struct GroupPhysics", std::string(path));
  if (!record) return std::unexpected(std::move(record.error()));
  GroupPhysics physics;
  // The fields are read in the order group_physics_table writes them, and the multipliers are
  // stored as read, with no clamping here.
  TVL_TOML_TRY(read_field(*record, "enabled", 0, physics.enabled, read_toml_bool));
  TVL_TOML_TRY(read_field(*record, "breasts", 1, physics.breasts, read_toml_f32));
  TVL_TOML_TRY(read_field(*record, "glutes", 2, physics.glutes, read_toml_f32));
  TVL_TOML_TRY(read_field(*record, "wardrobe", 3, physics.wardrobe, read_toml_f32));
  TVL_TOML_TRY(read_field(*record, "cloth_in_mod", 4, physics.cloth_in_mod, read_toml_bool));
  return physics;
}

TomlRead<GroupSettings> read_group_settings(const toml::node& node, std::string_view path) {
  auto record = TomlRecord::open(node, "struct GroupSettings", std::string(path));
  if (!record) return std::unexpected(std::move(record.error()));
  GroupSettings settings;
  // Wardrobe is read first, so when both parts hold an error, the wardrobe's is the one returned.
  TVL_TOML_TRY(read_field(*record, "wardrobe", 0, settings.wardrobe, read_group_wardrobe));
  TVL_TOML_TRY(read_field(*record, "physics", 1, settings.physics, read_group_physics));
  return settings;
}

}  // namespace tvl::app::project
