// The agent tool over the previewed garment: `preview_garment` shows one garment of the listed
// V group refit on the shaped body, or stops previewing. User-interface thread only.
#pragma once

#include <span>

#include "app/model/agent/tool_row.h"
#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::wardrobe {

// Previews the garment whose name or depot path equals the text of `garment` (ASCII case
// ignored) and marks it for a refit on the next frame; no `garment` stops previewing. Refused
// for a group other than the listed V group, a text no garment has and a garment whose glTF
// cannot be read, each before anything changes.
mcp::ToolReply preview_garment_tool(App& app, const Json& arguments);

// The garment preview tool' rows of the agents' tool table.
std::span<const agent::ToolRow> preview_tool_rows();

}  // namespace tvl::app::wardrobe
