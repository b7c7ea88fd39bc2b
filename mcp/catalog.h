// The agent tool catalogue that tools/list returns, and the input schema every tool has.
#pragma once

#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace tvl::mcp {

// A tool's input schema: {"type":"object","properties":<properties>,"required":[names...]},
// `required` present (and empty) even when no argument is required.
Json input_schema(Json properties, const std::vector<std::string_view>& required);

// The 57 tool objects ({name, description, inputSchema}) in catalogue order, built anew on
// every call and always equal. Reads no application state; safe on any thread.
Json tool_list();

}  // namespace tvl::mcp
