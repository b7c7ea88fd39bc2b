// JSON text with long plain strings (the Base64 buffers of the synthetic resources, megabytes
// each) read and written without the JSON library's byte-by-byte string scanning: each long
// string is lifted out of the text before parsing (or left out of a copy of the document that
// is dumped) and put back whole. The results are the library's own to the byte: `Json::parse` and
// dump_compact / dump_pretty of core/base/json.h.
#pragma once

#include <string>
#include <string_view>

#include "core/base/json.h"

namespace tvl::testkit {

// Json::parse(text); throws Json::exception as it does, with the same message.
Json parse_json_fast(std::string_view text);

// `prefix` followed by dump_compact (indent -1) or dump_pretty (indent 2) of `document`; the
// library dumps a copy of the document without its long strings, which are copied into the
// text once.
std::string dump_json_fast(const Json& document, int indent, std::string_view prefix = {});

}  // namespace tvl::testkit
