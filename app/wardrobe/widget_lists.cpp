// The garment lists' recorded rows for widget search, and ui_find.
#include "app/wardrobe/widget_lists.h"

#include <array>

#include "app/agent/agent_windows.h"
#include "app/agent/arguments.h"
#include "app/agent/replies.h"
#include "app/app.h"
#include "app/windows/secondary.h"

namespace tvl::app::wardrobe {

namespace {

std::vector<agent::ListRow> list_rows(const std::vector<std::string>& texts, bool include_box) {
  std::vector<agent::ListRow> rows;
  rows.reserve(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) rows.push_back({texts[i], include_box, i});
  return rows;
}

}  // namespace

std::vector<agent::ListRow> virtual_list_rows(const App& app, gui::ViewportId viewport) {
  if (viewport == gui::kRootViewport)
    return app.side_tab == SideTab::Wardrobe ? list_rows(app.wardrobe.tab_rows, false) : std::vector<agent::ListRow>{};
  if (viewport == windows::window_viewport(windows::WindowId::ManageWardrobe))
    return list_rows(app.wardrobe.manage_rows, true);
  return {};
}

std::optional<agent::ListRow> find_offscreen_list_row(const App& app, gui::ViewportId viewport,
                                                      const std::optional<std::string>& label,
                                                      const std::optional<std::string>& role) {
  return agent::offscreen_list_row(virtual_list_rows(app, viewport), label, role);
}

mcp::ToolReply find_widgets(App& app, const Json& arguments) {
  const auto viewport = agent::window_viewport_id(app, agent::optional_text_argument(arguments, "window"));
  if (!viewport) return std::unexpected(viewport.error());
  const auto widgets = agent::window_widgets(app, *viewport);
  if (!widgets) return std::unexpected(widgets.error());
  const bool exact = agent::optional_bool_argument(arguments, "exact") == true;
  return agent::json_reply(agent::find_widgets_json(**widgets, agent::window_short_name(*viewport),
                                                    virtual_list_rows(app, *viewport),
                                                    agent::optional_text_argument(arguments, "label"),
                                                    agent::optional_text_argument(arguments, "role"), exact));
}

std::span<const agent::ToolRow> widget_find_tool_rows() {
  static constexpr std::array<agent::ToolRow, 1> kRows{{{"ui_find", find_widgets}}};
  return kRows;
}

}  // namespace tvl::app::wardrobe
