// The windows as agents name them: the `window` argument of the widget tools and screenshots,
// the viewport id it stands for, whether that window is open, the short name answers and
// messages use, each window's recorded widget list, and the embedding mode in which the
// secondary windows are drawn inside the main window (the tool ui_embed_windows).
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/model/agent/tool_row.h"
#include "app/model/windows/secondary.h"
#include "core/base/json.h"
#include "gui/recorder.h"
#include "gui/viewport.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::agent {

// The answers of ui_embed_windows, the same whether or not the mode changed.
inline constexpr std::string_view kEmbedOnAnswer =
    "the secondary windows now open inside the main window; their widgets and clicks are in main-window points, "
    "and every ui_* tool reaches them";
inline constexpr std::string_view kEmbedOffAnswer = "the secondary windows open as windows of their own again";

// "the {} window is not open; use show_window" with `name`.
std::string window_not_open_text(std::string_view name);

// The secondary window agents call `name` (exactly, lower case: "settings", "bodies",
// "wardrobe", "import", "edit", "updates", "export_body", "feedback"); none for any other text.
std::optional<windows::WindowId> secondary_window_named(std::string_view name);

// "main" for the root viewport, a secondary window's agent name for its viewport, else
// "unknown".
std::string_view window_short_name(gui::ViewportId id);

// The main window always; a secondary window while its open state holds it (Send Feedback
// also needs its form; Export Body is read by its flag alone); false for any other id. Reads
// only.
bool is_window_open(const App& app, gui::ViewportId id);

// The viewport of an open window from an agent's `window` argument: none, "main" or "root"
// is the main window; a secondary window's agent name is that window. Otherwise "unknown
// window `{}`" with the text, or window_not_open_text with the short name.
std::expected<gui::ViewportId, std::string> window_viewport_id(const App& app, const std::optional<std::string>& window);

// The widget list window `id` recorded in its last frame: "the {} window is not open; use
// show_window" when it is closed, "the {} window has not drawn a frame yet; ui_wait for a
// label in it, then retry" when the host has no list for it (both with the short name).
std::expected<const gui::WindowWidgets*, std::string> window_widgets(const App& app, gui::ViewportId id);

// Draws the secondary windows inside the main window (true) or as windows of their own, with
// a repaint; nothing when the mode is already the wanted one. Each change empties every
// window's list and the embedded frames.
void set_embed_windows(App& app, bool on);

// The tool ui_embed_windows: `embed` (required boolean), answered with kEmbedOnAnswer or
// kEmbedOffAnswer; "missing boolean argument `embed`" otherwise.
mcp::ToolReply embed_windows_tool(App& app, const Json& arguments);

// The agent tool rows of this file: ui_embed_windows.
std::span<const ToolRow> window_tool_rows();

}  // namespace tvl::app::agent
