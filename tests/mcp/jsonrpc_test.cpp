/*
 * Feeds JSON-RPC message texts to handle_mcp_message and compares the answers, largely as exact
 * text, so key order and spacing count too. FakeUi stands at the far end of the handoff: its
 * thread answers tool calls through a given function and records them, which lets a test tell
 * messages that reached a tool from those settled before it. Calls are synchronous, so a test
 * reads the records after its calls have returned. Other tests cover version choice, parse errors,
 * key limits and failures of the handoff itself.
 */
#include "mcp/jsonrpc.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <thread>

#include "mcp/catalog.h"

namespace tvl::mcp {
namespace {

using namespace std::chrono_literals;

// A user-interface thread that answers every tool call with `answer`, recording what it got.
class FakeUi {
 public:
  explicit FakeUi(std::function<ToolReply(const ToolRequest&)> answer) : answer_(std::move(answer)) {
    auto [tx, rx] = make_channel<ToolRequest>();
    handoff_.requests = std::move(tx);
    // The thread starts in the constructor's body, when the members it uses are already built. It
    // takes over the receiving end, while handoff_ keeps the sending end.
    thread_ = std::thread([this, rx = std::move(rx)]() mutable {
      ToolRequest request;
      while (rx.recv_for(request, 20ms) != RecvStatus::Closed) {
        // After a wait that timed out, request is still the empty one, whose reply is not open, so
        // nothing is recorded.
        if (request.reply.open()) {
          // Recorded before the reply is sent, because the caller may go on to read names() as
          // soon as it has the reply.
          names_.push_back(request.name);
          arguments_.push_back(request.arguments);
          request.reply.send(answer_(request));
        }
        // Without this reset the next time-out would find the request just handled.
        request = ToolRequest{};
        if (stopping_) break;
      }
    });
  }
  ~FakeUi() {
    // handoff_ still holds a sender, so the channel does not close by itself here; the flag ends
    // the loop, within about one 20 ms wait.
    stopping_ = true;
    thread_.join();
  }
  const McpHandoff& handoff() const { return handoff_; }
  const std::vector<std::string>& names() const { return names_; }
  const std::vector<Json>& arguments() const { return arguments_; }

 private:
  std::function<ToolReply(const ToolRequest&)> answer_;
  McpHandoff handoff_;
  std::atomic<bool> stopping_{false};
  std::vector<std::string> names_;
  std::vector<Json> arguments_;
  std::thread thread_;
};

ToolReply echo(const ToolRequest& request) {
  // An empty name plays the unknown tool and brings out the error path; another name comes back
  // with its arguments as compact JSON, such as `get_log [1,"x"]`.
  if (request.name.empty()) return std::unexpected(std::string("unknown tool ``"));
  return std::vector<ToolContent>{ToolText{request.name + " " + dump_compact(request.arguments)}};
}

TEST(JsonRpc, AnswersAndRefusals) {
  FakeUi ui(echo);
  struct Case {
    std::string_view rule;
    std::string_view body;
    std::optional<std::string_view> answer;  // nullopt: no answer (202)
  };
  // An object's id is copied into the answer even when the message is refused, while a batch or a
  // bare value gets id null. An id that is present but null still asks for an answer; the rows
  // without an id get none, and their tool is not run.
  const Case cases[] = {
      {"an empty array is a batch", "[]",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"batches are not supported"}})"},
      {"batches are not looked into", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"batches are not supported"}})"},
      {"jsonrpc as a number", R"({"jsonrpc":2.0,"id":3,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"not a JSON-RPC 2.0 message"}})"},
      {"jsonrpc 1.0 keeps its id", R"({"jsonrpc":"1.0","id":"a"})",
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32600,"message":"not a JSON-RPC 2.0 message"}})"},
      {"not an object", "42",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"not a JSON-RPC 2.0 message"}})"},
      {"no jsonrpc key", R"({"id":[1],"method":"ping"})",
       R"({"jsonrpc":"2.0","id":[1],"error":{"code":-32600,"message":"not a JSON-RPC 2.0 message"}})"},
      {"no method with an id", R"({"jsonrpc":"2.0","id":7})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"the request has no method"}})"},
      {"a method that is not a text", R"({"jsonrpc":"2.0","id":7,"method":5})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"the request has no method"}})"},
      {"no method without an id", R"({"jsonrpc":"2.0"})", std::nullopt},
      {"a notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {"ping without an id is a notification", R"({"jsonrpc":"2.0","method":"ping"})", std::nullopt},
      {"tools/call without an id is not run", R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"x"}})",
       std::nullopt},
      {"ping with id null", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {"an id of any kind is copied", R"({"id":{"b":1,"a":[true]},"method":"ping","jsonrpc":"2.0"})",
       R"({"jsonrpc":"2.0","id":{"b":1,"a":[true]},"result":{}})"},
      {"unknown method", R"({"jsonrpc":"2.0","id":"x","method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"method not found: resources/list"}})"},
      {"method names are exact", R"({"jsonrpc":"2.0","id":1,"method":"Ping"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: Ping"}})"},
      {"initialize with a known version",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},)"
       R"("serverInfo":{"name":"corvane","version":"0.2.0"},"instructions":"Corvane: a body slider editor for )"
       R"(Cyberpunk 2077. Start with get_state. Loading bodies, deploy and export run in the background: poll )"
       R"(get_state until busy is null. screenshot shows the window."}})"},
      {"tools/call without params", R"({"jsonrpc":"2.0","id":2,"method":"tools/call"})",
       R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"unknown tool ``"}],"isError":true}})"},
      {"tools/call with a name that is a number", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":5}})",
       R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"unknown tool ``"}],"isError":true}})"},
      {"tools/call hands the arguments over whatever their kind",
       R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_log","arguments":[1,"x"]}})",
       R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"get_log [1,\"x\"]"}],"isError":false}})"},
      {"tools/call without arguments gets an empty object",
       R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"get_state"}})",
       R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"get_state {}"}],"isError":false}})"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> answer = handle_mcp_message(c.body, ui.handoff());
    // The dereference in the second message is evaluated only if that check fails, which means
    // there is a value.
    if (c.answer)
      EXPECT_EQ(answer.value_or("<none>"), *c.answer) << c.rule;
    else
      EXPECT_FALSE(answer.has_value()) << c.rule << ": " << *answer;
  }
  // Only the four calls with an id reached the user-interface thread.
  EXPECT_EQ(ui.names(), (std::vector<std::string>{"", "", "get_log", "get_state"}));
}

