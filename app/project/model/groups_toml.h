// The TOML form of the body-group settings records, shared by the project file (`groups`)
// and the settings file (`physics`). Written in field order; read by the record rules of
// project_toml.h, every key optional.
#pragma once

#include <string_view>

#include "app/project/model/groups.h"
#include "app/project/model/toml_mapping.h"
#include "core/base/toml_writer.h"

namespace tvl::app::project {

// The `physics` lines: enabled, breasts, glutes, wardrobe, cloth_in_mod.
TomlTable group_physics_table(const GroupPhysics& physics);

// A group's table: no lines of its own; `wardrobe` (refit, fit, enabled), `wardrobe.params`,
// then `physics`.
TomlTable group_settings_table(const GroupSettings& settings);

// Reads a `GroupPhysics` at `path`; absent keys take their defaults.
TomlRead<GroupPhysics> read_group_physics(const toml::node& node, std::string_view path);

// Reads a `GroupSettings` at `path`; absent keys and tables take their defaults.
TomlRead<GroupSettings> read_group_settings(const toml::node& node, std::string_view path);

}  // namespace tvl::app::project
