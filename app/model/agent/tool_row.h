// One row of the agents' tool table: a tool's name and the handler that answers it. Each
// feature folder contributes its rows; the dispatcher looks a call's name up in them.
#pragma once

#include <string_view>

#include <span>
#include <string_view>

#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::agent {

// Runs one tool against the App on the user-interface thread and gives its answer.
using ToolHandler = mcp::ToolReply (*)(App& app, const Json& arguments);

// A tool's exact name and its handler.
struct ToolRow {
  std::string_view name;
  ToolHandler handler;
};

// The agents' tool table, which every App holds (App::App puts it in): `get_state`, then the rows
// of the bodies, project and wardrobe tools; each name once, each one of the catalogue's. A
// catalogue name without a row is answered like any unknown name. It gathers every feature's rows,
// so it is defined at the top of the program (app/shell/tool_table.cpp).
std::span<const ToolRow> tool_table();

}  // namespace tvl::app::agent
