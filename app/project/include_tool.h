// The agent tool that ticks bodies, or whole body groups, for builds and answers with what the
// build now includes and whether the project has unsaved changes after it.
#pragma once

#include <span>

#include "app/model/agent/tool_row.h"
#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::project {

// set_include: `include` (a required boolean), then `bodies` (labels, depot paths or indexes)
// or `group` (parse_body_group). Every body is looked up before any is ticked, so an unknown
// one ticks nothing. Answers `status` (the status text after each tick), `includes` (the
// ticked groups' summary, null when nothing is ticked) and `unsaved_changes`.
mcp::ToolReply set_include_tool(App& app, const Json& arguments);

// The include tool's row of the agents' tool table.
std::span<const agent::ToolRow> include_tool_rows();

}  // namespace tvl::app::project
