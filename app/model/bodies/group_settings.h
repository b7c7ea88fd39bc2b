// The body group settings as the App keeps them: each group's wardrobe and physics setup,
// stored per group and saved with the project.
#pragma once

#include <unordered_map>

#include "app/model/bodies/groups.h"
#include "app/model/project/groups.h"

namespace tvl::app::bodies {

// Stored settings by group; a group without an entry has the default settings.
using GroupSettingsMap = std::unordered_map<BodyGroup, project::GroupSettings>;

}  // namespace tvl::app::bodies
