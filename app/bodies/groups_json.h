// The body groups as Manage Bodies lists them and as the agents' state snapshot reports them
// (members, ticks, and each group's wardrobe and physics in millimetres and centimetres).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/bodies/groups.h"
#include "app/bodies/include_ticks.h"
#include "core/base/json.h"

namespace tvl::app::bodies {

// One group row of Manage Bodies.
struct BodyGroupEntry {
  std::string id;
  std::string label;
  std::vector<size_t> members;  // row indices, member order
  std::string description;      // female V's with the paragraph on her three sizes
  IncludeState include = IncludeState::None;

  bool operator==(const BodyGroupEntry&) const = default;
};

// One entry per group, in group order.
std::vector<BodyGroupEntry> body_group_descriptions(const IncludeMap& map, std::span<const BodyRow> rows,
                                                    std::span<const GroupMembers> groups);

// The snapshot's `groups` array: per group its id, label, whether the loaded body is in it,
// its include state, members, wardrobe (V groups only) and physics.
Json body_groups_json(const App& app, std::span<const BodyRow> rows, std::span<const GroupMembers> groups,
                      const std::optional<BodyGroup>& loaded_group);

// The `members` array of one group.
Json group_members_json(const App& app, std::span<const BodyRow> rows, std::span<const size_t> members);

// The snapshot's `included_bodies`, `active_bodies` (the same list) and `groups`, added to
// `state` in that order.
void add_body_group_keys(Json& state, const App& app);

// The snapshot's `inspector`: the App's Inspector state, measured on the loaded body if any.
Json inspector_json(const App& app);

}  // namespace tvl::app::bodies
