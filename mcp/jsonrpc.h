// JSON-RPC 2.0 message handling of the agent server: one message per request body, the
// methods ping, initialize, tools/list and tools/call, and the error answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/handoff.h"
#include "core/base/json.h"

namespace tvl::mcp {

// JSON-RPC error codes the server answers with.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;

// Protocol versions `initialize` accepts, newest (and default) first.
inline constexpr std::string_view kMcpProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

// Turns one request body into the compact answer text, or nullopt when no answer is due (a
// notification: the server then answers 202 with an empty body). A tools/call is handed to
// the user-interface thread and waited for. A body nested past 256 levels, an object of more
// than 10,000 keys or a message of more than 50,000 is a parse error, found while it is read.
// Never throws.
std::optional<std::string> handle_mcp_message(std::string_view body, const McpHandoff& handoff);

// The compact text of an error answer: {"jsonrpc":"2.0","id":..,"error":{"code":..,"message":..}}.
std::string jsonrpc_error_response(const Json& id, int code, std::string_view message);

}  // namespace tvl::mcp