TEST(JsonRpc, InitializeFallsBackToTheNewestVersion) {
  FakeUi ui(echo);
  // An unknown version, a number, a missing key, and params that are null or a text: none of them
  // is an error, the answer just names the newest version.
  for (std::string_view params : {R"({"protocolVersion":"1999-01-01"})", R"({"protocolVersion":20250618})", "{}",
                                  "null", R"("2024-11-05")"}) {
    // Doubled braces are literal ones for fmt. The params text goes in as an argument, so its own
    // braces are not read as placeholders.
    const std::string body = fmt::format(R"({{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}})", params);
    const Json answer = Json::parse(handle_mcp_message(body, ui.handoff()).value());
    EXPECT_EQ(answer["result"]["protocolVersion"], "2025-06-18") << params;
  }
  const Json answer =
      Json::parse(handle_mcp_message(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", ui.handoff()).value());
  EXPECT_EQ(answer["result"]["protocolVersion"], "2025-06-18");
  for (std::string_view version : kMcpProtocolVersions) {
    const std::string body =
        fmt::format(R"({{"jsonrpc":"2.0","id":1,"method":"initialize","params":{{"protocolVersion":"{}"}}}})", version);
    EXPECT_EQ(Json::parse(handle_mcp_message(body, ui.handoff()).value())["result"]["protocolVersion"], version);
  }
}

TEST(JsonRpc, ParseErrorsCarryTheReadersDescriptionAndIdNull) {
  FakeUi ui(echo);
  // 300 levels of nesting are refused, while the ping further down, with 100 arrays inside the
  // message object and so 101 levels, passes.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  // In turn: nothing, an unfinished object, two values, a trailing comma, a number out of range, a
  // byte that is not UTF-8, and nesting too deep.
  for (std::string_view body : {std::string_view(""), std::string_view("{"), std::string_view("{} {}"),
                                std::string_view(R"({"jsonrpc":"2.0",})"), std::string_view("1e999"),
                                std::string_view("\"\xff\""), std::string_view(deep)}) {
    const Json answer = Json::parse(handle_mcp_message(body, ui.handoff()).value());
    EXPECT_EQ(answer["id"], nullptr) << body;
    EXPECT_EQ(answer["error"]["code"], -32700) << body;
    const std::string message = answer["error"]["message"];
    // The prefix is 13 characters, so more than 20 means that at least 8 characters of description
    // follow.
    EXPECT_TRUE(message.starts_with("parse error: ") && message.size() > 20) << message;
    EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
  }
  const Json answer = Json::parse(handle_mcp_message("{\n  \"a\": x}", ui.handoff()).value());
  EXPECT_NE(answer["error"]["message"].get<std::string>().find("at line 2, column"), std::string::npos)
      << answer["error"]["message"];
  // Nesting a tool could use is read as usual.
  const std::string nested = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + std::string(100, '[') +
                             std::string(100, ']') + "}";
  EXPECT_EQ(handle_mcp_message(nested, ui.handoff()), R"({"jsonrpc":"2.0","id":1,"result":{}})");
}

// A set_sliders call whose `values` holds `keys` members, each "s{i}": 0.5.
std::string set_sliders_body(size_t keys) {
  std::string values;
  // A member with a four-digit index takes 12 characters with its comma, as in `,"s9999":0.5`;
  // longer indexes make the string grow past the reservation.
  values.reserve(keys * 12);
  for (size_t i = 0; i < keys; ++i) values += fmt::format("{}\"s{}\":0.5", i == 0 ? "" : ",", i);
  return fmt::format(R"({{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{{"name":"set_sliders",)"
                     R"("arguments":{{"values":{{{}}}}}}}}})",
                     values);
}

// The ordered object's insert is linear in its size: an object past the key limit is refused
// while it is read, as is a message whose objects add up past the message's limit.
TEST(JsonRpc, ObjectsWithTooManyKeysAreParseErrors) {
  FakeUi ui(echo);
  // The limit is inclusive, and the 7 keys of the surrounding objects do not count towards the
  // 10,000 of `values`.
  const Json at_limit = Json::parse(handle_mcp_message(set_sliders_body(10'000), ui.handoff()).value());
  EXPECT_EQ(at_limit["result"]["isError"], false) << "10,000 keys are read";
  ASSERT_EQ(ui.arguments().size(), 1u);
  EXPECT_EQ(ui.arguments().front()["values"].size(), 10'000u);

  // 10,001 is one past the limit. 280,000 would break the message's limit of 50,000 as well, but
  // the object's own limit is reached first, so the text is the same. The id is null although it
  // stands earlier in the message, since nothing is used of a message that fails to parse.
  for (const size_t keys : {size_t{10'001}, size_t{280'000}}) {
    const Json answer = Json::parse(handle_mcp_message(set_sliders_body(keys), ui.handoff()).value());
    EXPECT_EQ(answer["id"], nullptr) << keys;
    EXPECT_EQ(answer["error"]["code"], -32700) << keys;
    EXPECT_EQ(answer["error"]["message"], "parse error: an object holds more than 10000 keys") << keys;
  }
  std::string many_objects = R"({"jsonrpc":"2.0","id":6,"method":"ping","params":[)";
  // Six objects of 9,000 keys each stay below the limit for one object but add up to 54,000:
  // 45,000 after five, past 50,000 within the sixth. The names repeat from object to object, so
  // the keys read are what counts, not distinct names.
  for (int object = 0; object < 6; ++object) {
    many_objects += object == 0 ? "{" : ",{";
    for (int key = 0; key < 9'000; ++key) many_objects += fmt::format("{}\"k{}\":0", key == 0 ? "" : ",", key);
    many_objects += "}";
  }
  many_objects += "]}";
  const Json answer = Json::parse(handle_mcp_message(many_objects, ui.handoff()).value());
  EXPECT_EQ(answer["error"]["code"], -32700);
  EXPECT_EQ(answer["error"]["message"], "parse error: the message holds more than 50000 keys");
  EXPECT_EQ(ui.names().size(), 1u) << "no refused message reached a tool";
}

TEST(JsonRpc, ToolsListIsTheWholeCatalogueWhateverTheParams) {
  FakeUi ui(echo);
  // Built from tool_list itself, so this checks the wrapping and the ignored cursor, not the
  // contents of the catalogue.
  const std::string expected = R"({"jsonrpc":"2.0","id":9,"result":{"tools":)" + dump_compact(tool_list()) + "}}";
  EXPECT_EQ(handle_mcp_message(R"({"jsonrpc":"2.0","id":9,"method":"tools/list"})", ui.handoff()), expected);
  EXPECT_EQ(handle_mcp_message(R"({"jsonrpc":"2.0","id":9,"method":"tools/list","params":{"cursor":"abc"}})",
                               ui.handoff()),
            expected);
}

TEST(JsonRpc, ToolsCallContentInOrderWithImages) {
  FakeUi ui([](const ToolRequest&) -> ToolReply {
    return std::vector<ToolContent>{ToolImage{{'f', 'o', 'o'}}, ToolText{"{\n  \"a\": 1\n}"}};
  });
  EXPECT_EQ(handle_mcp_message(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"screenshot"}})",
                               ui.handoff()),
            R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"image","mimeType":"image/png","data":"Zm9v"},)"
            R"({"type":"text","text":"{\n  \"a\": 1\n}"}],"isError":false}})");
}

TEST(JsonRpc, HandOffFailuresAreToolErrorsNotJsonRpcErrors) {
  McpHandoff handoff;
  {
    auto [tx, rx] = make_channel<ToolRequest>();
    // handoff keeps the sender beyond this scope and rx is destroyed with it, so the later send
    // has nobody to receive it.
    handoff.requests = std::move(tx);
  }  // the receiving end is gone
  EXPECT_EQ(handle_mcp_message(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_state"}})",
                               handoff),
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"the app is shutting down"}],)"
            R"("isError":true}})");
}

TEST(JsonRpc, ErrorResponseText) {
  EXPECT_EQ(jsonrpc_error_response("q", -32601, "method not found: x/y"),
            R"({"jsonrpc":"2.0","id":"q","error":{"code":-32601,"message":"method not found: x/y"}})");
}

}  // namespace
}  // namespace tvl::mcp
