// Build include ticks: one flag per body key (absent: undecided, the only state in which a
// body ticks itself; true: ticked; false: left out by a decision), at most one ticked body per
// game file, a tri-state per body group counted per game file, and the status texts that
// report every change.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/bodies/groups.h"
#include "app/model/bodies/include_ticks.h"
#include "app/base/status.h"

namespace tvl::app::bodies {

// "all", "some" or "none".
std::string_view include_state_name(IncludeState state);

// [SECTION] Rules on the map

// Sets row `n`'s tick; ticking unticks the other ticked rows of its game file, whose indices
// it returns in row order.
std::vector<size_t> set_include_one(IncludeMap& map, std::span<const BodyRow> rows, size_t n, bool flag);

// Ticks row `n` when it is modified and undecided and no other row of its file is ticked
// (with `force`: unticking that row). None when nothing changed, else the rows it unticked.
std::optional<std::vector<size_t>> auto_include_body(IncludeMap& map, std::span<const BodyRow> rows, size_t n,
                                                     bool force);

// Ticking: one member per game file without a ticked member (modified game body, modified,
// game body, first), returning those ticked. Unticking: every member becomes false, returning
// those that were ticked.
std::vector<size_t> set_include_body_group(IncludeMap& map, std::span<const BodyRow> rows,
                                           std::span<const size_t> members, bool flag);

// All, Some or None of the group's game files have a ticked member.
IncludeState body_group_include_state(const IncludeMap& map, std::span<const BodyRow> rows,
                                      std::span<const size_t> members);

// The groups, in order, with at least one ticked member.
std::vector<GroupMembers> included_body_groups(const IncludeMap& map, std::span<const BodyRow> rows,
                                               std::span<const GroupMembers> groups);

// How a ticked member is named in the summary: an imported body's label, else "plain",
// "small", "big" or "game body".
std::string group_member_text(const BodyRow& row);

// "Female V (plain, big), Male V, NPC man (average)": what a build includes; empty when
// nothing is ticked.
std::string included_body_groups_text(const IncludeMap& map, std::span<const BodyRow> rows);

// [SECTION] Operations on the App

// Whether the entry's key is ticked.
bool is_included(const App& app, const BodyEntry& entry);

// What ticking a body did: the message saying so, and the note naming the bodies it unticked
// ("Unticked {}: it replaces the same game file as {}"), if any. Both empty for a body outside
// the body list.
struct IncludeChange {
  Outcome outcome;
  std::optional<std::string> note;
};

// Ticks or unticks the body.
IncludeChange tick_body(App& app, const BodyEntry& entry, bool flag);

// tick_body with its message shown on the status line; the note.
std::optional<std::string> set_body_included(App& app, const BodyEntry& entry, bool flag);

// Ticks or unticks a whole group; the message saying so, nothing for a group without bodies.
Outcome tick_body_group(App& app, const BodyGroup& group, bool flag);

// tick_body_group with its message shown on the status line.
void set_body_group_included(App& app, const BodyGroup& group, bool flag);

// Ticks the modified bodies that may tick themselves; the loaded body wins over a ticked
// body of its game file.
void auto_include_modified_bodies(App& app);

// The step after the user or an agent moved or reset sliders: ticks the modified bodies that
// may tick themselves (auto_include_modified_bodies) and refreshes the preview.
void after_slider_change(App& app);

// included_body_groups_text of the App; none when nothing is ticked.
std::optional<std::string> included_body_groups_summary(const App& app);

}  // namespace tvl::app::bodies
