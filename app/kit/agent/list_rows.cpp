// The garment lists' recorded rows for widget search.
#include "app/kit/agent/list_rows.h"

#include "app/base/app.h"
#include "app/kit/windows/secondary.h"

namespace tvl::app::agent {

namespace {

// A text's position becomes its row's index, so `texts` must be in list order. An empty text still
// gets a row, because skipping one would shift every later index.
std::vector<ListRow> list_rows(const std::vector<std::string>& texts, bool include_box) {
  std::vector<ListRow> rows;
  rows.reserve(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) rows.push_back({texts[i], include_box, i});
  return rows;
}

}  // namespace

std::vector<ListRow> virtual_list_rows(const App& app, gui::ViewportId viewport) {
  // The tab test keeps recorded Wardrobe rows from being offered while another side tab is chosen.
  if (viewport == gui::kRootViewport)
    return app.main_window.side_tab == SideTab::Wardrobe ? list_rows(app.wardrobe.tab_rows, false) : std::vector<ListRow>{};
  if (viewport == windows::window_viewport(windows::WindowId::ManageWardrobe))
    return list_rows(app.wardrobe.manage_rows, true);
  return {};
}

std::optional<ListRow> find_offscreen_list_row(const App& app, gui::ViewportId viewport,
                                               const std::optional<std::string>& label,
                                               const std::optional<std::string>& role) {
  // The rows are built afresh for each call, so a lookup sees the texts as `app` holds them at
  // that moment.
  return offscreen_list_row(virtual_list_rows(app, viewport), label, role);
}

}  // namespace tvl::app::agent
