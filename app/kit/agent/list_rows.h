// The garment lists' rows as agents search them: the texts the Wardrobe tab and Manage
// Wardrobe recorded when they last drew, so a garment the list has not laid out yet can still
// be found, scrolled to and acted on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/kit/agent/widget_search.h"
#include "gui/viewport.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::agent {

// The virtual list of window `viewport`: the main window's Wardrobe tab rows while the side
// tab is Wardrobe (no Include boxes), Manage Wardrobe's rows (each with an Include box), and
// none for any other window; in list order, indexed from 0.
std::vector<ListRow> virtual_list_rows(const App& app, gui::ViewportId viewport);

// The first row of the window's virtual list a query names that is not laid out on screen:
// matched exactly first, then by part; none without a label.
std::optional<ListRow> find_offscreen_list_row(const App& app, gui::ViewportId viewport,
                                               const std::optional<std::string>& label,
                                               const std::optional<std::string>& role);

}  // namespace tvl::app::agent
