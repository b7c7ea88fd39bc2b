// The update badge in the main window's status row, left of the version label: shown after an
// automatic check found a version to offer, until the user looks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tvl::app {
struct App;
}

namespace tvl::app::updates {

// The name agents find the badge by (a button).
inline constexpr std::string_view kUpdateBadgeName = "Update available";

// "UPDATE v{} AVAILABLE" while the badge applies (the last result Available and the notice
// raised); none otherwise.
std::optional<std::string> update_badge_text(const App& app);

// Draws the badge when it applies; true when it was clicked (pointer, key or accessibility).
bool show_update_badge(App& app);

// The badge's place in the status row: its width in points with the space that follows it
// while the notice holds (0 when it is not shown), and drawing it at the cursor, opening the
// Check for Updates window on a click.
float update_badge_width(const App& app);
void draw_update_badge(App& app);

}  // namespace tvl::app::updates
