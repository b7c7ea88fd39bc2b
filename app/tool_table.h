// The agents' tool table: every tool the dispatcher answers, gathered from the rows each
// feature folder contributes. Every App holds it (App::tools).
#pragma once

#include <span>

#include "app/agent/model/tool_row.h"

namespace tvl::app::agent {

// `get_state`, then the rows of the bodies, project and wardrobe tools; each name once, each
// one of the catalogue's. A catalogue name without a row is answered like any unknown name.
std::span<const ToolRow> tool_table();

}  // namespace tvl::app::agent
