// The multi-row selection of a list: which rows are selected and the anchor that Shift
// extends from, changed by a pointer click with its modifiers. Rows are positions counted
// from 0, in whatever order the list shows them.
#pragma once

#include <cstddef>
#include <optional>
#include <set>

namespace tvl::gui {

// A click on the row at `row` with the modifiers held: Shift with an anchor adds the range
// from the anchor (emptying the selection first unless Ctrl is held too) and keeps the
// anchor, Ctrl toggles the row and makes it the anchor, anything else selects the row alone
// and anchors it. `selected` and `anchor` are the list's own selection and anchor.
void click_list_row(std::set<size_t>& selected, std::optional<size_t>& anchor, size_t row, bool shift, bool ctrl);

}  // namespace tvl::gui
