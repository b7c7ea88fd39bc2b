/*
 * Checks call_tool_on_ui_thread, which passes a tool request over a channel to another thread and
 * blocks until a reply, a stop or a time limit ends the wait, and tool_content_json, which turns
 * tool results into JSON. Hand bundles both channel ends with a handoff whose wake-ups are
 * counted. The test thread is the caller, while a short-lived thread takes the request and
 * answers, drops or holds it.
 */
#include "mcp/handoff.h"

#include <gtest/gtest.h>

#include <thread>

namespace tvl::mcp {
namespace {

using namespace std::chrono_literals;

struct Hand {
  Sender<ToolRequest> tx;
  Receiver<ToolRequest> rx;
  McpHandoff handoff;
  std::atomic<int> wakes{0};

  Hand() {
    auto [s, r] = make_channel<ToolRequest>();
    tx = std::move(s);
    rx = std::move(r);
    handoff.requests = tx;
    // Captures this, so a Hand has to stay at one address while its handoff is in use.
    handoff.wake_ui = [this] { ++wakes; };
  }
  // The user-interface side: the next request, waited for.
  ToolRequest take() {
    ToolRequest request;
    EXPECT_EQ(rx.recv_for(request, 5s), RecvStatus::Value);
    return request;
  }
};

std::string text_of(const ToolReply& reply) {
  if (!reply) return "error: " + reply.error();
  std::string out;
  for (const ToolContent& item : *reply) out += std::get<ToolText>(item).text;
  return out;
}

TEST(ToolHandoff, TheReplyComesBackUnchangedAfterOneWakeUp) {
  Hand hand;
  std::thread ui([&] {
    ToolRequest request = hand.take();
    EXPECT_EQ(request.name, "get_state");
    EXPECT_EQ(request.arguments, Json::parse(R"({"a":[1,2]})"));
    request.reply.send(std::vector<ToolContent>{ToolText{"one"}, ToolText{"two"}});
  });
  const ToolReply reply = call_tool_on_ui_thread(hand.handoff, "get_state", Json::parse(R"({"a":[1,2]})"));
  ui.join();
  EXPECT_EQ(text_of(reply), "onetwo");
  EXPECT_EQ(hand.wakes.load(), 1);
}

TEST(ToolHandoff, AToolsRefusalIsPassedThrough) {
  Hand hand;
  std::thread ui([&] { hand.take().reply.send(std::unexpected(std::string("no group `x`"))); });
  const ToolReply reply = call_tool_on_ui_thread(hand.handoff, "set_fit", Json::object());
  ui.join();
  EXPECT_EQ(text_of(reply), "error: no group `x`");
}

TEST(ToolHandoff, FailureTexts) {
  // No receiver: the application state is gone.
  {
    Hand hand;
    { Receiver<ToolRequest> gone = std::move(hand.rx); }
    // The request cannot be delivered, so the failure comes back without a wake-up and the count
    // stays at 0.
    EXPECT_EQ(text_of(call_tool_on_ui_thread(hand.handoff, "get_state", Json::object())),
              "error: the app is shutting down");
    EXPECT_EQ(hand.wakes.load(), 0);
  }
  // Dropped unanswered: the timeout text at once, not after the limit.
  {
    Hand hand;
    // The returned request is a temporary that dies in this statement and takes the reply's
    // sending end with it.
    std::thread ui([&] { hand.take(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(text_of(call_tool_on_ui_thread(hand.handoff, "get_state", Json::object())),
              "error: " + std::string(kAppDidNotAnswer));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    ui.join();
  }
  // Stopped while waiting.
  {
    Hand hand;
    ToolRequest held;
    std::thread ui([&] {
      // held outlives the thread and keeps the reply end open, so the stop flag is what ends this
      // wait.
      held = hand.take();
      hand.handoff.stop->store(true);
    });
    EXPECT_EQ(text_of(call_tool_on_ui_thread(hand.handoff, "ui_wait", Json::object())),
              "error: " + std::string(kServerStopping));
    ui.join();
  }
  // No answer within the limit; a reply after that is refused and lost.
  {
    Hand hand;
    hand.handoff.reply_limit = 300ms;
    const ToolReply reply = call_tool_on_ui_thread(hand.handoff, "ui_wait", Json::object());
    EXPECT_EQ(text_of(reply), "error: " + std::string(kAppDidNotAnswer));
    // The request still sits in the channel, but its caller has returned, so send gives false.
    ToolRequest late = hand.take();
    EXPECT_FALSE(late.reply.send(std::vector<ToolContent>{ToolText{"late"}}));
  }
}

TEST(ToolHandoff, AReplyWinsOverAStopThatCameMeanwhile) {
  Hand hand;
  // The slice is far longer than the gap between setting stop and replying, so the reply is there
  // before the flag is looked at again.
  hand.handoff.poll_slice = 500ms;
  std::thread ui([&] {
    ToolRequest request = hand.take();
    hand.handoff.stop->store(true);
    request.reply.send(std::vector<ToolContent>{ToolText{"done"}});
  });
  EXPECT_EQ(text_of(call_tool_on_ui_thread(hand.handoff, "get_state", Json::object())), "done");
  ui.join();
}

TEST(ToolContentJson, TextAndBase64Images) {
  EXPECT_EQ(dump_compact(tool_content_json(ToolText{"a \"b\"\n"})), R"({"type":"text","text":"a \"b\"\n"})");
  // RFC 4648 section 10 test vectors.
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}};
  for (const auto& [bytes, base64] : vectors) {
    const Json item = tool_content_json(ToolImage{std::vector<uint8_t>(bytes.begin(), bytes.end())});
    EXPECT_EQ(dump_compact(item), R"({"type":"image","mimeType":"image/png","data":")" + std::string(base64) + "\"}");
  }
  // Every byte value, and no line breaks however long the image is.
  std::vector<uint8_t> all(3000);
  // 7 shares no factor with 256, so 256 steps in a row pass through every byte value. 3000 bytes
  // are 1000 groups of three, giving 4000 characters without padding; the first bytes 0, 7, 14
  // encode to AAcO.
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7);
  const std::string data = tool_content_json(ToolImage{all})["data"];
  EXPECT_EQ(data.size(), 4000u);
  EXPECT_EQ(data.find('\n'), std::string::npos);
  EXPECT_EQ(data.substr(0, 8), "AAcOFRwj");
}

}  // namespace
}  // namespace tvl::mcp
