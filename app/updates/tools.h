// The update feature's agent tool: check_updates (a manual check, or the download of the
// offered setup; never the install).
#pragma once

#include <span>

#include "app/model/agent/tool_row.h"

namespace tvl::app::updates {

// "check_updates".
std::span<const agent::ToolRow> tool_rows();

}  // namespace tvl::app::updates
