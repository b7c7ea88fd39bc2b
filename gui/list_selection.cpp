// The click rules of a list's multi-row selection.
#include "gui/list_selection.h"

#include <algorithm>

namespace tvl::gui {

void click_list_row(std::set<size_t>& selected, std::optional<size_t>& anchor, size_t row, bool shift, bool ctrl) {
  // Shift without an anchor falls through to the rules below, which set one.
  if (shift && anchor) {
    if (!ctrl) selected.clear();
    const size_t from = std::min(*anchor, row);
    const size_t to = std::max(*anchor, row);
    // Both ends are included: anchor 5 and row 2 select rows 2 to 5.
    for (size_t r = from; r <= to; ++r) selected.insert(r);
    return;
  }
  if (ctrl) {
    // erase returns 0 when the row was not selected.
    if (!selected.erase(row)) selected.insert(row);
    anchor = row;
    return;
  }
  selected = {row};
  anchor = row;
}

}  // namespace tvl::gui
