/*
 * Sorts the body rows into index lists by tick and edit state, then derives from the ticked rows
 * the body groups and the V groups with wardrobe or physics switched on. The imported bodies that
 * need physics come last, because that pass reads the finished physics group list. The lists hold
 * positions, not bodies, so the log text and the depot path lookup must be given the same rows or
 * body list that the summary was made from. Collecting the imported mesh files is separate and
 * checks the disk.
 */
#include "app/build/includes.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/include_ticks.h"
#include "red4/game/depot_path.h"

namespace tvl::app::build {

namespace {

// Whether the row's key is ticked (absent counts as not ticked).
bool ticked(const bodies::IncludeMap& include_map, const bodies::BodyRow& row) {
  const auto found = include_map.find(row.key);
  return found != include_map.end() && found->second;
}

// "[Female, Male]": the groups' debug texts; "[]" for none.
std::string v_groups_text(std::span<const red4::VGroup> groups) {
  std::vector<std::string_view> texts;
  for (const red4::VGroup group : groups) texts.push_back(red4::debug_text(group));
  return fmt::format("[{}]", fmt::join(texts, ", "));
}

}  // namespace

std::optional<red4::VGroup> v_group_of(const bodies::BodyGroup& group) {
  switch (group.kind) {
    case bodies::BodyGroup::Kind::FemaleV: return red4::VGroup::Female;
    case bodies::BodyGroup::Kind::MaleV: return red4::VGroup::Male;
    case bodies::BodyGroup::Kind::Npc: return std::nullopt;
  }
  // Reached only by a kind outside the three enumerators, which then counts as having no V group.
  return std::nullopt;
}

BuildIncludes summarize_build_includes(std::span<const bodies::BodyRow> rows, const bodies::IncludeMap& include_map,
                                       const App& app) {
  BuildIncludes includes;
  // sort each row by its tick and edits
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Four rows that are ticked and modified, ticked only, modified only, and neither give
    // reshaped [0], at_defaults [1] and unticked_edited [2]; row 3 lands in no list.
    if (ticked(include_map, rows[i])) {
      (rows[i].modified ? includes.reshaped : includes.at_defaults).push_back(i);
    } else if (rows[i].modified) {
      includes.unticked_edited.push_back(i);
    }
  }
  // the groups with a ticked member, and the switches of their V groups
  const std::vector<bodies::GroupMembers> all_groups = bodies::split_into_body_groups(rows);
  for (bodies::GroupMembers& included : bodies::included_body_groups(include_map, rows, all_groups)) {
    includes.groups.push_back(std::move(included.group));
  }
  for (const bodies::BodyGroup& group : includes.groups) {
    const std::optional<red4::VGroup> v_group = v_group_of(group);
    // An NPC group stays in the group list, but its switches are not read.
    if (!v_group) continue;
    const project::GroupSettings settings = bodies::body_group_settings(app, group);
    if (settings.wardrobe.refit) includes.wardrobe_groups.push_back(*v_group);
    if (settings.physics.enabled) includes.physics_groups.push_back(*v_group);
  }
  // the ticked imported bodies whose V group builds physics
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The modified flag is not tested here, so a ticked imported body at its defaults is taken
    // too.
    if (!rows[i].imported || !ticked(include_map, rows[i])) continue;
    const std::optional<red4::VGroup> v_group = v_group_of(bodies::body_group_of(rows[i].depot_path));
    if (v_group && std::ranges::find(includes.physics_groups, *v_group) != includes.physics_groups.end()) {
      includes.physics_imported.push_back(i);
    }
  }
  return includes;
}

std::string build_includes_log_text(const BuildIncludes& includes, const bodies::IncludeMap& include_map,
                                    std::span<const bodies::BodyRow> rows) {
  // The group text is worked out afresh from the ticks and rows, while the counts come from the
  // summary; ticks changed in between would make the line disagree with itself.
  return fmt::format("build includes: {} ({} bodies reshaped, {} at their defaults; wardrobe: {}; physics: {})",
                     bodies::included_body_groups_text(include_map, rows), includes.reshaped.size(),
                     includes.at_defaults.size(), v_groups_text(includes.wardrobe_groups),
                     v_groups_text(includes.physics_groups));
}

std::vector<std::string_view> depot_paths_of_bodies(std::span<const std::size_t> indices,
                                                    std::span<const BodyEntry> bodies) {
  std::vector<std::string_view> paths;
  paths.reserve(indices.size());
  // Indices are not range-checked, so each must be below the size of the body list.
  for (const std::size_t i : indices) paths.push_back(bodies[i].depot_path);
  return paths;
}

std::vector<std::filesystem::path> imported_body_files(std::span<const BodyEntry> bodies) {
  std::vector<std::filesystem::path> files;
  for (const BodyEntry& body : bodies) {
    if (!body.imported) continue;
    std::filesystem::path file = red4::depot_to_local_path(*body.imported, body.depot_path);
    // With an error code passed in, a failed file query returns false instead of throwing, and
    // that body is skipped.
    std::error_code error;
    // A folder of the mesh's name is no mesh file.
    if (std::filesystem::is_regular_file(file, error)) files.push_back(std::move(file));
  }
  return files;
}

}  // namespace tvl::app::build
