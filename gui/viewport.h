// Window identities: the id of each native window (a viewport), made from its id text.
#pragma once

#include <cstdint>
#include <string_view>

namespace tvl::gui {

// Identifies one native window of the program. Stable within a run for the same id text.
using ViewportId = uint64_t;

// The main window.
inline constexpr ViewportId kRootViewport = 0x11111111;

// The viewport id of a secondary window's id text ("settings", "import_body", ...).
ViewportId viewport_id(std::string_view id_text);

}  // namespace tvl::gui
