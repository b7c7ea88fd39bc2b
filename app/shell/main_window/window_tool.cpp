// The main window's agent tool and its get_state section.
#include "app/shell/main_window/window_tool.h"

#include <fmt/format.h>

#include <cmath>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/replies.h"
#include "app/base/app.h"

namespace tvl::app::main_window {

namespace {

// Turns an agent's window action into calls on the host handle and reports the window's state back
// as JSON. The tool answers at once with one fixed text, without checking the outcome, so the
// effect has to be read from a later get_state. Both directions work without a host handle: a
// known action is then answered but sends nothing, and the state falls back to defaults.
constexpr std::string_view kSent = "sent; get_state's window and dialog show the result next frame";

// A length in points rounded to 1/32 point.
float to_32nds(float points) { return std::round(points * 32.0f) / 32.0f; }

const agent::ToolRow kWindowToolRows[] = {{"app_window", app_window_tool}};

}  // namespace

mcp::ToolReply app_window_tool(App& app, const Json& arguments) {
  auto action = agent::required_text_argument(arguments, "action");
  if (!action) return std::unexpected(action.error());
  HostCtx* ctx = app.main_window.ctx.get();
  const bool minimized = ctx != nullptr && ctx->main_minimized();
  const bool maximized = ctx != nullptr && ctx->is_maximized(gui::kRootViewport);
  if (*action == "close") {
    // Through the window's own close handling, so the unsaved-changes guard holds it.
    if (ctx) ctx->request_close(gui::kRootViewport);
  } else if (*action == "minimize") {
    if (ctx && !minimized) ctx->minimize();
  } else if (*action == "maximize") {
    // The host call is a toggle, so the state is tested first: a visible window that is already
    // maximized would otherwise be un-maximized.
    if (ctx && (minimized || !maximized)) ctx->toggle_maximize();
  } else if (*action == "restore") {
    // Minimized is tested first, so one call takes a single step: a window that is still maximized
    // afterwards needs a second restore to un-maximize.
    if (ctx && minimized) ctx->restore();
    else if (ctx && maximized) ctx->toggle_maximize();
  } else {
    return std::unexpected(fmt::format("unknown window action `{}`", *action));
  }
  if (ctx) ctx->request_repaint();
  return agent::text_reply(std::string(kSent));
}

std::span<const agent::ToolRow> tool_rows() { return kWindowToolRows; }

Json window_state_json(const App& app) {
  Json window = Json::object();
  const HostCtx* ctx = app.main_window.ctx.get();
  const gui::Vec2 size = ctx ? ctx->window_size() : gui::Vec2{};
  // For example, a width of 100.02 becomes 3200.64, rounds to 3201 and is reported as 100.03125.
  window["size"] = Json::array({json_f32(to_32nds(size.x)), json_f32(to_32nds(size.y))});
  window["pixels_per_point"] = json_f32(ctx ? ctx->zoom() : 1.0f);
  window["maximized"] = ctx ? Json(ctx->is_maximized(gui::kRootViewport)) : Json(nullptr);
  window["minimized"] = ctx ? Json(ctx->main_minimized()) : Json(nullptr);
  return window;
}

}  // namespace tvl::app::main_window
