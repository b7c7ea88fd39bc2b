// Reading an agent tool's reply in a test: the text it answered or the reason it refused, each
// with a stand-in that names what came instead, so that a comparison shows the difference.
#pragma once

#include <string>

#include "mcp/handoff.h"

namespace tvl::testkit {

// The one text item of an answer; "refused: {reason}" for a refusal, "(not one text item)" for
// an answer of another shape.
std::string reply_text(const mcp::ToolReply& reply);

// The reason of a refusal; "(answered: {reply_text})" for an answer.
std::string refusal_text(const mcp::ToolReply& reply);

}  // namespace tvl::testkit
