// The Settings window's content: its heading, the General, Display and Advanced tabs and
// their rows, and its part of the window's close. Every change a row makes is saved at once.
#pragma once

#include <string_view>

#include "app/base/app.h"

namespace tvl::app::settings {

// The red line of the General tab while the game folder or the CLI is missing.
inline constexpr std::string_view kSetupHint = "Link the game folder and WolvenKit CLI to load real bodies.";

// True while the App has no game folder or no WolvenKit CLI linked (the hint shows).
bool setup_hint_shown(const App& app);

// "General", "Display", "Advanced".
std::string_view settings_tab_label(SettingsTab tab);

// The On start list's label for a stored `on_start`: "Last project" for "project", "Nothing"
// for "nothing", "Last body" for "body" and any other text.
std::string_view on_start_label(std::string_view on_start);

// The UI scale slider's whole per cent for a stored `ui_scale`: times 100, rounded to the
// nearest whole number, saturating at the int range; not a number counts as 0.
int ui_scale_percent(float ui_scale);
// A slider position in per cent snapped to the row's steps: within 75..200, a multiple of 5.
int ui_scale_step(float percent);

// Draws the window's content for one frame (the window's frame and title bar are the window
// host's; it closes from its title bar only). Draws nothing while the window is closed.
void show_settings_window(App& app);

}  // namespace tvl::app::settings
