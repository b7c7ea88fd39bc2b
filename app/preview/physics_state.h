// The Physics tab as agents see and set it: the `physics` object of the state snapshot (the
// loaded body's group physics, the NPC note on builds, the walk) and the `set_physics` tool,
// which writes one group's stored physics. User-interface thread only.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "app/model/agent/tool_row.h"
#include "app/model/bodies/groups.h"
#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::preview {

// The `physics` object, every key always present, in this order: `group` (the loaded body's
// group id, null without a body), `enabled`, `breasts`, `glutes`, `wardrobe`, `cloth_in_mod`
// (loaded_group_physics), `build_note` (physics_npc_note of the loaded body's group, else
// null), `walking` (the walk's fade-in weight at 1 or more), `blend` (that weight), `can_walk`
// (the loaded body's rig maps Hips and an upper leg) and `walk` {`source`, `clip`, `cycle`,
// `note`, `mix` (the game walk's share)}. f32 values as their exactly widened doubles, null
// when not finite. Changes nothing.
Json physics_state_json(const App& app);

// Applies `set_physics` arguments to one group's stored physics: the group named by a text
// `group`, else the loaded body's (body_group_argument's refusal when neither gives one;
// nothing changed then); `enabled` and `cloth_in_mod` when JSON booleans; `breasts`, `glutes`,
// `wardrobe` when JSON numbers, narrowed to f32; then all three stored multipliers normalised
// by clamped_physics_multiplier (not finite -> 1, else 0..2), given or not. Arguments of
// another JSON type are ignored one by one. Returns the group it changed.
std::expected<bodies::BodyGroup, std::string> set_physics_from_args(App& app, const Json& arguments);

// The `set_physics` tool: set_physics_from_args, then the `physics` object followed by
// `set_group` (the changed group's id) and `set` (its stored `enabled`, `breasts`, `glutes`,
// `wardrobe`, `cloth_in_mod`) as pretty JSON; the refusal as the tool's error.
mcp::ToolReply set_physics_tool(App& app, const Json& arguments);

// The physics tool's row of the agents' tool table.
std::span<const agent::ToolRow> physics_tool_rows();

}  // namespace tvl::app::preview
