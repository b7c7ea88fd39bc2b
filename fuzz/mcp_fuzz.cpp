// libFuzzer target over the agent server's message handling, with a tool layer that answers at
// once: each tools/call is taken off the request channel by the wake-up itself and answered with
// what the tools' argument readers make of its arguments, so the readers run over every
// argument object the server hands over.
#include <cstdint>
#include <string>

#include "app/kit/agent/arguments.h"
#include "core/base/channel.h"
#include "fuzz/fuzz_input.h"
#include "mcp/jsonrpc.h"

namespace {

using namespace tvl;

// Every argument reader over `arguments`, under the keys the tools use and the first keys it
// holds (a tool reads a handful of keys; all of a wide object would make this loop the
// quadratic path). Returns how many readers found a value.
std::size_t read_arguments(const Json& arguments) {
  std::vector<std::string> keys = {"path", "name", "value", "names", "enabled"};
  if (arguments.is_object())
    for (const auto& [key, value] : arguments.items()) {
      if (keys.size() >= 16) break;
      keys.push_back(key);
    }
  std::size_t found = 0;
  for (const std::string& key : keys) {
    found += app::agent::find_argument(arguments, key) != nullptr;
    if (auto text = app::agent::required_text_argument(arguments, key)) {
      ++found;
      (void)app::agent::has_control_character(*text);
      (void)app::agent::absolute_path_text(*text);
      (void)app::agent::names_equal_caseless(*text, "Female V");
    }
    found += app::agent::optional_text_argument(arguments, key).has_value();
    found += app::agent::optional_bool_argument(arguments, key).has_value();
    found += app::agent::number_argument(arguments, key).has_value();
    found += app::agent::text_list_argument(arguments, key).size();
  }
  found += app::agent::absolute_path_argument(arguments).has_value();
  return found;
}

struct ImmediateTools {
  mcp::McpHandoff handoff;
  Receiver<mcp::ToolRequest> requests;

  ImmediateTools() {
    auto [tx, rx] = make_channel<mcp::ToolRequest>();
    handoff.requests = std::move(tx);
    requests = std::move(rx);
    handoff.wake_ui = [this] {
      mcp::ToolRequest request;
      while (requests.try_recv(request) == RecvStatus::Value) {
        if (request.name.empty()) request.reply.send(std::unexpected(std::string("unknown tool ``")));
        else request.reply.send(std::vector<mcp::ToolContent>{mcp::ToolText{std::to_string(read_arguments(request.arguments))}});
        request = mcp::ToolRequest{};
      }
    };
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ImmediateTools* tools = new ImmediateTools;
  const std::string_view body = fuzz::as_text(data, size);
  const std::optional<std::string> answer = mcp::handle_mcp_message(body, tools->handoff);
  if (answer) {
    const Json parsed = Json::parse(*answer, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) fuzz::broken("mcp", "an answer that is not a JSON object");
  }
  return 0;
}
