// The web address of the project's page, a build setting (CORVANE_PROJECT_PAGE): About's
// PROJECT PAGE and the agents' "open_page" answer open it with open_in_explorer.
#pragma once

#include <string_view>

namespace tvl::app::settings {

// The project page's https address as this build was configured.
std::string_view project_page_url();

}  // namespace tvl::app::settings
