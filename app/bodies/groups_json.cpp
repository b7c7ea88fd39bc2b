// Body groups for Manage Bodies and the state snapshot.
#include "app/bodies/groups_json.h"

#include <fmt/format.h>

#include "app/kit/agent/replies.h"
#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "app/model/bodies/inspector.h"

namespace tvl::app::bodies {

namespace {

// body_group_descriptions adds this to female V's description after a blank line. The state
// snapshot does not carry it.
constexpr std::string_view kFemaleSizesParagraph =
    "Her three sizes are drawn through the plain body's morphtarget, which holds all three. So a build with only the "
    "small or big body ticked still writes the plain body (as the game has it, or as you shaped it when ticked) and "
    "that morphtarget; otherwise the character creator's other sizes would break.";

// The interface's units: millimetres and centimetres of metre values, multiplied in f32.
constexpr float kMillimetres = 1000.0f;
constexpr float kCentimetres = 100.0f;

Json wardrobe_json(const project::GroupWardrobe& wardrobe) {
  Json object = Json::object();
  object["refit_wardrobe"] = wardrobe.refit;
  object["wardrobe_fit"] = project::wardrobe_fit_name(wardrobe.fit);
  // A gap stored as 0.002 metres goes out as 2 millimetres. The two follow distances below use the
  // centimetre factor in the same way, so 0.05 becomes 5.
  object["min_gap_mm"] = agent::scaled_f32_json(wardrobe.params.min_gap, kMillimetres);
  object["smoothing_passes"] = wardrobe.params.smooth_iterations;
  object["follow_full_cm"] = agent::scaled_f32_json(wardrobe.params.falloff_start, kCentimetres);
  object["follow_none_cm"] = agent::scaled_f32_json(wardrobe.params.falloff_end, kCentimetres);
  // Null means that no list of garments is set, which differs from 0, a list that is set but
  // empty.
  object["garments_included"] = wardrobe.enabled ? Json(wardrobe.enabled->size()) : Json(nullptr);
  return object;
}

// The three strengths go out as stored, with no unit factor, unlike the lengths in wardrobe_json.
Json physics_json(const project::GroupPhysics& physics) {
  Json object = Json::object();
  object["enabled"] = physics.enabled;
  object["breasts"] = json_f32(physics.breasts);
  object["glutes"] = json_f32(physics.glutes);
  object["wardrobe"] = json_f32(physics.wardrobe);
  object["cloth_in_mod"] = physics.cloth_in_mod;
  return object;
}

}  // namespace

// Needs only the include map and the rows, not the App. The groups' member indices must come from
// these same rows, because the include state is worked out from both.
std::vector<BodyGroupEntry> body_group_descriptions(const IncludeMap& map, std::span<const BodyRow> rows,
                                                    std::span<const GroupMembers> groups) {
  std::vector<BodyGroupEntry> entries;
  entries.reserve(groups.size());
  for (const GroupMembers& group : groups) {
    std::string description(body_group_description(group.group));
    if (group.group.kind == BodyGroup::Kind::FemaleV) description = fmt::format("{}\n\n{}", description, kFemaleSizesParagraph);
    entries.push_back({body_group_id(group.group), body_group_label(group.group), group.members, std::move(description),
                       body_group_include_state(map, rows, group.members)});
  }
  return entries;
}

// `groups` must have been split from `rows`, since the members are looked up by index. Settings
// are fetched for NPC groups as well, because their physics is reported even though their wardrobe
// is null.
Json body_groups_json(const App& app, std::span<const BodyRow> rows, std::span<const GroupMembers> groups,
                      const std::optional<BodyGroup>& loaded_group) {
  Json array = Json::array();
  for (const GroupMembers& group : groups) {
    const project::GroupSettings settings = body_group_settings(app, group.group);
    Json object = Json::object();
    object["group"] = body_group_id(group.group);
    object["label"] = body_group_label(group.group);
    // An empty optional equals no group, so with no body loaded this is false for every group.
    object["loaded"] = loaded_group == group.group;
    object["include"] = include_state_name(body_group_include_state(app.body_list.include_map, rows, group.members));
    object["members"] = group_members_json(app, rows, group.members);
    object["wardrobe"] = group.group.is_v() ? wardrobe_json(settings.wardrobe) : Json(nullptr);
    object["physics"] = physics_json(settings.physics);
    array.push_back(std::move(object));
  }
  return array;
}

// The include map is read directly here so that a missing key can be told from a body switched
// off: missing gives include false and decided false, switched off gives include false and decided
// true.
Json group_members_json(const App& app, std::span<const BodyRow> rows, std::span<const size_t> members) {
  Json array = Json::array();
  for (const size_t index : members) {
    // The index is not checked here, unlike in row_labels, so it must belong to these rows.
    const BodyRow& row = rows[index];
    const auto found = app.body_list.include_map.find(row.key);
    Json object = Json::object();
    object["label"] = row.label;
    object["imported"] = row.imported;
    object["modified"] = row.modified;
    object["include"] = found != app.body_list.include_map.end() && found->second;
    object["decided"] = found != app.body_list.include_map.end();
    array.push_back(std::move(object));
  }
  return array;
}

// Rows, groups and the loaded group are worked out afresh on each call, so the snapshot follows
// the current body list without any cached state.
void add_body_group_keys(Json& state, const App& app) {
  Json included = Json::array();
  for (const BodyEntry& entry : app.body_list.entries) {
    if (is_included(app, entry)) included.push_back(entry.label);
  }
  // This copy has to come before the move on the next line, which empties `included`.
  state["included_bodies"] = included;
  state["active_bodies"] = std::move(included);
  const std::vector<BodyRow> rows = body_rows(app);
  // An imported body's entry holds the path of the body it replaces, so loading one marks that
  // body's group as loaded.
  const std::optional<BodyGroup> loaded_group =
      app.shaping.loaded ? std::optional<BodyGroup>(body_group_of(app.shaping.loaded->entry.depot_path)) : std::nullopt;
  // The same `rows` go to the split and to the report, which keeps the member indices valid.
  state["groups"] = body_groups_json(app, rows, split_into_body_groups(rows), loaded_group);
}

// No loaded body is passed on as nullopt, which stays distinct from a loaded body with an empty
// list of parts. The span only views the loaded parts, so they must outlive the call.
Json inspector_json(const App& app) {
  if (!app.shaping.loaded) return inspector_state_json(app.body_list.inspector, std::nullopt);
  return inspector_state_json(app.body_list.inspector, std::span<const morph::Submesh>(app.shaping.loaded->parts));
}

}  // namespace tvl::app::bodies
