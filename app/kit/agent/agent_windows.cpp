// The windows as agents name them, their widget lists and the embedding mode.
#include "app/kit/agent/agent_windows.h"

#include <array>

#include <fmt/format.h>

#include "app/kit/agent/arguments.h"
#include "app/kit/agent/replies.h"
#include "app/base/app.h"
#include "app/kit/windows/secondary.h"

namespace tvl::app::agent {

namespace {

// The secondary window of viewport `id`, if it is one.
const windows::SecondaryWindow* secondary_of(gui::ViewportId id) {
  // The table stores no viewport ids, so each row's id is mapped through window_viewport and
  // compared. The result points into that table, and null covers the root viewport as well as
  // unknown ids.
  for (const windows::SecondaryWindow& row : windows::secondary_windows())
    if (windows::window_viewport(row.id) == id) return &row;
  return nullptr;
}

}  // namespace

std::string window_not_open_text(std::string_view name) {
  return fmt::format("the {} window is not open; use show_window", name);
}

std::optional<windows::WindowId> secondary_window_named(std::string_view name) {
  // The table is the only source of names, so a new row can be named by agents without a change
  // here.
  for (const windows::SecondaryWindow& row : windows::secondary_windows())
    if (names_equal_exact(row.agent_name, name)) return row.id;
  return std::nullopt;
}

std::string_view window_short_name(gui::ViewportId id) {
  if (id == gui::kRootViewport) return "main";
  const windows::SecondaryWindow* row = secondary_of(id);
  return row ? row->agent_name : "unknown";
}

bool is_window_open(const App& app, gui::ViewportId id) {
  if (id == gui::kRootViewport) return true;
  const windows::SecondaryWindow* row = secondary_of(id);
  if (!row) return false;
  // Export Body's shown test also drops its state when no body is loaded; a read must not.
  if (!windows::window_open(app, row->id)) return false;
  // show_feedback_window draws nothing and closes without a form, so the open state alone would
  // announce a window that has no content.
  if (row->id == windows::WindowId::Feedback) return app.feedback.form.has_value();
  return true;
}

std::expected<gui::ViewportId, std::string> window_viewport_id(const App& app, const std::optional<std::string>& window) {
  // The missing argument is tested first because the comparisons after it read the optional's
  // value.
  if (!window || *window == "main" || *window == "root") return gui::kRootViewport;
  const std::optional<windows::WindowId> named = secondary_window_named(*window);
  if (!named) return std::unexpected(fmt::format("unknown window `{}`", *window));
  const gui::ViewportId id = windows::window_viewport(*named);
  // A known name is still refused while its window is closed: "feedback" then gives "the feedback
  // window is not open; use show_window".
  if (!is_window_open(app, id)) return std::unexpected(window_not_open_text(window_short_name(id)));
  return id;
}

std::expected<const gui::WindowWidgets*, std::string> window_widgets(const App& app, gui::ViewportId id) {
  const std::string_view name = window_short_name(id);
  if (!is_window_open(app, id)) return std::unexpected(window_not_open_text(name));
  // A main window without a context counts as one with no list yet. The list is borrowed from the
  // context and emptied by a change of the embedding mode, so read it at once and don't keep the
  // pointer.
  const gui::WindowWidgets* widgets = app.main_window.ctx ? app.main_window.ctx->widgets(id) : nullptr;
  if (!widgets)
    return std::unexpected(
        fmt::format("the {} window has not drawn a frame yet; ui_wait for a label in it, then retry", name));
  return widgets;
}

void set_embed_windows(App& app, bool on) {
  // Leaving early keeps the recorded lists when an agent asks for the mode that is already set.
  if (!app.main_window.ctx || app.main_window.ctx->embed_windows() == on) return;
  // the host empties every window's list and the embedded frames; each window fills its
  // own again on its next frame
  app.main_window.ctx->set_embed_windows(on);
  // The emptied lists fill only when windows are drawn, so a frame is requested instead of waiting
  // for input.
  app.main_window.ctx->request_repaint();
}

mcp::ToolReply embed_windows_tool(App& app, const Json& arguments) {
  const std::expected<bool, std::string> embed = required_bool_argument(arguments, "embed");
  if (!embed) return std::unexpected(embed.error());
  set_embed_windows(app, *embed);
  return text_reply(std::string(*embed ? kEmbedOnAnswer : kEmbedOffAnswer));
}

std::span<const ToolRow> window_tool_rows() {
  // The rows are static because the returned span only refers to them and must outlive this call.
  static constexpr std::array<ToolRow, 1> kRows{{{"ui_embed_windows", embed_windows_tool}}};
  return kRows;
}

}  // namespace tvl::app::agent
