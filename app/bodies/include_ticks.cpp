// Build include ticks.
#include "app/bodies/include_ticks.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/base/status.h"
#include "app/base/status_row.h"
#include "app/bodies/slider_sets.h"
#include "core/base/log.h"
#include "red4/game/depot_path.h"

namespace tvl::app::bodies {

namespace {

// Looks up with find, as operator[] would add a false entry, and auto_include_body takes a present
// key as a decision already made.
bool ticked(const IncludeMap& map, const std::string& key) {
  const auto found = map.find(key);
  return found != map.end() && found->second;
}

// The distinct game files of the members, in member order, each with its members.
std::vector<std::pair<std::string, std::vector<size_t>>> members_by_file(std::span<const BodyRow> rows,
                                                                         std::span<const size_t> members) {
  // A vector keeps the files in order of first appearance. Members 0, 1, 2 with files a, b, a give
  // a with {0, 2} and b with {1}. No list is ever empty, which set_include_body_group relies on.
  std::vector<std::pair<std::string, std::vector<size_t>>> files;
  for (const size_t member : members) {
    // Normalized, so two spellings of one depot path count as the same game file.
    std::string file = red4::normalize_depot_path(rows[member].depot_path);
    const auto found = std::find_if(files.begin(), files.end(), [&file](const auto& entry) { return entry.first == file; });
    if (found != files.end()) {
      found->second.push_back(member);
    } else {
      files.push_back({std::move(file), {member}});
    }
  }
  return files;
}

// The index of the entry in the App's body list: the same label, depot path and import folder.
std::optional<size_t> body_index(const App& app, const BodyEntry& entry) {
  const auto found = std::find(app.body_list.entries.begin(), app.body_list.entries.end(), entry);
  if (found == app.body_list.entries.end()) return std::nullopt;
  return static_cast<size_t>(found - app.body_list.entries.begin());
}

// The index of the body a tick is meant for: an imported body by its import folder alone (its
// label and replaced game file may have been edited since), a game body by its label and
// depot path.
std::optional<size_t> ticked_body_index(const App& app, const BodyEntry& entry) {
  const auto same = [&entry](const BodyEntry& listed) {
    // The import folder decides for an imported body, so a tick from before a rename still finds
    // it. body_index, by contrast, needs the whole entry to be equal.
    if (entry.imported) return listed.imported == entry.imported;
    return !listed.imported && listed.label == entry.label && listed.depot_path == entry.depot_path;
  };
  const auto found = std::find_if(app.body_list.entries.begin(), app.body_list.entries.end(), same);
  if (found == app.body_list.entries.end()) return std::nullopt;
  return static_cast<size_t>(found - app.body_list.entries.begin());
}

std::string joined_labels(std::span<const BodyRow> rows, std::span<const size_t> indices) {
  return fmt::format("{}", fmt::join(row_labels(rows, indices), ", "));
}

}  // namespace

std::string_view include_state_name(IncludeState state) {
  switch (state) {
    case IncludeState::Some: return "some";
    case IncludeState::None: return "none";
    case IncludeState::All: break;
  }
  return "all";
}

// [SECTION] Rules on the map

std::vector<size_t> set_include_one(IncludeMap& map, std::span<const BodyRow> rows, size_t n, bool flag) {
  // Keeps the rule that a game file has at most one ticked body: ticking A while B of the same
  // file is ticked sets B to false and returns B's index. `n` must be a valid row. Unticking
  // changes only its own row and returns nothing.
  std::vector<size_t> unticked;
  if (flag) {
    const std::string file = red4::normalize_depot_path(rows[n].depot_path);
    for (size_t i = 0; i < rows.size(); ++i) {
      // Rows that were not ticked are passed over, so a body without a key stays without one and
      // can still tick itself later.
      if (i == n || !ticked(map, rows[i].key)) continue;
      if (red4::normalize_depot_path(rows[i].depot_path) != file) continue;
      // Set to false, not erased: the key stays in the map, so auto_include_body does not tick
      // this body again.
      map[rows[i].key] = false;
      unticked.push_back(i);
    }
  }
  map[rows[n].key] = flag;
  return unticked;
}

std::optional<std::vector<size_t>> auto_include_body(IncludeMap& map, std::span<const BodyRow> rows, size_t n,
                                                     bool force) {
  // A key in the map, even a false one, means the tick was already decided, so a body that was
  // unticked stays out however often it is modified.
  if (!rows[n].modified || map.contains(rows[n].key)) return std::nullopt;
  const std::string file = red4::normalize_depot_path(rows[n].depot_path);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i == n || red4::normalize_depot_path(rows[i].depot_path) != file) continue;
    if (ticked(map, rows[i].key)) {
      // Without `force` the body already ticked for this file keeps its place. With it one hit is
      // enough to stop looking, as set_include_one below does the unticking.
      if (!force) return std::nullopt;
      break;
    }
  }
  return set_include_one(map, rows, n, true);
}

