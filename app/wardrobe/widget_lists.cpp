// ui_find over a window's widgets and its garment list's rows.
#include "app/wardrobe/widget_lists.h"

#include <array>

#include "app/kit/agent/agent_windows.h"
#include "app/kit/agent/arguments.h"
#include "app/kit/agent/list_rows.h"
#include "app/kit/agent/replies.h"
#include "app/kit/agent/widget_search.h"

namespace tvl::app::wardrobe {

// Resolves the optional window argument to a viewport, fetches the widgets recorded for it, and
// hands both to one JSON search together with the list's virtual rows and the label and role
// filters. The two lookups run in that order because the second needs the viewport; if either
// fails, its error is returned before any search.
mcp::ToolReply find_widgets(App& app, const Json& arguments) {
  const auto viewport = agent::window_viewport_id(app, agent::optional_text_argument(arguments, "window"));
  if (!viewport) return std::unexpected(viewport.error());
  const auto widgets = agent::window_widgets(app, *viewport);
  if (!widgets) return std::unexpected(widgets.error());
  // Comparing with true folds a missing `exact` into false.
  const bool exact = agent::optional_bool_argument(arguments, "exact") == true;
  return agent::json_reply(agent::find_widgets_json(**widgets, agent::window_short_name(*viewport),
                                                    agent::virtual_list_rows(app, *viewport),
                                                    agent::optional_text_argument(arguments, "label"),
                                                    agent::optional_text_argument(arguments, "role"), exact));
}

std::span<const agent::ToolRow> widget_find_tool_rows() {
  // Static storage, since the returned span only points at the row.
  static constexpr std::array<agent::ToolRow, 1> kRows{{{"ui_find", find_widgets}}};
  return kRows;
}

}  // namespace tvl::app::wardrobe
