// The game body catalogue seen as body groups: every body that ends up as the same thing in
// the game (female V's three sizes, male V, one NPC body file) shares one group, which owns one
// wardrobe and one physics setup and is ticked into builds as a unit or body by body. Also the
// per-body rows the include and group rules work on, and the split of those rows into groups.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/bodies/body.h"
#include "app/model/bodies/groups.h"
#include "app/model/project/groups.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::bodies {

// Log target of the include ticks and the group switches.
inline constexpr std::string_view kBodyGroupsLogTarget = "tavrel::app::body_groups";

// The group of a depot path (any case or separator form): female V's three player bodies,
// male V's, else the NPC group of the normalised path (catalogue row or not).
BodyGroup body_group_of(std::string_view depot_path);

// "female_v", "male_v" or "npc:{path}".
std::string body_group_id(const BodyGroup& group);

// "Female V", "Male V", an NPC group's catalogue label, else its file name without every
// trailing ".mesh".
std::string body_group_label(const BodyGroup& group);

// The sentence under the group's banner and in Manage Bodies.
std::string_view body_group_description(const BodyGroup& group);

// A group named by a user or an agent: an id or label ("Female V", "male_v"), "npc:" and an
// NPC body's depot path, a catalogue label or a catalogue depot path; none otherwise.
std::optional<BodyGroup> parse_body_group(std::string_view text);

// One body-list entry as the include and group rules see it.
struct BodyRow {
  std::string key;         // body_key of the entry
  std::string label;
  std::string depot_path;  // as the entry stores it (for an imported body: the body it replaces)
  bool imported = false;
  bool modified = false;   // is_body_modified of the entry

  bool operator==(const BodyRow&) const = default;
};

// One row per entry of the App's body list, in list order.
std::vector<BodyRow> body_rows(const App& app);

// A group with its members: indices into the rows it was split from.
struct GroupMembers {
  BodyGroup group;
  std::vector<size_t> members;

  bool operator==(const GroupMembers&) const = default;
};

// The groups in the order of their first row; each group's members by (rank, row index):
// female V's plain, small, big game bodies, then imported bodies (rank 10).
std::vector<GroupMembers> split_into_body_groups(std::span<const BodyRow> rows);

// The labels of the rows at `indices`, in that order.
std::vector<std::string> row_labels(std::span<const BodyRow> rows, std::span<const size_t> indices);

// The Replaces column: empty for a game body; for an imported body the label of the catalogue
// row with exactly its depot path, else its depot path.
std::vector<std::string> replaces_labels(std::span<const BodyEntry> entries);

// V's player body: female V's body of the size `variant`, or male V's body.
std::string player_body_path(bool female, project::WardrobeFit variant);

}  // namespace tvl::app::bodies
