/*
 * Checks which list rows are reported for a viewport. The root viewport gives the wardrobe tab's
 * rows only after that side tab is selected, the Manage Wardrobe window gives its own rows, and
 * the Settings window gives none.
 */
#include "app/kit/agent/list_rows.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/base/app.h"
#include "app/kit/windows/secondary.h"

namespace tvl::app::agent::list_rows_test {

TEST(VirtualListRows, TheWardrobeTabWhileItIsSelectedAndManageWardrobeWithIncludeBoxes) {
  const gui::ViewportId manage = windows::window_viewport(windows::WindowId::ManageWardrobe);
  App app;
  app.wardrobe.tab_rows = {"Tab Jacket", "Tab Boots"};
  app.wardrobe.manage_rows = {"Jacket", "Boots"};
  EXPECT_TRUE(virtual_list_rows(app, gui::kRootViewport).empty());  // the Body tab is selected
  app.main_window.side_tab = SideTab::Wardrobe;
  EXPECT_EQ(virtual_list_rows(app, gui::kRootViewport),
            (std::vector<ListRow>{{"Tab Jacket", false, 0}, {"Tab Boots", false, 1}}));
  EXPECT_EQ(virtual_list_rows(app, manage), (std::vector<ListRow>{{"Jacket", true, 0}, {"Boots", true, 1}}));
  EXPECT_TRUE(virtual_list_rows(app, windows::window_viewport(windows::WindowId::Settings)).empty());
  // The lookup takes "include boots" for the row labelled Boots, but only with the checkbox role;
  // index 1 is its place in manage_rows.
  EXPECT_EQ(find_offscreen_list_row(app, manage, "include boots", "checkbox")->index, 1u);
  EXPECT_FALSE(find_offscreen_list_row(app, manage, "include boots", "listitem"));
}

}  // namespace tvl::app::agent::list_rows_test
