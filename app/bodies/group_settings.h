// Body group settings: each group's wardrobe and physics setup, kept per group in the App and
// saved with the project. The wardrobe of one V group, the live group, is edited in the
// wardrobe's live fields; switching to the other V group stores them back and loads the
// other's. Also the parsing of an agent's `group` argument.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "app/bodies/groups.h"
#include "app/bodies/include_ticks.h"
#include "app/model/bodies/group_settings.h"
#include "app/model/project/groups.h"
#include "app/model/settings/settings.h"
#include "app/base/status.h"
#include "core/base/json.h"

namespace tvl::app::bodies {

inline constexpr std::string_view kToolsNotLinkedText = "Set the game folder and WolvenKit CLI in File > Settings first";

// The physics with each multiplier clamped to 0..2, NaN giving 1; flags kept.
project::GroupPhysics clamped_group_physics(const project::GroupPhysics& physics);

// A group's settings before anything is stored: refit on, fit default, the default refit
// parameters, no garment selection, and the settings' physics clamped.
project::GroupSettings default_group_settings(const settings::Settings& settings);

// A copy of the group's settings as builds, the project and agents see them (the live group's
// wardrobe from the live fields).
project::GroupSettings body_group_settings(const App& app, const BodyGroup& group);

// The group's stored entry for writing, inserted with the defaults when missing.
project::GroupSettings& body_group_settings_mut(App& app, const BodyGroup& group);

// The physics that drive the preview: the loaded body's group's, else the settings' clamped.
project::GroupPhysics loaded_group_physics(const App& app);

// Makes a V group live: stores the previous live group's wardrobe, loads this group's into the
// live fields and the garment ticks, and points the garment scan at its body. NPC groups and
// the live group itself change nothing.
void activate_body_group(App& app, const BodyGroup& group);

// New Project and Open: replaces both maps, forgets the live group, and activates the loaded
// body's V group from the new map.
void replace_body_group_state(App& app, GroupSettingsMap group_settings, IncludeMap include_map);

// Group id -> settings as a project stores them: female V, male V and every group with an
// entry, by id in byte order.
std::map<std::string, project::GroupSettings> project_body_group_settings(const App& app);

// The group an agent tool's `group` text names, else the loaded body's group; the error text
// when neither gives one.
std::expected<BodyGroup, std::string> body_group_argument(const App& app, const Json& arguments);

// Nothing when the game folder and the WolvenKit CLI are both set; else the error that refuses.
Outcome tools_not_linked(const App& app);

}  // namespace tvl::app::bodies
