// The side panel's tab names.
#include "app/model/main_window/main_window.h"

namespace tvl::app {

std::string_view side_tab_name(SideTab tab) {
  switch (tab) {
    case SideTab::Wardrobe: return "wardrobe";
    case SideTab::Physics: return "physics";
    case SideTab::Inspector: return "inspector";
    case SideTab::Body: break;
  }
  return "body";
}

}  // namespace tvl::app
