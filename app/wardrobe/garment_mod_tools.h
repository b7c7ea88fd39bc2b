// The agent tools over imported garment mods: importing mod archives and removing imported
// mods. Each runs on the user-interface thread inside one tool call.
#pragma once

#include <span>

#include "app/model/agent/tool_row.h"
#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::wardrobe {

// Starts the import of the archives named by the texts of `paths`, each an existing file,
// all checked before anything starts.
mcp::ToolReply import_garments_tool(App& app, const Json& arguments);

// Removes the imported mods named by the texts of `mods`; the status reply.
mcp::ToolReply remove_garment_mods_tool(App& app, const Json& arguments);

// The garment mod tools' rows of the agents' tool table.
std::span<const agent::ToolRow> garment_mod_tool_rows();

}  // namespace tvl::app::wardrobe
