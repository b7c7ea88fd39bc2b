// JSON-RPC 2.0 over one HTTP body: parse, refuse batches and foreign messages, stay silent on
// notifications, answer the four methods. Runs on the server thread only.
#include "mcp/jsonrpc.h"

#include <fmt/format.h>

#include <exception>
#include <vector>

#include "mcp/catalog.h"

namespace tvl::mcp {

namespace {

// Answers are written recursively, and an id or arguments object is copied into them; a
// message nested deeper than any tool needs is refused before it can exhaust the stack.
constexpr int kMaxNesting = 256;

constexpr std::string_view kServerName = "corvane";
constexpr std::string_view kServerVersion = "0.2.0";
constexpr std::string_view kInstructions =
    "Corvane: a body slider editor for Cyberpunk 2077. Start with get_state. Loading bodies, deploy and "
    "export run in the background: poll get_state until busy is null. screenshot shows the window.";

// Keys one object may hold: far more than any tool's arguments (a slider set's every slider
// included), while the ordered object's insert is linear in its size, so a body of hundreds of
// thousands of keys would cost the server minutes before any tool saw it.
constexpr size_t kMaxObjectKeys = 10'000;
// Keys of the whole message: a few full objects' worth, so that many objects of just under the
// limit cannot add up to the same stall.
constexpr size_t kMaxMessageKeys = 5 * kMaxObjectKeys;

struct TooDeep : std::exception {
  const char* what() const noexcept override { return "too deep"; }
};

struct TooManyKeys : std::exception {
  const char* what() const noexcept override { return "too many keys"; }
};

struct TooManyKeysInAll : std::exception {
  const char* what() const noexcept override { return "too many keys in all"; }
};

// nlohmann writes "[json.exception.parse_error.101] parse error at line 1, column 2: <what>";
// the agent gets "<what> at line 1, column 2".
std::string parse_fault_text(const char* what) {
  std::string_view text(what);
  if (text.starts_with("[json.exception.")) {
    const size_t close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  if (text.starts_with("parse error ")) text.remove_prefix(std::string_view("parse error ").size());
  const size_t colon = text.find(": ");
  if (text.starts_with("at ") && colon != std::string_view::npos)
    return fmt::format("{} {}", text.substr(colon + 2), text.substr(0, colon));
  return std::string(text);
}

std::string success_response(const Json& id, Json result) {
  Json answer = Json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = id;
  answer["result"] = std::move(result);
  return dump_compact(answer);
}

Json initialize_result(const Json& params) {
  std::string_view version = kMcpProtocolVersions[0];
  if (params.is_object()) {
    const auto asked = params.find("protocolVersion");
    if (asked != params.end() && asked->is_string()) {
      const auto& text = asked->get_ref<const std::string&>();
      for (std::string_view known : kMcpProtocolVersions)
        if (text == known) version = known;
    }
  }
  Json result = Json::object();
  result["protocolVersion"] = version;
  Json capabilities = Json::object();
  capabilities["tools"] = Json::object();
  result["capabilities"] = std::move(capabilities);
  Json server_info = Json::object();
  server_info["name"] = kServerName;
  server_info["version"] = kServerVersion;
  result["serverInfo"] = std::move(server_info);
  result["instructions"] = kInstructions;
  return result;
}

Json tools_call_result(const Json& params, const McpHandoff& handoff) {
  std::string name;
  Json arguments = Json::object();
  if (params.is_object()) {
    const auto name_value = params.find("name");
    if (name_value != params.end() && name_value->is_string()) name = name_value->get<std::string>();
    const auto args_value = params.find("arguments");
    if (args_value != params.end()) arguments = *args_value;
  }

  const ToolReply reply = call_tool_on_ui_thread(handoff, name, arguments);
  Json content = Json::array();
  if (reply) {
    for (const ToolContent& item : *reply) content.push_back(tool_content_json(item));
  } else {
    content.push_back(tool_content_json(ToolText{reply.error()}));
  }
  Json result = Json::object();
  result["content"] = std::move(content);
  result["isError"] = !reply.has_value();
  return result;
}

}  // namespace

std::string jsonrpc_error_response(const Json& id, int code, std::string_view message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = message;
  Json answer = Json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = id;
  answer["error"] = std::move(error);
  return dump_compact(answer);
}

std::optional<std::string> handle_mcp_message(std::string_view body, const McpHandoff& handoff) {
  // one JSON value
  Json message;
  // the keys met so far in each object being read, innermost last
  std::vector<size_t> object_keys;
  size_t message_keys = 0;
  try {
    message = Json::parse(body.begin(), body.end(), [&](int depth, Json::parse_event_t event, Json&) {
      if (depth > kMaxNesting) throw TooDeep{};
      switch (event) {
        case Json::parse_event_t::object_start: object_keys.push_back(0); break;
        case Json::parse_event_t::object_end: object_keys.pop_back(); break;
        case Json::parse_event_t::key:
          if (++object_keys.back() > kMaxObjectKeys) throw TooManyKeys{};
          if (++message_keys > kMaxMessageKeys) throw TooManyKeysInAll{};
          break;
        default: break;
      }
      return true;
    });
  } catch (const Json::parse_error& e) {
    return jsonrpc_error_response(nullptr, kParseError, "parse error: " + parse_fault_text(e.what()));
  } catch (const TooDeep&) {
    return jsonrpc_error_response(nullptr, kParseError,
                                  fmt::format("parse error: nested deeper than {} levels", kMaxNesting));
  } catch (const TooManyKeys&) {
    return jsonrpc_error_response(nullptr, kParseError,
                                  fmt::format("parse error: an object holds more than {} keys", kMaxObjectKeys));
  } catch (const TooManyKeysInAll&) {
    return jsonrpc_error_response(nullptr, kParseError,
                                  fmt::format("parse error: the message holds more than {} keys", kMaxMessageKeys));
  } catch (const Json::exception& e) {
    // A number beyond double range ends up here rather than as a parse_error.
    return jsonrpc_error_response(nullptr, kParseError, "parse error: " + parse_fault_text(e.what()));
  }

  // no batches, not even an empty one
  if (message.is_array()) return jsonrpc_error_response(nullptr, kInvalidRequest, "batches are not supported");

  // a JSON-RPC 2.0 object
  const bool is_object = message.is_object();
  const bool has_id = is_object && message.contains("id");
  const Json id = has_id ? message["id"] : Json(nullptr);
  const auto version = is_object ? message.find("jsonrpc") : message.end();
  if (!is_object || version == message.end() || !version->is_string() || *version != "2.0")
    return jsonrpc_error_response(id, kInvalidRequest, "not a JSON-RPC 2.0 message");

  // a method, and an id to answer to (a notification gets no answer)
  const auto method_value = message.find("method");
  if (method_value == message.end() || !method_value->is_string()) {
    if (!has_id) return std::nullopt;
    return jsonrpc_error_response(id, kInvalidRequest, "the request has no method");
  }
  if (!has_id) return std::nullopt;

  // dispatch on the method
  const std::string& method = method_value->get_ref<const std::string&>();
  static const Json kNoParams;
  const auto params_value = message.find("params");
  const Json& params = params_value != message.end() ? *params_value : kNoParams;
  if (method == "ping") return success_response(id, Json::object());
  if (method == "initialize") return success_response(id, initialize_result(params));
  if (method == "tools/list") {
    Json result = Json::object();
    result["tools"] = tool_list();
    return success_response(id, std::move(result));
  }
  if (method == "tools/call") return success_response(id, tools_call_result(params, handoff));
  return jsonrpc_error_response(id, kMethodNotFound, "method not found: " + method);
}

}  // namespace tvl::mcp
