// The TOML form of the body-group settings records, shared by the project file (`groups`)
// and the settings file (`physics`). Written in field order; read by the record rules of
// the record mapper (core/config/toml_mapping.h), every key optional.
#pragma once

#include <string_view>

#include "app/model/project/groups.h"
#include "core/base/toml_writer.h"
#include "core/config/toml_mapping.h"

namespace tvl::app::project {

// The `physics` lines: enabled, breasts, glutes, wardrobe, cloth_in_mod.
TomlTable group_physics_table(const GroupPhysics& physics);

// A group's table: no lines of its own; `wardrobe` (refit, fit, enabled), `wardrobe.params`,
// then `physics`.
TomlTable group_settings_table(const GroupSettings& settings);

// Reads a `GroupPhysics` at `path`; absent keys take their defaults.
config::mapping::Read<GroupPhysics> read_group_physics(const toml::node& node, const config::mapping::KeyPath& path);

// Reads a `GroupSettings` at `path`; absent keys and tables take their defaults.
config::mapping::Read<GroupSettings> read_group_settings(const toml::node& node, const config::mapping::KeyPath& path);

}  // namespace tvl::app::project
