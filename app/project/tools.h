// The agent tools of the project and slider-set files: new, open and save a project, export
// and import a slider set. Every path is an absolute path argument; no tool opens a dialog.
#pragma once

#include <span>

#include "app/model/agent/tool_row.h"
#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::project {

// Starts a new project (refused while busy, and with unsaved changes unless `discard` is
// true); answers with the status reply.
mcp::ToolReply new_project_tool(App& app, const Json& arguments);
// Opens the project at `path` (refused while busy, and with unsaved changes unless `discard`
// is true); answers with the status reply.
mcp::ToolReply open_project_tool(App& app, const Json& arguments);
// Saves to `path` (".corv" added when missing), else to the open project file; answers with
// the status message. Saves while a task runs.
mcp::ToolReply save_project_tool(App& app, const Json& arguments);
// Writes the selected slider set and its delta files to `path` (".corvs" added when missing).
mcp::ToolReply export_sliders_tool(App& app, const Json& arguments);
// Imports the slider set at `path` into the user slider-set folder.
mcp::ToolReply import_sliders_tool(App& app, const Json& arguments);

// The project tools' rows of the agents' tool table.
std::span<const agent::ToolRow> tool_rows();

}  // namespace tvl::app::project
