// The offline user guide: the page and its three fonts written into the docs folder with the
// program's version filled in, opened in the browser; and the one way the program hands a
// file, folder or web address to the desktop.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/base/status.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::settings {

// Log target of the help services (opening the guide, the logs, web addresses).
inline constexpr std::string_view kHelpLogTarget = "tavrel::app::help";

// The guide page as compiled in, with its "{{VERSION}}" placeholders.
std::string_view user_guide_page();

// The version the page shows: the status row's version label without its leading "v"s
// ("0.2.0 [Preview Build]"), since the page writes the "v" itself.
std::string user_guide_version();

// `docs` in the local data folder (the fall-back root's `docs` when the per-user folders are
// unknown). Creates nothing; never fails.
std::filesystem::path docs_folder();

// Writes fonts/Rajdhani-Medium.ttf, fonts/Rajdhani-Bold.ttf, fonts/ShareTechMono-Regular.ttf
// (the embedded fonts' bytes) and index.html (the page with CR LF line ends and the version
// filled in) into `folder`, creating it; each file replaces an earlier one atomically. Returns
// the path of index.html, or the first failure's text.
std::expected<std::filesystem::path, std::string> write_user_guide(const std::filesystem::path& folder);

// Writes the guide into docs_folder() and opens its index.html; a failure is the error "Could
// not open the documentation: {}".
Outcome open_documentation();

// Help > Documentation: open_documentation with its outcome shown on the status line.
void open_user_guide(App& app);

// Starts the desktop's default program on `target` (a path or a web address: xdg-open with
// the target as its one argument, not waited for). A start failure only logs the warning
// "could not open {}: {}".
void open_in_explorer(std::string_view target);

}  // namespace tvl::app::settings
