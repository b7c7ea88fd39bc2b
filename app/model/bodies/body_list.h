// The body list on the App: the bodies to choose from, the edits stored for the ones not
// loaded, the body groups with their include ticks and settings, and the Inspector's picks.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/bodies/body.h"
#include "app/model/bodies/body_windows.h"
#include "app/model/bodies/group_settings.h"
#include "app/model/bodies/groups.h"
#include "app/model/bodies/include_ticks.h"
#include "app/model/bodies/inspector.h"

namespace tvl::app::bodies {

// The bodies' record on the App (`app.body_list`).
struct BodyList {
  std::vector<BodyEntry> entries;               // the game bodies, then the imported ones
  std::map<std::string, BodyEdits> other_bodies;  // body key -> stored edits
  bool loading = false;                         // a game body's worker runs
  BodyWindowAnswers window_answers;             // the body windows' answers of the frame
  IncludeMap include_map;                       // body key -> ticked for builds
  GroupSettingsMap group_settings;              // stored per group; the rest take defaults
  std::optional<BodyGroup> live_group;          // the V group the wardrobe's live fields hold
  InspectorState inspector;
};

}  // namespace tvl::app::bodies
