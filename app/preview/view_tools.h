// The agent tools of the preview and the Inspector: the side panel's tab, the shading, the
// skin texture and the orbit camera; the Inspector's pick, selection and region tool. Each
// acts within the frame; the preview shows the change on the next one.
#pragma once

#include <span>

#include "app/model/agent/tool_row.h"
#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::preview {

// set_view: `tab`, `shading`, `texture`, `home`, `yaw` and `pitch` (degrees), `distance`
// (metres) and `target` ([x, y, z]), each applied in that order when given; a refusal leaves
// the earlier ones applied. Pitch is kept within -1.5..1.5 rad and distance within 0.1..50 m;
// yaw is not limited, but a yaw or target number that is not finite as an f32 counts as
// absent (a target element is then missing, so the count refuses). Answers "view updated".
mcp::ToolReply set_view_tool(App& app, const Json& arguments);

// set_inspector: refused without a loaded body; reads and checks `pick`, `select`,
// `clear_selection`, `shape`, `radius`, `half`, `falloff` (one that is not finite as an f32
// counts as absent), `mirror`, `show_weights`, `region_id` and `center_on_pick` before it
// changes anything; a pick shows the Inspector tab. Answers with the Inspector's state.
mcp::ToolReply set_inspector_tool(App& app, const Json& arguments);

// The preview tools' rows of the agents' tool table.
std::span<const agent::ToolRow> tool_rows();

}  // namespace tvl::app::preview
