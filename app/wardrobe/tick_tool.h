// The agent tool that ticks or unticks garments of the listed V group for the refit, by name
// or depot path, or by garment type.
#pragma once

#include <span>

#include "app/model/agent/tool_row.h"
#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::wardrobe {

// set_garments_included: the group (resolve_wardrobe_group), `include` (a required boolean),
// `garments` and `types`. With `types`, the garments of those types or of those names
// (garment_matches_types; none is refused); else the garments named by `garments`, every one
// when it is empty. Answers "{} garments included" or "{} garments excluded" with the number
// whose tick changed.
mcp::ToolReply set_garments_included_tool(App& app, const Json& arguments);

// The garment tick tool's row of the agents' tool table.
std::span<const agent::ToolRow> tick_tool_rows();

}  // namespace tvl::app::wardrobe
