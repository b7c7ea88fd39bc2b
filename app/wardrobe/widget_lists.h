// The garment lists as agents search them: the rows the Wardrobe tab and Manage Wardrobe
// recorded when they last drew, matched even where the list has not laid them out, and the
// tool ui_find over a window's recorded widgets and those rows.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/agent/model/tool_row.h"
#include "app/agent/widget_search.h"
#include "core/base/json.h"
#include "gui/viewport.h"
#include "mcp/handoff.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::wardrobe {

// The virtual list of window `viewport`: the main window's Wardrobe tab rows while the side
// tab is Wardrobe (no Include boxes), Manage Wardrobe's rows (each with an Include box), and
// none for any other window; in list order, indexed from 0.
std::vector<agent::ListRow> virtual_list_rows(const App& app, gui::ViewportId viewport);

// The first row of the window's virtual list a query names that is not laid out on screen:
// matched exactly first, then by part; none without a label.
std::optional<agent::ListRow> find_offscreen_list_row(const App& app, gui::ViewportId viewport,
                                                      const std::optional<std::string>& label,
                                                      const std::optional<std::string>& role);

// The tool ui_find: `window`, `label`, `role` (texts) and `exact` (true only as the JSON
// true); answers with the window's matching widgets and offscreen rows, or the window's
// error text.
mcp::ToolReply find_widgets(App& app, const Json& arguments);

// The agent tool rows of this file: ui_find.
std::span<const agent::ToolRow> widget_find_tool_rows();

}  // namespace tvl::app::wardrobe
