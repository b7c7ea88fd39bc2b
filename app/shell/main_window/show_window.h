// The `show_window` tool: agents open and close the secondary windows, the About dialog and
// the Build pane by a short name, each through the same state the menu and the title bar's
// close use. User-interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "app/model/agent/tool_row.h"
#include "core/base/json.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
enum class SettingsTab : uint8_t;
}

namespace tvl::app::main_window {

// The Settings tab an agent names exactly: "general", "display" or "advanced"; none otherwise.
std::optional<SettingsTab> parse_settings_tab(std::string_view text);

// Opens (`open` true, the default) or closes the window named by `window`: "edit", "about",
// "build", "bodies", "import" (closing only), "settings" (with an optional `tab`), "wardrobe"
// or "export_body"; any other name: "unknown window `{}`". Closing Settings, Export Body or
// Manage Wardrobe runs the window's own close as its title bar does. Asks for a repaint and
// answers with what shows on the next frame.
mcp::ToolReply show_window_tool(App& app, const Json& arguments);

// The window rows of the tool table: `show_window`.
std::span<const agent::ToolRow> show_window_tool_rows();

}  // namespace tvl::app::main_window
