// corvane-mcp-host: the agent server with a stand-in user-interface loop, for tests that drive
// it with real MCP clients. Prints "port <n>" and "token <t>" on stdout, then serves until its
// standard input closes or it is told to end (SIGINT, SIGTERM).
//
// The stand-in loop sleeps until woken (or 100 ms), then answers every waiting call the way
// the application's frame would: a catalogue tool gets a JSON text naming the tool and its
// arguments (`screenshot` a 1x1 PNG image), any other name the error "unknown tool `<name>`".

#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/kit/agent/server_control.h"
#include "mcp/server.h"
#include "mcp/catalog.h"

namespace {

using namespace tvl;
using namespace tvl::mcp;

// The loop's wake-up; global, so that the detached stdin watcher never outlives them.
std::atomic<bool> g_quit{false};
std::mutex g_mutex;
std::condition_variable g_woken;
bool g_wake_pending = false;

void on_signal(int) { g_quit = true; }

// A red pixel, as a screenshot stands in.
constexpr uint8_t kPixelPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xa0, 0xe0, 0xf0, 0x1f, 0x00, 0x05, 0xa4, 0x02, 0x50,
    0x40, 0x00, 0x09, 0x38, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

tvl::mcp::ToolReply answer(const tvl::mcp::ToolRequest& request, const std::set<std::string>& known, uint64_t frame) {
  if (!known.contains(request.name)) return std::unexpected(fmt::format("unknown tool `{}`", request.name));
  if (request.name == "screenshot")
    return std::vector<tvl::mcp::ToolContent>{tvl::mcp::ToolImage{std::vector<uint8_t>(std::begin(kPixelPng), std::end(kPixelPng))}};
  Json text = Json::object();
  text["tool"] = request.name;
  text["arguments"] = request.arguments;
  text["frame"] = frame;
  return std::vector<tvl::mcp::ToolContent>{tvl::mcp::ToolText{dump_pretty(text)}};
}

int usage() {
  std::fprintf(stderr, "usage: corvane-mcp-host [--port N] [--token TOKEN]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  std::string token;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--token" && i + 1 < argc) {
      token = argv[++i];
    } else {
      return usage();
    }
  }
  if (token.empty()) {
    auto made = tvl::app::agent::make_mcp_token();
    if (!made) {
      std::fprintf(stderr, "corvane-mcp-host: %s\n", made.error().c_str());
      return 1;
    }
    token = std::move(*made);
  }

  std::set<std::string> known;
  for (const Json& tool : tvl::mcp::tool_list()) known.insert(tool["name"].get<std::string>());

  auto wake_ui = [] {
    {
      std::lock_guard lock(g_mutex);
      g_wake_pending = true;
    }
    g_woken.notify_one();
  };

  auto [request_tx, request_rx] = make_channel<tvl::mcp::ToolRequest>();
  auto server = tvl::mcp::start_mcp_server(port, token, std::move(request_tx), wake_ui);
  if (!server) {
    std::fprintf(stderr, "corvane-mcp-host: %s\n", server.error().c_str());
    return 1;
  }
  std::printf("port %u\ntoken %s\n", static_cast<unsigned>(server->port()), token.c_str());
  std::fflush(stdout);

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    g_quit = true;
    g_woken.notify_one();
  }).detach();

  // The stand-in user-interface loop: one "frame" per wake-up or 100 ms.
  for (uint64_t frame = 1; !g_quit; ++frame) {
    {
      std::unique_lock lock(g_mutex);
      g_woken.wait_for(lock, std::chrono::milliseconds(100), [] { return g_wake_pending || g_quit.load(); });
      g_wake_pending = false;
    }
    tvl::mcp::ToolRequest request;
    while (request_rx.try_recv(request) == RecvStatus::Value) request.reply.send(answer(request, known, frame));
  }
  return 0;
}
