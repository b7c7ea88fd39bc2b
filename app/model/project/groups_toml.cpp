// Body-group settings as TOML: the written layout and the lenient-by-key, strict-by-kind reading.
#include "app/model/project/groups_toml.h"

#include <array>
#include <cstdint>
#include <limits>

#include "app/model/project/toml_file.h"

namespace tvl::app::project {

using namespace config::mapping;

namespace {

// Paired by index with kFitNames below: read_wardrobe_fit finds a name's position there and takes
// the fit at the same position here, so "small" gives 1 and kFits[1] is Small. Reordering or
// extending one array without the other would load the wrong size.
constexpr std::array kFits = {WardrobeFit::Default, WardrobeFit::Small, WardrobeFit::Big};

// TOML integers are signed 64-bit; a larger count could not be read back, and any count
// past 64 is used as 64, so the text saturates.
int64_t toml_count(uint64_t value) {
  // The minimum is taken while the value is still unsigned. 2^63 becomes 9223372036854775807 here,
  // whereas a bare cast would turn it into a negative count.
  return static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max()));
}

// Only neighbors needs toml_count, since it is read as 64-bit. The other two counts are read as
// 32-bit and always fit a signed 64-bit integer.
TomlTable refit_params_table(const refit::RefitParams& params) {
  TomlTable table;
  table.set("neighbors", toml_count(params.neighbors));
  table.set("falloff_start", params.falloff_start);
  table.set("falloff_end", params.falloff_end);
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
  // No stored selection leaves the key out, while a selection with nothing ticked still sets it to
  // an empty list. The two mean different things, so an empty list must not be skipped here.
  if (wardrobe.enabled) table.set_array("enabled", std::vector<TomlScalar>(wardrobe.enabled->begin(), wardrobe.enabled->end()));
  return table;
}

// [SECTION] reading

constexpr std::array<std::string_view, 3> kFitNames{"default", "small", "big"};

// A fit is its name, or a table holding only its name with an empty table or array under it.
Read<WardrobeFit> read_wardrobe_fit(const toml::node& node, const KeyPath& path) {
  Read<size_t> index = read_unit_enum(node, path, "WardrobeFit", kFitNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return kFits[*index];
}

Read<std::vector<std::string>> read_string_list(const toml::node& node, const KeyPath& path) {
  return read_list<std::string>(node, path, read_text, "a sequence of strings");
}

// The false in each row makes the key optional: when it is absent, the member keeps its default.
// The keys must match those set in refit_params_table, or a saved value would not come back.
constexpr Field<refit::RefitParams> kRefitParamsFields[] = {
    {"neighbors", false, assign<&refit::RefitParams::neighbors, read_u64>},
    {"falloff_start", false, assign<&refit::RefitParams::falloff_start, read_f32>},
    {"falloff_end", false, assign<&refit::RefitParams::falloff_end, read_f32>},
    {"smooth_iterations", false, assign<&refit::RefitParams::smooth_iterations, read_u32>},
    {"min_gap", false, assign<&refit::RefitParams::min_gap, read_f32>},
    {"collision_passes", false, assign<&refit::RefitParams::collision_passes, read_u32>},
};
constexpr auto kRefitParamsShape = app_record<refit::RefitParams>("RefitParams", kRefitParamsFields);

Read<refit::RefitParams> read_refit_params(const toml::node& node, const KeyPath& path) {
  return read_record(node, path, kRefitParamsShape);
}

// Each row names the reader for its value, so nested records are declared innermost first: params
// before wardrobe, wardrobe before the whole group. An absent `enabled` leaves the optional unset,
// which is how "no selection stored" survives a save and a load.
constexpr Field<GroupWardrobe> kGroupWardrobeFields[] = {
    {"refit", false, assign<&GroupWardrobe::refit, read_switch>},
    {"fit", false, assign<&GroupWardrobe::fit, read_wardrobe_fit>},
    {"params", false, assign<&GroupWardrobe::params, read_refit_params>},
    {"enabled", false, assign<&GroupWardrobe::enabled, read_string_list>},
};
constexpr auto kGroupWardrobeShape = app_record<GroupWardrobe>("GroupWardrobe", kGroupWardrobeFields);

Read<GroupWardrobe> read_group_wardrobe(const toml::node& node, const KeyPath& path) {
  return read_record(node, path, kGroupWardrobeShape);
}

constexpr Field<GroupPhysics> kGroupPhysicsFields[] = {
    {"enabled", false, assign<&GroupPhysics::enabled, read_switch>},
    {"breasts", false, assign<&GroupPhysics::breasts, read_f32>},
    {"glutes", false, assign<&GroupPhysics::glutes, read_f32>},
    {"wardrobe", false, assign<&GroupPhysics::wardrobe, read_f32>},
    {"cloth_in_mod", false, assign<&GroupPhysics::cloth_in_mod, read_switch>},
};
constexpr auto kGroupPhysicsShape = app_record<GroupPhysics>("GroupPhysics", kGroupPhysicsFields);

// read_group_physics is defined further down, outside the unnamed namespace; its declaration in
// the header is what lets this table name it.
constexpr Field<GroupSettings> kGroupSettingsFields[] = {
    {"wardrobe", false, assign<&GroupSettings::wardrobe, read_group_wardrobe>},
    {"physics", false, assign<&GroupSettings::physics, read_group_physics>},
};
constexpr auto kGroupSettingsShape = app_record<GroupSettings>("GroupSettings", kGroupSettingsFields);

}  // namespace

// Intensities are written as held, without clamping to 0..2: a breasts value of 3.0 is stored as
// 3.0.
TomlTable group_physics_table(const GroupPhysics& physics) {
  TomlTable table;
  table.set("enabled", physics.enabled);
  table.set("breasts", physics.breasts);
  table.set("glutes", physics.glutes);
  table.set("wardrobe", physics.wardrobe);
  table.set("cloth_in_mod", physics.cloth_in_mod);
  return table;
}

// Both tables are set even when every value is a default, so a saved group keeps its numbers if
// the defaults in the structs change later.
TomlTable group_settings_table(const GroupSettings& settings) {
  TomlTable table;
  table.set_table("wardrobe", group_wardrobe_table(settings.wardrobe));
  table.set_table("physics", group_physics_table(settings.physics));
  return table;
}

Read<GroupPhysics> read_group_physics(const toml::node& node, const KeyPath& path) {
  return read_record(node, path, kGroupPhysicsShape);
}

Read<GroupSettings> read_group_settings(const toml::node& node, const KeyPath& path) {
  return read_record(node, path, kGroupSettingsShape);
}

}  // namespace tvl::app::project
