// The agent tools over imported bodies: scanning and importing a body source, editing the
// loaded imported body, and removing imported bodies. Each runs on the user-interface thread
// inside one tool call.
#pragma once

#include <span>

#include "app/model/agent/tool_row.h"
#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::bodies {

// Scans the absolute `path` and answers `found` (the scan's rows) and `error`; with `import`
// true the ticked rows are imported, otherwise the scan opens the Import Body window.
mcp::ToolReply import_body_tool(App& app, const Json& arguments);

// Saves an Edit Body form for the loaded imported body with the texts given for `name`,
// `path`, `replaces` (a game body's label or depot path) and `skin`; the status reply.
mcp::ToolReply edit_body_tool(App& app, const Json& arguments);

// Removes the imported bodies named by the texts of `bodies`, all of them resolved before
// anything changes; the status reply.
mcp::ToolReply remove_bodies_tool(App& app, const Json& arguments);

// The body import, edit and removal tools' rows of the agents' tool table.
std::span<const agent::ToolRow> import_tool_rows();

}  // namespace tvl::app::bodies
