// Body group settings and the live group.
#include "app/bodies/group_settings.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/kit/agent/arguments.h"
#include "app/base/app.h"
#include "app/base/status.h"
#include "app/model/wardrobe/wardrobe.h"
#include "red4/shared_types.h"

namespace tvl::app::bodies {

namespace {

// Catalogue rows whose depot paths point the garment scan at each V.
constexpr size_t kFemaleScanRow = 0;
// Keeps wardrobe and physics settings per body group, with one V group at a time edited through
// the wardrobe's live fields. For that live group the map entry's wardrobe may be out of date, so
// readers go through body_group_settings, which puts the live values over the stored ones.
// Switching groups writes the live fields back to the old group's entry before loading the new
// one's. Physics has no live copy and is read from the entry, or from the settings when there is
// none.
constexpr size_t kMaleScanRow = 3;

// Multipliers are used within 0..2; 1 is the tuned amount.
float clamped_multiplier(float value) {
  // NaN is handled first because std::clamp would pass it through: every comparison with it is
  // false. Otherwise 3.5 becomes 2 and -1 becomes 0.
  if (std::isnan(value)) return 1.0f;
  return std::clamp(value, 0.0f, 2.0f);
}

// The live fields as a stored wardrobe.
project::GroupWardrobe live_wardrobe(const App& app) {
  return {app.wardrobe.live_refit_wardrobe, app.wardrobe.live_wardrobe_fit, app.wardrobe.live_refit_params,
          wardrobe::garment_selection(app.wardrobe)};
}

}  // namespace

project::GroupPhysics clamped_group_physics(const project::GroupPhysics& physics) {
  project::GroupPhysics clamped = physics;
  clamped.breasts = clamped_multiplier(physics.breasts);
  clamped.glutes = clamped_multiplier(physics.glutes);
  clamped.wardrobe = clamped_multiplier(physics.wardrobe);
  return clamped;
}

project::GroupSettings default_group_settings(const settings::Settings& settings) {
  project::GroupSettings defaults;
  // Only the physics comes from the user's settings; the other fields keep the defaults of their
  // type.
  defaults.physics = clamped_group_physics(settings.physics);
  return defaults;
}

project::GroupSettings body_group_settings(const App& app, const BodyGroup& group) {
  const auto stored = app.body_list.group_settings.find(group);
  // A missing group gets defaults without an entry being made, so reading never changes the map,
  // and a group with no entry follows later changes to the settings' physics.
  project::GroupSettings result =
      stored != app.body_list.group_settings.end() ? stored->second : default_group_settings(app.settings);
  // Replaces just the wardrobe; the physics stays as stored.
  if (app.body_list.live_group == group) result.wardrobe = live_wardrobe(app);
  return result;
}

project::GroupSettings& body_group_settings_mut(App& app, const BodyGroup& group) {
  auto found = app.body_list.group_settings.find(group);
  // The new entry copies the current settings' physics, so from here on the group no longer
  // follows changes to them. For the live group, a wardrobe written through this reference is
  // overwritten when the live fields are stored back.
  if (found == app.body_list.group_settings.end()) found = app.body_list.group_settings.emplace(group, default_group_settings(app.settings)).first;
  return found->second;
}

project::GroupPhysics loaded_group_physics(const App& app) {
  if (app.shaping.loaded) return body_group_settings(app, body_group_of(app.shaping.loaded->entry.depot_path)).physics;
  return clamped_group_physics(app.settings.physics);
}

void activate_body_group(App& app, const BodyGroup& group) {
  // Returning early for the group already live matters: going on would reset the ticks and preview
  // state for nothing.
  if (!group.is_v() || app.body_list.live_group == group) return;

  // store the previous live group's wardrobe
  if (app.body_list.live_group) body_group_settings_mut(app, *app.body_list.live_group).wardrobe = live_wardrobe(app);

  // the new group's wardrobe into the live fields
  const auto stored = app.body_list.group_settings.find(group);
  // Copied out rather than referenced, and looked up without inserting: a group seen for the first
  // time gets its entry when it is left, not when it is entered.
  const project::GroupWardrobe wardrobe_values =
      stored != app.body_list.group_settings.end() ? stored->second.wardrobe : project::GroupWardrobe{};
  wardrobe::WardrobeState& wardrobe = app.wardrobe;
  wardrobe.live_refit_wardrobe = wardrobe_values.refit;
  wardrobe.live_wardrobe_fit = wardrobe_values.fit;
  // Stored parameters may come from a project, so they are brought into range before the live
  // fields take them.
  wardrobe.live_refit_params = refit::clamp_refit_params(wardrobe_values.params);

  // garment ticks: loading a body changes ticks without marking the project unsaved
  if (wardrobe_values.enabled) {
    wardrobe::apply_garment_selection(wardrobe, *wardrobe_values.enabled);
  } else {
    // No stored selection means every garment is ticked. The pending selection is dropped too, so
    // one left from the previous group does not carry over.
    for (wardrobe::Garment& garment : wardrobe.garments) garment.included = true;
    wardrobe.pending_selection.reset();
  }

  // the body kind; a garment previewed on the other V goes
  const wardrobe::BodyKind kind =
      group.kind == BodyGroup::Kind::FemaleV ? wardrobe::BodyKind::Feminine : wardrobe::BodyKind::Masculine;
  // Compared before the kind is overwritten on the next line; the other way round the preview
  // would never be dropped.
  if (wardrobe.wardrobe_body_kind != kind) wardrobe.preview.reset();
  wardrobe.wardrobe_body_kind = kind;

  // One fixed catalogue row stands for each V, so the scan path depends on the group and not on
  // which of its bodies is loaded.
  const size_t scan_row = group.kind == BodyGroup::Kind::FemaleV ? kFemaleScanRow : kMaleScanRow;
  wardrobe::set_scan_for_body(wardrobe, red4::GAME_BODIES[scan_row].depot_path);

  // Set after the old wardrobe was stored, since that step needs the previous group's name.
  app.body_list.live_group = group;
  wardrobe::mark_refit_stale(app.garment_preview);
}

void replace_body_group_state(App& app, GroupSettingsMap group_settings, IncludeMap include_map) {
  app.body_list.group_settings = std::move(group_settings);
  app.body_list.include_map = std::move(include_map);
  // The live values belonged to the old project and are not stored anywhere.
  app.body_list.live_group.reset();
  // With no live group, the activation skips its store-back, which would put the old project's
  // wardrobe into the new map, and is not cut short when the same V is loaded again. With an NPC
  // body or none loaded, no group is live afterwards.
  if (app.shaping.loaded) {
    const BodyGroup group = body_group_of(app.shaping.loaded->entry.depot_path);
    if (group.is_v()) activate_body_group(app, group);
  }
}

std::map<std::string, project::GroupSettings> project_body_group_settings(const App& app) {
  std::map<std::string, project::GroupSettings> groups;
  // Both V groups are written even without an entry, with defaults filled in.
  for (const BodyGroup& group : {BodyGroup::female_v(), BodyGroup::male_v()}) {
    groups.emplace(body_group_id(group), body_group_settings(app, group));
  }
  for (const auto& [group, stored] : app.body_list.group_settings) {
    // Asks body_group_settings again instead of using `stored`, so the live group is saved with
    // its current wardrobe. A V group that has an entry is simply assigned the same value twice.
    groups.insert_or_assign(body_group_id(group), body_group_settings(app, group));
  }
  return groups;
}

std::expected<BodyGroup, std::string> body_group_argument(const App& app, const Json& arguments) {
  if (const std::optional<std::string> text = agent::optional_text_argument(arguments, "group")) {
    // A name that does not parse is an error and does not fall back to the loaded body, so a
    // mistyped group cannot change another one's settings.
    if (std::optional<BodyGroup> group = parse_body_group(*text)) return std::move(*group);
    return std::unexpected(fmt::format(
        "no group `{}`: female_v, male_v, or an NPC body's name or depot path (see get_state's groups)", *text));
  }
  if (app.shaping.loaded) return body_group_of(app.shaping.loaded->entry.depot_path);
  return std::unexpected(std::string("load a body first, or name a group"));
}

Outcome tools_not_linked(const App& app) {
  // An empty Outcome means the caller may go on.
  if (app.env.game && app.env.wolvenkit_cli) return std::nullopt;
  return status_error(kToolsNotLinkedText);
}

}  // namespace tvl::app::bodies
