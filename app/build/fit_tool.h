// The agent tool that changes a V group's refit values as the Fit section does: how far a
// garment follows the body, the least gap and the smoothing, or all of them back to their
// defaults.
#pragma once

#include <span>

#include "app/model/agent/tool_row.h"
#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::build {

// set_fit: the group (body_group_argument; an NPC group refused), `follow_full_cm` and
// `follow_none_cm` (each within 0..100 cm, full never beyond none), `defaults`, `min_gap_mm`
// and `smoothing_passes` written with apply_fit; the previewed garment refits next frame.
mcp::ToolReply set_fit_tool(App& app, const Json& arguments);

// The fit tool's row of the agents' tool table.
std::span<const agent::ToolRow> fit_tool_rows();

}  // namespace tvl::app::build
