/*
 * Runs click sequences through click_list_row and compares the selected set and the anchor row
 * with the expected ones. Each case starts with nothing selected and no anchor, and its steps
 * share that state, so a step acts on what the earlier ones left. Only the state after the last
 * step is checked.
 */
#include "gui/list_selection.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tvl::gui::list_selection_test {

// The click rules of Manage Bodies' and Manage Wardrobe's lists, one case per rule.
TEST(ListSelection, PointerRulesOnRows) {
  struct Step {
    size_t row;
    bool shift, ctrl;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::set<size_t> selected;
    // The row a shift click measures its range from. Plain and ctrl clicks move it, even a ctrl
    // click that deselects; a shift click leaves an existing anchor in place.
    std::optional<size_t> anchor;
  };
  const Case cases[] = {
      {"shift before any click acts as a plain click", {{3, true, false}}, {3}, 3},
      {"shift without an anchor is a plain click", {{4, true, false}}, {4}, 4},
      {"plain click selects one row", {{1, false, false}, {4, false, false}}, {4}, 4},
      {"ctrl adds and moves the anchor", {{1, false, false}, {4, false, true}}, {1, 4}, 4},
      {"ctrl adds", {{1, false, false}, {2, false, true}}, {1, 2}, 2},
      {"ctrl on a selected row removes it", {{1, false, false}, {1, false, true}}, {}, 1},
      {"shift takes the range from the anchor", {{2, false, false}, {5, true, false}}, {2, 3, 4, 5}, 2},
      {"3 then shift 7", {{3, false, false}, {7, true, false}}, {3, 4, 5, 6, 7}, 3},
      {"then ctrl 5 removes it and anchors", {{3, false, false}, {7, true, false}, {5, false, true}}, {3, 4, 6, 7}, 5},
      {"shift upwards", {{5, false, false}, {3, true, false}}, {3, 4, 5}, 5},
      {"shift empties first", {{0, false, false}, {7, false, true}, {2, true, false}}, {2, 3, 4, 5, 6, 7}, 7},
      {"shift empties first, a shorter range", {{1, false, false}, {6, false, true}, {3, true, false}}, {3, 4, 5, 6}, 6},
      {"shift with ctrl keeps the rest", {{0, false, false}, {7, false, true}, {6, true, true}}, {0, 6, 7}, 7},
      {"shift with ctrl keeps the rest, from a later anchor", {{1, false, false}, {6, false, true}, {5, true, true}},
       {1, 5, 6}, 6},
  };
  for (const Case& c : cases) {
    std::set<size_t> selected;
    std::optional<size_t> anchor;
    // Clicking 3 and then 7 with shift fills 3 to 7 around the anchor 3; ctrl on 5 then takes out
    // 5 alone and moves the anchor there.
    for (const Step& step : c.steps) click_list_row(selected, anchor, step.row, step.shift, step.ctrl);
    EXPECT_EQ(selected, c.selected) << c.name;
    EXPECT_EQ(anchor, c.anchor) << c.name;
  }
}

}  // namespace tvl::gui::list_selection_test
