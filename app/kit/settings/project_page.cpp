// The project page's address, compiled in from the build setting.
#include "app/kit/settings/project_page.h"

// A build without the setting keeps a reserved ".invalid" host: the page opens nowhere rather
// than on someone else's site.
#ifndef CORVANE_PROJECT_PAGE
#define CORVANE_PROJECT_PAGE "https://corvane.invalid/"
#endif

namespace tvl::app::settings {

std::string_view project_page_url() { return CORVANE_PROJECT_PAGE; }

}  // namespace tvl::app::settings
