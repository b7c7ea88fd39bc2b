// Body groups over the one game body table.
#include "app/bodies/groups.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/slider_sets.h"
#include "core/base/text.h"
#include "red4/game/depot_path.h"
#include "red4/shared_types.h"

namespace tvl::app::bodies {

namespace {

// Catalogue rows of V's player bodies: female V's three sizes, then male V.
constexpr size_t kFirstMaleRow = 3;
// The file name that marks male V's body in the catalogue.
constexpr std::string_view kMaleBodyFile = "t0_000_pma_base__full.mesh";
// Imported members sort after every game body of their group.
constexpr unsigned kImportedRank = 10;

constexpr std::string_view kFemaleDescription =
    "Female V's plain, small and big breast bodies (and imported bodies that replace them) share one wardrobe and "
    "one set of physics in game.";
constexpr std::string_view kMaleDescription =
    "Male V's body (and imported bodies that replace it) has one wardrobe and one set of physics in game.";
constexpr std::string_view kNpcDescription =
    "Every NPC that wears this game body (or an imported body that replaces it) changes with it.";

// Where a row sorts inside its group.
unsigned member_rank(const BodyRow& row) {
  // This test comes first because an imported row carries the depot path of the body it replaces.
  // The variant lookup below would give it the same rank as that game body.
  if (row.imported) return kImportedRank;
  const std::optional<project::WardrobeFit> fit = project::female_body_variant_of(row.depot_path);
  // The variant's enum value is the rank, so those values set the member order and must stay below
  // kImportedRank. A path that is no female variant, such as male V's, ranks 0.
  return fit ? static_cast<unsigned>(*fit) : 0;
}

}  // namespace

// Relies on the catalogue order: rows 0 to 2 are female V and row 3 is male V. Any other path,
// even one the catalogue lacks, becomes an NPC group, so there is no failure result;
// parse_body_group does its own checking for that reason.
BodyGroup body_group_of(std::string_view depot_path) {
  // the player bodies' normalised paths, made once: panels ask this for every body row each frame
  static const std::array<std::string, kFirstMaleRow + 1> kPlayerPaths = [] {
    std::array<std::string, kFirstMaleRow + 1> paths;
    // The bound is inclusive so that male V's row 3 is filled too, giving four paths.
    for (size_t row = 0; row <= kFirstMaleRow; ++row) paths[row] = red4::normalize_depot_path(red4::GAME_BODIES[row].depot_path);
    return paths;
  }();
  std::string normalized = red4::normalize_depot_path(depot_path);
  for (size_t row = 0; row < kFirstMaleRow; ++row) {
    if (normalized == kPlayerPaths[row]) return BodyGroup::female_v();
  }
  if (normalized == kPlayerPaths[kFirstMaleRow]) return BodyGroup::male_v();
  // The NPC group keeps the normalised path, so two spellings of one file compare equal in
  // split_into_body_groups.
  return BodyGroup::npc(std::move(normalized));
}

// parse_body_group reads these ids back, so the two must change together: it expects the same
// "npc:" prefix and takes the rest as the path.
std::string body_group_id(const BodyGroup& group) {
  switch (group.kind) {
    case BodyGroup::Kind::FemaleV: return "female_v";
    case BodyGroup::Kind::MaleV: return "male_v";
    case BodyGroup::Kind::Npc: break;
  }
  return fmt::format("npc:{}", group.path);
}

// An NPC group's path is compared as it stands with the normalised catalogue, so it must be
// normalised already, as body_group_of leaves it. A raw path would miss its row and get a file
// name for a label.
std::string body_group_label(const BodyGroup& group) {
  switch (group.kind) {
    case BodyGroup::Kind::FemaleV: return "Female V";
    case BodyGroup::Kind::MaleV: return "Male V";
    case BodyGroup::Kind::Npc: break;
  }
  // the catalogue's normalised paths, made once: NPC groups are labelled every frame
  static const std::array<std::string, red4::GAME_BODIES.size()> kCatalogue = [] {
    std::array<std::string, red4::GAME_BODIES.size()> paths;
    for (size_t row = 0; row < paths.size(); ++row) paths[row] = red4::normalize_depot_path(red4::GAME_BODIES[row].depot_path);
    return paths;
  }();
  for (size_t row = 0; row < kCatalogue.size(); ++row) {
    if (kCatalogue[row] == group.path) return std::string(red4::GAME_BODIES[row].label);
  }
  // For a path outside the catalogue, `base\crowd\guard.mesh.mesh` is cut to `guard.mesh.mesh` and
  // then to `guard`. A path with no separator is kept whole before the suffixes go.
  std::string_view name = group.path;
  if (const size_t slash = name.find_last_of("\\/"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  while (name.ends_with(".mesh")) name.remove_suffix(5);
  return std::string(name);
}

std::string_view body_group_description(const BodyGroup& group) {
  switch (group.kind) {
    case BodyGroup::Kind::FemaleV: return kFemaleDescription;
    case BodyGroup::Kind::MaleV: return kMaleDescription;
    case BodyGroup::Kind::Npc: break;
  }
  return kNpcDescription;
}

// Tries the fixed names, then the "npc:" prefix, then catalogue labels, then catalogue paths; the
// first match wins. The matches on a catalogue row go through body_group_of, so the label of one
// of female V's sizes yields her whole group.
std::optional<BodyGroup> parse_body_group(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  const std::string lowered = to_lower(trimmed);
  if (lowered == "male_v" || lowered == "male v") return BodyGroup::male_v();
  if (lowered == "female_v" || lowered == "female v") return BodyGroup::female_v();
  // The prefix is matched as typed: "NPC:" is no prefix.
  if (trimmed.starts_with("npc:")) {
    // The four characters of "npc:" are dropped. The rest need not be in the catalogue, so an
    // imported or unknown path can be named this way.
    BodyGroup group = body_group_of(trimmed.substr(4));
    // A player body's path behind "npc:" is refused instead of quietly turning into V's group.
    if (group.is_v()) return std::nullopt;
    return group;
  }
  for (const red4::GameBody& body : red4::GAME_BODIES) {
    if (to_lower(body.label) == lowered) return body_group_of(body.depot_path);
  }
  // Without the prefix a path has to match a catalogue row. Otherwise body_group_of would turn a
  // mistyped name into an NPC group.
  const std::string normalized = red4::normalize_depot_path(trimmed);
  for (const red4::GameBody& body : red4::GAME_BODIES) {
    if (red4::normalize_depot_path(body.depot_path) == normalized) return body_group_of(trimmed);
  }
  return std::nullopt;
}

// Row i describes list entry i, and its texts are copies. Rows and the indices into them go stale
// once the list changes, so build them again after that.
std::vector<BodyRow> body_rows(const App& app) {
  std::vector<BodyRow> rows;
  rows.reserve(app.body_list.entries.size());
  for (const BodyEntry& entry : app.body_list.entries) {
    rows.push_back({body_key(entry), entry.label, entry.depot_path, entry.imported.has_value(),
                    is_body_modified(app, entry)});
  }
  return rows;
}

// Groups are collected in one pass, then the members inside a group are sorted; the groups
// themselves keep their first-seen order.
std::vector<GroupMembers> split_into_body_groups(std::span<const BodyRow> rows) {
  std::vector<GroupMembers> groups;
  for (size_t i = 0; i < rows.size(); ++i) {
    BodyGroup group = body_group_of(rows[i].depot_path);
    const auto found = std::find_if(groups.begin(), groups.end(),
                                    [&group](const GroupMembers& entry) { return entry.group == group; });
    if (found != groups.end()) {
      found->members.push_back(i);
    } else {
      // The group is moved only here, after the search that compares against it has finished.
      groups.push_back({std::move(group), {i}});
    }
  }
  for (GroupMembers& entry : groups) {
    if (entry.members.size() < 2) continue;
    // each member's rank once, then (rank, row index) in order
    std::vector<std::pair<unsigned, size_t>> ranked;
    ranked.reserve(entry.members.size());
    for (const size_t member : entry.members) ranked.emplace_back(member_rank(rows[member]), member);
    // Pairs compare by rank and then by row index, so equal ranks keep list order. If rows 0, 1
    // and 2 rank 2, 10 and 0, the pairs sort to (0, 2), (2, 0), (10, 1) and the members become 2,
    // 0, 1.
    std::sort(ranked.begin(), ranked.end());
    for (size_t i = 0; i < ranked.size(); ++i) entry.members[i] = ranked[i].second;
  }
  return groups;
}

std::vector<std::string> row_labels(std::span<const BodyRow> rows, std::span<const size_t> indices) {
  std::vector<std::string> labels;
  labels.reserve(indices.size());
  for (const size_t index : indices) {
    // Indices from a different or older set of rows end here as a logic error instead of reading
    // past the span.
    if (index >= rows.size()) throw std::logic_error(fmt::format("body row {} of {} rows", index, rows.size()));
    labels.push_back(rows[index].label);
  }
  return labels;
}

std::vector<std::string> replaces_labels(std::span<const BodyEntry> entries) {
  std::vector<std::string> labels;
  labels.reserve(entries.size());
  for (const BodyEntry& entry : entries) {
    if (!entry.imported) {
      // The empty text holds the game body's place, so labels[i] still belongs to entries[i].
      labels.emplace_back();
      continue;
    }
    // The comparison is exact, with no normalising, so a path spelled differently from the
    // catalogue is shown as the path itself.
    const auto row = std::find_if(red4::GAME_BODIES.begin(), red4::GAME_BODIES.end(),
                                  [&entry](const red4::GameBody& body) { return body.depot_path == entry.depot_path; });
    labels.push_back(row != red4::GAME_BODIES.end() ? std::string(row->label) : entry.depot_path);
  }
  return labels;
}

// `variant` counts only for female V. Male V's row is found by its file name, not by its row
// number, and the path comes back normalised.
std::string player_body_path(bool female, project::WardrobeFit variant) {
  if (female) return project::female_body_variant_path(variant);
  for (const red4::GameBody& body : red4::GAME_BODIES) {
    std::string normalized = red4::normalize_depot_path(body.depot_path);
    if (normalized.ends_with(kMaleBodyFile)) return normalized;
  }
  // An empty path means that no catalogue row ends with male V's file name.
  return {};
}

}  // namespace tvl::app::bodies
