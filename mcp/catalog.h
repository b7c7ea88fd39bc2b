// The agent tool catalogue that tools/list returns.
#pragma once

#include "core/base/json.h"

namespace tvl::mcp {

// The 57 tool objects ({name, description, inputSchema}) in catalogue order, built anew on
// every call and always equal. Reads no application state; safe on any thread.
Json tool_list();

}  // namespace tvl::mcp
