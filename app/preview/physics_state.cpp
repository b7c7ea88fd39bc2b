// The physics object of the state snapshot and the set_physics tool.
#include "app/preview/physics_state.h"

#include <array>
#include <optional>
#include <utility>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/replies.h"
#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/groups.h"
#include "app/render/rig.h"
#include "app/preview/physics_tab.h"
#include "app/preview/walk.h"

namespace tvl::app::preview {

namespace {

// The walk has fully faded in at this weight.
constexpr float kWalkingWeight = 1.0f;

// A group's physics values, appended in the order both the `physics` object and `set` use.
void add_physics_values(Json& object, const project::GroupPhysics& physics) {
  object["enabled"] = physics.enabled;
  object["breasts"] = json_f32(physics.breasts);
  object["glutes"] = json_f32(physics.glutes);
  object["wardrobe"] = json_f32(physics.wardrobe);
  object["cloth_in_mod"] = physics.cloth_in_mod;
}

// The walk preview: where its animation comes from, the game walk's clip and loop length, why
// the built-in walk plays, and the game walk's share of the crossfade.
Json walk_json(const WalkState& walk) {
  Json object = Json::object();
  object["source"] = std::string(walk_source(walk));
  object["clip"] = walk.game ? Json(walk.game->label) : Json(nullptr);
  object["cycle"] = walk.game ? json_f32(walk.game->walk.animation.duration) : Json(nullptr);
  object["note"] = walk.note ? Json(*walk.note) : Json(nullptr);
  object["mix"] = json_f32(walk.blend);
  return object;
}

}  // namespace

Json physics_state_json(const App& app) {
  const project::GroupPhysics physics = bodies::loaded_group_physics(app);
  const bodies::LoadedBody* body = app.shaping.loaded ? &*app.shaping.loaded : nullptr;
  const std::optional<bodies::BodyGroup> group =
      body ? std::optional(bodies::body_group_of(body->entry.depot_path)) : std::nullopt;

  Json state = Json::object();
  state["group"] = group ? Json(bodies::body_group_id(*group)) : Json(nullptr);
  add_physics_values(state, physics);
  std::optional<std::string> note = group ? physics_npc_note(app, *group) : std::nullopt;
  state["build_note"] = note ? Json(std::move(*note)) : Json(nullptr);
  // The fade-in weight, not the crossfade: `walk.mix` carries that. NaN is not walking.
  const float weight = app.preview.motion.walk.weight;
  state["walking"] = weight >= kWalkingWeight;
  state["blend"] = json_f32(weight);
  state["can_walk"] = body && body->rig && can_walk(*body->rig);
  state["walk"] = walk_json(app.preview.motion.walk);
  return state;
}

std::expected<bodies::BodyGroup, std::string> set_physics_from_args(App& app, const Json& arguments) {
  std::expected<bodies::BodyGroup, std::string> group = bodies::body_group_argument(app, arguments);
  if (!group) return group;
  project::GroupPhysics& physics = bodies::body_group_settings_mut(app, *group).physics;

  if (const std::optional<bool> enabled = agent::optional_bool_argument(arguments, "enabled")) {
    physics.enabled = *enabled;
  }
  if (const std::optional<bool> cloth = agent::optional_bool_argument(arguments, "cloth_in_mod")) {
    physics.cloth_in_mod = *cloth;
  }
  const std::array<std::pair<std::string_view, float*>, 3> multipliers = {{
      {"breasts", &physics.breasts},
      {"glutes", &physics.glutes},
      {"wardrobe", &physics.wardrobe},
  }};
  // A number beyond f32's range narrows to an infinity, which the normalising turns into 1.
  for (const auto& [key, value] : multipliers) {
    if (const std::optional<float> given = agent::number_argument(arguments, key)) *value = *given;
  }
  // Stored values may come from an older project unclamped: all three are normalised.
  for (const auto& [key, value] : multipliers) *value = clamped_physics_multiplier(*value);
  return group;
}

mcp::ToolReply set_physics_tool(App& app, const Json& arguments) {
  const std::expected<bodies::BodyGroup, std::string> group = set_physics_from_args(app, arguments);
  if (!group) return std::unexpected(group.error());
  const project::GroupPhysics stored = bodies::body_group_settings(app, *group).physics;
  Json answer = physics_state_json(app);
  answer["set_group"] = bodies::body_group_id(*group);
  Json set = Json::object();
  add_physics_values(set, stored);
  answer["set"] = std::move(set);
  return agent::json_reply(answer);
}

std::span<const agent::ToolRow> physics_tool_rows() {
  static constexpr agent::ToolRow kRows[] = {{"set_physics", set_physics_tool}};
  return kRows;
}

}  // namespace tvl::app::preview
