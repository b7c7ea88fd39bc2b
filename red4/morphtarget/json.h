// Lookups into WolvenKit JSON for the morphtarget steps: JSON pointers resolved without
// throwing or inserting, and the one error text of a document that lacks what a step needs.
#pragma once

#include <string_view>

#include "core/base/json.h"
#include "red4/error.h"

namespace tvl::red4 {

// The value at JSON pointer `pointer` ("/Data/RootChunk/targets"), or nullptr when it does not
// resolve. Object members are found by key ("~1" and "~0" unescaped), array elements by a
// decimal index without leading zeros.
const Json* find_json_pointer(const Json& document, std::string_view pointer);
Json* find_json_pointer(Json& document, std::string_view pointer);

// Format "unexpected WolvenKit JSON: no {}" with `what`.
Red4Error unexpected_wolvenkit_json(std::string_view what);

}  // namespace tvl::red4