std::vector<size_t> set_include_body_group(IncludeMap& map, std::span<const BodyRow> rows,
                                           std::span<const size_t> members, bool flag) {
  std::vector<size_t> changed;
  // Each member gets a false entry, even one that had no key, so none of them ticks itself later.
  // The result lists just those that were ticked before.
  if (!flag) {
    for (const size_t member : members) {
      if (ticked(map, rows[member].key)) changed.push_back(member);
      map[rows[member].key] = false;
    }
    return changed;
  }
  for (const auto& [file, candidates] : members_by_file(rows, members)) {
    const bool has_tick = std::any_of(candidates.begin(), candidates.end(),
                                      [&](size_t i) { return ticked(map, rows[i].key); });
    // A file that already has a ticked member is left as it is, so ticking a partly ticked group
    // fills the gaps and keeps earlier choices.
    if (has_tick) continue;
    const auto first_where = [&](auto holds) -> std::optional<size_t> {
      const auto found = std::find_if(candidates.begin(), candidates.end(), [&](size_t i) { return holds(rows[i]); });
      return found != candidates.end() ? std::optional<size_t>(*found) : std::nullopt;
    };
    // The preference runs from a modified game body over a modified imported one and an unmodified
    // game body to the first member. With an unmodified game body and a modified import for one
    // file, the import is chosen. Within a step the first in member order wins.
    std::optional<size_t> chosen = first_where([](const BodyRow& row) { return row.modified && !row.imported; });
    if (!chosen) chosen = first_where([](const BodyRow& row) { return row.modified; });
    if (!chosen) chosen = first_where([](const BodyRow& row) { return !row.imported; });
    if (!chosen) chosen = candidates.front();
    map[rows[*chosen].key] = true;
    changed.push_back(*chosen);
  }
  return changed;
}

IncludeState body_group_include_state(const IncludeMap& map, std::span<const BodyRow> rows,
                                      std::span<const size_t> members) {
  // Counts game files, not bodies, because only one body per file can be ticked. Two bodies
  // sharing a file with one of them ticked give All; two files with one ticked give Some.
  size_t files = 0;
  size_t ticked_files = 0;
  for (const auto& [file, candidates] : members_by_file(rows, members)) {
    ++files;
    if (std::any_of(candidates.begin(), candidates.end(), [&](size_t i) { return ticked(map, rows[i].key); })) {
      ++ticked_files;
    }
  }
  // Tested first, so a group without members, with 0 of 0 files, is All.
  if (ticked_files == files) return IncludeState::All;
  if (ticked_files == 0) return IncludeState::None;
  return IncludeState::Some;
}

std::vector<GroupMembers> included_body_groups(const IncludeMap& map, std::span<const BodyRow> rows,
                                               std::span<const GroupMembers> groups) {
  std::vector<GroupMembers> included;
  for (const GroupMembers& group : groups) {
    // One ticked member is enough, and the group is then taken whole, with its unticked members
    // too.
    if (std::any_of(group.members.begin(), group.members.end(), [&](size_t i) { return ticked(map, rows[i].key); })) {
      included.push_back(group);
    }
  }
  return included;
}

std::string group_member_text(const BodyRow& row) {
  if (row.imported) return row.label;
  const std::optional<project::WardrobeFit> fit = project::female_body_variant_of(row.depot_path);
  // A game body whose path is no known variant gets the general text; the default variant falls
  // through the switch to "plain".
  if (!fit) return "game body";
  switch (*fit) {
    case project::WardrobeFit::Small: return "small";
    case project::WardrobeFit::Big: return "big";
    case project::WardrobeFit::Default: break;
  }
  return "plain";
}

std::string included_body_groups_text(const IncludeMap& map, std::span<const BodyRow> rows) {
  std::vector<std::string> entries;
  for (const GroupMembers& group : split_into_body_groups(rows)) {
    std::vector<std::string> ticked_members;
    for (const size_t member : group.members) {
      if (ticked(map, rows[member].key)) ticked_members.push_back(group_member_text(rows[member]));
    }
    if (ticked_members.empty()) continue;
    // A group of one needs no member list, its label says it. Larger groups name their ticked
    // members, as in "label (plain, big)".
    if (group.members.size() == 1) {
      entries.push_back(body_group_label(group.group));
    } else {
      entries.push_back(fmt::format("{} ({})", body_group_label(group.group), fmt::join(ticked_members, ", ")));
    }
  }
  return fmt::format("{}", fmt::join(entries, ", "));
}

