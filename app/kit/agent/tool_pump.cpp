// Per-frame tool request pump and the main window's screenshot answer.
#include "app/kit/agent/tool_pump.h"

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/kit/agent/agent_windows.h"
#include "app/kit/agent/arguments.h"
#include "app/kit/agent/dispatcher.h"
#include "app/kit/agent/drive.h"
#include "app/kit/agent/drive_requests.h"
#include "app/base/app.h"
#include "app/kit/windows/secondary.h"
#include "core/base/log.h"
#include "gui/viewport.h"

namespace tvl::app::agent {

namespace {

void log_call(const mcp::ToolRequest& request) {
  const bool quiet = request.name == "get_state" || request.name == "get_log";
  const log::Level level = quiet ? log::Level::Debug : log::Level::Info;
  // the arguments are only written out when the line passes the filter
  TVL_LOG(level, kToolLogTarget, "MCP tool {} {}", request.name, logged_tool_text(dump_compact(request.arguments)));
}

// Captures the main window after its next frame; queues a capture of an open secondary window
// for its next frame; refuses a closed or unknown window.
void request_screenshot(App& app, mcp::ToolRequest& request) {
  const std::optional<std::string> window = optional_text_argument(request.arguments, "window");
  if (window && *window != "main") {
    const std::string& name = *window;
    const std::optional<windows::WindowId> secondary = secondary_window_named(name);
    if (!secondary) {
      request.reply.send(std::unexpected(fmt::format("unknown window `{}`", name)));
      return;
    }
    const gui::ViewportId viewport = windows::window_viewport(*secondary);
    if (!is_window_open(app, viewport)) {
      request.reply.send(std::unexpected(window_not_open_text(name)));
      return;
    }
    if (!app.main_window.ctx) {
      request.reply.send(std::unexpected(std::string("there is no window to capture")));
      return;
    }
    app.agents.pending_screenshots.push_back({viewport, std::move(request.reply)});
    app.main_window.ctx->request_repaint();
    return;
  }
  if (!app.main_window.ctx) {
    request.reply.send(std::unexpected(std::string("there is no window to capture")));
    return;
  }
  // the host's callback must be copyable; the reply is sent from one copy, once
  auto reply = std::make_shared<OneshotSender<mcp::ToolReply>>(std::move(request.reply));
  app.main_window.ctx->request_screenshot(gui::kRootViewport,
                              [reply](gui::Image image) { answer_main_screenshot(*reply, image); });
  app.main_window.ctx->request_repaint();
}

// A UI-driving call becomes a job at the back of the queue, answered when it finishes; a
// refusal is answered at once.
void queue_drive_job(App& app, mcp::ToolRequest& request) {
  auto job = read_drive_request(app, request.name, request.arguments, request.reply);
  if (!job) {
    TVL_WARN(kDriveLogTarget, "MCP tool {} failed: {}", request.name, logged_tool_text(job.error()));
    request.reply.send(std::unexpected(std::move(job.error())));
    return;
  }
  app.agents.drive_jobs.push_back(std::move(*job));
  // the next frame starts running it
  if (app.main_window.ctx) app.main_window.ctx->request_repaint();
}

}  // namespace

std::string logged_tool_text(std::string_view text) {
  if (text.size() <= kLoggedToolTextBytes) return std::string(text);
  // the cut never splits a UTF-8 sequence
  size_t cut = kLoggedToolTextBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}\u2026 ({} bytes)", text.substr(0, cut), text.size());
}

bool tool_needs_drawing(std::string_view name) { return name == "screenshot" || is_drive_tool(name); }

void pump_tool_requests(App& app) {
  // the state as of the host's last frame, read once for every call of this frame
  const bool minimized = app.main_window.ctx && app.main_window.ctx->main_minimized();
  for (;;) {
    mcp::ToolRequest request;
    if (app.agents.tool_receiver.try_recv(request) != RecvStatus::Value) return;
    log_call(request);
    if (minimized && tool_needs_drawing(request.name)) {
      request.reply.send(std::unexpected(std::string(kMinimizedRefusal)));
      continue;
    }
    if (request.name == "screenshot") {
      request_screenshot(app, request);
      continue;
    }
    if (is_drive_tool(request.name)) {
      queue_drive_job(app, request);
      continue;
    }
    mcp::ToolReply reply = run_tool(app, request.name, request.arguments);
    if (!reply) TVL_WARN(kToolLogTarget, "MCP tool {} failed: {}", request.name, logged_tool_text(reply.error()));
    request.reply.send(std::move(reply));
    // the tool's effect shows at once
    if (app.main_window.ctx) app.main_window.ctx->request_repaint();
  }
}

void answer_main_screenshot(OneshotSender<mcp::ToolReply>& reply, const gui::Image& image) {
  auto png = gui::encode_png(image);
  if (!png) {
    reply.send(std::unexpected(std::move(png.error())));
    return;
  }
  reply.send(std::vector<mcp::ToolContent>{mcp::ToolImage{std::move(*png)}});
}

}  // namespace tvl::app::agent
