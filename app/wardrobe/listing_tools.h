// The agent entry points of the garment listing: the `scan_garments` and `list_garments`
// tools and the `wardrobe` section of the state snapshot. User-interface thread only.
#pragma once

#include <span>

#include "app/model/agent/tool_row.h"
#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::wardrobe {

// Starts the listing of one regex: `preset` (a GARMENT_SOURCES label, ASCII case ignored)
// over `regex`, stored as the scan regex. With neither, the current source again: the body
// kind's expected sources, as the first listing and Manage Wardrobe's RESCAN list them (the
// scan regex alone without a body kind). `rescan` ignores the cache. Refused while busy, for
// an unknown preset and without the game folder and the CLI.
mcp::ToolReply scan_garments_tool(App& app, const Json& arguments);

// The garment list as rows (garment_list_row), for the listed V group only.
mcp::ToolReply list_garments_tool(App& app, const Json& arguments);

// The snapshot's `wardrobe` object: `group`, `has_wardrobe`, `listing_group`, `fit` (millimetres
// and centimetres), `fit_note`, `preview`, `included`, `total`, `listed`, `scanning`,
// `scan_error`, `regex`, in this order.
Json wardrobe_state_json(const App& app);

// The garment listing tools' rows of the agents' tool table.
std::span<const agent::ToolRow> listing_tool_rows();

}  // namespace tvl::app::wardrobe
