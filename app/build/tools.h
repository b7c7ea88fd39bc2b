// The agent entry points of building, deploying and exporting: the `set_output`, `deploy`,
// `export`, `check_conflicts` and `export_body` tools, and the `output`, `export_body` and
// `deploy_check` sections of the state snapshot. User-interface thread only.
#pragma once

#include <span>

#include "app/model/agent/tool_row.h"
#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::build {

// Sets what the Build pane sets (a V group's wardrobe fit and refit switch, the mod name, the
// layout, the Unique V rig option, the destination tab) after checking every argument, and
// answers the pane's values as JSON.
mcp::ToolReply set_output_tool(App& app, const Json& arguments);

// Deploys the mod into the game: with `check` through the deploy check and its prompts, as the
// Deploy Mod button does; without it straight into a build. Refused while busy, without the
// game folder or the CLI, before the garments are listed and, unless `overwrite`, when the
// mod's archive is already there.
mcp::ToolReply deploy_tool(App& app, const Json& arguments);

// Builds the mod into the archive at the absolute `path`, under the same refusals as deploy.
mcp::ToolReply export_tool(App& app, const Json& arguments);

// Runs the deploy check alone; its result lands in get_state's deploy_check.
mcp::ToolReply check_conflicts_tool(App& app, const Json& arguments);

// Exports the loaded body, shaped as it is now, to the absolute `path` as a game mesh or glTF
// binary, with the morphtarget and the nipple overlay when asked.
mcp::ToolReply export_body_tool(App& app, const Json& arguments);

// The snapshot's `output` object: the Build pane's choices, the Unique V rig framework found,
// the pane's slide and, last, `build`: what a build started now would hold.
Json output_state_json(const App& app);

// The snapshot's `export_body` object: the window's open flag and choices, what blocks each
// option for the loaded body and the files an export would write; null without a loaded body.
Json export_body_state_json(const App& app);

// The snapshot's `deploy_check` object: the last accepted check (null before one) and the
// backup folders of mods moved aside.
Json deploy_check_section_json(const App& app);

// The build tools' rows of the agents' tool table.
std::span<const agent::ToolRow> tool_rows();

}  // namespace tvl::app::build