// [SECTION] Operations on the App

bool is_included(const App& app, const BodyEntry& entry) { return ticked(app.body_list.include_map, body_key(entry)); }

IncludeChange tick_body(App& app, const BodyEntry& entry, bool flag) {
  // The index found in the body list is used for `rows` as well, so body_rows has to give one row
  // per entry in the same order. A body that is gone from the list changes nothing.
  const std::optional<size_t> index = ticked_body_index(app, entry);
  if (!index) return {};
  const std::vector<BodyRow> rows = body_rows(app);
  const std::vector<size_t> unticked = set_include_one(app.body_list.include_map, rows, *index, flag);
  std::optional<std::string> note;
  // The note is kept apart from the status text as well, so that set_body_included can return it
  // to its caller.
  if (!unticked.empty()) {
    note = fmt::format("Unticked {}: it replaces the same game file as {}", joined_labels(rows, unticked),
                       rows[*index].label);
  }
  const std::string& label = rows[*index].label;
  if (flag) {
    return {status_info_owned(note ? fmt::format("{} is included in builds. {}", label, *note)
                                   : fmt::format("{} is included in builds", label)),
            note};
  }
  if (rows[*index].modified)
    return {status_info_owned(fmt::format("{} is left out of builds; its edits are kept", label)), note};
  return {status_info_owned(fmt::format("{} is left out of builds", label)), note};
}

std::optional<std::string> set_body_included(App& app, const BodyEntry& entry, bool flag) {
  IncludeChange change = tick_body(app, entry, flag);
  show_outcome(app, std::move(change.outcome));
  return change.note;
}

Outcome tick_body_group(App& app, const BodyGroup& group, bool flag) {
  // Groups are split from the same rows that are passed on below, so the member indices fit. A
  // group that no longer exists is passed over without a status.
  const std::vector<BodyRow> rows = body_rows(app);
  const std::vector<GroupMembers> groups = split_into_body_groups(rows);
  const auto found = std::find_if(groups.begin(), groups.end(), [&](const GroupMembers& g) { return g.group == group; });
  if (found == groups.end()) return std::nullopt;
  const std::vector<size_t> changed = set_include_body_group(app.body_list.include_map, rows, found->members, flag);
  const std::string label = body_group_label(group);
  return status_info_owned(flag ? fmt::format("{} is included in builds: {}", label, joined_labels(rows, changed))
                                : fmt::format("{} is left out of builds", label));
}

void set_body_group_included(App& app, const BodyGroup& group, bool flag) {
  show_outcome(app, tick_body_group(app, group, flag));
}

void auto_include_modified_bodies(App& app) {
  const std::vector<BodyRow> rows = body_rows(app);
  const std::optional<size_t> loaded = app.shaping.loaded ? body_index(app, app.shaping.loaded->entry) : std::nullopt;
  if (loaded) {
    // The loaded body goes first and with `force`, so it wins its game file. If it and another
    // modified body replace the same file and neither has a key, the loaded one is ticked and the
    // loop below leaves the other alone.
    if (const auto unticked = auto_include_body(app.body_list.include_map, rows, *loaded, true)) {
      const std::string& label = rows[*loaded].label;
      TVL_INFO(kBodyGroupsLogTarget, "{} ticked itself: it is modified", label);
      // The status speaks up only when another body lost its tick; a plain self-tick goes to the
      // log.
      if (!unticked->empty()) {
        app.tasks.status = status_info_owned(fmt::format("{} is included in builds; unticked {}: it replaces the same game file",
                                                   label, joined_labels(rows, *unticked)));
      }
    }
  }
  // Without a loaded body this is one past the last row, an index the loop never reaches, so no
  // row is skipped.
  const size_t skipped = loaded.value_or(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i == skipped) continue;
    // Goes in row order without `force`: of two modified bodies for one file, the first gets the
    // tick and the second finds the file taken.
    if (auto_include_body(app.body_list.include_map, rows, i, false)) {
      TVL_INFO(kBodyGroupsLogTarget, "{} ticked itself: it is modified", rows[i].label);
    }
  }
}

std::optional<std::string> included_body_groups_summary(const App& app) {
  std::string text = included_body_groups_text(app.body_list.include_map, body_rows(app));
  // No ticked body gives no summary rather than an empty text.
  if (text.empty()) return std::nullopt;
  return text;
}

void after_slider_change(App& app) {
  // Ticks are brought up to date before the repaint, so what is drawn next already shows them.
  auto_include_modified_bodies(app);
  refresh_preview_and_repaint(app);
}

}  // namespace tvl::app::bodies
